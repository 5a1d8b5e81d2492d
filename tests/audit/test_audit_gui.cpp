/*
 * Drives the XML audit through its real windows: a folder of generated notes is audited, and the
 * tests read back the tables, labels, message boxes and CSV that come out. One test goes the whole
 * way from the launcher button through folder choice and progress window to export, another builds
 * the result directly and looks at the integrity table, and the last feeds in a folder that does
 * not exist. Dialogs are answered by scripted replies, which have to be in place before the click
 * or call that asks for them. Open windows and running tasks outlive a test function, so they are
 * cleared between tests.
 */
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "app/launcher.hpp"
#include "audit/audit.hpp"
#include "audit/audit_report.hpp"
#include "audit/audit_window.hpp"
#include "audit_fixtures.hpp"
#include "gui/gui_support.hpp"
#include "integrity_tree.hpp"
#include "notes/issuer_text.hpp"
#include "support/temp_tree.hpp"
#include "tasks/tasks.hpp"
#include "ui/dialogs.hpp"
#include "ui/windows.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;
using namespace conferexml::audit_testing;
namespace cxt = conferexml::testing;
namespace fs = conferexml::fs;

namespace {

// Sets only the number, so issuer, model and series keep their NoteFields defaults. The expected
// rows rely on those being kIssuerA, 55 and 1.
NoteFields n(const std::string& number) {
    NoteFields s;
    s.number = number;
    return s;
}

// Collects the columns in order so that one QCOMPARE checks a whole row. It serves for header
// items too.
QStringList row_texts(const QTreeWidgetItem* item) {
    QStringList out;
    for (int c = 0; c < item->columnCount(); ++c) {
        out << item->text(c);
    }
    return out;
}

// Top-level texts of a tree, each followed by its children's texts indented.
QStringList tree_lines(const QTreeWidget* tree) {
    QStringList out;
    // A std::function rather than auto, because the lambda has to call itself through the captured
    // name.
    std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item,
                                                                int depth) {
        // Two spaces per level: a top-level item has none, its child at depth 1 gets two, as in "
        // Nenhum". Only column 0 is read.
        out << QString(depth * 2, ' ') + item->text(0);
        for (int i = 0; i < item->childCount(); ++i) {
            walk(item->child(i), depth + 1);
        }
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        walk(tree->topLevelItem(i), 0);
    }
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, apart from reserved names such as cleanup.
class AuditGui : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this after every test function, including one that a failed QVERIFY left
    // early. Tasks are joined first so that none is still running when the windows are closed.
    void cleanup() {
        join_all_tasks();
        close_all_windows();
    }

