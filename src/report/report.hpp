#pragma once
// The month's fiscal report ("Relatório do Mês"): the notes of a tree
// summed the way the tax books are kept. Resumo per issuer, model, series
// and month, for authorised and cancelled notes apart; Por CFOP and Por
// forma de pagamento of the authorised notes; one row per note. Money is
// summed in integer cents.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "notes/series.hpp"
#include "report/report_money.hpp"
#include "report/report_note.hpp"
#include "sys/path.hpp"

namespace conferexml {

enum class NoteStatus { authorized, cancelled, denied, no_protocol, test_environment };

// "Autorizada", "Cancelada", "Denegada", "Sem protocolo", "Homologação".
const char* note_status_label(NoteStatus status);
// "authorized", "cancelled", "denied", "no_protocol", "test_environment".
const char* note_status_code(NoteStatus status);

// A note's status. A test-environment note (tpAmb 2) is Homologação
// whatever else it says: it has no fiscal value. Then Cancelada when
// `cancelled` (see is_cancelled_note); then by the protocol's cStat:
// 100 and 150 Autorizada, 110, 301, 302 and 303 Denegada; Sem protocolo
// for a note without an authorising or denying protocol.
NoteStatus note_status(const ReportNote& note, bool cancelled);

// Cancelled as the totals command counts it (a folder named "Canceladas" on
// its path) or as the audit finds it: a registered cancellation event for
// its key, or a protocol that says so (cStat 101, 151, 155).
bool is_cancelled_note(const ReportNote& note,
                       const std::unordered_set<std::string>& cancelled_keys);

// "Dinheiro", "PIX", ...: the name of a detPag/tPag code; "Código NN" for a
// code without one and "(sem código)" for a payment without tPag.
std::string payment_name(std::string_view tpag);

// "2026-11", the month of a date.
std::string month_text(const ReportDate& date);
// "2026-11-05".
std::string date_text(const ReportDate& date);

struct ReportSummaryRow {
    std::string issuer;
    std::string name;
    std::string model;
    Serie serie;
    std::optional<std::string> month;  // nullopt for notes without a date
    bool cancelled = false;
    long long count = 0;
    ReportTotals sums{};
};

struct ReportCfopRow {
    std::string issuer;
    std::string model;
    std::string cfop;
    long long items = 0;
    Cents vprod = 0;
    Cents vdesc = 0;
    Cents vbc = 0;
    Cents vicms = 0;
};

struct ReportPaymentRow {
    std::string tpag;
    std::string name;
    long long count = 0;  // detPag entries
    Cents vpag = 0;
};

struct ReportNoteRow {
    std::optional<std::string> key;
    std::string issuer;
    std::string model;
    Serie serie;
    std::optional<std::string> number;
    std::optional<ReportDate> date;
    NoteStatus status = NoteStatus::authorized;
    Cents vnf = 0;
    fs::path path;
};

// The total lines of Resumo: one for the authorised notes, one for the
// cancelled (a sum of both would mean nothing to the books).
struct ReportTotalLine {
    long long count = 0;
    ReportTotals sums{};
};

struct ReportFailure {
    fs::path path;
    std::string error;
};

// Every list is sorted by its text columns in the order the rows show them,
// by character code, a missing value after every text.
struct ReportResult {
    std::vector<ReportSummaryRow> summary;
    std::vector<ReportCfopRow> by_cfop;
    std::vector<ReportPaymentRow> by_payment;
    std::vector<ReportNoteRow> notes;
    ReportTotalLine authorized_total;
    ReportTotalLine cancelled_total;
    // Files that could not be read or used and folders that could not be
    // listed, sorted by path.
    std::vector<ReportFailure> failed;
};

// Builds the report of the notes read (paths set) given the keys of every
// registered cancellation found in the tree. Throws Failure when a sum
// leaves the range of Cents.
ReportResult build_report(std::vector<ReportNote> notes,
                          const std::unordered_set<std::string>& cancelled_keys,
                          std::vector<ReportFailure> failed = {});

}  // namespace conferexml
