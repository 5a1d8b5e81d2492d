// "Relatório do Mês" as a user drives it: the launcher's button, the
// progress window, the two sortable tables, and "Exportar planilha..." with
// its save dialog, the question before replacing a file and the error box.
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "app/launcher.hpp"
#include "gui/gui_support.hpp"
#include "report/report_window.hpp"
#include "report_tree.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "support/xlsx_readback.hpp"
#include "tasks/tasks.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;
using namespace conferexml::report_testing;
namespace cxt = conferexml::testing;

namespace {

// Sorting moves the top-level items themselves, so this reads the column in the order now on
// screen, total lines included.
QStringList column_texts(const QTreeWidget* table, int column) {
    QStringList out;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        out << table->topLevelItem(i)->text(column);
    }
    return out;
}

QStringList headings(const QTreeWidget* table) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        out << table->headerItem()->text(c);
    }
    return out;
}

// A heading that is not in the table gives -1.
int column_named(const QTreeWidget* table, const QString& heading) {
    return static_cast<int>(headings(table).indexOf(heading));
}

// A click on a heading, as the user sorts.
void click_heading(QTreeWidget* table, int column) {
    // A real mouse click takes the same path as the user's, including the header's own switch
    // between ascending and descending. The position is in viewport coordinates, so the event has
    // to go to header->viewport() and not to the header itself.
    QHeaderView* header = table->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Returns nullptr when the button is missing, when the folder dialog was not asked exactly once
// with the expected title, or when the report window never shows. Callers check it with QVERIFY.
QWidget* open_report(const fs::path& folder) {
    // The answer must be queued before the click, which is what asks for the folder. The script
    // ends with this function, so a test that meets more dialogs makes its own.
    ScriptedDialogs script;
    script.folder_answers.push_back(folder);
    QPushButton* button =
        find_button(find_window("Seletor de Aplicativos XML"), "Relatório do Mês");
    if (button == nullptr) {
        return nullptr;
    }
    button->click();
    if (script.asked_titles !=
        QStringList{"Selecione a pasta com os XMLs do mês para o relatório"}) {
        return nullptr;
    }
    // The report is made in the background, so its window comes some time after the click. The
    // result of the wait can be ignored: on a timeout the lookup below gives nullptr.
    wait_until([] { return find_window("Relatório do Mês") != nullptr; });
    return find_window("Relatório do Mês");
}

}  // namespace

