/*
 * Drives the separation windows from folder choice to summary in a real QApplication, with the
 * task working in its own thread. Replaced dialog functions supply the chosen folder and record
 * error boxes, so no test waits for a person. A test starts the run, finds windows by their
 * visible titles, and keeps the event loop turning with wait_until while messages arrive. A hook
 * in the file-move code can stall or break the task at a known step, which makes closing a window
 * in the middle of a run repeatable. Tasks have to be joined before the hook is cleared and the
 * launcher deleted.
 */
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include "gui/gui_support.hpp"
#include "separation/file_move.hpp"
#include "separation/separation_window.hpp"
#include "support/gate.hpp"
#include "support/permission_guard.hpp"
#include "support/task_hold.hpp"
#include "support/temp_tree.hpp"
#include "tasks/tasks.hpp"
#include "ui/dialogs.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"

using namespace conferexml;
using conferexml::gui_testing::wait_until;
namespace cxt = conferexml::testing;
namespace fs = conferexml::fs;

namespace {

// Only the series matters to these tests; the other two values are fixed filler.
std::string note(const std::string& serie) {
    return cxt::note_xml(serie, "1", "1.00");
}

// Qt also lists hidden top-level widgets, and a closed window may remain in that list for a while,
// so the title alone is not enough. Returns null when nothing matches.
QWidget* visible_window(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title) {
            return w;
        }
    }
    return nullptr;
}

// Counting, rather than finding the first match, lets a test demand exactly zero windows of a
// title. Each matching window adds 1 through the conversion from bool.
int visible_windows_titled(const QString& title) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        n += w->isVisible() && w->windowTitle() == title;
    }
    return n;
}

// The widgets of a single-column window from top to bottom.
QList<QWidget*> column_widgets(QWidget* window) {
    // A window without a grid layout gives an empty list, which the callers' size or text checks
    // then report. Rows with nothing in column 0, or with something other than a widget, are
    // skipped, so positions in the result are not grid row numbers.
    QList<QWidget*> out;
    auto* grid = qobject_cast<QGridLayout*>(window->layout());
    if (grid == nullptr) {
        return out;
    }
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem* item = grid->itemAtPosition(row, 0);
        if (item == nullptr || item->widget() == nullptr) {
            continue;
        }
        // The series lines sit in a block that scrolls: its lines, in order.
        if (auto* scroll = qobject_cast<QScrollArea*>(item->widget())) {
            QLayout* lines = scroll->widget()->layout();
            for (int i = 0; i < lines->count(); ++i) {
                // The scrolled lines are added in place of the scroll area itself, so a summary
                // with six series starts with six labels at indexes 0 to 5.
                out.push_back(lines->itemAt(i)->widget());
            }
            continue;
        }
        out.push_back(item->widget());
    }
    return out;
}

// Holds the task inside its first rename until the gate is released.
void hold_first_rename(cxt::Gate& gate) {
    // The hook runs in the task's thread, so waiting there leaves the GUI thread free to close
    // windows. It holds the gate by reference, and the gate must therefore outlive every move made
    // while the hook is set.
    set_move_fault_hook([&gate](MoveStep step, const fs::path&, const fs::path&) {
        if (step == MoveStep::rename) {
            gate.wait_first_time();
        }
        // Zero means no fault, so the move goes on normally once the gate opens.
        return 0;
    });
}

}  // namespace

// Qt Test calls init before and cleanup after each of the other private slots. The same object
// serves all of them, so state kept in its fields has to be reset in init.
class SeparationWindowTest : public QObject {
    Q_OBJECT

    QWidget* launcher = nullptr;
    // Titles the folder dialog was asked to show, one entry per call, which also proves how often
    // it was opened.
    QStringList folder_titles;
    // What the replaced folder dialog returns; an empty value acts as the user pressing cancel.
    std::optional<fs::path> folder_answer;
    QList<QPair<QString, QString>> errors;

  private slots:
    void init() {
        reset_shell_for_tests();
        launcher = new QWidget;
        register_launcher(launcher);
        folder_titles.clear();
        errors.clear();
        folder_answer.reset();
        // These lambdas read the fields when they are called, so a test may set folder_answer at
        // any time before it starts the run.
        dialogs().choose_folder = [this](const QString& title) {
            folder_titles << title;
            return folder_answer;
        };
        dialogs().show_error = [this](const QString& title, const QString& text) {
            errors << qMakePair(title, text);
        };
    }

    void cleanup() {
        // A running task may still call the move hook, so it has to end before the hook is
        // replaced.
        join_all_tasks();
        set_move_fault_hook({});
        // Windows parented to the launcher, such as the summary, are destroyed with it and cannot
        // be found by title in the next test.
        delete launcher;
        launcher = nullptr;
        QCoreApplication::processEvents();
    }

