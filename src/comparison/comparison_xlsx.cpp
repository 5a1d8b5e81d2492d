/*
 * Writes the differences between a folder and its spreadsheet to a workbook with a single sheet.
 * Each row pairs a number, kept as text just as it was compared, with a phrase telling which side
 * lacks it.
 */
#include "comparison/comparison_xlsx.hpp"

#include "xlsx/xlsx_writer.hpp"

namespace conferexml {

void write_differences_xlsx(const std::vector<std::string>& missing_in_sheet,
                            const std::vector<std::string>& missing_in_xml, const fs::path& file) {
    XlsxWriter writer(file);
    XlsxSheet& sheet = writer.add_sheet(kDifferencesSheet,
                                        {{"Número", XlsxType::text}, {"Situação", XlsxType::text}});
    for (const auto& number : missing_in_xml) {
        sheet.add_row({std::string_view(number), std::string_view(kInSheetWithoutXml)});
    }
    for (const auto& number : missing_in_sheet) {
        sheet.add_row({std::string_view(number), std::string_view(kInXmlNotInSheet)});
    }
    writer.finish();
}

}  // namespace conferexml
