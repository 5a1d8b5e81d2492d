#include "ui/dialogs.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "ui/qt_text.hpp"
#include "ui/windows.hpp"

namespace conferexml {
namespace {

QWidget* dialog_parent() {
    return QApplication::activeWindow();
}

DialogSeam platform_dialogs() {
    DialogSeam seam;
    seam.choose_folder = [](const QString& title) -> std::optional<std::filesystem::path> {
        const QString dir = QFileDialog::getExistingDirectory(dialog_parent(), title);
        if (dir.isEmpty()) {
            return std::nullopt;
        }
        return qstring_to_path(dir);
    };
    seam.choose_file =
        [](const QString& title, const QString& filter,
           const std::filesystem::path& start_dir) -> std::optional<std::filesystem::path> {
        const QString file = QFileDialog::getOpenFileName(
            dialog_parent(), title, start_dir.empty() ? QString() : path_to_qstring(start_dir),
            filter);
        if (file.isEmpty()) {
            return std::nullopt;
        }
        return qstring_to_path(file);
    };
    seam.choose_save_file = [](const QString& title,
                               const QString& filter) -> std::optional<std::filesystem::path> {
        const QString file =
            QFileDialog::getSaveFileName(dialog_parent(), title, QString(), filter);
        if (file.isEmpty()) {
            return std::nullopt;
        }
        return qstring_to_path(file);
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
    static DialogSeam seam = platform_dialogs();
    return seam;
}

void use_platform_dialogs() {
    dialogs() = platform_dialogs();
}

std::optional<std::filesystem::path> ask_folder(const QString& title) {
    if (shell_closed()) {
        return std::nullopt;
    }
    return dialogs().choose_folder(title);
}

std::optional<std::filesystem::path> ask_file(const QString& title, const QString& filter,
                                              const std::filesystem::path& start_dir) {
    if (shell_closed()) {
        return std::nullopt;
    }
    return dialogs().choose_file(title, filter, start_dir);
}

std::optional<std::filesystem::path> ask_save_file(const QString& title, const QString& filter) {
    if (shell_closed() || !dialogs().choose_save_file) {
        return std::nullopt;
    }
    return dialogs().choose_save_file(title, filter);
}

void show_error_box(const QString& text) {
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
