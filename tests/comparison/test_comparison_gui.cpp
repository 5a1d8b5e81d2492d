/*
 * Drives the sheet comparison through its real Qt windows: progress, success, differences, export
 * and error boxes. ScriptedDialogs answers the folder, file and save dialogs and records what was
 * asked and which boxes appeared, so run_compare_with_sheet goes from start to end without a user.
 * The tests then find the resulting window by its title and read its labels and text areas. Layout
 * tests skip the run and open the differences window directly with show_comparison_results. Each
 * test starts from a fresh launcher and closes all windows at the end, so a title found belongs to
 * the current test.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "comparison/comparison_window.hpp"
#include "gui/gui_support.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_tree.hpp"
#include "support/xlsx_readback.hpp"
#include "ui/progress_window.hpp"
#include "xlsx/xlsx_test_support.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;
using conferexml::testing::note_xml;
using conferexml::testing::TempDir;
using conferexml::testing::write_file;

namespace {

// The texts keep the order in which findChildren gives the areas, and the tests compare them as an
// ordered list, so swapped blocks fail.
QStringList text_areas(QWidget* w) {
    QStringList out;
    for (auto* t : w->findChildren<QPlainTextEdit*>()) {
        out << t->toPlainText();
    }
    return out;
}

// Reads the palette's WindowText role, the one a QLabel normally paints its text with.
QColor text_colour(QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// Counts the timer events Qt delivers to timers (QTimer, and the single-shot
// timers behind QTimer::singleShot) while it lives.
class TimerFires : public QObject {
  public:
    // A filter on the application object sees the events of every object in the main thread, so
    // the count covers all timers between construction and destruction.
    TimerFires() { QCoreApplication::instance()->installEventFilter(this); }
    ~TimerFires() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

  protected:
    // QSingleShotTimer is a private Qt class that qobject_cast cannot name, hence the match on its
    // class name. Timer events sent to other objects, such as widgets with timers of their own,
    // are not counted. The result is always false, so every event still reaches its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer &&
            (qobject_cast<QTimer*>(watched) != nullptr ||
             qstrcmp(watched->metaObject()->className(), "QSingleShotTimer") == 0)) {
            ++count;
        }
        return false;
    }
};

// Matches the exact text, so a change of wording gives nullptr here and fails the caller's check.
QLabel* cheer_label(QWidget* w) {
    for (auto* l : w->findChildren<QLabel*>()) {
        if (l->text() == "Parabéns, bateu os XML's !!!") {
            return l;
        }
    }
    return nullptr;
}

}  // namespace

// QtTest runs each private slot as a test, except init and cleanup, which it calls before and
// after every one of them.
class ComparisonGui : public QObject {
    Q_OBJECT

  private slots:
    void init() { fresh_launcher(); }
    void cleanup() { close_all_windows(); }

    void agreementOpensTheSuccessWindowAndItsColoursCycle() {
        TempDir dir;
        write_file(dir / "n/a.xml", note_xml("2", "10", "1"));
        write_file(dir / "n/b.xml", note_xml("1", "11", "1"));
        conferexml::testing::write_numbers_sheet(dir / "r.xlsx", {"10", "11"});
        ScriptedDialogs script;
        script.folder_answers = {dir / "n"};
        script.file_answers = {dir / "r.xlsx"};
        QStringList progress_texts;
        QTimer probe;
        // The probe runs only when the comparison lets Qt process events. It records the first
        // label each time its text differs from the last one recorded, so a text that stays up is
        // listed once.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (QWidget* p = find_window("Comparando...")) {
                const QString t = label_texts(p).value(0);
                if (progress_texts.isEmpty() || progress_texts.last() != t) {
                    progress_texts << t;
                }
            }
        });
        // An interval of 0 makes the timer fire in every round of events, the best chance to catch
        // a short-lived text.
        probe.start(0);
        run_compare_with_sheet();
        probe.stop();
        QCOMPARE(script.asked_titles,
                 QStringList({"Selecione a pasta com os XMLs", "Selecione a planilha Excel"}));
        QCOMPARE(script.file_filters, QStringList({"Excel files (*.xlsx *.xls)"}));
        // The spreadsheet dialog opens in the folder just chosen.
        QCOMPARE(script.file_start_dirs, std::vector<conferexml::fs::path>{dir / "n"});
        // Only one text is asked for, since which of them the probe sees depends on when events
        // are processed.
        QVERIFY(progress_texts.contains("50.0% Lendo Planilha..."));
        QVERIFY(find_window("Comparando...") == nullptr);
        QWidget* w = find_window("Sucesso!");
        QVERIFY(w != nullptr);
        // The first note is of series 2 and the second of series 1, so "1, 2" shows that the
        // series are sorted and not in file order.
        QCOMPARE(label_texts(w),
                 QStringList({"Séries processadas: 1, 2", "Parabéns, bateu os XML's !!!"}));
        QLabel* cheer = cheer_label(w);
        QVERIFY(cheer != nullptr);
        QCOMPARE(cheer->font().pointSize(), 16);
        QVERIFY(cheer->font().bold());
        // First colour at once, then the next ones in order, wrapping around.
        QCOMPARE(text_colour(cheer), QColor("#00FF00"));
        const char* expected[] = {"#00CC00", "#009900", "#006600", "#00FF00"};
        // Each colour must be seen before the next is waited for, so this checks the order as well
        // as the values; the last one is the first colour again.
        for (const char* colour : expected) {
            QVERIFY2(wait_until([&] { return text_colour(cheer) == QColor(colour); }, 1000),
                     colour);
        }
        // The cycle runs on a timer, and it ends with the window: afterwards
        // nothing fails, and over four of its periods at most the one timer
        // already pending fires (Qt then drops its call, the window being
        // gone); a cycle that went on would fire every period.
        {
            TimerFires fires;
            // One more change is watched with the counter on, to show that it does see the cycle's
            // timer. Without this, a count of 0 after closing would prove nothing.
            QVERIFY(wait_until([&] { return text_colour(cheer) == QColor("#00CC00"); }, 1000));
            QVERIFY(fires.count > 0);
        }
        // QPointer becomes null when the widget is destroyed, so the wait below is for its
        // deletion and not only for it to be hidden.
        QPointer<QWidget> guard(w);
        find_button(w, "Fechar")->click();
        QVERIFY(wait_until([&] { return guard.isNull(); }));
        TimerFires fires;
        // Whatever is written to the error stream after the window is gone, such as a Qt warning,
        // is caught here and fails the last check.
        conferexml::testing::StderrCapture err;
        QTest::qWait(4 * kSuccessColourMs);
        QVERIFY2(fires.count <= 1, qPrintable(QString::number(fires.count)));
        QCOMPARE(QString::fromStdString(err.text()), QString());
    }

    // A note left out for the case of its ".xml" is never passed over: the
    // count line goes in whichever window the comparison opens.
    void filesOfAnotherCaseAreCountedInTheResultWindow() {
        struct Case {
            const char* window;
            std::vector<std::string> sheet;
        };
        const QString line =
            "1 arquivo terminado em .XML (ou outra combinação de maiúsculas) não foi lido.";
        // Note 11 is in b.XML and is not read. With only 10 in the sheet both sides agree; with 10
        // and 11 in it, 11 has no note and the differences window opens.
        for (const Case& c :
             {Case{"Sucesso!", {"10"}}, Case{"Resultado da Comparação", {"10", "11"}}}) {
            TempDir dir;
            write_file(dir / "n/a.xml", note_xml("1", "10", "1"));
            write_file(dir / "n/b.XML", note_xml("1", "11", "1"));
            conferexml::testing::write_numbers_sheet(dir / "r.xlsx", c.sheet);
            ScriptedDialogs script;
            script.folder_answers = {dir / "n"};
            script.file_answers = {dir / "r.xlsx"};
            run_compare_with_sheet();
            QWidget* w = find_window(c.window);
            QVERIFY2(w != nullptr, c.window);
            QVERIFY2(label_texts(w).contains(line), c.window);
            // Closes this round's window and lets Qt handle it before the next round starts.
            w->close();
            QCoreApplication::processEvents();
        }
    }

    void differencesWindowShowsOnlyTheBlocksThatHaveNumbers() {
        // The first list goes under "xml faltando Nº:" and the second under "NFce faltando no
        // relatorio Nº:". An empty list leaves out its label and its text area.
        QWidget* only_sheet = show_comparison_results({"1", "2"}, {});
        QCOMPARE(only_sheet->windowTitle(), QString("Resultado da Comparação"));
        QCOMPARE(label_texts(only_sheet), QStringList({"xml faltando Nº:"}));
        QCOMPARE(text_areas(only_sheet), QStringList({"1, 2"}));

        // With both lists filled, the block of the second argument comes first. "100, 99" also
        // shows that the window keeps the order it is given.
        QWidget* both = show_comparison_results({"5"}, {"100", "99"});
        QCOMPARE(label_texts(both),
                 QStringList({"NFce faltando no relatorio Nº:", "xml faltando Nº:"}));
        QCOMPARE(text_areas(both), QStringList({"100, 99", "5"}));
        for (auto* t : both->findChildren<QPlainTextEdit*>()) {
            QVERIFY(t->isReadOnly());
            QCOMPARE(t->wordWrapMode(), QTextOption::WordWrap);
        }
        QVERIFY(find_button(both, "Fechar") != nullptr);
    }

    void longListsScrollWithTheBarBesideThem() {
        std::vector<std::string> many;
        for (int i = 0; i < 2000; ++i) {
            // 2,000 numbers of six digits, 100000 to 101999, make a text far longer than the area
            // can show.
            many.push_back(std::to_string(100000 + i));
        }
        QWidget* w = show_comparison_results(many, {});
        auto bars = w->findChildren<QScrollBar*>();
        QScrollBar* outer = nullptr;
        for (auto* b : bars) {
            // The bar beside the text is a direct child of the window, while the text area's own
            // bars sit deeper. Only one block is open here, so there is one such bar to find.
            if (b->parentWidget() == w) {
                outer = b;
            }
        }
        QVERIFY(outer != nullptr);
        QPlainTextEdit* text = w->findChildren<QPlainTextEdit*>().value(0);
        // The bar has no range until the text has been laid out, which may take some rounds of
        // events.
        QVERIFY(wait_until([&] { return outer->maximum() > 0; }, 2000));
        // The two bars must follow each other both ways: first the outer one moves the text, then
        // the text moves the outer one.
        outer->setValue(outer->maximum());
        QCOMPARE(text->verticalScrollBar()->value(), outer->maximum());
        text->verticalScrollBar()->setValue(3);
        QCOMPARE(outer->value(), 3);
    }

    // A larger window gives its room to the two text areas, each keeping
    // its bar right against it.
    void textAreasGrowWithTheWindow() {
        QWidget* w = show_comparison_results({"5"}, {"100", "99"});
        // Sizes are final only once the window is shown, so the size to compare with is taken
        // after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const auto areas = w->findChildren<QPlainTextEdit*>();
        QCOMPARE(areas.size(), 2);
        const QSize before = areas[0]->size();
        w->resize(w->width() + 300, w->height() + 200);
        // All of the 300 added pixels of width must reach the text areas; a layout that shared
        // them with another column would time out here.
        QVERIFY(wait_until([&] { return areas[0]->width() >= before.width() + 300; }, 2000));
        QCOMPARE(areas[1]->width(), areas[0]->width());
        // Of the 200 added pixels of height, at least 190 must go to the two areas together, which
        // leaves 10 for rounding and margins. Both are taken to start at the height of the first.
        QVERIFY(areas[0]->height() + areas[1]->height() >= 2 * before.height() + 190);
        for (auto* bar : w->findChildren<QScrollBar*>()) {
            if (bar->parentWidget() != w) {
                continue;
            }
            // Every outer bar starts where some text area ends.
            bool beside = false;
            for (auto* area : areas) {
                // QRect::right() is the last pixel inside, so an area at x 10 with a width of 100
                // ends at 109 and its bar must start at 110. This needs areas and bars placed in
                // the same parent's coordinates.
                beside = beside || bar->geometry().left() == area->geometry().right() + 1;
            }
            QVERIFY2(beside, qPrintable(QString::number(bar->geometry().left())));
        }
        w->close();
    }

    void differencesFromARunAndErrorsInBoxes() {
        TempDir dir;
        write_file(dir / "n/a.xml", note_xml("1", "1", "1"));
        conferexml::testing::write_numbers_sheet(dir / "r.xlsx", {"1", "2"});
        write_file(dir / "old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
        {
            // Each run has its own script in its own block, so the answers and recorded boxes of
            // one are gone before the next begins.
            ScriptedDialogs script;
            script.folder_answers = {dir / "n"};
            script.file_answers = {dir / "r.xlsx"};
            run_compare_with_sheet();
            QWidget* w = find_window("Resultado da Comparação");
            QVERIFY(w != nullptr);
            // Only 2 is in the sheet without a note, so the window has that single block.
            QCOMPARE(label_texts(w), QStringList({"NFce faltando no relatorio Nº:"}));
            QCOMPARE(text_areas(w), QStringList({"2"}));
        }
        {
            ScriptedDialogs script;
            script.folder_answers = {dir / "n"};
            script.file_answers = {dir / "old.xls"};
            run_compare_with_sheet();
            QCOMPARE(script.boxes.size(), size_t(1));
            QCOMPARE(script.boxes[0].title, QString("Erro"));
            QVERIFY(script.boxes[0].text.startsWith("Erro ao ler a planilha: "));
            QVERIFY(find_window("Comparando...") == nullptr);
        }
        {
            ScriptedDialogs script;
            script.folder_answers = {dir / "missing"};
            script.file_answers = {dir / "r.xlsx"};
            // Starts as true so that the check below fails if the box never calls on_box.
            bool progress_open_at_box = true;
            // Looks for the progress window at the moment the box appears: it must already be
            // closed by then, not only after the box is answered.
            script.on_box = [&](const ShownBox&) {
                progress_open_at_box = find_window("Comparando...") != nullptr;
            };
            run_compare_with_sheet();
            QCOMPARE(script.boxes.size(), size_t(1));
            QCOMPARE(script.boxes[0].title, QString("Erro"));
            QVERIFY(!progress_open_at_box);
        }
    }

    // "Exportar planilha..." starts in the folder that was read and writes
    // each missing number with its side; a path that cannot be written is
    // an error box and leaves nothing.
    void differencesExportToAWorkbook() {
        TempDir dir;
        write_file(dir / "n/a.xml", note_xml("1", "1", "1"));
        conferexml::testing::write_numbers_sheet(dir / "r.xlsx", {"1", "2"});
        ScriptedDialogs script;
        script.folder_answers = {dir / "n"};
        script.file_answers = {dir / "r.xlsx"};
        run_compare_with_sheet();
        QWidget* w = find_window("Resultado da Comparação");
        QVERIFY(w != nullptr);
        QPushButton* button = find_button(w, "Exportar planilha...");
        QVERIFY(button != nullptr);
        // The first click gets a path in a folder that does not exist, the second a name without
        // an extension.
        script.save_answers = {dir / "sem-pasta/d.xlsx", dir / "diferencas"};
        button->click();
        QCOMPARE(script.save_titles, QStringList{"Salvar diferenças como planilha"});
        QCOMPARE(script.save_start_dirs, std::vector<conferexml::fs::path>{dir / "n"});
        QCOMPARE(script.boxes.size(), size_t(1));
        QVERIFY(script.boxes[0].error);
        QVERIFY(script.boxes[0].text.startsWith("Não foi possível exportar a planilha: "));
        // The failed export must not create the missing folder either.
        QVERIFY(!conferexml::fs::exists(dir / "sem-pasta"));
        // The window stays usable after a failed export, so the same button can be pressed again
        // with another path.
        button->click();
        QCOMPARE(script.boxes.size(), size_t(2));
        QVERIFY(!script.boxes[1].error);
        // The name chosen was "diferencas", so the export has added ".xlsx" to it.
        const auto book = conferexml::testing::read_back_xlsx(dir / "diferencas.xlsx");
        QVERIFY(book.is_object());
        const auto& rows = book["sheets"][0]["rows"];
        // One row of headers and one for number 2, the only difference.
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(QString::fromStdString(rows[1][0]["v"]), QString("2"));
        // Type "s" means the number was stored as text, which keeps leading zeros.
        QCOMPARE(QString::fromStdString(rows[1][0]["t"]), QString("s"));
        QCOMPARE(QString::fromStdString(rows[1][1]["v"]), QString("Na planilha, sem XML"));
    }

    // The progress window is painted at 0% before the first note is read,
    // and the program answers while thousands of notes are read, with no
    // other values shown than the reports'.
    void progressWindowIsPaintedAtZeroAndEventsFlowWhileReading() {
        TempDir dir;
        std::vector<std::string> numbers;
        for (int i = 1; i <= 4000; ++i) {
            numbers.push_back(std::to_string(i));
            // 4,000 notes make the reading long enough for several rounds of events to fall within
            // it.
            write_file(dir / "n" / (numbers.back() + ".xml"), note_xml("1", numbers.back(), "1"));
        }
        conferexml::testing::write_numbers_sheet(dir / "r.xlsx", numbers);
        ScriptedDialogs script;
        script.folder_answers = {dir / "n"};
        script.file_answers = {dir / "r.xlsx"};
        // Made before the run, so that it sees the very first painting of the window.
        ProgressWatch watch("Comparando...");
        set_default_event_pump_interval_for_tests(0);
        run_compare_with_sheet();
        // Set back before the checks: a failing QVERIFY leaves the test at once, and the interval
        // of 0 would otherwise stay for the tests after it.
        set_default_event_pump_interval_for_tests(-1);
        QVERIFY(find_window("Sucesso!") != nullptr);
        QVERIFY(!watch.painted.isEmpty());
        QCOMPARE(watch.painted.first(), QString("0%"));
        // Rounds of events while the notes were read: one when the window
        // opened, and more from the reading itself.
        QVERIFY2(watch.rounds.count("0%") >= 2, qPrintable(watch.rounds.join(" | ")));
        QStringList shown = watch.rounds;
        shown.removeDuplicates();
        // Anything but these four texts fails, such as a percentage made up between two reports.
        for (const QString& text : shown) {
            QVERIFY2(QStringList({"0%", "50.0% Lendo Planilha...", "95.0% Comparando...",
                                  "100.0% Concluído!"})
                         .contains(text),
                     qPrintable(text));
        }
    }

    void cancelledSecondDialogOpensNothing() {
        TempDir dir;
        ScriptedDialogs script;
        script.folder_answers = {dir.path()};
        // nullopt stands for a cancelled dialog: the folder is chosen, then the spreadsheet is
        // not.
        script.file_answers = {std::nullopt};
        // Windows are counted before and after, since the launcher from init may already be open.
        const auto before = open_windows().size();
        run_compare_with_sheet();
        QCOMPARE(script.asked_titles.size(), 2);
        QCOMPARE(open_windows().size(), before);
    }

    void closingTheProgressWindowAbandonsQuietly() {
        TempDir dir;
        write_file(dir / "n/a.xml", note_xml("1", "1", "1"));
        conferexml::testing::write_numbers_sheet(dir / "r.xlsx", {"1"});
        ScriptedDialogs script;
        script.folder_answers = {dir / "n"};
        script.file_answers = {dir / "r.xlsx"};
        // Fires once, in the first round of events of the run. If the progress window were not
        // open by then nothing would be closed, and the success window would fail the test.
        QTimer::singleShot(0, [] {
            if (QWidget* p = find_window("Comparando...")) {
                p->close();
            }
        });
        run_compare_with_sheet();
        // Lets anything still queued run, so that a window opened late would be there to be found.
        QCoreApplication::processEvents();
        // The note and the sheet agree, so a run that went on after the closing would have opened
        // this window. Giving up is not an error either, hence no box.
        QVERIFY(find_window("Sucesso!") == nullptr);
        QVERIFY(script.boxes.empty());
    }
};

// Supplies the main function with its application object and runs the slots above. The .moc file
// is included because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(ComparisonGui)
#include "test_comparison_gui.moc"
