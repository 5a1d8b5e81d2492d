#include "batch/batch.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/archive_writer.hpp"
#include "comparison/comparison.hpp"
#include "shell/failure.hpp"
#include "shell/os_error.hpp"
#include "shell/sys.hpp"
#include "shell/text.hpp"

namespace conferexml {
namespace {

namespace fs = std::filesystem;

bool has_canceled_component(const fs::path& path) {
    for (const auto& part : path) {
        if (ascii_lower(part.native()) == "canceladas") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> list_subfolder_names(const fs::path& root) {
    std::vector<std::string> names;
    for (FolderEntry& entry : list_folder(root)) {
        if (is_folder_following_links(root, entry)) {  // a link to a folder counts
            names.push_back(std::move(entry.name));
        }
    }
    return names;
}

// Only "no such entry" means absent. When the file system cannot say (a
// spreadsheet folder that cannot be searched), the comparison is attempted
// and its reading error names the cause, rather than a folder passing as
// "somente canceladas" on a spreadsheet nobody could look for.
bool spreadsheet_present(const fs::path& sheet) {
    std::error_code ec;
    return fs::status(sheet, ec).type() != fs::file_type::not_found;
}

void create_archive_folder(const fs::path& root) {
    const fs::path folder = root / kArchiveFolderName;
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::error_code dir_ec;
    if (!ec && fs::is_directory(folder, dir_ec)) {
        return;
    }
    if (!ec) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    throw Failure("não foi possível criar a pasta " + folder.string() + ": " + os_error_text(ec));
}

fs::path full_path(const fs::path& p) {
    std::error_code ec;
    fs::path full = fs::absolute(p, ec);
    return ec ? p : full.lexically_normal();
}

WorkerMessage typed(const char* type) {
    WorkerMessage m;
    m.type = type;
    return m;
}

WorkerMessage status_message(const std::string& folder, std::string status, std::string progress,
                             const char* tag) {
    WorkerMessage m = typed("status");
    m.folder = folder;
    m.values = std::vector<std::string>{folder, std::move(status), std::move(progress)};
    m.tags = std::vector<std::string>{tag};
    return m;
}

void post_error(MessageQueue& q, const std::string& text) noexcept {
    try {
        WorkerMessage m = typed("error");
        m.message = text;
        q.push(std::move(m));
    } catch (...) {
        // Out of memory while reporting: nothing more can be told.
    }
}

// One folder; returns whether it succeeded.
bool compare_folder(const fs::path& xml_root_dir, const fs::path& excel_dir,
                    const std::string& name, MessageQueue& q) {
    const auto serie = serie_part(name);
    if (!serie) {
        q.push(status_message(name, kNamingErrorStatus, "", kErrorTag));
        return false;
    }
    const std::string expected_excel_name = *serie + ".xlsx";
    const fs::path sheet = excel_dir / expected_excel_name;
    const fs::path folder = xml_root_dir / name;
    if (!spreadsheet_present(sheet)) {
        if (has_only_canceled_xml(folder)) {
            q.push(status_message(name, kOnlyCanceledStatus, "100%", kSuccessTag));
            return true;
        }
        q.push(status_message(name, "Planilha '" + expected_excel_name + "' não encontrada", "",
                              kErrorTag));
        return false;
    }
    const ComparisonResult result =
        compare_xml_with_sheet(folder, sheet, [&](double value, const std::string& text) {
            WorkerMessage m = typed("progress");
            m.folder = name;
            m.value = value;
            m.text = text;
            q.push(std::move(m));
        });
    if (result.error) {
        q.push(status_message(name, *result.error, "", kErrorTag));
        return false;
    }
    if (result.missing_in_sheet.empty() && result.missing_in_xml.empty()) {
        q.push(status_message(name, kOkStatus, "100%", kSuccessTag));
        return true;
    }
    WorkerMessage m = status_message(name, kMismatchStatus, "100%", kMismatchTag);
    m.details = MismatchDetails{result.missing_in_sheet, result.missing_in_xml};
    q.push(std::move(m));
    return false;
}

void run_batch(const fs::path& xml_root_dir, const fs::path& excel_dir, MessageQueue& q,
               const FolderFilter& folder_filter, const FailedExtractions& failed_extractions) {
    std::vector<std::string> folders;
    for (auto& name : list_subfolder_names(xml_root_dir)) {
        if (!folder_filter || folder_filter(name)) {
            folders.push_back(std::move(name));
        }
    }
    // A failed archive whose folder could not even be created still gets its row.
    for (const auto& [name, error] : failed_extractions) {
        if (std::find(folders.begin(), folders.end(), name) == folders.end()) {
            folders.push_back(name);
        }
    }
    if (folders.empty()) {
        post_error(q, kNoSubfolderMessage);
        return;
    }
    WorkerMessage listed = typed("folders");
    listed.data = folders;
    q.push(std::move(listed));

    bool all_comparisons_successful = true;
    for (const auto& name : folders) {
        if (const auto failed = failed_extractions.find(name); failed != failed_extractions.end()) {
            q.push(status_message(name, failed_extraction_status(failed->second), "", kErrorTag));
            all_comparisons_successful = false;
            continue;
        }
        if (!compare_folder(xml_root_dir, excel_dir, name, q)) {
            all_comparisons_successful = false;
        }
    }
    if (!all_comparisons_successful) {
        return;
    }

    q.push(typed("zipping_start"));
    create_archive_folder(xml_root_dir);
    fs::path archive;
    try {
        archive = write_root_archive(xml_root_dir);
    } catch (const std::exception& e) {
        post_error(q, std::string("Erro ao compactar arquivos: ") + e.what());
        return;
    }
    WorkerMessage done = typed("zipping_complete");
    done.path = full_path(archive).string();
    q.push(std::move(done));
}

}  // namespace

std::string failed_extraction_status(const std::string& error) {
    return "Arquivo compactado não pôde ser extraído: " + error;
}

std::optional<std::string> serie_part(std::string_view folder_name) {
    static constexpr std::string_view kSeparator = " - ";
    for (;;) {
        const size_t at = folder_name.find(kSeparator);
        const std::string piece = trim_text(folder_name.substr(0, at));
        if (ascii_lower(std::string_view(piece).substr(0, 5)) == "serie") {
            return piece;
        }
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        folder_name.remove_prefix(at + kSeparator.size());
    }
}

bool is_nfce_name(std::string_view name) {
    return ascii_lower(name).find(" - nfce - ") != std::string::npos;
}

bool has_only_canceled_xml(const fs::path& folder_path) {
    const fs::path top = full_path(folder_path);
    // Every folder below a cancelled one is cancelled too.
    if (has_canceled_component(top)) {
        return true;
    }
    // Everything that is no folder counts by its name; links to folders are
    // not entered, and subfolders that cannot be listed are skipped.
    WalkPolicy policy;
    policy.prune_names = {"canceladas"};
    policy.prune_any_case = true;
    policy.every_entry = true;
    bool xml_found = false;
    WalkHooks hooks;
    hooks.on_file = [&xml_found](const WalkEntry& entry) {
        xml_found = ends_with_any_case(entry.name, ".xml");
        return !xml_found;
    };
    if (walk_folder(top, policy, hooks)) {
        return false;
    }
    return !xml_found;
}

void batch_compare_worker(const fs::path& xml_root_dir, const fs::path& excel_dir,
                          std::shared_ptr<MessageQueue> q, FolderFilter folder_filter,
                          FailedExtractions failed_extractions) {
    if (!q) {
        return;
    }
    try {
        run_batch(xml_root_dir, excel_dir, *q, folder_filter, failed_extractions);
    } catch (const std::exception& e) {
        post_error(*q, std::string("Ocorreu um erro inesperado: ") + e.what());
    } catch (...) {
        post_error(*q, "Ocorreu um erro inesperado: erro desconhecido");
    }
}

}  // namespace conferexml
