#include "automatic/automatic_window.hpp"

#include <map>
#include <memory>
#include <string>

#include "automatic/automatic.hpp"
#include "batch/batch.hpp"
#include "batch/batch_window.hpp"
#include "batch/result_table_window.hpp"
#include "ui/dialogs.hpp"
#include "sys/format.hpp"
#include "ui/poll.hpp"
#include "ui/qt_text.hpp"
#include "tasks/tasks.hpp"

namespace conferexml {

void run_automatic() {
    const auto root = ask_folder(QStringLiteral("Selecione a pasta com os compactados NFCe"));
    if (!root) {
        return;
    }
    open_automatic_checklist(*root);
}

QWidget* open_automatic_checklist(const std::filesystem::path& root) {
    ResultWindow rw = open_result_window(QStringLiteral("Checklist de Separação (Automático)"),
                                         QStringLiteral("Iniciando..."));
    if (rw.window == nullptr) {
        return nullptr;
    }
    auto queue = std::make_shared<MessageQueue>();
    start_task([root, queue] { automatic_preprocess_worker(root, queue); });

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
        if (!folder) {
            return nullptr;
        }
        auto it = rows->find(*folder);
        return it == rows->end() ? nullptr : it->second;
    };

    start_polling(window, queue, [=](const WorkerMessage& m) {
        if (m.type == kExtractionFailureType) {
            const std::string archive =
                std::filesystem::path(m.path.value_or("")).filename().string();
            const std::string reason = m.message.value_or("");
            QTreeWidgetItem* row =
                append_row(table, {archive, "Erro ao descompactar: " + reason, ""});
            set_row_tags(row, {kErrorTag});
            (*rows)[archive] = row;
            if (m.folder) {
                (*failed)[*m.folder] = reason;
            }
        } else if (m.type == kFoldersType) {
            for (const auto& full : m.data.value_or(std::vector<std::string>{})) {
                const std::string name = std::filesystem::path(full).filename().string();
                const std::string label = serie_part(name).value_or(name);
                (*rows)[name] = append_row(table, {label, "Aguardando", "0%"});
            }
            status_line->setText(QStringLiteral("Separando XMLs por série..."));
        } else if (m.type == kProgressType) {
            QTreeWidgetItem* row = find_row(m.folder);
            if (row != nullptr && m.value) {
                auto values = row_values(row);
                values.resize(3);
                values[2] = format_percent0(*m.value);
                set_row_values(row, values);
            }
        } else if (m.type == kStatusType) {
            if (QTreeWidgetItem* row = find_row(m.folder)) {
                const auto given = m.values.value_or(std::vector<std::string>{});
                set_row_values(row, {row_values(row).at(0), given.size() > 0 ? given[0] : "",
                                     given.size() > 1 ? given[1] : ""});
                set_row_tags(row, m.tags.value_or(std::vector<std::string>{}));
            } else if (m.text) {
                status_line->setText(to_qstring(*m.text));
            }
        } else if (m.type == kCompleteType) {
            window->close();
            run_batch_compare_with_dirs(root, root, true, *failed);
        } else if (m.type == kErrorType) {
            window->close();
            show_error_box(to_qstring(m.message.value_or("")));
        }
    });
    return window;
}

}  // namespace conferexml