    void cancelledDialogOpensNothing() {
        // init has emptied folder_answer, so this run gets a cancelled dialog. No window and no
        // task may be left after the call returns.
        run_separate_xml();
        QCOMPARE(folder_titles, QStringList{QStringLiteral("Selecione a pasta com os XMLs")});
        QCOMPARE(visible_windows_titled(QStringLiteral("Processando...")), 0);
        QCOMPARE(running_task_count(), 0);
    }

    void progressThenSummary() {
        cxt::TempDir dir;
        for (int i = 0; i < 250; ++i) {
            cxt::write_file(dir / ("A" + std::to_string(i) + ".xml"), note("1"));
        }
        // The pair makes 252 files in all and shows that each file counts under its own series:
        // X.xml as 10 and X-Can.xml as "Desconhecida", both cancelled.
        cxt::write_file(dir / "X.xml", note("10"));
        cxt::write_file(dir / "X-Can.xml", note(""));
        folder_answer = dir.path();
        // Every step one poll apart, as while a longer task runs.
        conferexml::testing::TaskEndHold hold;
        run_separate_xml();

        QWidget* progress = visible_window(QStringLiteral("Processando..."));
        QVERIFY(progress != nullptr);
        auto* label = progress->findChild<QLabel*>();
        auto* bar = progress->findChild<QProgressBar*>();
        QVERIFY(label != nullptr && bar != nullptr);
        // The progress window may be deleted while the test still waits. The label and bar are its
        // children, so they may be read only while this pointer is set.
        QPointer<QWidget> watched(progress);
        QStringList shown;
        QList<int> bar_values;
        // Records a text only when it differs from the last one, so the list holds the distinct
        // steps however often the condition is checked. The wait ends when the summary appears.
        QVERIFY(wait_until([&] {
            if (watched && watched->isVisible() &&
                (shown.isEmpty() || shown.back() != label->text())) {
                shown << label->text();
                bar_values << bar->value();
            }
            return visible_window(QStringLiteral("Resumo da Separação")) != nullptr;
        }));
        // 252 files: 100/252 and 200/252 of 50, then 50, one message per poll.
        QCOMPARE(shown, (QStringList{"0%", "19.8%", "39.7%", "50.0%"}));
        // The bar takes whole numbers and rounds: 19.84 becomes 20 and 39.68 becomes 40, where
        // cutting off the decimals would give 19 and 39.
        QCOMPARE(bar_values, (QList<int>{0, 20, 40, 50}));
        QVERIFY(watched.isNull() || !watched->isVisible());
        QVERIFY(errors.isEmpty());

        QWidget* summary = visible_window(QStringLiteral("Resumo da Separação"));
        QStringList texts;
        for (QWidget* w : column_widgets(summary)) {
            // The separator line and the button are not labels, so the cast drops them and only
            // text rows are compared.
            if (auto* l = qobject_cast<QLabel*>(w)) {
                texts << l->text();
            }
        }
        QCOMPARE(texts, (QStringList{"Série 1: 250 XMLs autorizados, 0 cancelados.",
                                     "Série 10: 0 XMLs autorizados, 1 cancelados.",
                                     "Série Desconhecida: 0 XMLs autorizados, 1 cancelados.",
                                     "Total Autorizados: 250", "Total Cancelados: 2"}));
        QVERIFY(fs::exists(dir / "Canceladas/X.xml"));
        QVERIFY(fs::exists(dir / "Canceladas/X-Can.xml"));
    }

