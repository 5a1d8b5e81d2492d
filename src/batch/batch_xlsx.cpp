#include "batch/batch_xlsx.hpp"

#include <string_view>

#include "batch/batch.hpp"
#include "comparison/comparison.hpp"
#include "comparison/comparison_xlsx.hpp"
#include "xlsx/xlsx_writer.hpp"

namespace conferexml {
namespace {

// Excel keeps at most this many characters in a cell.
constexpr std::size_t kCellLimit = 32767;
constexpr std::string_view kCut = " ... (lista completa na planilha Números)";

// The numbers joined with ", ", cut after the last whole number that fits a
// cell together with the note that says so.
std::string listed_numbers(const std::vector<std::string>& numbers) {
    std::string text = join_numbers(numbers);
    if (text.size() <= kCellLimit) {
        return text;
    }
    // Byte counts bound character counts: numbers are short ASCII texts as a
    // rule, and any other text is cut earlier, never later.
    const std::size_t room = kCellLimit - kCut.size();
    const std::size_t end = text.rfind(", ", room);
    text.resize(end == std::string::npos ? 0 : end);
    return text + std::string(kCut);
}

}  // namespace

void write_batch_xlsx(const std::vector<BatchFolderOutcome>& folders, const fs::path& file) {
    XlsxWriter writer(file);
    XlsxSheet& summary =
        writer.add_sheet(kBatchFoldersSheet, {{"Pasta", XlsxType::text},
                                              {"Situação", XlsxType::text},
                                              {"Sem XML", XlsxType::integer},
                                              {"Fora da planilha", XlsxType::integer},
                                              {"Números sem XML", XlsxType::text},
                                              {"Números fora da planilha", XlsxType::text}});
    std::string without_xml, outside_sheet;
    for (const auto& f : folders) {
        // The table's hint to double-click means nothing in a spreadsheet.
        std::string_view status = f.status;
        if (status == kMismatchStatus) {
            status = "Divergência";
        }
        without_xml = listed_numbers(f.missing_in_xml);
        outside_sheet = listed_numbers(f.missing_in_sheet);
        summary.add_row({std::string_view(f.folder), status,
                         static_cast<long long>(f.missing_in_xml.size()),
                         static_cast<long long>(f.missing_in_sheet.size()),
                         std::string_view(without_xml), std::string_view(outside_sheet)});
    }
    XlsxSheet& numbers = writer.add_sheet(
        kBatchNumbersSheet,
        {{"Pasta", XlsxType::text}, {"Número", XlsxType::text}, {"Situação", XlsxType::text}});
    for (const auto& f : folders) {
        for (const auto& n : f.missing_in_xml) {
            numbers.add_row({std::string_view(f.folder), std::string_view(n),
                             std::string_view(kInSheetWithoutXml)});
        }
        for (const auto& n : f.missing_in_sheet) {
            numbers.add_row({std::string_view(f.folder), std::string_view(n),
                             std::string_view(kInXmlNotInSheet)});
        }
    }
    writer.finish();
}

}  // namespace conferexml
