/*
 * Drives the batch comparison window, either with a full run over temporary folders of notes and
 * spreadsheets or with messages pushed by hand onto the queue that the window polls. Scripted
 * dialogs give the folder and save answers and record the boxes shown, so no test waits for a
 * user. The window changes as its polls pass, so tests wait for a state of the table or the status
 * line before comparing, and a recorder keeps the texts shown in between. Windows are found and
 * counted by title, which is why they are closed and the tasks joined after each test.
 */
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <map>

#include "batch/batch_fixtures.hpp"
#include "batch/batch_window.hpp"
#include "batch/result_table_window.hpp"
#include "gui/gui_support.hpp"
#include "support/task_hold.hpp"
#include "support/xlsx_readback.hpp"
#include "tasks/tasks.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;
using conferexml::testing::notes;
using conferexml::testing::numbers_sheet;
using conferexml::testing::TempDir;
using conferexml::testing::write_file;
namespace fs = conferexml::fs;

namespace {

const QString kTitle = QStringLiteral("Resultado da Comparação em Lote");
// This title is also the beginning of kTitle. The counts of difference windows below are taken
// while the batch window is open, so they hold only if titles are matched whole.
const QString kDifferences = QStringLiteral("Resultado da Comparação");

// Gives the first tree widget found under the window, or null when there is none; the window
// itself must not be null.
QTreeWidget* table_of(QWidget* w) {
    return w->findChild<QTreeWidget*>();
}

// Looks the row up by its whole name in the first column, so it still finds the row after a sort
// has moved it. Null means no such row, which some tests wait on or expect.
QTreeWidgetItem* row_named(QTreeWidget* table, const QString& name) {
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        if (table->topLevelItem(i)->text(0) == name) {
            return table->topLevelItem(i);
        }
    }
    return nullptr;
}

// Joins the three columns, as in "Serie 1 | OK | 100%". A row with no progress ends in " | ", and
// the expected texts for failed folders count on that.
QString row_text(QTreeWidgetItem* row) {
    return row->text(0) + " | " + row->text(1) + " | " + row->text(2);
}

// Every distinct text each row showed, in order, sampled far more often than
// the window applies messages.
class RowRecorder {
  public:
    // The timer fires while the test lets events run, as in wait_until or qWait, and not during
    // plain code. The lambda holds this, which is sound because the timer is a member and its
    // connections end with it.
    explicit RowRecorder(QWidget* window) : window_(window) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { sample(); });
        timer_.start(5);
    }
    void sample() {
        // The QPointer turns null once the window is deleted, so a late tick does nothing.
        if (!window_) {
            return;
        }
        QTreeWidget* table = table_of(window_);
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = table->topLevelItem(i);
            // Kept by folder name and not by row index, so the histories do not mix if rows change
            // places.
            QStringList& seen = history[row->text(0)];
            // A text is added when it differs from the last one, so a text that comes back after
            // another is listed a second time.
            if (seen.isEmpty() || seen.last() != row_text(row)) {
                seen << row_text(row);
            }
        }
        // The status line is taken to be the window's first label. value(0) gives a null pointer
        // for a window with no label, so there must be one.
        const QString status = window_->findChildren<QLabel*>().value(0)->text();
        if (status_lines.isEmpty() || status_lines.last() != status) {
            status_lines << status;
        }
    }
    std::map<QString, QStringList> history;
    QStringList status_lines;

  private:
    QPointer<QWidget> window_;
    QTimer timer_;
};

// A row counts as final once it carries a tag. The number of rows is checked first, so a table
// that is still empty, before the folders have arrived, does not pass as finished.
bool all_rows_final(QTreeWidget* table, int expected_rows) {
    if (table->topLevelItemCount() != expected_rows) {
        return false;
    }
    for (int i = 0; i < expected_rows; ++i) {
        if (row_tags(table->topLevelItem(i)).empty()) {
            return false;
        }
    }
    return true;
}

// Item rectangles are in viewport coordinates, so the click goes to the viewport and not to the
// table. With a null row it lands 3 pixels above the bottom edge, which is blank when the table
// has no rows. The wait then gives a window time to open.
void double_click(QTreeWidget* table, QTreeWidgetItem* row) {
    const QPoint at = row ? table->visualItemRect(row).center()
                          : QPoint(table->viewport()->width() / 2, table->viewport()->height() - 3);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::qWait(50);
}

WorkerMessage progress(const std::string& folder, double value, const std::string& text) {
    return progress_message(folder, value, text);
}

}  // namespace

