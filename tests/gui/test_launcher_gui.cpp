/*
 * Checks the launcher window from the outside: its texts and place on the screen, the first dialog
 * behind each button, and what closing it does to a result window. Each test builds the real
 * launcher and clicks or closes it, while ScriptedDialogs answers in place of the user.
 */
#include <QPushButton>
#include <QtTest>

#include "app/launcher.hpp"
#include "gui_support.hpp"
#include "totals/totals_window.hpp"
#include "ui/windows.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;

class LauncherGui : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this after every test, also after one that a failed check left early.
    void cleanup() { close_all_windows(); }

    void layoutHasTheSevenCommandsInOrder() {
        close_all_windows();
        QWidget* launcher = build_launcher();
        launcher->show();
        QCOMPARE(launcher->windowTitle(), QString("Seletor de Aplicativos XML"));
        QCOMPARE(label_texts(launcher), QStringList({"Escolha uma opção:"}));
        QStringList buttons;
        // Children come in the order they were added to the window, so this fixes that order and
        // not their positions.
        for (auto* b : launcher->findChildren<QPushButton*>()) {
            buttons << b->text();
        }
        QCOMPARE(buttons,
                 QStringList({"Somar XML", "Separar XML", "Comparar Planilha (Pasta Única)",
                              "Comparar Pastas com Planilhas", "Modo Preguiça", "Auditar XML",
                              "Relatório do Mês"}));
        // Centred on the screen.
        const QRect screen = launcher->screen()->geometry();
        // Each half is rounded down by itself: a screen 1920 wide and a window 401 wide give 960 -
        // 200 = 760, whereas (1920 - 401) / 2 would be 759.
        QCOMPARE(launcher->x(), screen.width() / 2 - launcher->width() / 2);
        QCOMPARE(launcher->y(), screen.height() / 2 - launcher->height() / 2);
    }

    void eachButtonAsksItsFirstDialogAndCancelOpensNothing() {
        close_all_windows();
        QWidget* launcher = build_launcher();
        launcher->show();
        const std::vector<std::pair<QString, QString>> expected = {
            {"Somar XML", "Selecione a pasta com os XMLs"},
            {"Separar XML", "Selecione a pasta com os XMLs"},
            {"Comparar Planilha (Pasta Única)", "Selecione a pasta com os XMLs"},
            {"Comparar Pastas com Planilhas", "Selecione a pasta raiz com as subpastas das séries"},
            {"Modo Preguiça", "Selecione a pasta com os compactados NFCe"},
            {"Auditar XML", "Selecione a pasta com os XMLs para auditar"},
            {"Relatório do Mês", "Selecione a pasta com os XMLs do mês para o relatório"},
        };
        for (const auto& [button, title] : expected) {
            // A new script for each button starts with empty records, and with no answers queued
            // its first dialog is cancelled.
            ScriptedDialogs script;
            QPushButton* b = find_button(launcher, button);
            QVERIFY2(b != nullptr, qPrintable(button));
            b->click();
            QCoreApplication::processEvents();
            // The whole list is compared, so a second dialog asked after the cancel would fail
            // too.
            QVERIFY2(script.asked_titles == QStringList({title}),
                     qPrintable(button + ": " + script.asked_titles.join(" | ")));
            QVERIFY(script.boxes.empty());
            // The one window left is the launcher itself.
            QCOMPARE(open_windows().size(), size_t(1));
        }
    }

    void closingTheLauncherClosesResultWindows() {
        close_all_windows();
        QWidget* launcher = build_launcher();
        launcher->show();
        // QPointer becomes null when the window is deleted, so the wait below may look at it
        // whether the window was hidden or destroyed.
        QPointer<QWidget> totals = show_totals_gui(0, 0, 0, 0, {});
        QVERIFY(totals && totals->isVisible());
        QCOMPARE(totals->parentWidget(), launcher);
        // It has a parent and is still a window of its own, not a widget drawn inside the
        // launcher.
        QVERIFY(totals->isWindow());
        launcher->close();
        QVERIFY(wait_until([&] { return totals.isNull() || !totals->isVisible(); }));
        QVERIFY(open_windows().empty());
    }
};

QTEST_MAIN(LauncherGui)
#include "test_launcher_gui.moc"
