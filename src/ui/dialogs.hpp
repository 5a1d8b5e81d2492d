#pragma once
// The seam between commands and the platform's dialogs and message boxes.
// Tests replace the functions to script the user's answers, Cancel included.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string_view>

#include "sys/path.hpp"

namespace conferexml {

struct DialogSeam {
    // nullopt when the user cancels.
    std::function<std::optional<fs::path>(const QString& title)> choose_folder;
    // Opens in `start_dir` (the platform's choice when empty).
    std::function<std::optional<fs::path>(const QString& title, const QString& filter,
                                          const fs::path& start_dir)>
        choose_file;
    // The file to save into (it may not exist yet), opening in `start_dir`
    // (the platform's choice when empty). Replacing a file is asked apart
    // (confirm), once the name is complete.
    std::function<std::optional<fs::path>(const QString& title, const QString& filter,
                                          const fs::path& start_dir)>
        choose_save_file;
    // A yes/no question; true for yes.
    std::function<bool(const QString& title, const QString& text)> confirm;
    std::function<void(const QString& title, const QString& text)> show_error;
    std::function<void(const QString& title, const QString& text)> show_info;
};

// The dialogs in use; by default the platform's own.
DialogSeam& dialogs();
// Puts the platform's dialogs back.
void use_platform_dialogs();

// Wrappers the commands call: they open nothing once the launcher is closed.
std::optional<fs::path> ask_folder(const QString& title);
std::optional<fs::path> ask_file(const QString& title, const QString& filter,
                                 const fs::path& start_dir = {});
// The file to save a result into, asked in `start_dir`. `suffix` (".csv",
// ".xlsx") is added when the name does not end with it in any case; when
// that file exists, the user is asked whether to replace it, and nothing is
// saved (nullopt) unless they say yes.
std::optional<fs::path> ask_file_to_save(const QString& title, const QString& filter,
                                         const fs::path& start_dir, std::string_view suffix);
void show_error_box(const QString& text);  // titled "Erro"
void show_info_box(const QString& title, const QString& text);

}  // namespace conferexml