// Qt Test runs the private slots as tests, apart from init and cleanup, which it calls around each
// test, and the slot ending in _data, which supplies the rows for the test of the same name.
class BatchWindowGui : public QObject {
    Q_OBJECT

  private slots:
    void init() { fresh_launcher(); }
    // Runs after a failed test too. Closing a window does not stop its task, so without the join a
    // task could still be running, and be counted by running_task_count, in the next test.
    void cleanup() {
        close_all_windows();
        join_all_tasks();
    }

    // One run over a root with each kind of folder: the window, the rows as
    // they change, their colours and tags, the status line, and the
    // double-click on each kind of row.
    void rowsFollowTheMessagesAndOnlyMismatchRowsOpen() {
        TempDir tmp;
        const fs::path root = tmp / "raiz";
        const fs::path sheets = tmp / "planilhas";
        notes(root / "Serie 1", "1", {"1", "2"});
        // Notes 5 and 6 meet a spreadsheet with 5 and 7: 7 has no XML and 6 is not in the
        // spreadsheet, so this one mismatch fills both lists.
        notes(root / "Loja - Serie 2", "2", {"5", "6"});
        // The hyphen has no spaces around it, unlike the folder above. There is no spreadsheet for
        // series 3 either, yet the row must end as a naming error and not as a missing
        // spreadsheet.
        notes(root / "Loja-Serie 3", "3", {"1"});
        notes(root / "Serie 4", "4", {"1"});
        // Plain text under an .xlsx name: the file is found, so the row reaches the reading step
        // before it fails.
        write_file(sheets / "Serie 5.xlsx", "not a workbook");
        notes(root / "Serie 5", "5", {"1"});
        numbers_sheet(sheets / "Serie 1.xlsx", {"1", "2"});
        numbers_sheet(sheets / "Serie 2.xlsx", {"5", "7"});

        // The task ends in milliseconds; held open, the window shows every
        // step one poll after the other, as it does while a task runs.
        conferexml::testing::TaskEndHold hold;
        ScriptedDialogs script;
        // The answers are used in order, first the notes' root and then the spreadsheets, matching
        // the two titles checked below.
        script.folder_answers = {root, sheets};
        run_batch_compare();
        QCOMPARE(script.asked_titles,
                 QStringList({"Selecione a pasta raiz com as subpastas das séries",
                              "Selecione a pasta onde estão as planilhas (.xlsx)"}));
        QWidget* w = find_window(kTitle);
        QVERIFY(w != nullptr);
        const QSize size_at_open = w->size();
        // Set up before the first wait. Messages are applied while events run, so a recorder
        // started later could miss the "Aguardando..." texts.
        RowRecorder recorder(w);
        QTreeWidget* table = table_of(w);

        // The table's shape.
        QCOMPARE(table->columnCount(), 3);
        QCOMPARE(table->headerItem()->text(0), QString("Série"));
        QCOMPARE(table->headerItem()->text(1), QString("Status"));
        QCOMPARE(table->headerItem()->text(2), QString("Progresso"));
        QStringList ids;
        for (int c = 0; c < 3; ++c) {
            // The column ids sit in the heading's user data, apart from the captions the user
            // reads.
            ids << table->headerItem()->data(c, Qt::UserRole).toString();
        }
        QCOMPARE(ids, QStringList({"serie", "status", "progresso"}));
        QVERIFY(!table->isHeaderHidden());
        QVERIFY(!table->rootIsDecorated());
        QCOMPARE(table->header()->sectionSize(2), 200);
        // Comparing the whole list also shows that the window has a single label and that no later
        // status has replaced the first one.
        QCOMPARE(label_texts(w), QStringList({"Iniciando comparação..."}));

        QVERIFY(wait_until([&] { return all_rows_final(table, 5); }, 15000));
        QTest::qWait(300);  // nothing else arrives
        // Takes in the final state even if no timer tick came after the last change.
        recorder.sample();

        // Five texts in this order. "Concluído! | 100%" and "OK | 100%" are two separate steps, so
        // skipping or merging either one fails.
        QCOMPARE(recorder.history["Serie 1"],
                 QStringList({"Serie 1 | Aguardando... | 0%", "Serie 1 | Lendo Planilha... | 50%",
                              "Serie 1 | Comparando... | 95%", "Serie 1 | Concluído! | 100%",
                              "Serie 1 | OK | 100%"}));
        QCOMPARE(recorder.history["Loja-Serie 3"],
                 QStringList({"Loja-Serie 3 | Aguardando... | 0%",
                              "Loja-Serie 3 | Erro de Nomenclatura | "}));
        QCOMPARE(recorder.history["Serie 4"],
                 QStringList({"Serie 4 | Aguardando... | 0%",
                              "Serie 4 | Planilha 'Serie 4.xlsx' não encontrada | "}));
        // The end of the error text is the reader's own wording, so just its beginning is checked,
        // along with the empty progress. The count of 3 leaves room for one text before the
        // reading step.
        const QStringList unreadable = recorder.history["Serie 5"];
        QCOMPARE(unreadable.size(), 3);
        QCOMPARE(unreadable[1], QString("Serie 5 | Lendo Planilha... | 50%"));
        QVERIFY(unreadable[2].startsWith("Serie 5 | Erro ao ler a planilha: "));
        QVERIFY(unreadable[2].endsWith(" | "));
        QCOMPARE(row_text(row_named(table, "Loja - Serie 2")),
                 QString("Loja - Serie 2 | Divergência (clique duplo) | 100%"));

        // Tags on the rows, and their colours.
        const std::map<QString, std::pair<std::string, QColor>> expected = {
            {"Serie 1", {"success", QColor(144, 238, 144)}},
            {"Loja - Serie 2", {"mismatch", QColor("#FFFFE0")}},
            {"Loja-Serie 3", {"error", QColor("#FFC0CB")}},
            {"Serie 4", {"error", QColor("#FFC0CB")}},
            {"Serie 5", {"error", QColor("#FFC0CB")}},
        };
        for (const auto& [name, tag_colour] : expected) {
            QTreeWidgetItem* row = row_named(table, name);
            QVERIFY2(row != nullptr, qPrintable(name));
            QCOMPARE(row_tags(row), std::vector<std::string>{tag_colour.first});
            // The colour has to cover the three cells of the row, not just the status.
            for (int c = 0; c < 3; ++c) {
                QCOMPARE(row->background(c).color(), tag_colour.second);
            }
        }
        // Some folder failed: no archiving, and once the last folder has its
        // outcome the status line says how the run ended.
        QCOMPARE(recorder.status_lines,
                 QStringList({"Iniciando comparação...",
                              "Concluído: 1 de 5 pastas conferem (não conferem: Loja - Serie 2, "
                              "Loja-Serie 3, Serie 4 e mais 1); nenhum arquivo compactado "
                              "gravado."}));
        // The run ends on the first row, as shown, that needs a look.
        QTreeWidgetItem* first_failed = nullptr;
        // Walks the rows as displayed and stops at the first whose tags are not exactly "success",
        // so a mismatch counts as much as an error.
        for (int i = 0; i < table->topLevelItemCount() && first_failed == nullptr; ++i) {
            if (row_tags(table->topLevelItem(i)) != std::vector<std::string>{"success"}) {
                first_failed = table->topLevelItem(i);
            }
        }
        QVERIFY(first_failed != nullptr);
        // contains() asks for the whole rectangle, so a row cut off at the edge of the view does
        // not pass.
        QVERIFY(table->viewport()->rect().contains(table->visualItemRect(first_failed)));
        QVERIFY(!fs::exists(root / "Comparacoes_Compactadas"));
        QVERIFY(script.boxes.empty());
        // Neither the long error texts nor the colours may have changed the window's size.
        QCOMPARE(w->size(), size_at_open);

        // Double-clicks: other rows open nothing, the mismatch row its lists,
        // as often as asked.
        for (const char* name : {"Serie 1", "Loja-Serie 3", "Serie 4", "Serie 5"}) {
            // The wait inside double_click gives a wrongly opened window time to appear before the
            // check that there is none.
            double_click(table, row_named(table, name));
            QVERIFY2(open_windows(kDifferences).empty(), name);
        }
        QTreeWidgetItem* mismatch = row_named(table, "Loja - Serie 2");
        double_click(table, mismatch);
        QVERIFY(wait_until([&] { return open_windows(kDifferences).size() == 1; }, 2000));
        QWidget* d = open_windows(kDifferences).front();
        QCOMPARE(label_texts(d),
                 QStringList({"NFce faltando no relatorio Nº:", "xml faltando Nº:"}));
        QStringList lists;
        for (auto* t : d->findChildren<QPlainTextEdit*>()) {
            lists << t->toPlainText();
        }
        // 7 is in the spreadsheet without a note, and 6 is a note outside the spreadsheet. 5 is on
        // both sides, so it is in neither list.
        QCOMPARE(lists, QStringList({"7", "6"}));
        double_click(table, mismatch);
        // A second window opens beside the first; the one already open is not reused.
        QVERIFY(wait_until([&] { return open_windows(kDifferences).size() == 2; }, 2000));
        // A right-button double-click is not the table's.
        QTest::mouseDClick(table->viewport(), Qt::RightButton, Qt::NoModifier,
                           table->visualItemRect(mismatch).center());
        QTest::qWait(100);
        QCOMPARE(open_windows(kDifferences).size(), size_t(2));
    }

