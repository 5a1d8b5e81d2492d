#include "batch/batch_window.hpp"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "batch/batch.hpp"
#include "batch/batch_xlsx.hpp"
#include "batch/result_table_window.hpp"
#include "comparison/comparison.hpp"
#include "comparison/comparison_window.hpp"
#include "sys/format.hpp"
#include "tasks/message_queue.hpp"
#include "tasks/tasks.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/poll.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"
#include "ui/workbook_export.hpp"

namespace conferexml {
namespace {

// Runs `handler` for each double-click of the first mouse button, after the
// view has handled the click (and so updated its selection).
class LeftDoubleClickFilter : public QObject {
  public:
    LeftDoubleClickFilter(QObject* parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            QTimer::singleShot(0, this, guarded("on_double_click", handler_));
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> handler_;
};

// The first row, as the table shows them, of a folder that did not agree.
QTreeWidgetItem* first_failed_row(QTreeWidget* table, const std::map<std::string, bool>& outcomes) {
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = table->topLevelItem(i);
        const auto it = outcomes.find(row->text(0).toStdString());
        if (it != outcomes.end() && !it->second) {
            return row;
        }
    }
    return nullptr;
}

// The series folder a row stands for, where its differences' save dialog
// starts; the root when it is not known.
fs::path folder_of_row(const fs::path& root, QTreeWidgetItem* row) {
    if (root.empty()) {
        return root;
    }
    return root / fs::path(row->text(0).toStdString());
}

// The selected row that comes first in the table.
QTreeWidgetItem* first_selected(QTreeWidget* table) {
    QTreeWidgetItem* first = nullptr;
    int first_index = -1;
    for (QTreeWidgetItem* item : table->selectedItems()) {
        const int index = table->indexOfTopLevelItem(item);
        if (first == nullptr || index < first_index) {
            first = item;
            first_index = index;
        }
    }
    return first;
}

}  // namespace

void run_batch_compare() {
    const auto root =
        ask_folder(QStringLiteral("Selecione a pasta raiz com as subpastas das séries"));
    if (!root) {
        return;
    }
    const auto sheets =
        ask_folder(QStringLiteral("Selecione a pasta onde estão as planilhas (.xlsx)"));
    if (!sheets) {
        return;
    }
    run_batch_compare_with_dirs(*root, *sheets);
}

QWidget* open_batch_window(std::shared_ptr<MessageQueue> queue, const fs::path& xml_root_dir,
                           std::optional<long long> other_case_files) {
    const ResultWindow rw = open_result_window(QStringLiteral("Resultado da Comparação em Lote"),
                                               QStringLiteral("Iniciando comparação..."), true);
    if (rw.window == nullptr) {
        return nullptr;
    }
    QPointer<QWidget> window(rw.window);
    QTreeWidget* table = rw.table;
    // A click on a heading sorts the rows by that column, a second click the
    // other way; rows keep the order the task gave them until then, and a
    // row that changes afterwards stays where it is.
    QHeaderView* header = table->header();
    header->setSectionsClickable(true);
    // The header flips its own indicator on a click once it is shown, so
    // the last sort is kept here.
    auto last_sort = std::make_shared<std::pair<int, Qt::SortOrder>>(-1, Qt::AscendingOrder);
    QObject::connect(header, &QHeaderView::sectionClicked, table,
                     guarded("ordenar", [table, header, last_sort](int column) {
                         const Qt::SortOrder order =
                             last_sort->first == column && last_sort->second == Qt::AscendingOrder
                                 ? Qt::DescendingOrder
                                 : Qt::AscendingOrder;
                         *last_sort = {column, order};
                         header->setSortIndicatorShown(true);
                         header->setSortIndicator(column, order);
                         table->sortItems(column, order);
                     }));
    QLabel* status_line = rw.status_line;
    // Rows belong to the table, which lives as long as these maps are used:
    // the poll and the double-click end with the window.
    auto item_ids = std::make_shared<std::map<std::string, QTreeWidgetItem*>>();
    auto mismatch_details = std::make_shared<std::map<QTreeWidgetItem*, MismatchDetails>>();
    // Outcome per folder, to say in the status line how a run that writes no
    // archive ended (the task posts nothing after the last status then).
    auto outcomes = std::make_shared<std::map<std::string, bool>>();

    auto on_double_click = [table, mismatch_details, xml_root_dir] {
        QTreeWidgetItem* row = first_selected(table);
        if (row == nullptr) {
            return;
        }
        const auto it = mismatch_details->find(row);
        if (it != mismatch_details->end()) {
            show_comparison_results(it->second.missing_in_sheet, it->second.missing_in_xml,
                                    folder_of_row(xml_root_dir, row));
        }
    };
    table->viewport()->installEventFilter(new LeftDoubleClickFilter(table, on_double_click));

    // The table as it stands, each row with the differences it holds.
    auto export_table = [table, mismatch_details, xml_root_dir] {
        std::vector<BatchFolderOutcome> folders;
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = table->topLevelItem(i);
            const auto values = row_values(row);
            BatchFolderOutcome folder{values[0], values[1], {}, {}};
            if (const auto it = mismatch_details->find(row); it != mismatch_details->end()) {
                folder.missing_in_sheet = it->second.missing_in_sheet;
                folder.missing_in_xml = it->second.missing_in_xml;
            }
            folders.push_back(std::move(folder));
        }
        export_workbook(QStringLiteral("Salvar resultado do lote como planilha"), xml_root_dir,
                        [&folders](const fs::path& file) { write_batch_xlsx(folders, file); });
    };
    QObject::connect(rw.export_button, &QPushButton::clicked, rw.window,
                     guarded(kExportWorkbookButton, export_table));