    void summaryRowsOrderAndLook() {
        // Series "2" appears in both lists and must become a single row with 3 and 1. The empty
        // text and the missing value are separate keys, so each needs its own row.
        const SeriesCounts authorized{
            {"2", 3}, {"10", 1}, {"Desconhecida", 2}, {std::nullopt, 4}, {"", 1}};
        const SeriesCounts canceled{{"1", 5}, {"2", 1}};
        QWidget* w = show_separation_summary(authorized, canceled);
        QVERIFY(w != nullptr);
        QCOMPARE(w->windowTitle(), QStringLiteral("Resumo da Separação"));
        QCOMPARE(w->parentWidget(), launcher);
        const QList<QWidget*> column = column_widgets(w);
        // Six series rows, the line, two totals and the button make ten.
        QCOMPARE(column.size(), 10);
        QStringList rows;
        for (int i = 0; i < 6; ++i) {
            auto* l = qobject_cast<QLabel*>(column[i]);
            QVERIFY(l != nullptr);
            QVERIFY(!l->font().bold());
            rows << l->text();
        }
        // By character code, "Desconhecida" after the digits, the missing
        // value last and apart from the empty text.
        QCOMPARE(rows, (QStringList{"Série : 1 XMLs autorizados, 0 cancelados.",
                                    "Série 1: 0 XMLs autorizados, 5 cancelados.",
                                    "Série 10: 1 XMLs autorizados, 0 cancelados.",
                                    "Série 2: 3 XMLs autorizados, 1 cancelados.",
                                    "Série Desconhecida: 2 XMLs autorizados, 0 cancelados.",
                                    "Série (sem série): 4 XMLs autorizados, 0 cancelados."}));
        // A QLabel is a QFrame as well, so the cast alone would accept a text row; the HLine shape
        // identifies the separator.
        auto* line = qobject_cast<QFrame*>(column[6]);
        QVERIFY(line != nullptr && line->frameShape() == QFrame::HLine);
        QVERIFY(line->width() > w->width() / 2);  // stretched across
        for (int i : {7, 8}) {
            auto* l = qobject_cast<QLabel*>(column[i]);
            QVERIFY(l != nullptr);
            QVERIFY(l->font().bold());
            QCOMPARE(l->font().family(), QStringLiteral("Helvetica"));
            QCOMPARE(l->font().pointSize(), 10);
        }
        // Totals add up all rows: 3 + 1 + 2 + 4 + 1 = 11 authorized and 5 + 1 = 6 cancelled.
        QCOMPARE(qobject_cast<QLabel*>(column[7])->text(), QStringLiteral("Total Autorizados: 11"));
        QCOMPARE(qobject_cast<QLabel*>(column[8])->text(), QStringLiteral("Total Cancelados: 6"));
        auto* close = qobject_cast<QPushButton*>(column[9]);
        QVERIFY(close != nullptr);
        QCOMPARE(close->text(), QStringLiteral("Fechar"));
        // The click may hide the window or delete it, and the guarded pointer makes both outcomes
        // safe to check.
        QPointer<QWidget> guard(w);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(wait_until([&] { return guard.isNull() || !guard->isVisible(); }));
    }

    void folderWithoutNotesShowsEmptySummary() {
        cxt::TempDir dir;
        // A file that is not XML makes the folder non-empty while still giving the task nothing to
        // count.
        cxt::write_file(dir / "leia-me.txt", "x");
        folder_answer = dir.path();
        run_separate_xml();
        QPointer<QWidget> progress(visible_window(QStringLiteral("Processando...")));
        QVERIFY(progress);
        auto* label = progress->findChild<QLabel*>();
        // Starting the list with the current text means back() always has an element to compare
        // with.
        QStringList shown{label->text()};
        QVERIFY(wait_until([&] {
            if (progress && progress->isVisible() && shown.back() != label->text()) {
                shown << label->text();
            }
            return visible_window(QStringLiteral("Resumo da Separação")) != nullptr;
        }));
        // With no files there is no step to report, so the label must stay at its initial text
        // until the summary replaces the window.
        QCOMPARE(shown, QStringList{"0%"});
        QWidget* summary = visible_window(QStringLiteral("Resumo da Separação"));
        const QList<QWidget*> column = column_widgets(summary);
        // No series rows here: just the line, the two totals and the button.
        QCOMPARE(column.size(), 4);
        QVERIFY(qobject_cast<QFrame*>(column[0]) != nullptr);
        QCOMPARE(qobject_cast<QLabel*>(column[1])->text(), QStringLiteral("Total Autorizados: 0"));
        QCOMPARE(qobject_cast<QLabel*>(column[2])->text(), QStringLiteral("Total Cancelados: 0"));
        QVERIFY(qobject_cast<QPushButton*>(column[3]) != nullptr);
    }