    void allAgreeArchivesAndTellsWhere() {
        TempDir tmp;
        const fs::path root = tmp / "Lote";
        notes(root / "Loja - NFCe - Serie 1", "1", {"1"});
        // In the first test a folder without a spreadsheet was an error and stopped the archiving.
        // Here, with true as the last argument of the run, such a folder gets no row and the
        // archive is still written.
        notes(root / "Loja - NFe - Serie 2", "2", {"2"});  // no spreadsheet: filtered out
        numbers_sheet(root / "Serie 1.xlsx", {"1"});
        ScriptedDialogs script;
        QString status_at_box;
        bool window_open_at_box = false;
        // Called while the box is being shown. Looking after the wait could not tell whether the
        // window was already open, and the status already final, when the box came up.
        script.on_box = [&](const ShownBox&) {
            QWidget* w = find_window(kTitle);
            window_open_at_box = w != nullptr;
            status_at_box = w ? label_texts(w).value(0) : QString();
        };

        QWidget* w = run_batch_compare_with_dirs(root, root, true);
        QVERIFY(w != nullptr);
        RowRecorder recorder(w);
        // The box is the last step of a run that agrees, so its arrival is the sign that the
        // archive can be looked for.
        QVERIFY(wait_until([&] { return !script.boxes.empty(); }, 15000));

        // The archive takes the name of the root folder, here "Lote", and lies in a subfolder of
        // that root.
        const QString path =
            QString::fromStdString((root / "Comparacoes_Compactadas" / "Lote.zip").string());
        QCOMPARE(script.boxes.size(), size_t(1));
        QCOMPARE(script.boxes[0].title, QString("Compactação Concluída"));
        QCOMPARE(script.boxes[0].text, "Arquivo compactado salvo em:\n" + path);
        QVERIFY(!script.boxes[0].error);
        QVERIFY(window_open_at_box);
        QCOMPARE(status_at_box, QString("Compactação concluída!"));
        QVERIFY(fs::exists(path.toStdString()));
        // The last status may have been set just before the box, with no timer tick since.
        recorder.sample();
        QCOMPARE(recorder.status_lines,
                 QStringList({"Iniciando comparação...",
                              "Todas as comparações OK. Compactando arquivos...",
                              "Compactação concluída!"}));
        // Only the NFC-e folder has a row, under its whole name.
        QTreeWidget* table = table_of(w);
        QCOMPARE(table->topLevelItemCount(), 1);
        QCOMPARE(row_text(table->topLevelItem(0)), QString("Loja - NFCe - Serie 1 | OK | 100%"));
        // The window stays open afterwards.
        QTest::qWait(250);
        // Compared by pointer, so a new window with the same title would not do.
        QVERIFY(find_window(kTitle) == w);
    }

