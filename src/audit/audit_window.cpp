/*
 * Runs the audit command from folder choice to result window. run_audit_xml starts a worker that
 * reports through a MessageQueue, and the polling callback passes each message to the progress
 * window. When a completion message carries an audit result, show_audit_gui builds the window: the
 * numbering sequences, the other findings and the integrity problems, one above the other. The
 * result is shared as const, and the export buttons keep it alive for as long as they can be
 * clicked.
 */
#include "audit/audit_window.hpp"
#include "sys/path.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "audit/audit_report.hpp"
#include "audit/audit_xlsx.hpp"
#include "audit/integrity_report.hpp"
#include "sys/format.hpp"
#include "tasks/message_queue.hpp"
#include "tasks/tasks.hpp"
#include "ui/column_layout.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/poll.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"
#include "ui/workbook_export.hpp"

namespace conferexml {
namespace {

// Headings and cells come from two separate functions and are matched by position alone. A column
// added, removed or moved must change in both, and in the hard-coded range 3 to 5 that is aligned
// to the right.
QTreeWidget* sequence_table(QWidget* parent, const AuditResult& result) {
    auto* table = new QTreeWidget(parent);
    QStringList headings;
    for (const auto& h : audit_sequence_headings()) {
        headings << to_qstring(h);
    }
    // This also sets the number of columns, which the width loop below reads back through
    // columnCount().
    table->setHeaderLabels(headings);
    table->setRootIsDecorated(false);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const auto& sequence : result.sequences) {
        auto* row = new QTreeWidgetItem(table);
        const auto cells = audit_sequence_cells(sequence);
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            row->setText(c, to_qstring(cells[static_cast<size_t>(c)]));
            row->setToolTip(c, row->text(c));
            // Numbers line up on the right, texts on the left.
            if (c >= 3 && c <= 5) {
                row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            }
        }
    }
    // Widths are measured after the rows are in, because resizeColumnToContents looks at the
    // contents present at that moment.
    for (int c = 0; c < table->columnCount(); ++c) {
        table->resizeColumnToContents(c);
        table->setColumnWidth(c, table->columnWidth(c) + 16);  // air between columns
    }
    table->setMinimumSize(820, 160);
    return table;
}

// Builds up to three levels: a section's title with its count, its items, and the details of each
// item. A section without items still appears, with one line saying that nothing was found.
QTreeWidget* findings_tree(QWidget* parent, const AuditResult& result) {
    auto* tree = new QTreeWidget(parent);
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    for (const auto& section : audit_sections(result)) {
        auto* top = new QTreeWidgetItem(tree);
        top->setText(0, to_qstring(section.title + ": " + format_integer(section.count)));
        // The item's own font is copied and only its weight changed, so family and size stay those
        // of the tree.
        QFont bold = top->font(0);
        bold.setBold(true);
        top->setFont(0, bold);
        if (section.items.empty()) {
            // The new item belongs to the parent passed to its constructor, so the pointer needs
            // no keeping.
            new QTreeWidgetItem(top, QStringList{QString::fromUtf8(kNothingFound)});
        }
        // The whole text in a tooltip: a line cut by the window keeps its path.
        for (const auto& item : section.items) {
            auto* child = new QTreeWidgetItem(top, QStringList{to_qstring(item.text)});
            child->setToolTip(0, child->text(0));
            for (const auto& detail : item.details) {
                auto* line = new QTreeWidgetItem(child, QStringList{to_qstring(detail)});
                line->setToolTip(0, line->text(0));
            }
        }
    }
    // Expanding acts on the items already there, so it has to follow the loop that adds them.
    tree->expandAll();
    // The column is as wide as its longest line; a horizontal bar reaches it.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setMinimumSize(820, 220);
    return tree;
}

