/*
 * Drives the checklist and batch windows through the Qt event loop and reads what a user would
 * see: table rows, row tags, labels and message boxes. A test builds a temporary root, opens the
 * checklist either through run_automatic, whose folder question ScriptedDialogs answers, or
 * directly on a path, and then polls with wait_until. The batch window appearing is the sign that
 * the separation has handed over. Windows are looked up by title, so none may survive from one
 * test to the next.
 */
#include <QTreeWidget>
#include <QtTest>
#include <map>

#include "automatic/automatic_window.hpp"
#include "batch/result_table_window.hpp"
#include "gui/gui_support.hpp"
#include "support/task_hold.hpp"
#include "support/temp_tree.hpp"
#include "tasks/tasks.hpp"
#include "xlsx/xlsx_test_support.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;
using conferexml::testing::note_xml;
using conferexml::testing::TempDir;
using conferexml::testing::write_file;
namespace fs = conferexml::fs;

namespace {

// Passes a null window on as a null table, so the result of find_window can go straight in. The
// search covers nested children too.
QTreeWidget* table_of(QWidget* w) {
    return w ? w->findChild<QTreeWidget*>() : nullptr;
}

// Reads the three columns: folder, status and percentage. A row that does not exist gives an empty
// list, so the comparison fails instead of the test crashing.
QStringList row_texts(QTreeWidget* t, int row) {
    QStringList out;
    QTreeWidgetItem* item = t->topLevelItem(row);
    for (int c = 0; item && c < 3; ++c) {
        out << item->text(c);
    }
    return out;
}

// find_window looks the windows up by these texts, so they must equal the titles the program sets,
// accents included.
const QString kChecklist = "Checklist de Separação (Automático)";
const QString kBatch = "Resultado da Comparação em Lote";

}  // namespace

// Qt Test runs init before and cleanup after each test slot, so windows are closed even when a
// failed QVERIFY or QCOMPARE returns early.
class AutomaticGui : public QObject {
    Q_OBJECT

  private slots:
    void init() { fresh_launcher(); }
    void cleanup() { close_all_windows(); }

