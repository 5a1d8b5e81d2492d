#pragma once
// How an audit result is shown: the sequence table's cells, the sections of
// the other findings, the text report and the CSV file. The window and the
// command line share these, so both say the same.
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "sys/path.hpp"

namespace conferexml {

// Column headings of the sequence table.
const std::vector<std::string>& audit_sequence_headings();
// The cells of one sequence's row, in heading order.
std::vector<std::string> audit_sequence_cells(const AuditSequence& sequence);

// Ranges as read by a person: "101-109, 250"; "Nenhuma" when there is none.
std::string format_ranges(const std::vector<NumberRange>& ranges);

// One line of a section, with the lines that belong under it.
struct AuditItem {
    std::string text;
    std::vector<std::string> details;
};

struct AuditSection {
    std::string title;
    long long count = 0;
    std::vector<AuditItem> items;  // empty: the section says "Nenhum"
};

inline constexpr const char* kNothingFound = "Nenhum";

// Every finding apart from the sequence table, one section per kind, always
// all of them and in the same order.
std::vector<AuditSection> audit_sections(const AuditResult& result);

// The text report of the command line: the table and the sections.
std::string audit_text_report(const AuditResult& result);

// The CSV file: ";" between fields, a byte-order mark, CRLF line ends, a
// heading row, then one row per finding.
std::string audit_csv(const AuditResult& result);

// Writes audit_csv to `file` through a temporary file in the same folder,
// renamed over it at the end, so a failed export leaves no half file. Throws
// Failure with a Portuguese description.
void write_audit_csv(const AuditResult& result, const fs::path& file);

}  // namespace conferexml