// Where a finding's file lies under the folder audited; the whole path when
// it does not.
QString shown_path(const AuditResult& result, const fs::path& file) {
    // The comparison is made on the path text, without reading the disk. Under /a/b, the file
    // /a/b/c/d.xml becomes c/d.xml, while /a/x/d.xml becomes ../x/d.xml.
    const auto relative =
        result.directory.empty() ? fs::path() : file.lexically_relative(result.directory);
    // A first part of ".." means the file lies outside the folder. An empty result means there was
    // no folder or no relative form, and it is tested first because begin() of an empty path has
    // nothing to read.
    if (relative.empty() || *relative.begin() == "..") {
        return path_to_qstring(file);
    }
    return path_to_qstring(relative);
}

// One row per document with a problem: its file (the whole path in the
// tooltip), the reasons and its key.
QTreeWidget* integrity_table(QWidget* parent, const AuditResult& result) {
    auto* table = new QTreeWidget(parent);
    table->setHeaderLabels(
        {QStringLiteral("Arquivo"), QStringLiteral("Problemas"), QStringLiteral("Chave")});
    table->setRootIsDecorated(false);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A cut path keeps its file name in sight.
    table->setTextElideMode(Qt::ElideMiddle);
    // With no findings the loop below adds nothing, so this row keeps the table from looking
    // unfinished. It fills the first column only.
    if (result.integrity.empty()) {
        new QTreeWidgetItem(table, QStringList{QString::fromUtf8(kNothingFound)});
    }
    for (const auto& finding : result.integrity) {
        QString reasons;
        // The separator goes before every text but the first, so two problems read "a; b" and a
        // single one stands alone.
        for (const auto& text : integrity_problem_texts(finding.result)) {
            reasons += (reasons.isEmpty() ? QString() : QStringLiteral("; ")) + to_qstring(text);
        }
        auto* row =
            new QTreeWidgetItem(table, QStringList{shown_path(result, finding.file.path), reasons,
                                                   to_qstring(finding.result.key)});
        // The cell may show a path relative to the audited folder or cut in the middle; the
        // tooltip has it whole.
        row->setToolTip(0, path_to_qstring(finding.file.path));
        row->setToolTip(1, reasons);
    }
    // Long names give way to the reasons; the key takes what is left.
    const int widest[] = {220, 380};
    for (int c = 0; c < 2; ++c) {
        table->resizeColumnToContents(c);
        // Content width plus 16, up to the cap: in the first column, 150 gives 166, but 300 gives
        // 220 and not 316. The key column is left out of this loop.
        table->setColumnWidth(c, std::min(table->columnWidth(c) + 16, widest[c]));
    }
    table->setMinimumSize(820, 110);
    return table;
}

// Does nothing when the save dialog is cancelled. A failed write is reported in a box and returns
// early, so the success message appears only after write_audit_csv has returned normally.
void export_csv(const std::shared_ptr<const AuditResult>& result, const fs::path& folder) {
    const auto file = ask_file_to_save(QStringLiteral("Salvar auditoria como CSV"),
                                       QStringLiteral("Arquivos CSV (*.csv)"), folder, ".csv");
    if (!file) {
        return;
    }
    try {
        write_audit_csv(*result, *file);
    } catch (const std::exception& e) {
        show_error_box(to_qstring(std::string("Não foi possível exportar o CSV: ") + e.what()));
        return;
    }
    show_info_box(QStringLiteral("Exportar CSV"),
                  QStringLiteral("Auditoria salva em ") + path_to_qstring(*file));
}

// "Integridade": the counts, what is not checked, and the table.
void add_integrity_section(ColumnLayout& col, QWidget* w, const AuditResult& result) {
    QLabel* title = col.add_label(QStringLiteral("Integridade"), 2);
    title->setFont(helvetica_bold(10));
    col.add_label(to_qstring(integrity_counts_text(result) + "."), 2);
    col.add_label(QString::fromUtf8(kIntegrityLimits), 2);
    col.add(integrity_table(w, result), 4, {});
}

}  // namespace

