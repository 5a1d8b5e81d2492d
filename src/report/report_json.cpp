/*
 * Copies a finished ReportResult into insertion-ordered JSON, one array per table, keeping the row
 * order it arrives in. The order of the assignments is the order of the keys in the output, so
 * moving a line changes what is printed. The two total lines are not written; they can be had by
 * adding up the summary rows of each status.
 */
#include "report/report_json.hpp"

namespace conferexml {
namespace {

using ordered_json = nlohmann::ordered_json;

// The cast comes before the division so that the cents survive: 123450 becomes 1234.5, where
// integer division would give 1234.
ordered_json money(Cents cents) {
    return static_cast<double>(cents) / 100.0;
}

// Keeps a missing value apart from an empty one: nullopt becomes null and an empty text stays a
// string.
ordered_json text_or_null(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

void add_totals(ordered_json& row, const ReportTotals& totals) {
    for (std::size_t i = 0; i < kReportTotalCount; ++i) {
        // Names and amounts are paired by index, so kReportTotalNames must follow the order of
        // ReportTotals.
        row[std::string(kReportTotalNames[i])] = money(totals[i]);
    }
}

}  // namespace

ordered_json report_json(const ReportResult& r) {
    // Made an array explicitly because a default-constructed value is null, and a table without
    // rows would otherwise print as null instead of [].
    ordered_json summary = ordered_json::array();
    for (const auto& s : r.summary) {
        ordered_json row;
        row["issuer"] = s.issuer;
        row["name"] = s.name;
        row["model"] = s.model;
        row["serie"] = text_or_null(s.serie);
        row["month"] = text_or_null(s.month);
        row["status"] = s.cancelled ? "cancelled" : "authorized";
        row["count"] = s.count;
        add_totals(row, s.sums);
        summary.push_back(std::move(row));
    }
    ordered_json by_cfop = ordered_json::array();
    for (const auto& c : r.by_cfop) {
        ordered_json row;
        row["issuer"] = c.issuer;
        row["model"] = c.model;
        row["cfop"] = c.cfop;
        row["items"] = c.items;
        row["vProd"] = money(c.vprod);
        row["vDesc"] = money(c.vdesc);
        row["vBC"] = money(c.vbc);
        row["vICMS"] = money(c.vicms);
        by_cfop.push_back(std::move(row));
    }
    ordered_json by_payment = ordered_json::array();
    for (const auto& p : r.by_payment) {
        ordered_json row;
        row["tPag"] = p.tpag;
        row["name"] = p.name;
        row["count"] = p.count;
        row["vPag"] = money(p.vpag);
        by_payment.push_back(std::move(row));
    }
    ordered_json notes = ordered_json::array();
    for (const auto& n : r.notes) {
        ordered_json row;
        row["key"] = text_or_null(n.key);
        row["issuer"] = n.issuer;
        row["model"] = n.model;
        row["serie"] = text_or_null(n.serie);
        row["nNF"] = text_or_null(n.number);
        row["date"] = n.date ? ordered_json(date_text(*n.date)) : ordered_json(nullptr);
        row["status"] = note_status_code(n.status);
        row["vNF"] = money(n.vnf);
        row["path"] = n.path.string();
        notes.push_back(std::move(row));
    }
    ordered_json failed = ordered_json::array();
    for (const auto& f : r.failed) {
        ordered_json row;
        row["path"] = f.path.string();
        row["error"] = f.error;
        failed.push_back(std::move(row));
    }
    ordered_json out;
    out["summary"] = std::move(summary);
    out["by_cfop"] = std::move(by_cfop);
    out["by_payment"] = std::move(by_payment);
    out["notes"] = std::move(notes);
    out["failed"] = std::move(failed);
    return out;
}

}  // namespace conferexml