    void checklistShowsEachReportThenHandsOverToTheBatch() {
        TempDir root;
        const fs::path folder = root / "Loja - NFCe - Serie 1";
        for (int i = 1; i <= 4; ++i) {
            write_file(folder / ("N" + std::to_string(i) + ".xml"),
                       note_xml("1", std::to_string(i), "1"));
        }
        // The sheet lists the same four numbers as the notes, so that the comparison ends in OK
        // and the batch goes on to write its archive.
        conferexml::testing::write_numbers_sheet(root / "Serie 1.xlsx", {"1", "2", "3", "4"});
        write_file(root / "Outra - NFe - Serie 9/x.xml", note_xml("9", "9", "1"));
        // The tasks end in milliseconds; held open, their windows show every
        // step one poll after the other, as they do while a task runs.
        conferexml::testing::TaskEndHold hold;
        ScriptedDialogs script;
        script.folder_answers = {root.path()};
        run_automatic();
        QCOMPARE(script.asked_titles, QStringList({"Selecione a pasta com os compactados NFCe"}));
        QWidget* w = find_window(kChecklist);
        QVERIFY(w != nullptr);
        QTreeWidget* table = table_of(w);
        QVERIFY(table != nullptr);

        // Every cell state, one poll after the other.
        QStringList seen;
        // Becomes null once the window is deleted. The table belongs to that window, so the lambda
        // reads it just while this pointer holds.
        QPointer<QWidget> checklist(w);
        const bool handed_over = wait_until(
            [&] {
                if (checklist && checklist->isVisible() && table->topLevelItemCount() == 1) {
                    const QString state = row_texts(table, 0).join("|");
                    // Many polls see the same state, so a state is kept only when it differs from
                    // the last one.
                    if (seen.isEmpty() || seen.last() != state) {
                        seen << state;
                    }
                }
                return find_window(kBatch) != nullptr;
            },
            20000);
        QVERIFY(handed_over);
        // A run without failures puts the checklist away;
        // damagedArchiveIsVisibleAndStopsTheArchive covers the run that keeps it open.
        QVERIFY(checklist.isNull() || !checklist->isVisible());
        // Four notes with two reports each give eight steps of 12.5. Halves are shown rounded to
        // the even number: 12.5 as 12%, 37.5 as 38%, 62.5 as 62% and 87.5 as 88%.
        const QStringList expected = {
            "Serie 1|Aguardando|0%",
            "Serie 1|Processando (modo rápido ativo)|0%",
            "Serie 1|Processando (modo rápido ativo)|12%",
            "Serie 1|Processando (modo rápido ativo)|25%",
            "Serie 1|Processando (modo rápido ativo)|38%",
            "Serie 1|Processando (modo rápido ativo)|50%",
            "Serie 1|Processando (modo rápido ativo)|62%",
            "Serie 1|Processando (modo rápido ativo)|75%",
            "Serie 1|Processando (modo rápido ativo)|88%",
            "Serie 1|Processando (modo rápido ativo)|100%",
            "Serie 1|OK|100%",
        };
        QCOMPARE(seen, expected);

        // The batch window compares only the NFC-e folder against the root's
        // spreadsheet and archives the root, spreadsheets included.
        QWidget* batch = find_window(kBatch);
        QTreeWidget* batch_table = table_of(batch);
        QVERIFY(wait_until([&] { return !script.boxes.empty(); }, 20000));
        QCOMPARE(script.boxes[0].title, QString("Compactação Concluída"));
        QCOMPARE(batch_table->topLevelItemCount(), 1);
        QCOMPARE(row_texts(batch_table, 0), QStringList({"Loja - NFCe - Serie 1", "OK", "100%"}));
        const fs::path archive =
            root / "Comparacoes_Compactadas" / (root.path().filename().string() + ".zip");
        QVERIFY(fs::exists(archive));
        QVERIFY(script.boxes[0].text.contains(QString::fromStdString(archive.string())));
        // unzip -Z1 prints one entry name per line. The NFe folder must be among them although it
        // has no row in the batch table.
        const auto listing = conferexml::testing::run_command({"unzip", "-Z1", archive.string()});
        QVERIFY(QString::fromStdString(listing.out).contains("Serie 1.xlsx"));
        QVERIFY(QString::fromStdString(listing.out).contains("Outra - NFe - Serie 9/x.xml"));
    }

    // Hundreds of notes post two reports each; the checklist applies them
    // all, shows the folder done, and then hands over. How soon after the
    // task it does so is measured by bench_window_lag, not here.
    void longFolderIsShownDoneBeforeTheHandOver() {
        TempDir root;
        const fs::path folder = root / "Loja - NFCe - Serie 1";
        for (int i = 1; i <= 400; ++i) {
            write_file(folder / ("N" + std::to_string(i) + ".xml"),
                       note_xml("1", std::to_string(i), "1"));
        }
        ScriptedDialogs script;
        QPointer<QWidget> checklist(open_automatic_checklist(root.path()));
        QTreeWidget* table = table_of(checklist);
        QStringList before_hand_over;
        const bool handed_over = wait_until(
            [&] {
                // Each poll overwrites the last one, and reads the row before it looks for the
                // batch window, so what remains is the last state seen up to the hand over.
                if (checklist && table->topLevelItemCount() == 1) {
                    before_hand_over = row_texts(table, 0);
                }
                return find_window(kBatch) != nullptr;
            },
            30000);
        QVERIFY(handed_over);
        QCOMPARE(before_hand_over, QStringList({"Serie 1", "OK", "100%"}));
    }

