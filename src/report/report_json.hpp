#pragma once
// The report as `relatorio --json` prints it:
// {"summary": [...], "by_cfop": [...], "by_payment": [...], "notes": [...],
//  "failed": [{"path", "error"}]}, keys in a fixed order. Money is a JSON
// number with exactly two decimals ("1234.50").
#include <string>

#include <nlohmann/json.hpp>

#include "report/report.hpp"

namespace conferexml {

// The report as a JSON value. Money is held as the double nearest to its
// cents / 100 (exact back to the cent below 2^53 cents); a missing serie,
// month, date, key or number is null, a missing issuer, name or model "".
nlohmann::ordered_json report_json(const ReportResult& result);

// One line of JSON, as nlohmann writes it, except that every floating-point
// number is written with exactly two decimals: nlohmann writes the shortest
// text that reads back to the double ("12.5", "3.0"), never "12.50".
// Invalid UTF-8 in texts is replaced, as elsewhere in the CLI.
std::string dump_report_json(const nlohmann::ordered_json& value);

}  // namespace conferexml
