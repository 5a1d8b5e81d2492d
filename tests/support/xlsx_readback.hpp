#pragma once
// A workbook as openpyxl reads it (tests/support/read_xlsx.py), so the tests
// see what another program sees: values, cell types, number formats, bold,
// frozen panes, autofilters and column widths.
#include <string>

#include <nlohmann/json.hpp>

#include "sys/path.hpp"

namespace conferexml::testing {

// {"sheets": [{"name", "freeze", "filter", "widths": {"A": w}, "rows": [[{"v",
// "t", "f", "b"}]]}]}. Fails the test (and returns null) when openpyxl
// cannot read the file.
nlohmann::json read_back_xlsx(const conferexml::fs::path& file);

// The sheet named `name`, or null.
const nlohmann::json* sheet_named(const nlohmann::json& book, const std::string& name);

}  // namespace conferexml::testing
