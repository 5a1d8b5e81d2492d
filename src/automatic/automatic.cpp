#include "automatic/automatic.hpp"

#include <exception>
#include <set>
#include <system_error>

#include "automatic/nfce_extract.hpp"
#include "batch/batch.hpp"
#include "separation/separation.hpp"
#include "shell/failure.hpp"
#include "shell/sys.hpp"

namespace conferexml {
namespace {

WorkerMessage folder_status(const std::string& folder, const std::string& status,
                            const std::string& progress,
                            std::optional<std::vector<std::string>> tags) {
    WorkerMessage m;
    m.type = "status";
    m.folder = folder;
    m.values = std::vector<std::string>{status, progress};
    m.tags = std::move(tags);
    return m;
}

}  // namespace

std::vector<std::filesystem::path> list_nfce_folders(const std::filesystem::path& root_dir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    for (const FolderEntry& entry : list_folder(root_dir)) {
        // Links are followed: a link to a folder counts as a folder.
        if (is_nfce_name(entry.name) && is_folder_following_links(root_dir, entry)) {
            out.emplace_back(join_path(root_dir.native(), entry.name));
        }
    }
    return out;
}

void automatic_preprocess_worker(const std::filesystem::path& root_dir,
                                 std::shared_ptr<MessageQueue> q) {
    try {
        WorkerMessage start;
        start.type = "status";
        start.text = "Descompactando arquivos NFCe...";
        q->push(std::move(start));

        const auto failures = unzip_nfce_archives(root_dir);
        // A failed archive is shown by itself; its folder, holding at most
        // part of its notes, is neither separated nor passed as done.
        std::set<std::string> failed_folders;
        for (const auto& failure : failures) {
            WorkerMessage m;
            m.type = "extraction_failure";
            m.path = failure.archive.string();
            m.folder = failure.folder;
            m.message = failure.error;
            q->push(std::move(m));
            failed_folders.insert(failure.folder);
        }

        std::vector<std::filesystem::path> folders;
        for (auto& folder : list_nfce_folders(root_dir)) {
            if (!failed_folders.count(folder.filename().string())) {
                folders.push_back(std::move(folder));
            }
        }
        if (folders.empty() && failures.empty()) {
            WorkerMessage none;
            none.type = "error";
            none.message = "Nenhuma pasta NFCe encontrada.";
            q->push(std::move(none));
            return;
        }
        WorkerMessage list;
        list.type = "folders";
        list.data.emplace();
        for (const auto& f : folders) {
            list.data->push_back(f.string());
        }
        q->push(std::move(list));

        for (const auto& folder : folders) {
            const std::string name = folder.filename().string();
            q->push(folder_status(name, "Processando (modo rápido ativo)", "0%", std::nullopt));
            separate_xml_files_fast(folder, [&](double value) {
                WorkerMessage p;
                p.type = "progress";
                p.folder = name;
                p.value = value;
                q->push(std::move(p));
            });
            q->push(folder_status(name, "OK", "100%", std::vector<std::string>{"success"}));
        }
        WorkerMessage complete;
        complete.type = "complete";
        q->push(std::move(complete));
    } catch (const std::exception& e) {
        WorkerMessage err;
        err.type = "error";
        err.message = std::string("Ocorreu um erro inesperado: ") + e.what();
        q->push(std::move(err));
    } catch (...) {
        WorkerMessage err;
        err.type = "error";
        err.message = "Ocorreu um erro inesperado: erro desconhecido";
        q->push(std::move(err));
    }
}

}  // namespace conferexml
