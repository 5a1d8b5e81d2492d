#pragma once
// Note numbers of a folder compared both ways with the number column of a
// spreadsheet report.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "notes/series.hpp"
#include "sys/path.hpp"
#include "tasks/ordered_pool.hpp"
#include "xlsx/xlsx_reader.hpp"

namespace conferexml {

// The numbers of a folder that disagree with its spreadsheet (the payload of
// the batch's `status` message of such a folder).
struct MismatchDetails {
    std::vector<std::string> missing_in_sheet;
    std::vector<std::string> missing_in_xml;
};

struct ComparisonResult {
    std::vector<std::string> missing_in_sheet;  // sorted by character code
    std::vector<std::string> missing_in_xml;    // sorted by character code
    SeriesSet series;
    std::optional<std::string> error;  // "Erro ao ler a planilha: {e}"
    // Files left unread because their ".xml" is in another letter case.
    long long other_case_files = 0;

    bool agrees() const { return !error && missing_in_sheet.empty() && missing_in_xml.empty(); }
};

struct FolderNumbers {
    std::set<std::string> numbers;
    SeriesSet series;
    long long other_case_files = 0;  // ".XML" and the like, not read
};

using ComparisonProgress = std::function<void(double value, const std::string& text)>;

// Note numbers as shown and printed: joined with ", ".
std::string join_numbers(const std::vector<std::string>& numbers);

// White space removed at both ends, as a text "strip" does (Unicode spaces
// such as the no-break space included).
std::string trim_text(std::string_view text);

// A spreadsheet cell as a note number text (before trimming): texts as they
// are, whole numbers as digits, fractional numbers in the shortest form that
// reads back, always with a point or an exponent (123.0 never matches 123).
std::string cell_to_text(const CellValue& cell);

// Numbers ("nNF", trimmed) and series of the note files directly in
// `directory`. Per-file failures are logged and skipped; a folder that cannot
// be listed throws Failure. `heartbeat` is called before each file and while
// the reading waits (a failure it throws stops the reading and reaches the
// caller). Files are read on a pool (`options`); the log lines still come in
// file order.
FolderNumbers get_nnf_from_xml(const fs::path& directory,
                               const std::function<void()>& heartbeat = {},
                               OrderedPoolOptions options = {});

// Reports 50 "Lendo Planilha...", 95 "Comparando..." and 100 "Concluído!"
// (50 alone when the spreadsheet cannot be read, which gives the error
// result). `heartbeat`, which reports nothing, is called before each note
// file and every few hundred spreadsheet rows, so that a caller on the
// interface thread stays responsive between the reports. A folder that cannot
// be listed, or a failure thrown by a callback, reaches the caller.
ComparisonResult compare_xml_with_sheet(const fs::path& directory, const fs::path& sheet_path,
                                        const ComparisonProgress& progress_callback = {},
                                        const std::function<void()>& heartbeat = {});

}  // namespace conferexml
