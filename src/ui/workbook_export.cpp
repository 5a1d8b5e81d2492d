/*
 * Runs one export from start to end: asks for the file, hands it to the caller's write and reports
 * the outcome in a box.
 */
#include "ui/workbook_export.hpp"

#include <exception>
#include <string>

#include "ui/dialogs.hpp"
#include "ui/qt_text.hpp"

namespace conferexml {

void export_workbook(const QString& dialog_title, const fs::path& start_dir,
                     const std::function<void(const fs::path&)>& write) {
    const auto file = ask_file_to_save(dialog_title, QStringLiteral("Planilhas do Excel (*.xlsx)"),
                                       start_dir, ".xlsx");
    if (!file) {
        return;
    }
    try {
        // Only std::exception is turned into an error box; anything else write throws goes on to
        // the caller.
        write(*file);
    } catch (const std::exception& e) {
        show_error_box(
            to_qstring(std::string("Não foi possível exportar a planilha: ") + e.what()));
        return;
    }
    show_info_box(QStringLiteral("Exportar planilha"),
                  QStringLiteral("Planilha salva em ") + path_to_qstring(*file));
}

}  // namespace conferexml
