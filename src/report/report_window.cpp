/*
 * Runs the month's report from the window side: asks for a folder, hands the reading to a task,
 * and shows the result in tables that can be sorted and exported. Task and window communicate
 * through a MessageQueue; polling feeds its messages to the progress window, and a complete
 * message that carries a result opens the report window. The result is held by shared pointer, so
 * the export button can still use it after show_report_gui has returned. Sorting rests on fill_row
 * storing raw numbers under kReportSortRole, which the rows compare.
 */
#include "report/report_window.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "report/report_scan.hpp"
#include "report/report_text.hpp"
#include "report/report_xlsx.hpp"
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

// A row that sorts by the number behind a cell where there is one, and by
// the text (character code) elsewhere. Total lines stay under the table in
// their own order, whichever way it is sorted.
class ReportRow : public QTreeWidgetItem {
  public:
    ReportRow() = default;
    explicit ReportRow(int total_line) : total_line_(total_line) {}

    // Qt calls this to order the rows. Total lines are settled first, then numbers, then text, and
    // the answer for total lines depends on the sort direction, because descending order reverses
    // what "less" means for the place in the table.
    bool operator<(const QTreeWidgetItem& other) const override {
        const QTreeWidget* tree = treeWidget();
        const int column = tree != nullptr ? tree->sortColumn() : 0;
        // The cast is unchecked, so a table that sorts these rows must hold ReportRow items alone,
        // as report_table ensures.
        const int other_total = static_cast<const ReportRow&>(other).total_line_;
        if (total_line_ >= 0 || other_total >= 0) {
            // Sorted down, Qt puts a row first when it is the greater one.
            const bool down =
                tree != nullptr && tree->header()->sortIndicatorOrder() == Qt::DescendingOrder;
            // Exactly one of the two is a total line here. Going up, the table row has to be the
            // lesser one to come first; going down, the total line has to be the lesser one to
            // come last.
            if (total_line_ < 0 || other_total < 0) {
                return down ? total_line_ >= 0 : other_total >= 0;
            }
            return down ? total_line_ > other_total : total_line_ < other_total;
        }
        const QVariant a = data(column, kReportSortRole);
        const QVariant b = other.data(column, kReportSortRole);
        // Both cells need a number for this comparison; otherwise the shown text decides. Counts 9
        // and 10 sort as 9, 10 here, where text would give 10, 9.
        if (a.isValid() && b.isValid()) {
            return a.toLongLong() < b.toLongLong();
        }
        return text(column) < other.text(column);
    }

  private:
    int total_line_ = -1;  // the place among the total lines, -1 for a table row
};

void fill_row(QTreeWidgetItem* row, const ReportCells& cells) {
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
        const ReportCell& cell = cells[static_cast<std::size_t>(c)];
        row->setText(c, to_qstring(cell.text));
        // A cell without a number leaves the role unset, which is what operator< detects through
        // isValid.
        if (cell.number) {
            row->setData(c, kReportSortRole, QVariant::fromValue<qlonglong>(*cell.number));
            row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
}

// A table of the report: its headings, one row per entry, numbers on the
// right, sortable by a click on a heading (first shown in the report's own
// order, with no column marked).
template <class Entry>
QTreeWidget* report_table(QWidget* parent, const std::vector<XlsxColumn>& columns,
                          const std::vector<Entry>& entries, ReportCells (*cells_of)(const Entry&),
                          const std::vector<ReportCells>& total_lines = {}) {
    auto* table = new QTreeWidget(parent);
    QStringList headings;
    for (const auto& column : columns) {
        headings << to_qstring(column.heading);
    }
    table->setHeaderLabels(headings);
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setAlternatingRowColors(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(entries.size()));
    for (const Entry& entry : entries) {
        auto* row = new ReportRow();
        fill_row(row, cells_of(entry));
        rows << row;
    }
    for (std::size_t i = 0; i < total_lines.size(); ++i) {
        // The index marks the row as a total line and fixes its place among them, so the order of
        // total_lines is the order shown.
        auto* row = new ReportRow(static_cast<int>(i));
        fill_row(row, total_lines[i]);
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            QFont bold = row->font(c);
            bold.setBold(true);
            row->setFont(c, bold);
        }
        rows << row;
    }
    // The tree takes ownership of the rows here. Sorting is still off, so they go in as listed,
    // table rows first and total lines last.
    table->addTopLevelItems(rows);
    for (int c = 0; c < table->columnCount(); ++c) {
        if (columns[static_cast<std::size_t>(c)].type != XlsxType::text) {
            table->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
        table->resizeColumnToContents(c);
        // Adds 16 pixels of room and caps the width at 420: a column needing 100 gets 116, while
        // one needing 500, such as a long path, gets 420.
        table->setColumnWidth(c, std::min(table->columnWidth(c) + 16, 420));
    }
    // Section -1 means no sort column. It must be set before sorting is enabled, because enabling
    // it sorts at once by the current section and would lose the report's own order.
    table->header()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    return table;
}

ReportCells failure_cells(const ReportFailure& f) {
    return {{f.path.string(), std::nullopt}, {f.error, std::nullopt}};
}

QLabel* section_title(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFont(helvetica_bold(10));
    return label;
}

}  // namespace

