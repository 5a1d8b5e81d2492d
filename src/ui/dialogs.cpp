/*
 * Asks the user for folders, files and yes/no answers and shows message boxes, through one
 * replaceable set of functions. The ask and show functions first check shell_closed, then call
 * whatever dialogs() holds at that moment; platform_dialogs fills that set with Qt's own dialogs.
 * The ask functions return nullopt both for a cancel and for a closed launcher, so callers need
 * only one test.
 */
#include "ui/dialogs.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "sys/sys.hpp"
#include "sys/text.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"

namespace conferexml {
namespace {

// Looked up at each call, so a dialog belongs to the window in use when it opens. It is null when
// no window of the application is active, and the dialog then has no parent.
QWidget* dialog_parent() {
    return QApplication::activeWindow();
}

DialogSeam platform_dialogs() {
    DialogSeam seam;
    seam.choose_folder = [](const QString& title) -> std::optional<fs::path> {
        const QString dir = QFileDialog::getExistingDirectory(dialog_parent(), title);
        // Qt reports a cancel as an empty string; it becomes nullopt here so that no caller takes
        // an empty path for a choice.
        if (dir.isEmpty()) {
            return std::nullopt;
        }
        return qstring_to_path(dir);
    };
    seam.choose_file = [](const QString& title, const QString& filter,
                          const fs::path& start_dir) -> std::optional<fs::path> {
        const QString file = QFileDialog::getOpenFileName(
            dialog_parent(), title, start_dir.empty() ? QString() : path_to_qstring(start_dir),
            filter);
        if (file.isEmpty()) {
            return std::nullopt;
        }
        return qstring_to_path(file);
    };
    seam.choose_save_file = [](const QString& title, const QString& filter,
                               const fs::path& start_dir) -> std::optional<fs::path> {
        // The replacement is asked once the suffix is added (ask_file_to_save).
        const QString file = QFileDialog::getSaveFileName(
            dialog_parent(), title, start_dir.empty() ? QString() : path_to_qstring(start_dir),
            filter, nullptr, QFileDialog::DontConfirmOverwrite);
        if (file.isEmpty()) {
            return std::nullopt;
        }
        return qstring_to_path(file);
    };
    seam.confirm = [](const QString& title, const QString& text) {
        // No is the default button, so pressing Enter by habit does not agree. Any result other
        // than Yes counts as no.
        return QMessageBox::question(dialog_parent(), title, text,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    seam.show_error = [](const QString& title, const QString& text) {
        QMessageBox::critical(dialog_parent(), title, text);
    };
    seam.show_info = [](const QString& title, const QString& text) {
        QMessageBox::information(dialog_parent(), title, text);
    };
    return seam;
}

}  // namespace

DialogSeam& dialogs() {
    // Built on the first call and shared from then on. Callers get a reference, so assigning to it
    // or to one of its functions changes the dialogs for the whole program.
    static DialogSeam seam = platform_dialogs();
    return seam;
}

void use_platform_dialogs() {
    dialogs() = platform_dialogs();
}

std::optional<fs::path> ask_folder(const QString& title) {
    if (shell_closed()) {
        return std::nullopt;
    }
    return dialogs().choose_folder(title);
}

std::optional<fs::path> ask_file(const QString& title, const QString& filter,
                                 const fs::path& start_dir) {
    if (shell_closed()) {
        return std::nullopt;
    }
    return dialogs().choose_file(title, filter, start_dir);
}

std::optional<fs::path> ask_file_to_save(const QString& title, const QString& filter,
                                         const fs::path& start_dir, std::string_view suffix) {
    if (shell_closed()) {
        return std::nullopt;
    }
    auto file = dialogs().choose_save_file(title, filter, start_dir);
    if (!file) {
        return std::nullopt;
    }
    const std::string name = file->filename().string();
    // The length is compared first because the subtraction would wrap for a name shorter than the
    // suffix. With ".csv", "Notas.CSV" is kept, "notas" becomes "notas.csv" and "notas.txt"
    // becomes "notas.txt.csv".
    if (name.size() < suffix.size() ||
        ascii_lower(name.substr(name.size() - suffix.size())) != ascii_lower(std::string(suffix))) {
        *file += std::string(suffix);
    }
    FileStatus status;
    // Checked under the completed name: if the user typed "notas", it is an existing "notas.csv"
    // that would be replaced.
    if (status_of(*file, status, true) != 0) {
        return file;  // nothing there to replace
    }
    // The launcher may have been closed while the save dialog was open, so it is checked again
    // before a second dialog opens. The check after the question covers a closing during the
    // question itself.
    const bool replace =
        !shell_closed() &&
        dialogs().confirm(QStringLiteral("Substituir arquivo"),
                          QStringLiteral("O arquivo ") + path_to_qstring(file->filename()) +
                              QStringLiteral(" já existe. Deseja substituí-lo?"));
    if (!replace || shell_closed()) {
        return std::nullopt;
    }
    return file;
}

void show_error_box(const QString& text) {
    // After the launcher has closed the text is dropped without a trace here; a failure that must
    // be kept needs logging by the caller.
    if (!shell_closed()) {
        dialogs().show_error(QStringLiteral("Erro"), text);
    }
}

void show_info_box(const QString& title, const QString& text) {
    if (!shell_closed()) {
        dialogs().show_info(title, text);
    }
}

}  // namespace conferexml
