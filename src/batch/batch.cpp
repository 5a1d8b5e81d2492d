/*
 * Runs the batch comparison on a worker and reports it only through messages on a queue. The
 * worker entry wraps the run so that a failure becomes an error message. The run lists the
 * subfolders, announces them, then compares them one after another, each with the spreadsheet
 * named after its series piece. A single flag gathers the outcomes: only when every folder
 * succeeded is the root archived. The remaining functions are text and folder tests that the run
 * or the window that shows its messages relies on.
 */
#include "batch/batch.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/archive_writer.hpp"
#include "comparison/comparison.hpp"
#include "sys/failure.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/text.hpp"

namespace conferexml {
namespace {

// Compares whole components, so "/notas/CANCELADAS/Serie 1" matches but "/notas/canceladas 2/Serie
// 1" does not.
bool has_canceled_component(const fs::path& path) {
    for (const auto& part : path) {
        if (ascii_lower(part.string()) == "canceladas") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> list_subfolder_names(const fs::path& root) {
    std::vector<std::string> names;
    for (FolderEntry& entry : list_folder(root)) {
        // The test needs the entry intact, so its name is moved out only afterwards.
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
    FileStatus status;
    return status_of(sheet, status, true) != ENOENT;
}

void create_archive_folder(const fs::path& root) {
    const fs::path folder = root / kArchiveFolderName;
    // write_root_archive creates its temporary file inside this folder, so the folder has to exist
    // before that call.
    const std::error_code ec = make_folders(folder);
    if (!ec) {
        return;
    }
    throw Failure("não foi possível criar a pasta " + folder.string() + ": " + os_error_text(ec));
}

fs::path full_path(const fs::path& p) {
    return absolute_path(p);
}

// The folder name is passed twice: as the key by which the window finds the row, and as the text
// of the row's first column. The window counts the folder as agreed only when the first tag is
// kSuccessTag.
WorkerMessage folder_status(const std::string& folder, std::string status, std::string progress,
                            const char* tag) {
    return status_message(folder, {folder, std::move(status), std::move(progress)},
                          std::vector<std::string>{tag});
}

// One folder; returns whether it succeeded. The files its search left out
// for the case of their ".xml" are added to `left_out`.
bool compare_folder(const fs::path& xml_root_dir, const fs::path& excel_dir,
                    const std::string& name, MessageQueue& q, DiscoveryReport& left_out) {
    // Every return in this function comes after exactly one status for the folder. The window
    // compares the number of outcomes with the number of rows to know when to show its summary, so
    // a path without a status would keep that line from appearing.
    const auto serie = serie_part(name);
    if (!serie) {
        q.push(folder_status(name, kNamingErrorStatus, "", kErrorTag));
        return false;
    }
    const std::string expected_excel_name = *serie + ".xlsx";
    const fs::path sheet = excel_dir / expected_excel_name;
    const fs::path folder = xml_root_dir / name;
    if (!spreadsheet_present(sheet)) {
        // Cancelled notes excuse a folder only when its spreadsheet is absent; with a spreadsheet
        // present, the comparison always runs.
        if (has_only_canceled_xml(folder)) {
            q.push(folder_status(name, kOnlyCanceledStatus, "100%", kSuccessTag));
            return true;
        }
        q.push(folder_status(name, "Planilha '" + expected_excel_name + "' não encontrada", "",
                             kErrorTag));
        return false;
    }
    const ComparisonResult result =
        compare_xml_with_sheet(folder, sheet, [&](double value, const std::string& text) {
            q.push(progress_message(name, value, text));
        });
    // Added before the error check, so files left out by a comparison that then failed still count
    // in the closing report.
    left_out.other_case_files += result.other_case_files;
    if (result.error) {
        q.push(folder_status(name, *result.error, "", kErrorTag));
        return false;
    }
    if (result.missing_in_sheet.empty() && result.missing_in_xml.empty()) {
        q.push(folder_status(name, kOkStatus, "100%", kSuccessTag));
        return true;
    }
    q.push(status_message(name, {name, kMismatchStatus, "100%"},
                          std::vector<std::string>{kMismatchTag},
                          MismatchDetails{result.missing_in_sheet, result.missing_in_xml}));
    return false;
}

void run_batch(const fs::path& xml_root_dir, const fs::path& excel_dir, MessageQueue& q,
               const FolderFilter& folder_filter, const FailedExtractions& failed_extractions) {
    std::vector<std::string> folders;
    for (auto& name : list_subfolder_names(xml_root_dir)) {
        // An empty filter accepts every folder.
        if (!folder_filter || folder_filter(name)) {
            folders.push_back(std::move(name));
        }
    }
    // A failed archive whose folder could not even be created still gets its row.
    for (const auto& [name, error] : failed_extractions) {
        // Failed archives bypass the filter, and the search keeps a folder that does exist from
        // getting a second row.
        if (std::find(folders.begin(), folders.end(), name) == folders.end()) {
            folders.push_back(name);
        }
    }
    if (folders.empty()) {
        post_error(q, kNoSubfolderMessage);
        return;
    }
    // Has to precede every progress and status message: the window creates its rows from this one
    // and ignores messages for a folder without a row.
    q.push(folders_message(folders));

    bool all_comparisons_successful = true;
    DiscoveryReport left_out;
    for (const auto& name : folders) {
        if (const auto failed = failed_extractions.find(name); failed != failed_extractions.end()) {
            q.push(folder_status(name, failed_extraction_status(failed->second), "", kErrorTag));
            all_comparisons_successful = false;
            continue;
        }
        // A failure does not end the loop, so the remaining folders are still compared and get
        // their status.
        if (!compare_folder(xml_root_dir, excel_dir, name, q, left_out)) {
            all_comparisons_successful = false;
        }
    }
    if (!all_comparisons_successful) {
        q.push(complete_message(std::move(left_out)));
        return;
    }

    q.push(zipping_start_message());
    // Outside the try below, so a failure here reaches the worker's wrapper and is posted with its
    // general prefix instead of the archiving one.
    create_archive_folder(xml_root_dir);
    fs::path archive;
    try {
        archive = write_root_archive(xml_root_dir);
    } catch (const std::exception& e) {
        post_error(q, std::string("Erro ao compactar arquivos: ") + e.what());
        return;
    }
    q.push(zipping_complete_message(full_path(archive).string()));
    q.push(complete_message(std::move(left_out)));
}

}  // namespace

std::string failed_extraction_status(const std::string& error) {
    return "Arquivo compactado não pôde ser extraído: " + error;
}

std::optional<std::string> batch_summary_line(const std::map<std::string, bool>& outcomes) {
    long agreed = 0;
    std::vector<std::string> failed;
    for (const auto& [folder, ok] : outcomes) {
        agreed += ok ? 1 : 0;
        if (!ok) {
            failed.push_back(folder);
        }
    }
    const auto total = static_cast<long>(outcomes.size());
    // Also true for an empty map, 0 of 0, which therefore gives no line.
    if (agreed == total) {
        return std::nullopt;
    }
    // The folders that did not agree, so none hides below the visible rows.
    std::string names;
    // The map is ordered by name, so the folders named are the first in that order. With five
    // folders of which A, B, C and D failed, the text reads "1 de 5 pastas conferem (não conferem:
    // A, B, C e mais 1)".
    for (size_t i = 0; i < failed.size() && i < kNamedFailedFolders; ++i) {
        names += (i == 0 ? "" : ", ") + failed[i];
    }
    if (failed.size() > kNamedFailedFolders) {
        names += " e mais " + std::to_string(failed.size() - kNamedFailedFolders);
    }
    return "Concluído: " + std::to_string(agreed) + " de " + std::to_string(total) +
           (total == 1 ? " pasta confere" : " pastas conferem") + " (não " +
           (failed.size() == 1 ? "confere: " : "conferem: ") + names +
           "); nenhum arquivo compactado gravado.";
}

// Tests one piece per turn and cuts it off with its separator. For "Loja 3 - Serie 12 - NFCe" the
// separator is found at 6, "Loja 3" fails, 9 characters are dropped, and "Serie 12" is returned.
std::optional<std::string> serie_part(std::string_view folder_name) {
    static constexpr std::string_view kSeparator = " - ";
    for (;;) {
        const size_t at = folder_name.find(kSeparator);
        const std::string piece = trim_text(folder_name.substr(0, at));
        if (ascii_lower(std::string_view(piece).substr(0, 5)) == "serie") {
            return piece;
        }
        // Checked after the piece, because without a further separator the piece is the whole
        // remainder and still has to be tested.
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        folder_name.remove_prefix(at + kSeparator.size());
    }
}

// Both separators are required: "Serie 1 - NFCe - Loja" matches, while "Serie 1 - NFCe" does not.
bool is_nfce_name(std::string_view name) {
    return ascii_lower(name).find(" - nfce - ") != std::string::npos;
}

bool has_only_canceled_xml(const fs::path& folder_path) {
    // The absolute path brings in the parent folders, so a relative path given from inside a
    // cancelled folder is recognised too.
    const fs::path top = full_path(folder_path);
    // Every folder below a cancelled one is cancelled too.
    if (has_canceled_component(top)) {
        return true;
    }
    // Everything that is no folder counts by its name; links to folders are
    // not entered, and subfolders that cannot be listed are skipped.
    WalkPolicy policy;
    // Pruned folders are never entered, so an ".xml" that reaches the hook lies outside any
    // cancelled folder and settles the answer.
    policy.prune_names = {"canceladas"};
    policy.prune_any_case = true;
    policy.every_entry = true;
    bool xml_found = false;
    WalkHooks hooks;
    hooks.on_file = [&xml_found](const WalkEntry& entry) {
        xml_found = ends_with_any_case(entry.name, ".xml");
        // Stops at the first ".xml"; going on would let the next entry overwrite xml_found.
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
    // Without a queue there is nowhere to report to, so nothing is compared or archived.
    if (!q) {
        return;
    }
    run_posting_failures(*q, "Ocorreu um erro inesperado: ", [&] {
        run_batch(xml_root_dir, excel_dir, *q, folder_filter, failed_extractions);
    });
}

}  // namespace conferexml
