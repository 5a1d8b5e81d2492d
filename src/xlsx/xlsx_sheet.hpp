#pragma once
// Streams one worksheet part row by row. Internal to the reader.
#include <functional>
#include <string>

#include "xlsx/xlsx_package.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_workbook.hpp"
#include "xml/xml_reading.hpp"

namespace conferexml {

// Delivers the sheet as read_active_sheet describes; sheet_name is for messages.
// A plain sheet (nearly every one) is read by the fast plain XML reader, and
// only the rest by libxml2; rows and messages are the same either way.
void stream_sheet(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                  const std::string& sheet_name, const SharedStrings& strings,
                  const std::function<void(const Row&)>& on_header,
                  const std::function<void(const Row&)>& on_row, XmlReading reading);

}  // namespace conferexml
