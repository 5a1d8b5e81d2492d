#pragma once
// Streaming reader for the active sheet of an .xlsx workbook. Only the shared
// strings table is held in memory; the sheet itself goes through the XML
// parser in chunks and reaches the caller one row at a time.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/path.hpp"
#include "xml/xml_reading.hpp"

namespace conferexml {

struct CellValue {
    enum class Kind { Text, Integer, Number, Boolean, Error, Date };

    Kind kind = Kind::Text;
    // Text: the string; Boolean: "TRUE" or "FALSE"; Error: the code as stored
    // ("#N/A"); Date: the ISO text as stored. Empty for Integer and Number.
    std::string text;
    // Integer: the value; Boolean: 1 or 0.
    long long integer = 0;
    // Number: the value; Integer: the same value as a double.
    double number = 0.0;
};

// One sheet row in column order; std::nullopt is an empty cell. A row ends at
// its last cell that holds a value.
using Row = std::vector<std::optional<CellValue>>;

// Opens the workbook read-only and streams its active sheet: on_header gets
// row 1 once (an empty Row when row 1 is not written), then on_row gets each
// later written row, in order. Throws Failure with a Portuguese description
// when the file cannot be read; exceptions thrown by the callbacks pass
// through unchanged. The rows passed are reused between calls.
void read_active_sheet(const fs::path& xlsx, const std::function<void(const Row&)>& on_header,
                       const std::function<void(const Row&)>& on_row,
                       XmlReading reading = XmlReading::plain_first);

}  // namespace conferexml