    // Once the task has ended, the status line gains the line on the files
    // left out because their ".xml" is in another case; none when there is
    // no such file.
    void endTellsTheFilesLeftOutForTheCaseOfTheirXml_data() {
        // The column names and types must match the QFETCH lines of the test, which look them up
        // while it runs.
        QTest::addColumn<QStringList>("other_case");
        QTest::addColumn<QString>("line");
        // An empty line means that nothing may be added to the status, not even a line break.
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("two") << QStringList({"B.XML", "C.Xml"})
                             << QString(
                                    "2 arquivos terminados em .XML (ou outra combinação de "
                                    "maiúsculas) não foram lidos.");
    }

    void endTellsTheFilesLeftOutForTheCaseOfTheirXml() {
        QFETCH(QStringList, other_case);
        QFETCH(QString, line);
        TempDir tmp;
        const fs::path root = tmp / "raiz";
        notes(root / "Serie 1", "1", {"1"});
        // These files hold note XML with a 5 that the spreadsheet, with 1 and 2, does not have, so
        // reading one would change the lists checked at the end.
        for (const QString& name : other_case) {
            write_file(root / "Serie 1" / name.toStdString(),
                       conferexml::testing::note_xml("1", "5", "1.00"));
        }
        // The folder has note 1 against 1 and 2 in the spreadsheet, so it is a mismatch in both
        // data rows and the run ends on the "Concluído" line, to which the extra line is added.
        numbers_sheet(tmp / "p" / "Serie 1.xlsx", {"1", "2"});
        ScriptedDialogs script;
        QWidget* w = run_batch_compare_with_dirs(root, tmp / "p");
        QTreeWidget* table = table_of(w);
        // Tagged rows alone are not enough to wait for: the line on the files left out comes after
        // the task has ended.
        QVERIFY(wait_until([&] { return all_rows_final(table, 1) && running_task_count() == 0; },
                           15000));
        // Whatever was still waiting has been applied by then.
        QVERIFY(let_polls_pass(4));
        // With one folder the wording is singular, "pasta confere" and "não confere", where the
        // run over five folders had the plural.
        QString expected =
            "Concluído: 0 de 1 pasta confere (não confere: Serie 1); nenhum "
            "arquivo compactado gravado.";
        if (!line.isEmpty()) {
            expected += "\n" + line;
        }
        QCOMPARE(label_texts(w).value(0), expected);
        // The notes named .XML were not read: only 2 is missing.
        QCOMPARE(row_text(table->topLevelItem(0)),
                 QString("Serie 1 | Divergência (clique duplo) | 100%"));
        double_click(table, table->topLevelItem(0));
        QVERIFY(wait_until([&] { return open_windows(kDifferences).size() == 1; }, 2000));
        QWidget* d = open_windows(kDifferences).front();
        QStringList lists;
        for (auto* t : d->findChildren<QPlainTextEdit*>()) {
            lists << t->toPlainText();
        }
        // Nothing is outside the spreadsheet, so that side has neither a heading nor a list; the
        // mismatch with both sides showed two of each.
        QCOMPARE(label_texts(d), QStringList({"NFce faltando no relatorio Nº:"}));
        QCOMPARE(lists, QStringList({"2"}));
    }