// Leaves without starting work when no folder is chosen or the progress window is not alive.
// Otherwise the audit goes on in the worker and its result is taken up in the polling callback.
void run_audit_xml() {
    const auto folder = ask_folder(QStringLiteral("Selecione a pasta com os XMLs para auditar"));
    if (!folder) {
        return;
    }
    ProgressWindow progress = open_progress_window(QStringLiteral("Processando..."));
    if (!progress.alive()) {
        return;
    }
    auto queue = std::make_shared<MessageQueue>();
    // The lambda holds its own copy of the folder and of the shared queue pointer, since both
    // locals end with this function.
    start_task(queue, [directory = *folder, queue] { audit_xml_worker(directory, queue); });
    // The callback also owns its copies of the progress window handle and the folder. The inner
    // lambda only borrows `directory` from it, so it must not be kept beyond the call it is passed
    // to.
    start_polling(progress.window, queue,
                  [progress, directory = *folder](const WorkerMessage& message) mutable {
                      apply_to_progress_window(progress, message,
                                               [&directory](const CompleteMessage& m) {
                                                   // A completion message without an audit gives null
                                                   // here, and then no window is opened.
                                                   if (auto audit = audit_result_of(m)) {
                                                       show_audit_gui(std::move(audit), directory);
                                                   }
                                               });
                  });
}

QWidget* show_audit_gui(std::shared_ptr<const AuditResult> result, const fs::path& folder) {
    QWidget* w = new_window(QStringLiteral("Auditoria de XMLs"));
    // Without a window there is nothing to fill. With a null result the window is returned
    // unfilled, before show() is reached.
    if (w == nullptr || result == nullptr) {
        return w;
    }
    ColumnLayout col(w, 20);
    QLabel* sequences_title = col.add_label(QStringLiteral("Sequências de numeração"), 2);
    sequences_title->setFont(helvetica_bold(10));
    col.add(sequence_table(w, *result), 4, {});
    QLabel* findings_title = col.add_label(QStringLiteral("Outros achados"), 2);
    findings_title->setFont(helvetica_bold(10));
    col.add(findings_tree(w, *result), 4, {});
    add_integrity_section(col, w, *result);
    if (result->left_out.other_case_files > 0) {
        col.add_label(to_qstring(other_case_text(result->left_out.other_case_files)), 2);
    }

    // The buttons share a plain widget so that the column can centre them as one block.
    auto* buttons = new QWidget(w);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    auto* export_button = new QPushButton(QStringLiteral("Exportar CSV..."), buttons);
    auto* workbook_button = new QPushButton(QString::fromUtf8(kExportWorkbookButton), buttons);
    auto* close = new QPushButton(QStringLiteral("Fechar"), buttons);
    close->setDefault(true);
    row->addWidget(export_button);
    row->addWidget(workbook_button);
    row->addWidget(close);
    col.add(buttons, 10, Qt::AlignHCenter);
    // The handler captures the shared pointer by value, so the audit outlives this function.
    // Passing `w` as context drops the connection when the window is destroyed.
    QObject::connect(export_button, &QPushButton::clicked, w,
                     guarded("Exportar CSV...", [result, folder] { export_csv(result, folder); }));
    QObject::connect(
        workbook_button, &QPushButton::clicked, w, guarded(kExportWorkbookButton, [result, folder] {
            // The writer lambda refers to the click handler's own `result`, so it has to run
            // before that handler returns.
            export_workbook(QStringLiteral("Salvar auditoria como planilha"), folder,
                            [&result](const fs::path& file) { write_audit_xlsx(*result, file); });
        }));
    // The raw pointer stays valid here because `w` is also the connection's context: once the
    // window is gone the handler can no longer be called.
    QObject::connect(close, &QPushButton::clicked, w, guarded("Fechar", [w] { w->close(); }));
    center_window(w);
    w->show();
    return w;
}

}  // namespace conferexml
