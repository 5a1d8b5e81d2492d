#pragma once
// JSON as conferexml-cli prints it: one line, keys in the order they were
// set, invalid UTF-8 in texts replaced, and every floating-point number with
// exactly two decimals. The only fractional numbers it prints are money and
// percentages; nlohmann writes the shortest text that reads back to the
// double, so a sum of amounts comes out as 1376734.669999999 and an amount of
// 12.5 as "12.5", never "12.50".
#include <string>

#include <nlohmann/json.hpp>

namespace conferexml {

std::string json_text(const nlohmann::ordered_json& value);

}  // namespace conferexml