    void errorShowsTheBoxThenClosesTheWindow() {
        TempDir tmp;
        fs::create_directories(tmp / "raiz" / "Serie 1");  // not an NFC-e folder
        ScriptedDialogs script;
        bool window_open_at_box = false;
        // Records that the window is still there behind the box; it goes away after the box, not
        // before it.
        script.on_box = [&](const ShownBox&) {
            window_open_at_box = find_window(kTitle) != nullptr;
        };
        // A QPointer, as closing may delete the window. The wait below then sees null and does not
        // touch a dead object, and a window that is merely hidden counts as closed too.
        QPointer<QWidget> w = run_batch_compare_with_dirs(tmp / "raiz", tmp / "raiz", true);
        QVERIFY(wait_until([&] { return w.isNull() || !w->isVisible(); }, 5000));
        QCOMPARE(script.boxes.size(), size_t(1));
        QCOMPARE(script.boxes[0].title, QString("Erro"));
        QCOMPARE(script.boxes[0].text,
                 QString("Nenhuma subpasta encontrada no diretório selecionado."));
        QVERIFY(script.boxes[0].error);
        QVERIFY(window_open_at_box);
    }

    // Messages pushed by hand: rounding half to even, an empty text keeping
    // the status, messages for unknown folders and unknown types ignored, and
    // content that never resizes the window.
    // A click on a heading sorts by that column, a second one reverses it;
    // progress sorts by its number.
    void headingsSortTheRows() {
        // No task runs here. The test shares the queue with the window and plays the part of the
        // worker, so the order of messages is fully its own.
        auto queue = std::make_shared<MessageQueue>();
        QWidget* w = open_batch_window(queue);
        QTreeWidget* table = table_of(w);
        // The folder list makes the rows, so it goes first; progress for a folder without a row
        // would be ignored.
        queue->push(folders_message({"Serie 10", "Serie 2", "Loja 3"}));
        queue->push(progress("Serie 10", 9, "Lendo"));
        queue->push(progress("Serie 2", 50, "Lendo"));
        queue->push(progress("Loja 3", 100, "Lendo"));
        // Reads one column from top to bottom as displayed, so the result shows the order of the
        // rows as well as their texts.
        auto column = [&](int c) {
            QStringList out;
            for (int i = 0; i < table->topLevelItemCount(); ++i) {
                out << table->topLevelItem(i)->text(c);
            }
            return out;
        };
        QVERIFY(wait_until([&] { return column(2) == QStringList({"9%", "50%", "100%"}); }, 3000));
        // Until a click, the order the task gave.
        QCOMPARE(column(0), QStringList({"Serie 10", "Serie 2", "Loja 3"}));
        auto click_heading = [&](int c) {
            QHeaderView* header = table->header();
            // The point is the middle of the heading, clear of the edges where a press would start
            // resizing the column. It is in the header's viewport coordinates, which is where the
            // click is sent.
            const QPoint at(header->sectionViewportPosition(c) + header->sectionSize(c) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        };
        // By number the order is 9, 50, 100. Sorted as text it would be "100%", "50%", "9%", so
        // the first click tells the two ways apart.
        click_heading(2);
        QCOMPARE(column(2), QStringList({"9%", "50%", "100%"}));
        click_heading(2);
        QCOMPARE(column(2), QStringList({"100%", "50%", "9%"}));
        click_heading(0);
        // Names sort as text: "Serie 10" comes before "Serie 2" because '1' is less than '2'.
        QCOMPARE(column(0), QStringList({"Loja 3", "Serie 10", "Serie 2"}));
        // A later report changes a row where it is.
        queue->push(progress("Loja 3", 5, "Lendo"));
        // "Loja 3" is the top row after the sort by name, so its new value shows at index 0. On an
        // empty list value(0) gives an empty string and the wait simply goes on.
        QVERIFY(wait_until([&] { return column(2).value(0) == "5%"; }, 3000));
        QCOMPARE(column(0), QStringList({"Loja 3", "Serie 10", "Serie 2"}));
        w->close();
    }

    void percentagesAndMessagesForUnknownRows() {
        auto queue = std::make_shared<MessageQueue>();
        QWidget* w = open_batch_window(queue);
        QVERIFY(w != nullptr);
        const QSize size_at_open = w->size();
        QTreeWidget* table = table_of(w);
        std::vector<std::string> folders = {"a", "b"};
        // Forty long names, with "a" and "b", make the 42 rows counted below. They strain both the
        // width and the height that the window must keep.
        for (int i = 0; i < 40; ++i) {
            folders.push_back("Pasta com um nome bem comprido - Serie " + std::to_string(i));
        }
        queue->push(folders_message(folders));
        // Halves go to the even neighbour: 12.5 gives 12 and 62.5 gives 62, while 37.5 gives 38,
        // 87.5 gives 88 and 99.5 gives 100. No two neighbouring results are equal, which matters
        // because the collected texts leave out repeats.
        const std::pair<double, const char*> cases[] = {
            {12.5, "12%"}, {37.5, "38%"}, {62.5, "62%"}, {99.5, "100%"}, {0.4, "0%"}, {87.5, "88%"},
        };
        queue->push(progress("a", 50, "Lendo Planilha..."));
        // The empty text leaves "Lendo Planilha..." in place, so the expected rows differ in the
        // percentage alone.
        for (const auto& [value, shown] : cases) {
            queue->push(progress("a", value, ""));
        }
        // "ghost" is not in the folder list. Neither its progress nor its status may make a row,
        // which the row count and the lookup below confirm.
        queue->push(progress("ghost", 10, "x"));
        queue->push(
            status_message("ghost", {"ghost", "OK", "100%"}, std::vector<std::string>{"success"}));
        // Kinds the batch window does not show leave it as it is.
        queue->push(status_text_message("nada"));
        queue->push(complete_message());
        queue->push(extraction_failure_message("x.zip", "x", "nada"));
        queue->push(status_message("b", {"b", std::string(300, 'x'), "100%"},
                                   std::vector<std::string>{"error"}));
        // Pushed last, so that its text on the status line shows that the messages before it have
        // been dealt with.
        queue->push(zipping_start_message());

        QStringList shown_a;
        // The condition also collects the texts of row "a" each time it is checked, so it must be
        // checked more often than the window applies messages, or a step would be lost. An empty
        // queue alone could mean that the last message was taken but not yet shown, hence the test
        // on the status line too.
        QVERIFY(wait_until(
            [&] {
                if (QTreeWidgetItem* a = row_named(table, "a")) {
                    if (shown_a.isEmpty() || shown_a.last() != row_text(a)) {
                        shown_a << row_text(a);
                    }
                }
                return queue->empty() && label_texts(w).value(0).startsWith("Todas");
            },
            10000));
        QStringList expected = {"a | Aguardando... | 0%", "a | Lendo Planilha... | 50%"};
        for (const auto& [value, text] : cases) {
            expected << QString("a | Lendo Planilha... | ") + text;
        }
        QCOMPARE(shown_a, expected);
        QCOMPARE(table->topLevelItemCount(), 42);
        QVERIFY(row_named(table, "ghost") == nullptr);
        // The status is held in full, with its 300 characters, however much of it fits in the
        // column.
        QCOMPARE(row_named(table, "b")->text(1).size(), 300);
        QCOMPARE(w->size(), size_at_open);
    }

    // A status never hides its meaning: widening the window widens the
    // status column alone, every cell carries its text as a tooltip, and
    // rows that do not fit bring a vertical scroll bar without resizing
    // the table.
    void statusesCanAlwaysBeReadInFull() {
        auto queue = std::make_shared<MessageQueue>();
        QWidget* w = open_batch_window(queue);
        QTreeWidget* table = table_of(w);
        QHeaderView* header = table->header();
        const QSize table_at_open = table->size();
        // No scroll bar at the start, so the one awaited below is brought by the 60 rows.
        QVERIFY(!table->verticalScrollBar()->isVisible());
        std::vector<std::string> folders;
        for (int i = 0; i < 60; ++i) {
            folders.push_back("Loja - Serie " + std::to_string(i));
        }
        queue->push(folders_message(folders));
        const std::string long_status =
            "Erro ao ler a planilha: " + std::string(200, 'x') + " fim do texto";
        queue->push(status_message("Loja - Serie 0", {"Loja - Serie 0", long_status, ""},
                                   std::vector<std::string>{"error"}));
        QTreeWidgetItem* row = nullptr;
        // The row does not exist until the folder list has been applied, so it is looked up again
        // at each check. The pointer from the last check serves the comparisons after the wait.
        QVERIFY(wait_until(
            [&] {
                row = row_named(table, "Loja - Serie 0");
                return row != nullptr && row->text(1) == QString::fromStdString(long_status) &&
                       table->verticalScrollBar()->isVisible();
            },
            5000));

        QCOMPARE(table->size(), table_at_open);
        // The empty progress cell is checked too: its tooltip has to be empty as well.
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(row->toolTip(c), row->text(c));
        }
        QCOMPARE(row->toolTip(1), QString::fromStdString(long_status));

        const int serie = header->sectionSize(0);
        const int status = header->sectionSize(1);
        w->resize(w->width() + 300, w->height());
        // The new widths arrive once the layout has handled the resize, so the test waits before
        // it compares them.
        QVERIFY(wait_until([&] { return header->sectionSize(1) > status; }, 2000));
        QCOMPARE(header->sectionSize(0), serie);
        QCOMPARE(header->sectionSize(2), 200);
        // The 300 added pixels go to the status column in full: the name column keeps its width
        // and the progress column stays at 200.
        QCOMPARE(header->sectionSize(1), status + 300);
    }

