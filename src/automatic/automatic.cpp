/*
 * Prepares a root folder for comparison: extracts its archives, lists the NFC-e folders and
 * separates the notes of each one in turn. It touches no window; every step is told through the
 * message queue, with the folder's name identifying the row concerned. Folders whose extraction
 * failed are dropped before the separation begins. What the separations left out is added up and
 * sent with the final message.
 */
#include "automatic/automatic.hpp"

#include <exception>
#include <set>
#include <system_error>

#include "automatic/nfce_extract.hpp"
#include "batch/batch.hpp"
#include "separation/separation.hpp"
#include "sys/failure.hpp"
#include "sys/sys.hpp"

namespace conferexml {
// Looks at direct children only, and tests the name before asking whether the entry is a folder.
std::vector<fs::path> list_nfce_folders(const fs::path& root_dir) {
    std::vector<fs::path> out;
    const std::string root = root_dir.string();
    for (const FolderEntry& entry : list_folder(root_dir)) {
        // Links are followed: a link to a folder counts as a folder.
        if (is_nfce_name(entry.name) && is_folder_following_links(root_dir, entry)) {
            out.emplace_back(join_path(root, entry.name));
        }
    }
    return out;
}

void automatic_preprocess_worker(const fs::path& root_dir, std::shared_ptr<MessageQueue> q) {
    run_posting_failures(*q, "Ocorreu um erro inesperado: ", [&] {
        q->push(status_text_message("Descompactando arquivos NFCe..."));

        const auto failures = unzip_nfce_archives(root_dir);
        // A failed archive is shown by itself; its folder, holding at most
        // part of its notes, is neither separated nor passed as done.
        std::set<std::string> failed_folders;
        for (const auto& failure : failures) {
            q->push(extraction_failure_message(failure.archive.string(), failure.folder,
                                               failure.error));
            failed_folders.insert(failure.folder);
        }

        std::vector<fs::path> folders;
        // Listed only after the extraction, so that the folders it produced are found together
        // with those already there.
        for (auto& folder : list_nfce_folders(root_dir)) {
            if (!failed_folders.count(folder.filename().string())) {
                folders.push_back(std::move(folder));
            }
        }
        // With failed archives but no folder left the work goes on to `complete` with an empty
        // list, so the failures already posted are not replaced by this error.
        if (folders.empty() && failures.empty()) {
            q->push(error_message("Nenhuma pasta NFCe encontrada."));
            return;
        }
        std::vector<std::string> full_paths;
        for (const auto& f : folders) {
            full_paths.push_back(f.string());
        }
        // Sent before any status or progress, because the receiver needs the rows to exist when
        // messages naming these folders arrive.
        q->push(folders_message(std::move(full_paths)));

        DiscoveryReport left_out;
        for (const auto& folder : folders) {
            const std::string name = folder.filename().string();
            q->push(status_message(name, {"Processando (modo rápido ativo)", "0%"}, std::nullopt));
            // A fresh report for each folder, merged into `left_out` after its separation; the
            // counts are summed and the paths moved.
            DiscoveryReport found;
            separate_xml_files_fast(
                folder, [&](double value) { q->push(progress_message(name, value)); }, nullptr,
                &found);
            left_out.other_case_files += found.other_case_files;
            for (auto& unreadable : found.unreadable_folders) {
                left_out.unreadable_folders.push_back(std::move(unreadable));
            }
            q->push(status_message(name, {"OK", "100%"}, std::vector<std::string>{kSuccessTag}));
        }
        q->push(complete_message(std::move(left_out)));
    });
}

}  // namespace conferexml
