/*
 * Follows the package's links to the active worksheet and streams it. The package relationships
 * give the workbook part, the workbook gives the sheet list and the active index, and the chosen
 * sheet's relationship id leads to its own part. The shared strings are read last, just before
 * stream_sheet takes over the callbacks. A required link that is missing throws a Failure, and no
 * row has been delivered by then.
 */
#include "xlsx/xlsx_reader.hpp"

#include "sys/failure.hpp"
#include "xlsx/xlsx_package.hpp"
#include "xlsx/xlsx_sheet.hpp"
#include "xlsx/xlsx_workbook.hpp"

namespace conferexml {

namespace {

const std::string kNotWorkbook =
    "o arquivo não é uma planilha .xlsx (o pacote não contém uma pasta de trabalho)";
const std::string kDamaged = "o arquivo .xlsx está danificado";

// The main part, found through the package relationships.
std::string workbook_part(const XlsxPackage& package) {
    const auto relationships = read_relationships(package, "");
    if (!relationships) {
        throw Failure(kNotWorkbook);
    }
    const Relationship* main = find_by_type(*relationships, "/officeDocument");
    if (main == nullptr) {
        throw Failure(kNotWorkbook);
    }
    // The package root is the source here, so the targets "xl/workbook.xml" and "/xl/workbook.xml"
    // name the same member.
    return resolve_target("", main->target);
}

}  // namespace

void read_active_sheet(const fs::path& xlsx, const std::function<void(const Row&)>& on_header,
                       const std::function<void(const Row&)>& on_row, XmlReading reading) {
    const XlsxPackage package = open_xlsx_package(xlsx);

    const std::string workbook = workbook_part(package);
    const zip_int64_t workbook_index = find_part(package, workbook);
    if (workbook_index < 0) {
        throw Failure(kDamaged + " (falta a parte " + workbook + ")");
    }
    const WorkbookInfo info = read_workbook(package, workbook_index, workbook);
    if (!info.is_workbook) {
        throw Failure(kNotWorkbook);
    }
    if (info.sheets.empty()) {
        throw Failure("a pasta de trabalho não tem planilhas");
    }
    // activeTab indexes the sheet list; out of range means the first sheet.
    const SheetEntry& sheet =
        info.sheets[info.active_tab < info.sheets.size() ? info.active_tab : 0];

    // Used only to name the part in the messages below; read_relationships takes the workbook part
    // itself.
    const std::string workbook_rels = relationships_part(workbook);
    const auto relationships = read_relationships(package, workbook);
    if (!relationships) {
        throw Failure(kDamaged + " (falta a parte " + workbook_rels + ")");
    }
    const Relationship* sheet_rel = find_by_id(*relationships, sheet.relationship_id);
    // An external target lies outside the package and cannot be looked up as a member.
    if (sheet_rel == nullptr || sheet_rel->external) {
        throw Failure(kDamaged + ": a planilha \"" + sheet.name + "\" não tem parte em " +
                      workbook_rels);
    }
    // Tested before the part is looked up, so an active chart sheet gets its own message rather
    // than one about damage.
    if (!type_is(*sheet_rel, "/worksheet")) {
        throw Failure("a planilha ativa \"" + sheet.name +
                      "\" não é uma planilha de células (é um gráfico ou outro tipo de folha)");
    }
    const std::string sheet_part = resolve_target(workbook, sheet_rel->target);
    const zip_int64_t sheet_index = find_part(package, sheet_part);
    if (sheet_index < 0) {
        throw Failure(kDamaged + ": a planilha \"" + sheet.name + "\" não está no arquivo (falta " +
                      sheet_part + ")");
    }

    // Without a shared strings part the table is empty; a cell that points
    // into it then fails with its own message.
    const Relationship* strings_rel = find_by_type(*relationships, "/sharedStrings");
    // The default name resolves beside the workbook: "xl/workbook.xml" gives
    // "xl/sharedStrings.xml", so a table that no relationship lists is still found.
    const std::string strings_part = resolve_target(
        workbook, strings_rel != nullptr ? strings_rel->target : "sharedStrings.xml");
    const zip_int64_t strings_index = find_part(package, strings_part);
    const SharedStrings strings = strings_index >= 0
                                      ? read_shared_strings(package, strings_index, strings_part)
                                      : SharedStrings{};

    // `sheet` refers into `info`, so that object has to live until this call returns.
    stream_sheet(package, sheet_index, sheet_part, sheet.name, strings, on_header, on_row, reading);
}

}  // namespace conferexml