    void doubleClickOnAnEmptyTableDoesNothing() {
        auto queue = std::make_shared<MessageQueue>();
        QWidget* w = open_batch_window(queue);
        QTreeWidget* table = table_of(w);
        QCOMPARE(table->topLevelItemCount(), 0);
        // A null row makes double_click aim at the blank area near the bottom.
        double_click(table, nullptr);
        QTest::qWait(100);
        QVERIFY(open_windows(kDifferences).empty());
        QVERIFY(find_window(kTitle) == w);
    }

    void cancelledDialogsOpenNothing() {
        TempDir tmp;
        // Compared with the number from before and not with zero, since other windows, such as the
        // launcher, may already be open.
        const auto before = open_windows().size();
        {
            ScriptedDialogs script;
            // nullopt stands for a cancelled dialog. Here the second one is cancelled, after both
            // have been asked.
            script.folder_answers = {tmp.path(), std::nullopt};
            run_batch_compare();
            QCOMPARE(script.asked_titles.size(), 2);
        }
        {
            ScriptedDialogs script;
            // Cancelling the first dialog ends it there: one title is recorded, so the second
            // question was not asked.
            script.folder_answers = {std::nullopt};
            run_batch_compare();
            QCOMPARE(script.asked_titles.size(), 1);
        }
        QCOMPARE(open_windows().size(), before);
        QCOMPARE(running_task_count(), 0);
    }

