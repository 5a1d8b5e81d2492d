#pragma once
// "Comparar Pastas com Planilhas": the batch result window, filled in live by
// the batch task.
#include <QWidget>
#include <memory>
#include <optional>

#include "batch/batch.hpp"
#include "sys/path.hpp"
#include "tasks/message_queue.hpp"

namespace conferexml {

// Asks for the root and the spreadsheet folder, then opens the window.
void run_batch_compare();

// Opens the window and starts the task on these folders; with `only_nfce`
// only the NFC-e subfolders are compared. The folders of `failed_extractions`
// are reported as not extracted (see batch_compare_worker). Returns the
// window (nullptr once the launcher is closed, and then no task is started).
// `other_case_files`: see open_batch_window.
QWidget* run_batch_compare_with_dirs(const fs::path& xml_root_dir, const fs::path& excel_dir,
                                     bool only_nfce = false,
                                     FailedExtractions failed_extractions = {},
                                     std::optional<long long> other_case_files = std::nullopt);

// The window alone, applying the messages of `queue` one per poll; the
// command above starts the task that feeds it. Its exports' save dialogs
// start in `xml_root_dir` (a folder's differences in its own subfolder).
// At the task's `complete` the status line gains the line on the files left
// out because their ".xml" is in another case (other_case_text): the
// comparisons' count, or `other_case_files` when given, the count of an
// earlier search of the same folders that saw all the comparisons saw (the
// automatic mode's separation). nullptr once the launcher is closed.
QWidget* open_batch_window(std::shared_ptr<MessageQueue> queue, const fs::path& xml_root_dir = {},
                           std::optional<long long> other_case_files = std::nullopt);

}  // namespace conferexml
