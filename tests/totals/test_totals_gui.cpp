/*
 * Drives the totals window and the folder scan behind it with real Qt windows and scripted answers
 * in place of the folder dialog. Some tests call show_totals_gui with ready figures; others give
 * ScriptedDialogs a folder and call run_sum_xml, which asks for it, shows progress while reading
 * and then opens the totals. That call handles events but returns when the scan is over, so
 * whatever must happen during it, such as a probe or the closing of a window, is queued on a timer
 * beforehand. The checks then look windows up by title.
 */
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <cstdio>

#include "gui/gui_support.hpp"
#include "support/locale_guard.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "totals/totals_window.hpp"
#include "ui/windows.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;
using conferexml::testing::note_xml;
using conferexml::testing::TempDir;
using conferexml::testing::write_file;

class TotalsGui : public QObject {
    Q_OBJECT

  private slots:
    // Runs before each test. A closed launcher leaves the shell refusing new windows, so a test
    // must not depend on the one before it.
    void init() { fresh_launcher(); }
    void cleanup() { close_all_windows(); }

    void windowShowsTheRowsWithPointDecimalsUnderBrazilianLocale() {
        conferexml::testing::LocaleGuard locale;
        QVERIFY2(locale.use(conferexml::testing::kBrazilianLocale),
                 "pt_BR.UTF-8 missing: run scripts/install-deps");
        char buf[32];
        // Proves that the locale took effect, since printf now writes a comma. Without this check
        // the labels could show points simply because the locale was not in use.
        std::snprintf(buf, sizeof buf, "%.2f", 150.5);
        QCOMPARE(QString(buf), QString("150,50"));  // the trap we avoid

        QWidget* w = show_totals_gui(3, 150.5, 1, 1000000.0, {Serie("2"), Serie("10"), Serie("1")});
        QVERIFY(w != nullptr);
        QCOMPARE(w->windowTitle(), QString("Totais XML"));
        // The same lines as the text summary, but without the rule, which does not appear as a
        // label.
        QCOMPARE(
            label_texts(w),
            QStringList({"XMLs Autorizados: 3", "Total Autorizado: R$ 150.50", "XMLs Cancelados: 1",
                         "Total Cancelado: R$ 1000000.00", "Total Geral de XMLs: 4",
                         "Total Geral Somado: R$ 1000150.50", "Séries encontradas: 1, 10, 2"}));
        const auto labels = w->findChildren<QLabel*>();
        for (QLabel* l : labels) {
            const bool bold_row = l->text().startsWith("Total Geral");
            QCOMPARE(l->font().bold(), bold_row);
            if (bold_row) {
                QCOMPARE(l->font().family(), QString("Helvetica"));
                QCOMPARE(l->font().pointSize(), 10);
            }
        }
        QPushButton* close = find_button(w, "Fechar");
        QVERIFY(close != nullptr);
        // Goes null if closing deletes the widget, so the wait below may look at it whether it was
        // deleted or just hidden.
        QPointer<QWidget> guard(w);
        close->click();
        QVERIFY(wait_until([&] { return guard.isNull() || !guard->isVisible(); }));
    }

    void missingSeriesIsListedLastAndApart() {
        QWidget* w = show_totals_gui(0, 0, 0, 0, {Serie("1"), std::nullopt, Serie("")});
        QVERIFY(w != nullptr);
        QCOMPARE(label_texts(w).last(), QString("Séries encontradas: , 1, (sem série)"));
    }

