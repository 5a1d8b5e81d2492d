// The program's start-up: what it answers before any window, Qt's own texts
// in Portuguese and the window icon.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/launcher.hpp"
#include "app/startup.hpp"
#include "gui_support.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_tree.hpp"
#include "ui/qt_text.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;

namespace {

// The texts of a standard context menu, without mnemonics and shortcuts.
QStringList menu_texts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            // An action's text holds the shortcut after a tab: "&Copy\tCtrl+C" becomes "Copy".
            texts << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        }
    }
    // createStandardContextMenu leaves the menu to its caller. It is deleted here while the edit
    // that made it still exists.
    delete menu;
    return texts;
}

QStringList plain_text_menu() {
    QPlainTextEdit edit(QStringLiteral("texto"));
    return menu_texts(edit.createStandardContextMenu());
}

// QLineEdit builds its menu separately from QPlainTextEdit, so its texts are read on their own.
// Disabled entries count as well, which is why no selection or undo history is needed.
QStringList line_edit_menu() {
    QLineEdit edit(QStringLiteral("texto"));
    return menu_texts(edit.createStandardContextMenu());
}

// Labels and buttons of Qt's own file dialog (the one the program gets on
// desktops without a platform theme).
QStringList file_dialog_texts(QFileDialog::FileMode mode, QFileDialog::AcceptMode accept) {
    QFileDialog dialog;
    // Set before the other properties, as Qt asks. With a native dialog there might be no child
    // widgets to read the texts from.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The mode and the accept mode decide some of the labels and the accept button's text, so both
    // are set before anything is read. The dialog is never shown.
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    QStringList texts;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        texts << label->text().remove(QLatin1Char('&'));
    }
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        texts << button->text().remove(QLatin1Char('&'));
    }
    return texts;
}

}  // namespace

