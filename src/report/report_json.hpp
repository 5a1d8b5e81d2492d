#pragma once
// The report as `relatorio --json` prints it:
// {"summary": [...], "by_cfop": [...], "by_payment": [...], "notes": [...],
//  "failed": [{"path", "error"}]}, keys in a fixed order. Money is a JSON
// number, which json_text (json/json_text.hpp) writes with exactly two
// decimals ("1234.50").
#include <nlohmann/json.hpp>

#include "report/report.hpp"

namespace conferexml {

// The report as a JSON value. Money is held as the double nearest to its
// cents / 100 (exact back to the cent below 2^53 cents); a missing serie,
// month, date, key or number is null, a missing issuer, name or model "".
nlohmann::ordered_json report_json(const ReportResult& result);

}  // namespace conferexml