    // Closing the window ends the poll, not the task: the archive is still
    // written, and nothing is shown.
    void closingTheWindowLetsTheTaskFinish() {
        TempDir tmp;
        const fs::path root = tmp / "Lote";
        notes(root / "Serie 1", "1", {"1"});
        numbers_sheet(tmp / "p" / "Serie 1.xlsx", {"1"});
        ScriptedDialogs script;
        QWidget* w = run_batch_compare_with_dirs(root, tmp / "p");
        // Closed straight after the start, and w is not used again, since closing may delete the
        // window.
        w->close();
        join_all_tasks();
        // Leaves time for a late box to show up; the check on the boxes would otherwise come too
        // soon to mean anything.
        QTest::qWait(300);
        QVERIFY(fs::exists(root / "Comparacoes_Compactadas" / "Lote.zip"));
        QVERIFY(script.boxes.empty());
    }

    // "Exportar planilha...": the table as it stands, each folder with its
    // missing numbers; a mismatch's own window exports its numbers.
    void exportsTheTableAndADifference() {
        TempDir tmp;
        const fs::path root = tmp / "raiz";
        const fs::path sheets = tmp / "planilhas";
        notes(root / "Serie 1", "1", {"1", "2"});
        notes(root / "Loja - Serie 2", "2", {"5", "6"});
        numbers_sheet(sheets / "Serie 1.xlsx", {"1", "2"});
        numbers_sheet(sheets / "Serie 2.xlsx", {"5", "7"});
        ScriptedDialogs script;
        script.folder_answers = {root, sheets};
        run_batch_compare();
        QWidget* w = find_window(kTitle);
        QVERIFY(w != nullptr);
        QTreeWidget* table = table_of(w);
        QVERIFY(wait_until([&] { return all_rows_final(table, 2); }, 15000));

        const fs::path out = tmp / "saida";
        fs::create_directories(out);
        // Given without an extension, yet read back below as "lote.xlsx": the export adds it. The
        // second export gives a name that already ends in .xlsx, which stays as it is.
        script.save_answers.push_back(out / "lote");
        // click() runs the export before it returns, so the dialog, the box and the file can be
        // checked on the next lines without a wait.
        find_button(w, "Exportar planilha...")->click();
        QCOMPARE(script.save_titles, QStringList{"Salvar resultado do lote como planilha"});
        QCOMPARE(script.save_start_dirs, std::vector<fs::path>{root});
        QCOMPARE(script.boxes.size(), size_t(1));
        QVERIFY(!script.boxes[0].error);
        const auto book = conferexml::testing::read_back_xlsx(out / "lote.xlsx");
        QVERIFY(book.is_object());
        QStringList folders;
        for (const auto& row : book["sheets"][0]["rows"]) {
            QStringList cells;
            for (const auto& cell : row) {
                // dump() writes the cell as JSON: text in quotes, a number bare and an empty cell
                // as null. The comparison thus tells the number 0 from the text "0" and from no
                // value.
                cells << QString::fromStdString(cell["v"].dump());
            }
            folders << cells.join(" | ");
        }
        // In the table's order.
        QStringList expected = {
            "\"Pasta\" | \"Situação\" | \"Sem XML\" | \"Fora da planilha\" | \"Números sem XML\" | "
            "\"Números fora da planilha\""};
        // The expected lines are built by walking the table, so the test fixes the match between
        // sheet and table and not one order of the folders. For series 2, 7 is the one number
        // without XML and 6 the one outside the spreadsheet.
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            expected << (table->topLevelItem(i)->text(0) == "Serie 1"
                             ? "\"Serie 1\" | \"OK\" | 0 | 0 | null | null"
                             : "\"Loja - Serie 2\" | \"Divergência\" | 1 | 1 | \"7\" | \"6\"");
        }
        QCOMPARE(folders, expected);