    // A damaged archive among good ones: its row in the checklist carries
    // the reason and no green, the batch reports its folder as not
    // extracted, says why nothing was archived, and writes no archive.
    void damagedArchiveIsVisibleAndStopsTheArchive() {
        TempDir root;
        conferexml::testing::write_zip(root / "Loja - NFCe - Serie 1.zip",
                                       {{"1.xml", note_xml("1", "1", "1")}});
        conferexml::testing::write_numbers_sheet(root / "Serie 1.xlsx", {"1"});
        write_file(root / "Loja - NFCe - Serie 2.zip", "isto não é um zip");
        const QString reason =
            "não foi possível abrir o arquivo compactado: não é um arquivo ZIP válido";
        ScriptedDialogs script;
        QPointer<QWidget> checklist(open_automatic_checklist(root.path()));
        QTreeWidget* table = table_of(checklist);
        // Keyed by the first column, these keep the last state seen of each row: the failed
        // archive appears under its file name, the good folder as Serie 1.
        std::map<QString, QStringList> last_rows;
        std::map<QString, std::vector<std::string>> last_tags;
        QVERIFY(wait_until(
            [&] {
                if (checklist && checklist->isVisible()) {
                    for (int i = 0; i < table->topLevelItemCount(); ++i) {
                        last_rows[table->topLevelItem(i)->text(0)] = row_texts(table, i);
                        last_tags[table->topLevelItem(i)->text(0)] =
                            row_tags(table->topLevelItem(i));
                    }
                }
                return find_window(kBatch) != nullptr;
            },
            20000));
        QCOMPARE(last_rows.size(), size_t(2));
        QCOMPARE(last_rows["Loja - NFCe - Serie 2.zip"],
                 QStringList({"Loja - NFCe - Serie 2.zip", "Erro ao descompactar: " + reason, ""}));
        QCOMPARE(last_tags["Loja - NFCe - Serie 2.zip"], std::vector<std::string>{"error"});
        QCOMPARE(last_rows["Serie 1"], QStringList({"Serie 1", "OK", "100%"}));

        // The checklist stays open with the failure in sight.
        QVERIFY(checklist && checklist->isVisible());
        // value(0) gives an empty string when there is no label, so the comparison fails without
        // reading past the end.
        QCOMPARE(label_texts(checklist).value(0),
                 QString("1 arquivo não pôde ser descompactado (linhas em vermelho); a "
                         "comparação segue na janela do lote."));

        QWidget* batch = find_window(kBatch);
        QTreeWidget* batch_table = table_of(batch);
        const QString summary =
            "Concluído: 1 de 2 pastas conferem (não confere: Loja - NFCe - "
            "Serie 2); nenhum arquivo compactado gravado.";
        QVERIFY(wait_until([&] { return label_texts(batch).value(0) == summary; }, 20000));
        // Columns and first tag are joined with bars, and the map makes row order irrelevant. The
        // failed folder has no percentage, hence the two bars before error.
        std::map<QString, QString> batch_rows;
        for (int i = 0; i < batch_table->topLevelItemCount(); ++i) {
            batch_rows[batch_table->topLevelItem(i)->text(0)] =
                row_texts(batch_table, i).join("|") + "|" +
                QString::fromStdString(row_tags(batch_table->topLevelItem(i)).front());
        }
        QCOMPARE(batch_rows,
                 (std::map<QString, QString>{
                     {"Loja - NFCe - Serie 1", "Loja - NFCe - Serie 1|OK|100%|success"},
                     {"Loja - NFCe - Serie 2",
                      "Loja - NFCe - Serie 2|Arquivo compactado não pôde ser extraído: " + reason +
                          "||error"}}));
        // That nothing appears can only be tested by giving it time: a late box or archive gets
        // this pause to show up.
        QTest::qWait(300);
        QVERIFY(script.boxes.empty());
        QVERIFY(!fs::exists(root / "Comparacoes_Compactadas"));
        // The damaged archive is kept, unlike one that was extracted.
        QVERIFY(fs::exists(root / "Loja - NFCe - Serie 2.zip"));
    }