// The tests share one application, and translators, icon and default locale stay set from one to
// the next. Qt Test runs the slots in the order they are declared, and the tests that expect
// English texts rely on coming before the first set_up_application call.
class StartupGui : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() { close_all_windows(); }

    void helpAndVersionAreAnsweredFromTheArgumentsAlone() {
        const std::string version = std::string("conferexml ") + CONFEREXML_VERSION + "\n";
        struct Case {
            std::vector<const char*> args;
            std::optional<std::string> starts;  // nullopt: left to QApplication
        };
        // The mixed case, "-platform offscreen --version", requires the option to be found behind
        // Qt's own arguments. The last three cases must give no answer, so that the program goes
        // on to start its windows.
        const std::vector<Case> cases = {
            {{"conferexml", "--version"}, version},
            {{"conferexml", "--help"}, "Uso: conferexml [OPÇÃO]\n"},
            {{"conferexml", "-h"}, "Uso: conferexml [OPÇÃO]\n"},
            {{"conferexml", "-platform", "offscreen", "--version"}, version},
            {{"conferexml"}, std::nullopt},
            {{"conferexml", "-platform", "offscreen"}, std::nullopt},
            {{"conferexml", "-style", "fusion"}, std::nullopt},
        };
        for (const Case& c : cases) {
            QString name;
            for (const char* arg : c.args) {
                // The joined arguments serve only to name the failing case.
                name += QString::fromUtf8(arg) + ' ';
            }
            // Unlike the argv of main, this array has no null after its last entry, so
            // early_answer has to go by the count.
            const auto answer = early_answer(static_cast<int>(c.args.size()), c.args.data());
            QVERIFY2(answer.has_value() == c.starts.has_value(), qPrintable(name));
            if (!answer) {
                continue;
            }
            QCOMPARE(answer->exit_code, 0);
            // rfind with position 0 can match only at the start, so this is a "starts with" test.
            QVERIFY2(answer->text.rfind(*c.starts, 0) == 0, qPrintable(name));
            if (c.starts != version) {
                // The help names the tool that works without a display.
                QVERIFY(answer->text.find("conferexml-cli --help") != std::string::npos);
                QVERIFY(answer->text.find("--version") != std::string::npos);
            }
        }
    }

    // Runs before the start-up below installs the real texts.
    void missingQtTextsAreSaidOnStandardErrorAndTheProgramGoesOn() {
        conferexml::testing::TempDir empty;
        // The capture has to exist before the call whose message it reads.
        conferexml::testing::StderrCapture capture;
        // The folder exists but holds no catalogue, so the call must report failure instead of
        // stopping the program.
        QVERIFY(!install_qt_portuguese(path_to_qstring(empty.path())));
        const std::string err = capture.text();
        const std::string expected = "conferexml: não foi possível carregar as traduções do Qt (" +
                                     (empty.path() / "qtbase_pt_BR.qm").string() + ")";
        // Only the beginning is compared, up to the full path of the file that was tried; the hint
        // is looked for separately because it differs by platform.
        QVERIFY2(err.rfind(expected, 0) == 0, err.c_str());
        // Where the catalogue comes from: Debian's package, or the program's installer.
#ifdef Q_OS_WIN
        const char* hint = "(reinstale o ConfereXML)";
#else
        const char* hint = "(instale qt6-translations-l10n)";
#endif
        QVERIFY2(err.find(hint) != std::string::npos, err.c_str());
        // Exactly one line break means the path and the hint arrive as a single message.
        QCOMPARE(std::count(err.begin(), err.end(), '\n'), 1);
        // Nothing half-installed: Qt keeps its own texts.
        QVERIFY(plain_text_menu().contains(QStringLiteral("Select All")));
    }

    // Qt's own folder first; the program's `translations` folder only when Qt's has no
    // catalogue (the Windows package), and only when it has one itself.
    void theCatalogueComesFromBesideTheProgramOnlyWhenQtsFolderHasNone() {
        conferexml::testing::TempDir root;
        const QString qt_full = path_to_qstring(root / "qt-full");
        const QString qt_empty = path_to_qstring(root / "qt-empty");
        const QString beside_full = path_to_qstring(root / "app-full" / "translations");
        const QString beside_empty = path_to_qstring(root / "app-empty" / "translations");
        // Never created, so it stands for a folder that doesn't exist, as opposed to one without
        // the right file.
        const QString missing = path_to_qstring(root / "missing");
        // Two bytes are no loadable catalogue, so the choice has to rest on the file's presence
        // and name, not on loading it.
        conferexml::testing::write_file(root / "qt-full" / "qtbase_pt_BR.qm", "qm");
        conferexml::testing::write_file(root / "app-full" / "translations" / "qtbase_pt_BR.qm",
                                        "qm");
        // Another catalogue is not the one the program loads.
        conferexml::testing::write_file(root / "qt-empty" / "qt_pt_BR.qm", "qm");
        conferexml::testing::write_file(root / "app-empty" / "translations" / "qtbase_pt.qm", "qm");
        struct Case {
            QString qt;
            QString beside;
            QString expected;
        };
        // When neither folder has the catalogue, Qt's is the answer: qt_empty with beside_empty
        // gives qt_empty. An empty Qt path is treated like a folder without one, so the program's
        // folder is taken.
        const std::vector<Case> cases = {
            {qt_full, beside_full, qt_full},       {qt_full, beside_empty, qt_full},
            {qt_empty, beside_full, beside_full},  {missing, beside_full, beside_full},
            {qt_empty, beside_empty, qt_empty},    {missing, missing, missing},
            {QString(), beside_full, beside_full},
        };
        for (const Case& c : cases) {
            QCOMPARE(choose_translations_folder(c.qt, c.beside), c.expected);
        }
#ifndef Q_OS_WIN
        // A Linux Qt has its catalogue (qt6-translations-l10n): Qt's folder, as always.
        QCOMPARE(qt_translations_folder(), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
#endif
    }

    void startUpGivesQtsOwnTextsInPortugueseWhateverTheLocale() {
        // An English default makes sure the Portuguese below can't come from the machine's own
        // locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Shows that the texts are still English at this point, so the change seen afterwards is
        // the work of set_up_application.
        QVERIFY(plain_text_menu().contains(QStringLiteral("Copy")));
        set_up_application();

        const QStringList edit_menu = {"Desfazer", "Refazer", "Recortar",       "Copiar",
                                       "Colar",    "Excluir", "Selecionar tudo"};
        // The full list is compared, so a missing, extra or reordered entry fails, as does one
        // left in English.
        QCOMPARE(plain_text_menu(), edit_menu);
        QCOMPARE(line_edit_menu(), edit_menu);

        struct Dialog {
            QFileDialog::FileMode mode;
            QFileDialog::AcceptMode accept;
            QStringList texts;
        };
        const std::vector<Dialog> dialogs = {
            {QFileDialog::Directory,
             QFileDialog::AcceptOpen,
             {"Procurar em:", "Pasta:", "Arquivos do tipo:", "Escolher", "Cancelar"}},
            {QFileDialog::ExistingFile,
             QFileDialog::AcceptOpen,
             {"Procurar em:", "Nome do arquivo:", "Arquivos do tipo:", "Abrir", "Cancelar"}},
            {QFileDialog::AnyFile,
             QFileDialog::AcceptSave,
             {"Procurar em:", "Nome do arquivo:", "Arquivos do tipo:", "Salvar", "Cancelar"}},
        };
        for (const Dialog& d : dialogs) {
            QStringList texts = file_dialog_texts(d.mode, d.accept);
            for (const QString& text : d.texts) {
                // Each text only has to be present, since the dialog may hold further labels and
                // buttons.
                QVERIFY2(texts.contains(text), qPrintable(text + " em: " + texts.join(" | ")));
            }
        }

        // The file dialog's questions, which need a real file system answer to appear.
        QCOMPARE(QFileDialog::tr("%1 already exists.\nDo you want to replace it?"),
                 QStringLiteral("%1 já existe.\nDeseja substituí-la?"));
        QVERIFY(QFileDialog::tr("%1\nDirectory not found.\nPlease verify the correct directory "
                                "name was given.")
                    .contains(QStringLiteral("Pasta não encontrada.")));

        // The box is never shown; its standard buttons get their texts when they are created, so
        // it has to come after the set-up.
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"),
                        QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Sim"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove('&'), QStringLiteral("Não"));
        // The default locale belongs to the whole process, so it is put back for the tests that
        // follow.
        QLocale::setDefault(QLocale::system());
    }

    void startUpSetsTheWindowIconAtEverySize() {
        // In a full run this repeats the set-up in the same process, so set_up_application must
        // bear being called twice. It also lets this test run alone.
        set_up_application();
        const QIcon icon = QApplication::windowIcon();
        QList<QSize> expected;
        for (const int size : {16, 32, 48, 64, 128, 256}) {
            expected << QSize(size, size);
        }
        // The lists are compared in order, so the sizes must come from smallest to largest with
        // none added.
        QCOMPARE(icon.availableSizes(), expected);
        // Our drawing, not a blank: the rounded square's blue at its left edge.
        const QImage image = icon.pixmap(QSize(256, 256)).toImage();
        // An icon may hand back a smaller pixmap than asked for, and the pixel positions below
        // hold only at 256 by 256.
        QCOMPARE(image.size(), QSize(256, 256));
        QCOMPARE(image.pixelColor(20, 128).name(), QStringLiteral("#1d5b8f"));
        // The corner lies outside the rounded square and must be fully transparent.
        QCOMPARE(image.pixelColor(2, 2).alpha(), 0);

        QWidget* launcher = build_launcher();
        launcher->show();
        // A window without an icon of its own reports the application's, so this would also notice
        // a launcher that sets a different one.
        QVERIFY(!launcher->windowIcon().isNull());
        QCOMPARE(launcher->windowIcon().availableSizes(), expected);
        // Linux desktops use this name to match the window to its desktop entry, and with it the
        // icon and name they show.
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("conferexml"));
    }
};

QTEST_MAIN(StartupGui)
#include "test_startup_gui.moc"
