/*
 * Classifies each note once and folds it into ordered maps in a single pass, then moves the map
 * rows out as lists, so the order of the grouped tables comes from their map keys. Authorized and
 * cancelled notes feed the summary and the total lines, authorized ones alone feed the CFOP and
 * payment tables, and a note of any status gets a note row. Money is added through add_or_fail, so
 * an overflow throws out of build_report and no partial result is returned.
 */
#include "report/report.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "sys/failure.hpp"
#include "totals/totals.hpp"

namespace conferexml {
namespace {

bool is_one_of(const std::optional<std::string>& value, std::initializer_list<const char*> set) {
    return value && std::any_of(set.begin(), set.end(), [&](const char* s) { return *value == s; });
}

// An optional text ordered by character code, the missing value last.
struct Text {
    // A reference, so a Text must not outlive the optional it wraps. The temporaries made inside
    // the comparisons below last until the end of the full expression, which is long enough.
    const std::optional<std::string>& value;
    bool operator<(const Text& o) const {
        if (value.has_value() != o.value.has_value()) {
            return value.has_value();
        }
        return value.has_value() && *value < *o.value;
    }
    bool operator==(const Text& o) const { return value == o.value; }
};

void add_or_fail(Cents& sum, Cents value) {
    if (!add_cents(sum, value)) {
        throw Failure("a soma dos valores passa do limite que o relatório representa");
    }
}

void add_totals(ReportTotals& sums, const ReportTotals& values) {
    // A throw part way leaves the earlier entries already added. That is harmless in build_report,
    // which drops all its sums when the exception passes through.
    for (std::size_t i = 0; i < kReportTotalCount; ++i) {
        add_or_fail(sums[i], values[i]);
    }
}

// The cancelled flag is part of the key, so authorized and cancelled notes of the same group make
// two rows, the authorized one first because false sorts before true.
struct SummaryKey {
    std::string issuer, name, model;
    Serie serie;
    std::optional<std::string> month;
    bool cancelled;
    bool operator<(const SummaryKey& o) const {
        return std::forward_as_tuple(issuer, name, model, Text{serie}, Text{month}, cancelled) <
               std::forward_as_tuple(o.issuer, o.name, o.model, Text{o.serie}, Text{o.month},
                                     o.cancelled);
    }
};

// Dates compare as their year-month-day text, which matches calendar order for four-digit years.
// The path comes last and separates notes that agree in everything else.
bool note_row_less(const ReportNoteRow& a, const ReportNoteRow& b) {
    const std::optional<std::string> da = a.date ? std::optional(date_text(*a.date)) : std::nullopt;
    const std::optional<std::string> db = b.date ? std::optional(date_text(*b.date)) : std::nullopt;
    const std::string_view sa = note_status_code(a.status), sb = note_status_code(b.status);
    return std::forward_as_tuple(Text{a.key}, a.issuer, a.model, Text{a.serie}, Text{a.number},
                                 Text{da}, sa, a.path.native()) <
           std::forward_as_tuple(Text{b.key}, b.issuer, b.model, Text{b.serie}, Text{b.number},
                                 Text{db}, sb, b.path.native());
}

// Gives the last two decimal digits of a non-negative n, padded with a zero: 7 becomes "07" and 12
// stays "12".
std::string two_digits(int n) {
    return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

const char* note_status_label(NoteStatus status) {
    switch (status) {
        case NoteStatus::authorized:
            return "Autorizada";
        case NoteStatus::cancelled:
            return "Cancelada";
        case NoteStatus::denied:
            return "Denegada";
        case NoteStatus::no_protocol:
            return "Sem protocolo";
        case NoteStatus::test_environment:
            return "Homologação";
    }
    // Reached only by a value outside the enumerators above; a new enumerator needs its own case
    // here and in note_status_code.
    return "";
}

const char* note_status_code(NoteStatus status) {
    switch (status) {
        case NoteStatus::authorized:
            return "authorized";
        case NoteStatus::cancelled:
            return "cancelled";
        case NoteStatus::denied:
            return "denied";
        case NoteStatus::no_protocol:
            return "no_protocol";
        case NoteStatus::test_environment:
            return "test_environment";
    }
    return "";
}

NoteStatus note_status(const ReportNote& note, bool cancelled) {
    // A missing environment compares unequal to "2", so such a note goes on to the checks below.
    if (note.environment == std::optional<std::string>("2")) {
        return NoteStatus::test_environment;
    }
    // Must come before the protocol codes, since a cancelled note can still carry its authorising
    // protocol: code "100" with a registered cancellation gives cancelled, not authorized.
    if (cancelled) {
        return NoteStatus::cancelled;
    }
    if (is_one_of(note.protocol_status, {"100", "150"})) {
        return NoteStatus::authorized;
    }
    if (is_one_of(note.protocol_status, {"110", "301", "302", "303"})) {
        return NoteStatus::denied;
    }
    return NoteStatus::no_protocol;
}

bool is_cancelled_note(const ReportNote& note,
                       const std::unordered_set<std::string>& cancelled_keys) {
    // A note without a key skips the lookup and can then count as cancelled only by its folder or
    // its protocol code.
    return lies_in_canceladas(note.path) || (note.key && cancelled_keys.count(*note.key) > 0) ||
           is_one_of(note.protocol_status, {"101", "151", "155"});
}

std::string payment_name(std::string_view tpag) {
    // Built once, on the first call. The keys are views of string literals, so they stay valid as
    // long as the program runs.
    static const std::map<std::string_view, const char*> kNames = {
        {"01", "Dinheiro"},
        {"02", "Cheque"},
        {"03", "Cartão de Crédito"},
        {"04", "Cartão de Débito"},
        {"05", "Crédito Loja"},
        {"10", "Vale Alimentação"},
        {"11", "Vale Refeição"},
        {"12", "Vale Presente"},
        {"13", "Vale Combustível"},
        {"14", "Duplicata Mercantil"},
        {"15", "Boleto Bancário"},
        {"16", "Depósito Bancário"},
        {"17", "PIX"},
        {"18", "Transferência"},
        {"19", "Programa de fidelidade"},
        {"90", "Sem pagamento"},
        {"99", "Outros"},
    };
    if (tpag.empty()) {
        return "(sem código)";
    }
    // Codes match by exact text: "01" is found, while "1" is not and comes out as "Código 1".
    const auto it = kNames.find(tpag);
    return it != kNames.end() ? it->second : "Código " + std::string(tpag);
}

std::string month_text(const ReportDate& date) {
    return std::to_string(date.year) + "-" + two_digits(date.month);
}

std::string date_text(const ReportDate& date) {
    return month_text(date) + "-" + two_digits(date.day);
}

ReportResult build_report(std::vector<ReportNote> notes,
                          const std::unordered_set<std::string>& cancelled_keys,
                          std::vector<ReportFailure> failed) {
    ReportResult result;
    std::map<SummaryKey, ReportSummaryRow> summary;
    std::map<std::tuple<std::string, std::string, std::string>, ReportCfopRow> by_cfop;
    std::map<std::string, ReportPaymentRow> by_payment;
    result.notes.reserve(notes.size());
    for (ReportNote& note : notes) {
        const NoteStatus status = note_status(note, is_cancelled_note(note, cancelled_keys));
        // Notes of the other three statuses skip both blocks below and appear only in the note
        // list.
        const bool counted = status == NoteStatus::authorized || status == NoteStatus::cancelled;
        if (counted) {
            const bool cancelled = status == NoteStatus::cancelled;
            std::optional<std::string> month =
                note.date ? std::optional(month_text(*note.date)) : std::nullopt;
            // The name is part of the key, so notes of one issuer under two different names form
            // two rows. The month is copied here because the local is moved into the row
            // afterwards.
            SummaryKey key{note.issuer, note.name, note.model, note.serie, month, cancelled};
            // An existing row is left as it is, so the text columns are filled by the first note
            // of a group and later notes only add to its count and sums. A new row starts with
            // zero sums.
            auto [it, added] = summary.try_emplace(std::move(key));
            ReportSummaryRow& row = it->second;
            if (added) {
                row.issuer = note.issuer;
                row.name = note.name;
                row.model = note.model;
                row.serie = note.serie;
                row.month = std::move(month);
                row.cancelled = cancelled;
            }
            ++row.count;
            add_totals(row.sums, note.totals);
            // The same amounts go to the row and to the line of the same status, so each total
            // line equals the sum of the summary rows with that status.
            ReportTotalLine& line = cancelled ? result.cancelled_total : result.authorized_total;
            ++line.count;
            add_totals(line.sums, note.totals);
        }
        if (status == NoteStatus::authorized) {
            for (const ReportItem& item : note.items) {
                auto [it, added] = by_cfop.try_emplace({note.issuer, note.model, item.cfop});
                ReportCfopRow& row = it->second;
                if (added) {
                    row.issuer = note.issuer;
                    row.model = note.model;
                    row.cfop = item.cfop;
                }
                // Counts items, not notes: a note with three items of one CFOP adds 3 to a single
                // row.
                ++row.items;
                add_or_fail(row.vprod, item.vprod);
                add_or_fail(row.vdesc, item.vdesc);
                add_or_fail(row.vbc, item.vbc);
                add_or_fail(row.vicms, item.vicms);
            }
            for (const ReportPayment& payment : note.payments) {
                // An empty code is a key like any other, so payments without one share a row,
                // which comes first because the empty text sorts before the rest.
                auto [it, added] = by_payment.try_emplace(payment.tpag);
                ReportPaymentRow& row = it->second;
                if (added) {
                    row.tpag = payment.tpag;
                    row.name = payment_name(payment.tpag);
                }
                ++row.count;
                add_or_fail(row.vpag, payment.vpag);
            }
        }
        // Key, number and path are moved out here, so this has to stay after the classification
        // and the sums, and nothing may read them from the note later.
        result.notes.push_back({std::move(note.key), note.issuer, note.model, note.serie,
                                std::move(note.number), note.date, status,
                                total_of(note.totals, ReportTotal::vNF), std::move(note.path)});
    }
    for (auto& [key, row] : summary) {
        result.summary.push_back(std::move(row));
    }
    for (auto& [key, row] : by_cfop) {
        result.by_cfop.push_back(std::move(row));
    }
    // By tPag; its name follows from it, so the order is the same by both.
    for (auto& [key, row] : by_payment) {
        result.by_payment.push_back(std::move(row));
    }
    // Notes and failures are collected in vectors rather than maps, so they need sorting of their
    // own.
    std::sort(result.notes.begin(), result.notes.end(), note_row_less);
    result.failed = std::move(failed);
    std::sort(result.failed.begin(), result.failed.end(),
              [](const ReportFailure& a, const ReportFailure& b) {
                  return a.path.native() < b.path.native();
              });
    return result;
}

}  // namespace conferexml
