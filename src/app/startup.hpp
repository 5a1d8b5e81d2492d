#pragma once
// What the program does before its first window: the answers it gives from
// its arguments alone, Qt's own texts in Portuguese and the window icon.
#include <QIcon>
#include <QString>
#include <optional>
#include <string>

namespace conferexml {

struct EarlyAnswer {
    int exit_code = 0;
    std::string text;  // for standard output
};

// --help and --version are answered from the arguments alone, before
// QApplication is built, so they work without a display. Anything else
// (Qt's own options included) is left to QApplication: nullopt.
std::optional<EarlyAnswer> early_answer(int argc, const char* const* argv);

// Loads Qt's Brazilian Portuguese texts (file dialogs, message box buttons,
// text context menus) from `folder` into the running application. The
// program speaks only Portuguese, so the user's locale is not asked. When
// the file is missing, says so on standard error and returns false: the
// program goes on with Qt's English texts.
bool install_qt_portuguese(const QString& folder);

// Where Qt's Portuguese catalogue is: the folder where Qt keeps its translations, or, when
// that one has none, the `translations` folder beside the program, where the Windows
// package puts it. With neither, Qt's folder (install_qt_portuguese then says what is
// missing).
QString qt_translations_folder();

// The choice qt_translations_folder() makes between Qt's folder and the program's own.
QString choose_translations_folder(const QString& qt_folder, const QString& program_folder);

// The program's icon at every size the build rendered, from the program's
// own resources (the same icon from the build tree and the installed one).
QIcon application_icon();

// Everything the application gets before its first window: the Portuguese
// texts from qt_translations_folder() and the window icon.
void set_up_application();

}  // namespace conferexml