    void buttonTableAndCsvExport() {
        close_all_windows();
        QWidget* launcher = build_launcher();
        launcher->show();
        cxt::TempDir dir;
        // With 111 below, the series runs from 101 to 112 with 102 to 109 absent. The voiding
        // document covers 102-105, which leaves 106-109 as the gap.
        for (const char* number : {"101", "110", "112"}) {
            cxt::write_file(dir / "nfe" / (std::string(number) + ".xml"), note_doc(n(number)));
        }
        // Another model and series, so this note must form a sequence of its own, with 7 as both
        // first and last number.
        NoteFields nfce = n("7");
        nfce.model = "65";
        nfce.serie = "2";
        cxt::write_file(dir / "nfce/7.xml", note_doc(nfce));
        cxt::write_file(dir / "inut.xml", voiding_doc(kIssuerA, "55", "1", "102", "105"));
        // Still counts as a note of the series, so 111 is no gap and the total is 4. It is also
        // reported, because it lies in Canceladas and no cancellation event exists for it.
        cxt::write_file(dir / "Canceladas/111.xml", note_doc(n("111")));

        ScriptedDialogs script;
        script.folder_answers.push_back(dir.path());
        // One answer for each export click, in order: cancel, a path in a missing folder, a name
        // without extension. A further click would need a further answer, since front() on an
        // empty deque is undefined.
        std::deque<std::optional<fs::path>> save_answers = {std::nullopt, dir / "sem-pasta/x.csv",
                                                            dir / "auditoria"};
        QStringList save_titles;
        dialogs().choose_save_file = [&](const QString& title, const QString& filter,
                                         const fs::path&) {
            save_titles << title + " | " + filter;
            auto a = save_answers.front();
            save_answers.pop_front();
            return a;
        };

        QPushButton* button = find_button(launcher, QStringLiteral("Auditar XML"));
        QVERIFY(button != nullptr);
        button->click();
        // Checked without waiting: the folder question and the progress window must both have
        // happened by the time click() returns.
        QCOMPARE(script.asked_titles,
                 QStringList{QStringLiteral("Selecione a pasta com os XMLs para auditar")});
        // A QPointer turns null when its widget is destroyed, so the later check holds whether the
        // window was deleted or just hidden.
        QPointer<QWidget> progress = find_window(QStringLiteral("Processando..."));
        QVERIFY(progress != nullptr);
        QVERIFY(progress->findChild<QProgressBar*>() != nullptr);
        QVERIFY(wait_until([] { return find_window(QStringLiteral("Auditoria de XMLs")); }));
        QVERIFY(progress.isNull() || !progress->isVisible());
        QWidget* w = find_window(QStringLiteral("Auditoria de XMLs"));
        QCOMPARE(w->parentWidget(), launcher);
        QVERIFY(script.boxes.empty());

        const auto trees = w->findChildren<QTreeWidget*>();
        QCOMPARE(trees.size(), 3);  // sequences, other findings, integrity
        QTreeWidget* table = trees[0];
        QCOMPARE(row_texts(table->headerItem()),
                 (QStringList{"Emitente", "Modelo", "Série", "Primeira", "Última", "Notas",
                              "Quebras", "Inutilizadas"}));
        QCOMPARE(table->topLevelItemCount(), 2);
        QCOMPARE(row_texts(table->topLevelItem(0)),
                 (QStringList{kIssuerA, "55", "1", "101", "112", "4", "106-109", "102-105"}));
        QCOMPARE(row_texts(table->topLevelItem(1)),
                 (QStringList{kIssuerA, "65", "2", "7", "7", "1", "Nenhuma", "Nenhuma"}));

        const QString canceladas = QString::fromStdString(cxt::shown(dir / "Canceladas/111.xml"));
        // Each category keeps its heading when it has no findings, with a count of 0 and a single
        // "Nenhum" child.
        QCOMPARE(
            tree_lines(trees[1]),
            (QStringList{"Números repetidos com chaves diferentes: 0", "  Nenhum",
                         "Canceladas fora de uma pasta Canceladas: 0", "  Nenhum",
                         "Em pasta Canceladas sem cancelamento registrado: 1", "  " + canceladas,
                         "Não autorizadas: 0", "  Nenhum", "Ambiente de homologação (tpAmb 2): 0",
                         "  Nenhum", "Arquivos duplicados: 0", "  Nenhum", "Arquivos com erro: 0",
                         "  Nenhum"}));

        QPushButton* export_button = find_button(w, QStringLiteral("Exportar CSV..."));
        QVERIFY(export_button != nullptr);
        // Cancel: nothing written, nothing said.
        export_button->click();
        QVERIFY(script.boxes.empty());
        // A folder that does not exist: an error box, no file.
        export_button->click();
        QCOMPARE(script.boxes.size(), size_t(1));
        QCOMPARE(script.boxes[0].title, QStringLiteral("Erro"));
        QVERIFY(script.boxes[0].text.startsWith("Não foi possível exportar o CSV: "));
        QVERIFY(!fs::exists(dir / "sem-pasta"));
        // A name without extension gets ".csv".
        export_button->click();
        QCOMPARE(script.boxes.size(), size_t(2));
        QVERIFY(!script.boxes[1].error);
        QVERIFY(script.boxes[1].text.endsWith("auditoria.csv"));
        QCOMPARE(save_titles.size(), 3);
        QCOMPARE(save_titles[0],
                 QStringLiteral("Salvar auditoria como CSV | Arquivos CSV (*.csv)"));
        const std::string csv = cxt::read_file(dir / "auditoria.csv");
        // CNPJs punctuated, so that a spreadsheet keeps them as text.
        const std::string kIssuerAPunctuated = "11.111.111/0001-11";
        // The whole file is compared, so this also proves that the model 65 note and the integrity
        // section add no lines. The first three bytes are the UTF-8 byte order mark. The \xBF
        // escape ends there only because "T" is not a hex digit; a heading starting with A to F
        // would be swallowed into it.
        QCOMPARE(QString::fromStdString(csv),
                 QString::fromStdString(
                     "\xEF\xBB\xBFTipo;Emitente;Modelo;Série;Números ou arquivo;Detalhe\r\n"
                     "Quebra de numeração;" +
                     kIssuerAPunctuated +
                     ";55;1;106-109;4 número(s) sem nota\r\n"
                     "Inutilizada;" +
                     kIssuerAPunctuated +
                     ";55;1;102-105;inutilização registrada\r\n"
                     "Em Canceladas sem cancelamento;" +
                     kIssuerAPunctuated + ";55;1;" + cxt::shown(dir / "Canceladas/111.xml") +
                     ";nota 111\r\n"));

        find_button(w, QStringLiteral("Fechar"))->click();
        QVERIFY(
            wait_until([] { return find_window(QStringLiteral("Auditoria de XMLs")) == nullptr; }));
    }

