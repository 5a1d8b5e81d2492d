/*
 * Opens the checklist window, starts the background preparation and shows its messages as table
 * rows. The worker and the window share only the queue: the polling callback takes each message
 * and updates the row found by name. The `rows` map and the failed extractions live in shared
 * pointers held by that callback. When the worker completes, the batch comparison is started on
 * the same root; an error closes the checklist instead.
 */
#include "automatic/automatic_window.hpp"

#include <map>
#include <memory>
#include <string>

#include "automatic/automatic.hpp"
#include "batch/batch.hpp"
#include "batch/batch_window.hpp"
#include "batch/result_table_window.hpp"
#include "sys/format.hpp"
#include "tasks/tasks.hpp"
#include "ui/dialogs.hpp"
#include "ui/poll.hpp"
#include "ui/qt_text.hpp"

namespace conferexml {

void run_automatic() {
    const auto root = ask_folder(QStringLiteral("Selecione a pasta com os compactados NFCe"));
    // No folder was chosen, so nothing is opened or started.
    if (!root) {
        return;
    }
    open_automatic_checklist(*root);
}

// Returns the checklist window, or null when it could not be opened, in which case no task is
// started. It does not wait for the work.
QWidget* open_automatic_checklist(const fs::path& root) {
    ResultWindow rw = open_result_window(QStringLiteral("Checklist de Separação (Automático)"),
                                         QStringLiteral("Iniciando..."));
    if (rw.window == nullptr) {
        return nullptr;
    }
    auto queue = std::make_shared<MessageQueue>();
    // The task holds its own copy of the path and a share of the queue, so both stay alive for it
    // even if the window is closed first.
    start_task(queue, [root, queue] { automatic_preprocess_worker(root, queue); });

    QWidget* window = rw.window;
    QTreeWidget* table = rw.table;
    QLabel* status_line = rw.status_line;
    // Rows keyed by folder name; they live in the table, which lives as long
    // as the window, and the poll runs only while the window exists.
    auto rows = std::make_shared<std::map<std::string, QTreeWidgetItem*>>();
    // Archives that could not be extracted: the batch reports their folders
    // and writes no archive.
    auto failed = std::make_shared<FailedExtractions>();
    auto find_row = [rows](const std::optional<std::string>& folder) -> QTreeWidgetItem* {
        // A message without a folder, or naming one that has no row, gives null, and the handlers
        // then ignore it.
        if (!folder) {
            return nullptr;
        }
        auto it = rows->find(*folder);
        return it == rows->end() ? nullptr : it->second;
    };

    // Captures by value: the shared pointers are copied into the callback and keep the maps alive
    // after this function returns.
    start_polling(window, queue, [=](const WorkerMessage& message) {
        // std::visit needs a handler for every kind of message, so the kinds this worker does not
        // post get empty ones at the end.
        std::visit(
            Overloaded{
                [&](const ExtractionFailureMessage& m) {
                    const std::string archive = fs::path(m.archive).filename().string();
                    QTreeWidgetItem* row =
                        append_row(table, {archive, "Erro ao descompactar: " + m.reason, ""});
                    // The tag also serves later, when completion looks for the first failed row to
                    // scroll to.
                    set_row_tags(row, {kErrorTag});
                    (*rows)[archive] = row;
                    (*failed)[m.folder] = m.reason;
                },
                [&](const FoldersMessage& m) {
                    for (const auto& full : m.folders) {
                        const std::string name = fs::path(full).filename().string();
                        // The label may be only the series part of the name, but the row is stored
                        // under the full folder name, which is what later messages carry.
                        const std::string label = serie_part(name).value_or(name);
                        (*rows)[name] = append_row(table, {label, "Aguardando", "0%"});
                    }
                    status_line->setText(QStringLiteral("Separando XMLs por série..."));
                },
                [&](const ProgressMessage& m) {
                    if (QTreeWidgetItem* row = find_row(m.folder)) {
                        auto values = row_values(row);
                        // Makes sure the third column exists before it is written; the first two
                        // keep their text.
                        values.resize(3);
                        values[2] = format_percent0(m.value);
                        set_row_values(row, values);
                    }
                },
                [&](const RowStatusMessage& m) {
                    if (QTreeWidgetItem* row = find_row(m.folder)) {
                        const auto& given = m.values;
                        // The message carries only the state and the percentage, so the label is
                        // read back from the row. A value not given becomes blank: {"OK", "100%"}
                        // fills columns two and three.
                        set_row_values(row,
                                       {row_values(row).at(0), given.size() > 0 ? given[0] : "",
                                        given.size() > 1 ? given[1] : ""});
                        // Absent tags clear those the row had, rather than leaving them in place.
                        set_row_tags(row, m.tags.value_or(std::vector<std::string>{}));
                    }
                },
                [&](const StatusTextMessage& m) { status_line->setText(to_qstring(m.text)); },
                [&](const CompleteMessage& m) {
                    // The separations searched every file the comparisons
                    // will read: the batch window tells their count.
                    const auto* left_out = payload_of<DiscoveryReport>(m.payload);
                    // A payload of another type, or none, counts as zero files.
                    const long long other_case_files = left_out ? left_out->other_case_files : 0;
                    if (failed->empty()) {
                        window->close();
                    } else {
                        // A failed archive stays in sight while the batch
                        // runs: its row is the only place that says why.
                        const auto count = static_cast<long long>(failed->size());
                        status_line->setText(to_qstring(
                            format_integer(count) +
                            (count == 1 ? " arquivo não pôde ser descompactado"
                                        : " arquivos não puderam ser descompactados") +
                            " (linhas em vermelho); a comparação segue na janela do lote."));
                        // Only the first failed row is brought into view. The comparison is with
                        // the whole tag list, so a row with further tags would not match.
                        for (int i = 0; i < table->topLevelItemCount(); ++i) {
                            QTreeWidgetItem* row = table->topLevelItem(i);
                            if (row_tags(row) == std::vector<std::string>{kErrorTag}) {
                                table->scrollToItem(row);
                                break;
                            }
                        }
                    }
                    // Reached with or without failures. The failed folders go along by name, so
                    // the batch can tell them from folders that were fully extracted.
                    run_batch_compare_with_dirs(root, root, true, *failed, other_case_files);
                },
                [&](const ErrorMessage& m) {
                    // Nothing more will arrive after an error, so the checklist goes away before
                    // the message is shown.
                    window->close();
                    show_error_box(to_qstring(m.message));
                },
                [](const ZippingStartMessage&) {},
                [](const ZippingCompleteMessage&) {},
            },
            message);
    });
    return window;
}

}  // namespace conferexml