void run_month_report() {
    const auto folder =
        ask_folder(QStringLiteral("Selecione a pasta com os XMLs do mês para o relatório"));
    // No folder chosen: leave before a progress window or a task exists.
    if (!folder) {
        return;
    }
    ProgressWindow progress = open_progress_window(QStringLiteral("Processando..."));
    if (!progress.alive()) {
        return;
    }
    auto queue = std::make_shared<MessageQueue>();
    // Folder and queue are captured by value, so the task has its own path and its own share of
    // the queue and does not depend on this function's locals.
    start_task(queue, [directory = *folder, queue] { report_worker(directory, queue); });
    start_polling(progress.window, queue,
                  [progress, directory = *folder](const WorkerMessage& message) mutable {
                      apply_to_progress_window(
                          progress, message, [&directory](const CompleteMessage& m) {
                              // A complete message without a result opens no report window.
                              if (auto report = report_result_of(m)) {
                                  show_report_gui(std::move(report), directory);
                              }
                          });
                  });
}

QWidget* show_report_gui(std::shared_ptr<const ReportResult> result, const fs::path& folder) {
    QWidget* w = new_window(QStringLiteral("Relatório do Mês"));
    if (w == nullptr || result == nullptr) {
        return w;
    }
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);

    auto* where = new QLabel(QStringLiteral("Pasta: ") + path_to_qstring(folder), w);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(where);
    layout->addWidget(new QLabel(to_qstring(report_counts_line(*result)), w));
    layout->addSpacing(8);

    layout->addWidget(section_title(w, QString::fromUtf8(kReportSummarySheet)));
    // Authorised goes first and so gets total index 0, cancelled gets 1; that order holds under
    // the table however it is sorted.
    QTreeWidget* summary =
        report_table(w, report_summary_columns(), result->summary, &report_summary_cells,
                     {report_total_cells(result->authorized_total, false),
                      report_total_cells(result->cancelled_total, true)});
    summary->setMinimumSize(900, 170);
    // The stretch factors share out spare height: 3 for the summary against 2 for the CFOP table,
    // and 1 for the failures when that table is present.
    layout->addWidget(summary, 3);
    layout->addSpacing(8);

    layout->addWidget(section_title(w, QString::fromUtf8(kReportCfopSheet)));
    QTreeWidget* by_cfop =
        report_table(w, report_cfop_columns(), result->by_cfop, &report_cfop_cells);
    by_cfop->setMinimumHeight(150);
    layout->addWidget(by_cfop, 2);

    if (!result->failed.empty()) {
        layout->addSpacing(8);
        layout->addWidget(section_title(w, QStringLiteral("Arquivos com erro")));
        // The workbook has no sheet for failures, so their columns are defined here, in the order
        // failure_cells fills them.
        static const std::vector<XlsxColumn> kFailureColumns = {{"Arquivo", XlsxType::text},
                                                                {"Motivo", XlsxType::text}};
        QTreeWidget* failed = report_table(w, kFailureColumns, result->failed, &failure_cells);
        failed->setMinimumHeight(90);
        layout->addWidget(failed, 1);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* export_button = new QPushButton(QString::fromUtf8(kExportWorkbookButton), w);
    auto* close = new QPushButton(QStringLiteral("Fechar"), w);
    close->setDefault(true);
    buttons->addWidget(export_button);
    buttons->addWidget(close);
    buttons->addStretch(1);
    layout->addSpacing(10);
    layout->addLayout(buttons);

    // The handler keeps its own share of the result and a copy of the folder for as long as the
    // connection lasts. With w as the context object, the connection ends when the window is
    // destroyed.
    QObject::connect(
        export_button, &QPushButton::clicked, w, guarded(kExportWorkbookButton, [result, folder] {
            export_workbook(QStringLiteral("Salvar relatório como planilha"), folder,
                            [&result](const fs::path& file) { write_report_xlsx(*result, file); });
        }));
    QObject::connect(close, &QPushButton::clicked, w, guarded("Fechar", [w] { w->close(); }));
    center_window(w);
    w->show();
    return w;
}

}  // namespace conferexml