    // The "Integridade" section: the counts, what is not checked, one row per
    // document with a problem (its path under the folder, the whole path in
    // the tooltip), and the same rows in the CSV export.
    void integritySection() {
        close_all_windows();
        fresh_launcher();
        cxt::TempDir dir;
        write_integrity_tree(dir);
        // These two files add one intact and one faulty document in a subfolder, so the tree
        // written above must supply the other six: two intact and four with problems.
        cxt::write_file(dir / "sub/intacta.xml", note_doc(numbered("5")));
        NoteFields bare = numbered("6");
        bare.signed_ = false;
        cxt::write_file(dir / "sub/sem.xml", note_doc(bare));
        // Audits on the calling thread and hands the result straight to the window, without
        // button, folder dialog or progress window.
        const auto result = std::make_shared<const AuditResult>(audit_notes(dir.path()));
        QWidget* w = show_audit_gui(result);
        QVERIFY(w != nullptr);

        // All label texts are gathered along the way so that a failed check can print what the
        // window did show.
        QLabel* title = nullptr;
        QStringList labels;
        for (QLabel* label : w->findChildren<QLabel*>()) {
            labels << label->text();
            if (label->text() == QStringLiteral("Integridade")) {
                title = label;
            }
        }
        QVERIFY2(title != nullptr, qPrintable(labels.join(" | ")));
        QVERIFY(title->font().bold());
        QVERIFY2(
            labels.contains(QStringLiteral("8 arquivos verificados, 3 íntegros, 5 com problemas.")),
            qPrintable(labels.join(" | ")));
        QVERIFY(
            labels.contains(QStringLiteral("A cadeia do certificado até as raízes da "
                                           "ICP-Brasil e a revogação não são verificadas.")));

        const auto trees = w->findChildren<QTreeWidget*>();
        QCOMPARE(trees.size(), 3);
        QTreeWidget* table = trees[2];
        QCOMPARE(row_texts(table->headerItem()), (QStringList{"Arquivo", "Problemas", "Chave"}));
        // The rows have no children, so no space is kept for expand arrows.
        QVERIFY(!table->rootIsDecorated());
        auto key = [](const std::string& number) {
            return QString::fromStdString(key_of(numbered(number)));
        };
        // Row order is part of the check. Several problems of one file are joined with "; ", and
        // the event row carries the event's id where the notes carry their key.
        const QStringList rows[] = {
            {"alterada.xml", "XML alterado depois de assinado", key("2")},
            {"certificado.xml", "certificado ilegível; assinatura inválida", key("4")},
            {"evento-alterado.xml", "XML alterado depois de assinado",
             QString::fromStdString(integrity_tree_event_id())},
            {"sem-assinatura.xml", "nota sem assinatura", key("3")},
            {"sub/sem.xml", "nota sem assinatura", key("6")},
        };
        QCOMPARE(table->topLevelItemCount(), 5);
        for (int i = 0; i < 5; ++i) {
            const QTreeWidgetItem* item = table->topLevelItem(i);
            // Paths as the system writes them (backslashes on Windows).
            QStringList expected = rows[i];
            expected[0] = QString::fromStdString(cxt::shown(rows[i][0].toStdString()));
            QCOMPARE(row_texts(item), expected);
            QCOMPARE(item->toolTip(0),
                     QString::fromStdString(cxt::shown(dir / rows[i][0].toStdString())));
            QCOMPARE(item->toolTip(1), rows[i][1]);
        }

        ScriptedDialogs script;
        dialogs().choose_save_file = [&](const QString&, const QString&, const fs::path&) {
            return std::optional<fs::path>(dir / "out.csv");
        };
        find_button(w, QStringLiteral("Exportar CSV..."))->click();
        QCOMPARE(script.boxes.size(), size_t(1));
        QVERIFY(!script.boxes[0].error);
        // The final line break leaves an empty last element, which the prefix filter below drops
        // along with the header and other findings.
        const QStringList csv =
            QString::fromStdString(cxt::read_file(dir / "out.csv")).split("\r\n");
        QStringList integrity_rows;
        for (const QString& line : csv) {
            if (line.startsWith("Integridade;")) {
                integrity_rows << line;
            }
        }
        QCOMPARE(integrity_rows.size(), 5);
        // Index 4 is the subfolder note, as in the table, so the export must keep the table's
        // order. The key and the problem share the last column.
        QCOMPARE(integrity_rows[4],
                 QString::fromStdString("Integridade;" + punctuated_issuer(kIssuerA) + ";55;1;" +
                                        cxt::shown(dir / "sub/sem.xml") + ";chave ") +
                     key("6") + ": nota sem assinatura");

        // Nothing wrong: the table says so.
        cxt::TempDir clean;
        cxt::write_file(clean / "1.xml", note_doc(numbered("1")));
        // Works on the returned pointer instead of searching by title, because this test has not
        // closed the first audit window.
        QWidget* intact =
            show_audit_gui(std::make_shared<const AuditResult>(audit_notes(clean.path())));
        QTreeWidget* empty = intact->findChildren<QTreeWidget*>()[2];
        // The placeholder is itself a row, so an empty result gives a count of 1, not 0.
        QCOMPARE(empty->topLevelItemCount(), 1);
        QCOMPARE(empty->topLevelItem(0)->text(0), QStringLiteral("Nenhum"));
    }

    void unreadableFolderShowsAnError() {
        close_all_windows();
        QWidget* launcher = fresh_launcher();
        (void)launcher;
        cxt::TempDir dir;
        ScriptedDialogs script;
        // The name is never created inside the temporary folder, so the audit is certain to find
        // nothing there.
        script.folder_answers.push_back(dir / "missing");
        run_audit_xml();
        // The error arrives after run_audit_xml() has returned, so the test waits for the box
        // before reading boxes[0].
        QVERIFY(wait_until([&] { return !script.boxes.empty(); }));
        QCOMPARE(script.boxes[0].title, QStringLiteral("Erro"));
        QVERIFY(script.boxes[0].text.startsWith("Erro ao auditar os XMLs: "));
        // A failure must also take the progress window away, and must not open a result window.
        QVERIFY(
            wait_until([] { return find_window(QStringLiteral("Processando...")) == nullptr; }));
        QVERIFY(find_window(QStringLiteral("Auditoria de XMLs")) == nullptr);
    }
};

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(AuditGui)
#include "test_audit_gui.moc"