    void runSumXmlShowsProgressThenTotals() {
        TempDir dir;
        write_file(dir / "a.xml", note_xml("1", "1", "100,25"));
        write_file(dir / "b/Canceladas/c.xml", note_xml("2", "2", "50.25"));
        ScriptedDialogs script;
        script.folder_answers = {dir.path()};
        bool progress_seen = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (find_window("Processando...") != nullptr) {
                progress_seen = true;
            }
        });
        // Interval 0 fires on each pass of the event loop, so the probe can see the progress
        // window only if run_sum_xml handles events while it is up.
        probe.start(0);
        run_sum_xml();
        probe.stop();
        QCOMPARE(script.asked_titles, QStringList({"Selecione a pasta com os XMLs"}));
        QVERIFY(progress_seen);
        QVERIFY(wait_until([] { return find_window("Processando...") == nullptr; }));
        QWidget* w = find_window("Totais XML");
        QVERIFY(w != nullptr);
        QCOMPARE(
            label_texts(w),
            QStringList({"XMLs Autorizados: 1", "Total Autorizado: R$ 100.25", "XMLs Cancelados: 1",
                         "Total Cancelado: R$ 50.25", "Total Geral de XMLs: 2",
                         "Total Geral Somado: R$ 150.50", "Séries encontradas: 1, 2"}));
    }

    // The progress window is painted at 0% before the tree is searched and
    // the first file read.
    void progressWindowIsPaintedAtZeroFirst() {
        TempDir dir;
        for (int f = 0; f < 50; ++f) {
            for (int i = 0; i < 4; ++i) {
                write_file(dir / ("p" + std::to_string(f)) / (std::to_string(i) + ".xml"),
                           note_xml("1", std::to_string(i), "1"));
            }
        }
        ScriptedDialogs script;
        script.folder_answers = {dir.path()};
        // Has to exist before the scan starts, or the first paint goes unrecorded.
        ProgressWatch watch("Processando...");
        run_sum_xml();
        QVERIFY(find_window("Totais XML") != nullptr);
        QVERIFY(!watch.painted.isEmpty());
        QCOMPARE(watch.painted.first(), QString("0%"));
        QCOMPARE(watch.rounds.value(0), QString("0%"));
    }

    // No note file: the window says so rather than showing zeros; files
    // whose ".xml" is in another letter case are counted in one line, in the
    // empty window and in the totals alike.
    void foldersWithoutNoteFilesSayWhy() {
        struct Case {
            const char* label;
            std::vector<std::string> files;
            QStringList expected;
        };
        const QString unread2 =
            "2 arquivos terminados em .XML (ou outra combinação de maiúsculas) não foram lidos.";
        const QString unread1 =
            "1 arquivo terminado em .XML (ou outra combinação de maiúsculas) não foi lido.";
        // The file b.xmlx and the bare name xml count neither as notes nor as unread ones. A.XML
        // and sub/B.Xml make 2, so subfolders are searched for unread files as well. Where notes
        // exist, the notice follows the seven lines of totals.
        const std::vector<Case> cases = {
            {"empty", {}, {"Nenhum XML encontrado nesta pasta."}},
            {"other files only",
             {"a.txt", "b.xmlx", "xml"},
             {"Nenhum XML encontrado nesta pasta."}},
            {"upper-case extensions",
             {"A.XML", "sub/B.Xml", "c.txt"},
             {"Nenhum XML encontrado nesta pasta.", unread2}},
            {"notes beside one upper-case file",
             {"a.xml", "sub/B.XML"},
             {"XMLs Autorizados: 1", "Total Autorizado: R$ 1.00", "XMLs Cancelados: 0",
              "Total Cancelado: R$ 0.00", "Total Geral de XMLs: 1", "Total Geral Somado: R$ 1.00",
              "Séries encontradas: 1", unread1}},
        };
        for (const auto& c : cases) {
            TempDir dir;
            for (const auto& f : c.files) {
                write_file(dir / f, note_xml("1", "1", "1"));
            }
            ScriptedDialogs script;
            script.folder_answers = {dir.path()};
            run_sum_xml();
            QWidget* w = find_window("Totais XML");
            QVERIFY2(w != nullptr, c.label);
            QCOMPARE(label_texts(w), c.expected);
            QVERIFY(find_button(w, "Fechar") != nullptr);
            QVERIFY(find_window("Processando...") == nullptr);
            // Has to be gone before the next case, or find_window could return this window with
            // its old labels.
            w->close();
            QCoreApplication::processEvents();
        }
    }

    // A subfolder that cannot be listed is named in the window: its notes
    // are not in the totals.
    void unreadableFolderIsNamedInTheWindow() {
        TempDir dir;
        write_file(dir / "a.xml", note_xml("1", "1", "1"));
        write_file(dir / "fechada/b.xml", note_xml("1", "2", "1"));
        conferexml::fs::permissions(dir / "fechada", conferexml::fs::perms::none);
        // Tells whether the removed rights have any effect. A superuser can list the folder all
        // the same, and then there is no failure to test.
        conferexml::testing::PermissionGuard permissions;
        if (!permissions.active()) {
            QSKIP("permissions cannot be made to count here");
        }
        ScriptedDialogs script;
        script.folder_answers = {dir.path()};
        run_sum_xml();
        QWidget* w = find_window("Totais XML");
        QVERIFY(w != nullptr);
        const QStringList labels = label_texts(w);
        // The note inside the closed folder is missing from the count, while the rest is still
        // summed. value(0) gives an empty string for an empty list, so a window without labels
        // fails the comparison instead of crashing.
        QCOMPARE(labels.value(0), QString("XMLs Autorizados: 1"));
        QCOMPARE(labels.last(),
                 QString::fromStdString("AVISO: não foi possível listar a pasta " +
                                        (dir / "fechada").string() + ": permissão negada"));
    }

    void cancelledDialogOpensNothing() {
        ScriptedDialogs script;
        script.folder_answers = {std::nullopt};
        // The launcher may be among the open windows, so the number is compared with the earlier
        // one and not with zero.
        const auto before = open_windows().size();
        run_sum_xml();
        QCoreApplication::processEvents();
        QCOMPARE(open_windows().size(), before);
    }

    void closingTheProgressWindowStopsTheScanQuietly() {
        TempDir dir;
        for (int i = 0; i < 40; ++i) {
            write_file(dir / ("n" + std::to_string(i) + ".xml"), note_xml("1", "1", "1"));
        }
        ScriptedDialogs script;
        script.folder_answers = {dir.path()};
        // Queued before the scan and run by the event handling inside it. If the progress window
        // is not up by then, nothing gets closed, the totals window opens and the test fails.
        QTimer::singleShot(0, [] {
            if (QWidget* p = find_window("Processando...")) {
                p->close();
            }
        });
        run_sum_xml();
        QCoreApplication::processEvents();
        QVERIFY(find_window("Processando...") == nullptr);
        QVERIFY(find_window("Totais XML") == nullptr);
        QVERIFY(script.boxes.empty());
    }

    void closingTheLauncherClosesWindowsAndNothingOpensAfterwards() {
        QWidget* launcher = fresh_launcher();
        QPointer<QWidget> totals = show_totals_gui(1, 1, 0, 0, {});
        QVERIFY(totals && totals->isVisible());
        launcher->close();
        QVERIFY(wait_until([&] { return totals.isNull() || !totals->isVisible(); }));
        QVERIFY(shell_closed());
        // Once the launcher is gone, both ways of opening a window return null, so callers have to
        // check the pointer.
        QVERIFY(show_totals_gui(1, 1, 0, 0, {}) == nullptr);
        QVERIFY(new_window("x") == nullptr);
    }

    void launcherClosedDuringAScanOpensNoTotalsWindow() {
        TempDir dir;
        for (int i = 0; i < 10; ++i) {
            write_file(dir / ("n" + std::to_string(i) + ".xml"), note_xml("1", "1", "1"));
        }
        QWidget* launcher = fresh_launcher();
        ScriptedDialogs script;
        script.folder_answers = {dir.path()};
        QPointer<QWidget> l(launcher);
        // The lambda holds its own QPointer, so a launcher deleted before the timer fires reads as
        // null and is left alone.
        QTimer::singleShot(0, [l] {
            if (l) {
                l->close();
            }
        });
        run_sum_xml();
        QCoreApplication::processEvents();
        // Neither the progress window nor the totals window may outlive the launcher.
        QVERIFY(open_windows().empty());
    }
};

// The macro supplies main and the application object. The moc file has to be included after the
// class because Q_OBJECT is used in a source file here, not in a header.
QTEST_MAIN(TotalsGui)
#include "test_totals_gui.moc"