// QtTest runs each private slot as a test, except cleanup, which it calls after every one of them,
// failed ones included.
class ReportGui : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        // Tasks are joined before the windows are closed, so none is still running while the
        // windows go away.
        join_all_tasks();
        close_all_windows();
    }

    void tablesFilledAndSortable() {
        // Windows are looked up by title, so one left open earlier could be mistaken for this
        // test's own.
        close_all_windows();
        QWidget* launcher = build_launcher();
        launcher->show();
        Tree t;
        build_tree(t);
        // A QPointer turns null if the window is deleted, which lets the end of the test look at
        // it after "Fechar".
        QPointer<QWidget> w = open_report(t.dir.path());
        QVERIFY(w != nullptr);
        QCOMPARE(w->parentWidget(), launcher);
        QVERIFY(find_window("Processando...") == nullptr);
        const QStringList labels = label_texts(w);
        QVERIFY2(labels.contains("Notas lidas: 8; arquivos ou pastas com erro: 3"),
                 qPrintable(labels.join(" | ")));

        // The tables are told apart by their position among the window's children, so adding or
        // reordering a table in the window means changing these indexes.
        const auto tables = w->findChildren<QTreeWidget*>();
        QCOMPARE(tables.size(), 3);  // Resumo, Por CFOP, the files with errors
        QTreeWidget* summary = tables[0];
        QTreeWidget* by_cfop = tables[1];
        QCOMPARE(headings(summary).mid(0, 8),
                 (QStringList{"Emitente", "Nome", "Modelo", "Série", "Mês", "Situação", "Notas",
                              "Total (vNF)"}));
        // Seven columns describe the group, from Emitente to Notas, and thirteen hold the money
        // totals.
        QCOMPARE(summary->columnCount(), 20);
        // In the report's order at first, the total lines under the rows.
        QCOMPARE(column_texts(summary, 0), (QStringList{"00123456789", "01234567000189",
                                                        "01234567000189", "Total", "Total"}));
        QCOMPARE(column_texts(summary, 4),
                 (QStringList{"(sem data)", "2026-11", "2026-11", "", ""}));
        QCOMPARE(column_texts(summary, 5), (QStringList{"Autorizadas", "Autorizadas", "Canceladas",
                                                        "Autorizadas", "Canceladas"}));
        const int vnf = column_named(summary, "Total (vNF)");
        // The total lines add up one status across issuers: 15.00 + 365.50 = 380.50 authorized,
        // and 100.00 cancelled.
        QCOMPARE(column_texts(summary, vnf),
                 (QStringList{"15.00", "365.50", "100.00", "380.50", "100.00"}));
        QVERIFY(summary->topLevelItem(3)->font(vnf).bold());
        QVERIFY(!summary->topLevelItem(2)->font(vnf).bold());
        // Whichever way a column is sorted, the total lines stay last, in order.
        const QStringList total_lines = {"Total | Autorizadas | 380.50",
                                         "Total | Canceladas | 100.00"};
        // Reads fixed positions 3 and 4, so a total line that sorted in among the groups would
        // change the result.
        auto last_two = [&] {
            QStringList out;
            for (int i = 3; i < 5; ++i) {
                const QTreeWidgetItem* row = summary->topLevelItem(i);
                out << row->text(0) + " | " + row->text(5) + " | " + row->text(vnf);
            }
            return out;
        };
        QVERIFY(summary->isSortingEnabled());
        QVERIFY(summary->topLevelItem(0)->textAlignment(vnf) & Qt::AlignRight);

        // Money sorts by value, not by text ("100.00" < "15.00" as text).
        click_heading(summary, vnf);
        // Only the first three rows are compared, since the total lines do not take part in the
        // sorting.
        const QStringList ascending = column_texts(summary, vnf).mid(0, 3);
        QCOMPARE(last_two(), total_lines);
        click_heading(summary, vnf);
        const QStringList descending = column_texts(summary, vnf).mid(0, 3);
        QCOMPARE(last_two(), total_lines);
        // Either click may be the ascending one. Sorting as text would give 100.00, 15.00, 365.50,
        // which matches in neither direction.
        QVERIFY2(ascending == (QStringList{"15.00", "100.00", "365.50"}) ||
                     descending == (QStringList{"15.00", "100.00", "365.50"}),
                 qPrintable(ascending.join(" ") + " / " + descending.join(" ")));
        QCOMPARE(ascending.size(), 3);
        QVERIFY(ascending != descending);
        // Texts by character code; a whole row moves together.
        click_heading(summary, column_named(summary, "Situação"));
        QCOMPARE(last_two(), total_lines);
        // Two groups are authorized and one is cancelled, so in a sorted column the single one
        // stands at an end and the first and last texts differ.
        const QStringList groups = column_texts(summary, 5).mid(0, 3);
        QVERIFY(groups.first() != groups.last());
        for (int i = 0; i < 3; ++i) {
            const QTreeWidgetItem* row = summary->topLevelItem(i);
            // Only the cancelled group has 100.00, so the two conditions agree on each row only if
            // its cells moved together.
            QCOMPARE(row->text(5) == "Canceladas", row->text(vnf) == "100.00");
        }

        QCOMPARE(headings(by_cfop),
                 (QStringList{"Emitente", "Modelo", "CFOP", "Itens", "Produtos (vProd)",
                              "Desconto (vDesc)", "Base ICMS (vBC)", "ICMS (vICMS)"}));
        QCOMPARE(column_texts(by_cfop, 2), (QStringList{"5102", "5102", "5405"}));
        QCOMPARE(column_texts(by_cfop, 3), (QStringList{"1", "2", "1"}));
        QVERIFY(by_cfop->isSortingEnabled());
        click_heading(by_cfop, 3);
        QStringList items = column_texts(by_cfop, 3);
        // This table has no total lines, so all three rows sort, and both directions are accepted.
        QVERIFY(items == (QStringList{"1", "1", "2"}) || items == (QStringList{"2", "1", "1"}));

        // The files it could not use, with their reasons.
        QCOMPARE(tables[2]->topLevelItemCount(), 3);
        QCOMPARE(tables[2]->topLevelItem(0)->text(1),
                 QString("valor de vFrete não é um número: \"dez\""));

        find_button(w, "Fechar")->click();
        // Closing may either delete the window or just hide it; both count as closed.
        QVERIFY(wait_until([&] { return w.isNull() || !w->isVisible(); }));
    }

    void exportWritesTheWorkbookAfterAsking() {
        close_all_windows();
        QWidget* launcher = build_launcher();
        launcher->show();
        Tree t;
        build_tree(t);
        QWidget* w = open_report(t.month());
        QVERIFY(w != nullptr);
        QPushButton* button = find_button(w, "Exportar planilha...");
        QVERIFY(button != nullptr);

        // No save answer is queued yet, so the first dialog is cancelled.
        ScriptedDialogs script;
        // Cancel: nothing asked further, nothing written.
        button->click();
        QCOMPARE(script.save_titles, QStringList{"Salvar relatório como planilha"});
        QCOMPARE(script.save_filters, QStringList{"Planilhas do Excel (*.xlsx)"});
        // The dialog starts in the folder that was read.
        QCOMPARE(script.save_start_dirs, std::vector<fs::path>{t.month()});
        QVERIFY(script.boxes.empty());

        // A new name without the extension: ".xlsx" added, written, said.
        const fs::path out = t.dir / "saida";
        fs::create_directories(out);
        script.save_answers.push_back(out / "novembro");
        button->click();
        // The boxes are checked straight after click(), so the export must be finished by the time
        // it returns. They pile up through the test: one here, still one after a refused
        // replacement, two at the end.
        QCOMPARE(script.boxes.size(), size_t(1));
        QVERIFY(!script.boxes[0].error);
        QCOMPARE(script.boxes[0].title, QString("Exportar planilha"));
        QCOMPARE(script.boxes[0].text,
                 "Planilha salva em " + QString::fromStdString((out / "novembro.xlsx").string()));
        QVERIFY(script.questions.isEmpty());
        const auto book = cxt::read_back_xlsx(out / "novembro.xlsx");
        QVERIFY(book.is_object());
        QCOMPARE(book["sheets"].size(), size_t(4));
        QCOMPARE(QString::fromStdString(book["sheets"][3]["name"]), QString("Notas"));

        // An existing file: asked first; No keeps it as it was, Yes replaces it.
        cxt::write_file(out / "velha.xlsx", "conteúdo antigo");
        script.save_answers.push_back(out / "velha.xlsx");
        script.confirm_answers.push_back(false);
        button->click();
        // The list holds this single question, so saving under the new name before asked nothing.
        QCOMPARE(script.questions,
                 QStringList{"Substituir arquivo | O arquivo velha.xlsx já existe. Deseja "
                             "substituí-lo?"});
        QCOMPARE(cxt::read_file(out / "velha.xlsx"), std::string("conteúdo antigo"));
        QCOMPARE(script.boxes.size(), size_t(1));
        script.save_answers.push_back(out / "velha.xlsx");
        script.confirm_answers.push_back(true);
        button->click();
        QCOMPARE(script.questions.size(), 2);
        QCOMPARE(script.boxes.size(), size_t(2));
        QVERIFY(!script.boxes[1].error);
        // The old content was plain text, so being readable as a workbook proves that the file was
        // replaced.
        QVERIFY(cxt::read_back_xlsx(out / "velha.xlsx").is_object());
        // Neither the cancelled dialog nor the refused replacement left an extra file in the
        // folder.
        QCOMPARE(cxt::list_files(out), (std::vector<std::string>{"novembro.xlsx", "velha.xlsx"}));
    }

    void aSavePathThatCannotBeWrittenGivesTheErrorBox() {
        close_all_windows();
        QWidget* launcher = build_launcher();
        launcher->show();
        Tree t;
        build_tree(t);
        QWidget* w = open_report(t.month());
        QVERIFY(w != nullptr);
        QPushButton* button = find_button(w, "Exportar planilha...");
        const fs::path locked = t.dir / "trancada";
        fs::create_directories(locked);
        ScriptedDialogs script;
        // A missing parent folder fails whatever the user's rights, so this target is always
        // tried.
        std::vector<fs::path> targets = {t.dir / "nao-existe" / "r.xlsx"};
        cxt::PermissionGuard guard;
        if (guard.active()) {
            // Without the write bit the folder can be listed and entered, but no file can be
            // created in it. This target is added only when the guard is active.
            fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
            targets.push_back(locked / "r.xlsx");
        }
        for (const fs::path& target : targets) {
            // Cleared for each target, so exactly one box must come from each attempt.
            script.boxes.clear();
            script.save_answers.push_back(target);
            button->click();
            QCOMPARE(script.boxes.size(), size_t(1));
            QVERIFY(script.boxes[0].error);
            QCOMPARE(script.boxes[0].title, QString("Erro"));
            // Only the beginning is fixed; the reason after it differs between the targets.
            QVERIFY2(script.boxes[0].text.startsWith("Não foi possível exportar a planilha: "),
                     qPrintable(script.boxes[0].text));
        }
        // Full rights are given back so that the folder can be inspected below and removed with
        // the tree.
        fs::permissions(locked, fs::perms::owner_all);
        // Nothing half-written anywhere: the tree holds what it held.
        QVERIFY(!fs::exists(t.dir / "nao-existe"));
        QVERIFY(fs::is_empty(locked));
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because a Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(ReportGui)
#include "test_report_gui.moc"