        double_click(table, row_named(table, "Loja - Serie 2"));
        QVERIFY(wait_until([&] { return open_windows(kDifferences).size() == 1; }, 2000));
        QWidget* d = open_windows(kDifferences).front();
        script.save_answers.push_back(out / "serie2.xlsx");
        find_button(d, "Exportar planilha...")->click();
        // It starts in the folder the row stands for.
        QCOMPARE(script.save_start_dirs.back(), root / "Loja - Serie 2");
        QCOMPARE(script.boxes.size(), size_t(2));
        QVERIFY(!script.boxes[1].error);
        const auto differences = conferexml::testing::read_back_xlsx(out / "serie2.xlsx");
        QVERIFY(differences.is_object());
        const auto& rows = differences["sheets"][0]["rows"];
        // A heading and one row for each number that differs, 7 and 6; the matching 5 is not
        // exported.
        QCOMPARE(rows.size(), size_t(3));
        // The cell is read as a string, so the numbers have to be stored as text in this sheet.
        QCOMPARE(QString::fromStdString(rows[1][0]["v"]), QString("7"));
        QCOMPARE(QString::fromStdString(rows[1][1]["v"]), QString("Na planilha, sem XML"));
        QCOMPARE(QString::fromStdString(rows[2][0]["v"]), QString("6"));
        QCOMPARE(QString::fromStdString(rows[2][1]["v"]), QString("No XML, fora da planilha"));
    }
};

// Supplies main() with the application object that widgets need. The class with Q_OBJECT is
// declared in a .cpp file, so its generated code has to be included below, after the class.
QTEST_MAIN(BatchWindowGui)
#include "test_batch_gui.moc"