    // What the search left out is said under the totals: a folder it could
    // not list, and the files whose ".xml" is in another letter case.
    void summaryNamesWhatWasLeftOut() {
        cxt::TempDir dir;
        cxt::write_file(dir / "a.xml", "<a><serie>1</serie></a>");
        cxt::write_file(dir / "B.XML", "<a><serie>1</serie></a>");
        cxt::write_file(dir / "fechada/c-Can.xml", "<a><serie>1</serie></a>");
        // Permissions are removed only after the note has been written inside, since nothing could
        // be created there afterwards. That note would raise the cancelled total to 1 if the
        // folder were still read.
        fs::permissions(dir / "fechada", fs::perms::none);
        cxt::PermissionGuard permissions;
        if (!permissions.active()) {
            // Where permissions are not enforced the folder would be listed normally, so the test
            // is skipped instead of failing.
            QSKIP("permissions cannot be made to count here");
        }
        folder_answer = dir.path();
        run_separate_xml();
        QVERIFY(wait_until(
            [] { return visible_window(QStringLiteral("Resumo da Separação")) != nullptr; }));
        QStringList texts;
        for (QWidget* widget :
             column_widgets(visible_window(QStringLiteral("Resumo da Separação")))) {
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                texts << label->text();
            }
        }
        // B.XML has the same series as a.xml, so reading it by mistake would show 2 authorized
        // instead of 1.
        QCOMPARE(
            texts,
            QStringList({"Série 1: 1 XMLs autorizados, 0 cancelados.", "Total Autorizados: 1",
                         "Total Cancelados: 0",
                         QString::fromStdString("AVISO: não foi possível listar a pasta " +
                                                (dir / "fechada").string() + ": permissão negada"),
                         "1 arquivo terminado em .XML (ou outra combinação de "
                         "maiúsculas) não foi lido."}));
    }

    void errorMessageClosesProgressAndShowsErrorBox() {
        cxt::TempDir dir;
        cxt::write_file(dir / "X-Can.xml", note("1"));
        folder_answer = dir.path();
        // Throws an int, which is not a std::exception and carries no message, so the task has to
        // fall back to the "erro desconhecido" text. The single marked file is enough to cause a
        // move and reach the hook.
        set_move_fault_hook([](MoveStep, const fs::path&, const fs::path&) -> int { throw 42; });
        run_separate_xml();
        QPointer<QWidget> progress(visible_window(QStringLiteral("Processando...")));
        QVERIFY(progress);
        QVERIFY(wait_until([&] { return !errors.isEmpty(); }));
        QVERIFY(progress.isNull() || !progress->isVisible());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].first, QStringLiteral("Erro"));
        QCOMPARE(errors[0].second,
                 QStringLiteral("Ocorreu um erro inesperado na thread: erro desconhecido"));
        // An error ends the run without a summary, so partial counts are never shown as a result.
        QCOMPARE(visible_windows_titled(QStringLiteral("Resumo da Separação")), 0);
    }

    void closingProgressByHandLetsTheTaskFinishWithoutSummary() {
        cxt::TempDir dir;
        cxt::write_file(dir / "X.xml", note("1"));
        cxt::write_file(dir / "X-Can.xml", note("1"));
        // The second folder gives the task work beyond the move it is held in, so finding this
        // file moved proves the run went on to its end.
        cxt::write_file(dir / "sub/Y-Can.xml", note("2"));
        folder_answer = dir.path();
        cxt::Gate gate;
        hold_first_rename(gate);
        run_separate_xml();
        QPointer<QWidget> progress(visible_window(QStringLiteral("Processando...")));
        QVERIFY(progress);
        // Waiting for the gate ensures that the window is closed while the first rename is
        // pending, not before the task starts or after it ends.
        QVERIFY(wait_until([&] { return gate.reached.load(); }));
        progress->close();
        gate.release();
        join_all_tasks();
        // Keeps the event loop running after the task has ended, so a poll still active would have
        // time to open a summary and fail the check below.
        QTest::qWait(400);  // several poll intervals
        QVERIFY(fs::exists(dir / "Canceladas/X.xml"));
        QVERIFY(fs::exists(dir / "Canceladas/X-Can.xml"));
        QVERIFY(fs::exists(dir / "sub/Canceladas/Y-Can.xml"));
        QCOMPARE(visible_windows_titled(QStringLiteral("Resumo da Separação")), 0);
        QVERIFY(errors.isEmpty());
    }

    // Closing the launcher closes the windows at once; the task still ends
    // its file work, and nothing opens afterwards.
    void closingTheLauncherWhileTheTaskRuns() {
        cxt::TempDir dir;
        cxt::write_file(dir / "X.xml", note("1"));
        cxt::write_file(dir / "X-Can.xml", note("1"));
        folder_answer = dir.path();
        cxt::Gate gate;
        hold_first_rename(gate);
        run_separate_xml();
        QPointer<QWidget> progress(visible_window(QStringLiteral("Processando...")));
        QVERIFY(progress);
        QVERIFY(wait_until([&] { return gate.reached.load(); }));
        // The progress window must be gone when close() returns, hence the direct check without a
        // wait. The launcher object has to survive being closed, because cleanup deletes it.
        launcher->close();
        QVERIFY(progress.isNull() || !progress->isVisible());
        // The task is still held at the gate, so closing the windows has neither ended it nor
        // dropped it from the count.
        QCOMPARE(running_task_count(), 1);
        gate.release();
        join_all_tasks();
        QTest::qWait(400);
        QVERIFY(fs::exists(dir / "Canceladas/X.xml"));
        QVERIFY(fs::exists(dir / "Canceladas/X-Can.xml"));
        QCOMPARE(visible_windows_titled(QStringLiteral("Resumo da Separação")), 0);
        QVERIFY(errors.isEmpty());
    }
};

QTEST_MAIN(SeparationWindowTest)
#include "test_separation_gui.moc"