    // The separations walk the whole folder, the comparisons only its top:
    // the batch window tells the separations' count of files left out
    // because their ".xml" is in another case.
    void batchWindowTellsTheFilesTheRunLeftOut() {
        TempDir root;
        const fs::path folder = root / "Loja - NFCe - Serie 1";
        write_file(folder / "1.xml", note_xml("1", "1", "1"));
        write_file(folder / "2.XML", note_xml("1", "2", "1"));
        write_file(folder / "sub/3.Xml", note_xml("1", "3", "1"));
        // Number 2 is in the sheet, but its note ends in .XML and is not read, so the folder
        // cannot match: 0 of 1. The two files left out are 2.XML and sub/3.Xml.
        conferexml::testing::write_numbers_sheet(root / "Serie 1.xlsx", {"1", "2"});
        ScriptedDialogs script;
        open_automatic_checklist(root.path());
        QVERIFY(wait_until([&] { return find_window(kBatch) != nullptr; }, 20000));
        QWidget* batch = find_window(kBatch);
        const QString expected =
            "Concluído: 0 de 1 pasta confere (não confere: Loja - NFCe - Serie 1); nenhum "
            "arquivo compactado gravado.\n2 arquivos terminados em .XML (ou outra combinação "
            "de maiúsculas) não foram lidos.";
        QVERIFY(wait_until([&] { return label_texts(batch).value(0) == expected; }, 20000));
        QCOMPARE(row_texts(table_of(batch), 0),
                 QStringList({"Loja - NFCe - Serie 1", "Divergência (clique duplo)", "100%"}));
    }

    void rootWithoutNfceFoldersShowsTheErrorAndCloses() {
        TempDir root;
        write_file(root / "Loja - NFe - Serie 1/a.xml", note_xml("1", "1", "1"));
        ScriptedDialogs script;
        script.folder_answers = {root.path()};
        // Starts as true so that the test fails if the callback never runs; by the time the box
        // comes up the checklist must be gone.
        bool checklist_open_at_box = true;
        script.on_box = [&](const ShownBox&) {
            checklist_open_at_box = find_window(kChecklist) != nullptr;
        };
        run_automatic();
        // The error reaches the window through later events, so right after the call the checklist
        // is still open.
        QVERIFY(find_window(kChecklist) != nullptr);
        QVERIFY(wait_until([&] { return !script.boxes.empty(); }));
        QCOMPARE(script.boxes[0].title, QString("Erro"));
        QCOMPARE(script.boxes[0].text, QString("Nenhuma pasta NFCe encontrada."));
        QVERIFY(!checklist_open_at_box);
        QVERIFY(find_window(kBatch) == nullptr);
    }

    void folderWithoutSeriesPartIsLabelledWithItsName() {
        TempDir root;
        write_file(root / "Loja - NFCe - Caixa 2/a.xml", note_xml("1", "1", "1"));
        ScriptedDialogs script;
        script.folder_answers = {root.path()};
        QWidget* w = open_automatic_checklist(root.path());
        QTreeWidget* table = table_of(w);
        QVERIFY(wait_until([&] { return table->topLevelItemCount() == 1; }));
        // Elsewhere the row shows just the series part, such as Serie 1 for Loja - NFCe - Serie 1.
        // With no such part the whole folder name is used.
        QCOMPARE(table->topLevelItem(0)->text(0), QString("Loja - NFCe - Caixa 2"));
        QCOMPARE(label_texts(w).last(), QString("Separando XMLs por série..."));
    }

    void closingTheChecklistStopsTheHandOverButNotTheWork() {
        TempDir root;
        write_file(root / "L - NFCe - Serie 1/X-Can.xml", note_xml("1", "1", "1"));
        ScriptedDialogs script;
        QWidget* w = open_automatic_checklist(root.path());
        // Closed at once, so the worker has to finish its moves without the window.
        w->close();
        QVERIFY(wait_until(
            [&] { return fs::exists(root / "L - NFCe - Serie 1/Canceladas/X-Can.xml"); }));
        // The move just seen comes before the run ends; this pause leaves time for a hand over
        // that must not come.
        QTest::qWait(600);
        QVERIFY(find_window(kBatch) == nullptr);
        QVERIFY(script.boxes.empty());
    }

    void cancelledDialogOpensNothing() {
        ScriptedDialogs script;
        // An empty optional plays the user cancelling the folder dialog.
        script.folder_answers = {std::nullopt};
        run_automatic();
        QVERIFY(find_window(kChecklist) == nullptr);
    }
};

QTEST_MAIN(AutomaticGui)
#include "test_automatic_gui.moc"