    auto row_of = [item_ids](const std::optional<std::string>& folder) -> QTreeWidgetItem* {
        if (!folder) {
            return nullptr;
        }
        const auto it = item_ids->find(*folder);
        return it == item_ids->end() ? nullptr : it->second;
    };

    auto handle_message = [window, table, status_line, item_ids, mismatch_details, outcomes, row_of,
                           other_case_files](const WorkerMessage& message) {
        std::visit(
            Overloaded{
                [&](const ErrorMessage& m) {
                    show_error_box(to_qstring(m.message));
                    if (window) {
                        window->close();
                    }
                },
                [&](const FoldersMessage& m) {
                    for (const auto& name : m.folders) {
                        (*item_ids)[name] = append_row(table, {name, "Aguardando...", "0%"});
                    }
                },
                [&](const ProgressMessage& m) {
                    if (QTreeWidgetItem* row = row_of(m.folder)) {
                        const std::string text = m.text.value_or(std::string());
                        const std::string status = text.empty() ? row_values(row)[1] : text;
                        set_row_values(row, {*m.folder, status, format_percent0(m.value)});
                    }
                },
                [&](const RowStatusMessage& m) {
                    if (QTreeWidgetItem* row = row_of(m.folder)) {
                        set_row_values(row, m.values);
                        const auto tags = m.tags.value_or(std::vector<std::string>{});
                        set_row_tags(row, tags);
                        if (const auto* details = payload_of<MismatchDetails>(m.payload)) {
                            (*mismatch_details)[row] = *details;
                        }
                        (*outcomes)[m.folder] = !tags.empty() && tags.front() == kSuccessTag;
                        if (outcomes->size() == item_ids->size()) {
                            if (const auto summary = batch_summary_line(*outcomes)) {
                                status_line->setText(to_qstring(*summary));
                                // The user lands on what needs a look.
                                if (QTreeWidgetItem* failed = first_failed_row(table, *outcomes)) {
                                    table->scrollToItem(failed);
                                }
                            }
                        }
                    }
                },
                [&](const ZippingStartMessage&) {
                    status_line->setText(
                        QStringLiteral("Todas as comparações OK. Compactando arquivos..."));
                },
                [&](const ZippingCompleteMessage& m) {
                    status_line->setText(QStringLiteral("Compactação concluída!"));
                    show_info_box(
                        QStringLiteral("Compactação Concluída"),
                        QStringLiteral("Arquivo compactado salvo em:\n") + to_qstring(m.archive));
                },
                [](const StatusTextMessage&) {},
                [&](const CompleteMessage& m) {
                    const auto* found = payload_of<DiscoveryReport>(m.payload);
                    const long long n =
                        other_case_files.value_or(found ? found->other_case_files : 0);
                    if (n > 0) {
                        append_status_lines(status_line, {other_case_text(n)});
                    }
                },
                [](const ExtractionFailureMessage&) {},
            },
            message);
    };

    start_polling(rw.window, std::move(queue), handle_message);
    return rw.window;
}

QWidget* run_batch_compare_with_dirs(const fs::path& xml_root_dir, const fs::path& excel_dir,
                                     bool only_nfce, FailedExtractions failed_extractions,
                                     std::optional<long long> other_case_files) {
    auto queue = std::make_shared<MessageQueue>();
    QWidget* window = open_batch_window(queue, xml_root_dir, other_case_files);
    if (window == nullptr) {
        return nullptr;
    }
    FolderFilter filter;
    if (only_nfce) {
        filter = [](const std::string& name) { return is_nfce_name(name); };
    }
    // The first poll comes 100 ms from now, after the task has started.
    start_task(queue,
               [xml_root_dir, excel_dir, queue, filter, failed = std::move(failed_extractions)] {
                   batch_compare_worker(xml_root_dir, excel_dir, queue, filter, failed);
               });
    return window;
}

}  // namespace conferexml
