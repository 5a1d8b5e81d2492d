#pragma once
// Small roots for the batch tests: spreadsheets with a "Numero" column, series
// folders of notes, and a readable form of the task's messages.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch.hpp"
#include "support/temp_tree.hpp"
#include "sys/format.hpp"
#include "tasks/message_queue.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml::testing {

// A workbook whose active sheet has "Numero" in B1 and the numbers below it.
inline void numbers_sheet(const fs::path& file, const std::vector<std::string>& numbers) {
    write_numbers_sheet(file, numbers);
}

// One note file per number, named after it, directly in `folder`.
inline void notes(const fs::path& folder, const std::string& serie,
                  const std::vector<std::string>& numbers) {
    fs::create_directories(folder);
    for (const auto& n : numbers) {
        write_file(folder / ("nota-" + n + ".xml"), note_xml(serie, n, "1.00"));
    }
}

inline std::string joined(const std::vector<std::string>& items, const char* sep = " | ") {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i > 0 ? sep : "") + items[i];
    }
    return out;
}

// "folders: a | b", "progress: a 50 Lendo Planilha...",
// "status: a | OK | 100% [success]" (with " {sheet: 1, 2; xml: 3}" for
// details), "zipping_start", "zipping_complete: PATH", "error: TEXT",
// "complete: 2 other-case" (with the report's count).
inline std::string describe(const WorkerMessage& message) {
    std::string out = wire_name(message);
    std::visit(Overloaded{
                   [&](const FoldersMessage& m) { out += ": " + joined(m.folders); },
                   [&](const ProgressMessage& m) {
                       out += ": " + m.folder.value_or("?") + " " + format_shortest(m.value) + " " +
                              m.text.value_or("?");
                   },
                   [&](const RowStatusMessage& m) {
                       out += ": " + joined(m.values) + " [" +
                              joined(m.tags.value_or(std::vector<std::string>{}), ",") + "]";
                       if (m.values.empty() || m.folder != m.values.front()) {
                           out += " (folder field: " + m.folder + ")";
                       }
                       if (const auto* details = payload_of<MismatchDetails>(m.payload)) {
                           out += " {sheet: " + joined(details->missing_in_sheet, ", ") +
                                  "; xml: " + joined(details->missing_in_xml, ", ") + "}";
                       }
                   },
                   [&](const StatusTextMessage& m) { out += ": " + m.text; },
                   [&](const ZippingCompleteMessage& m) { out += ": " + m.archive; },
                   [&](const ErrorMessage& m) { out += ": " + m.message; },
                   [&](const ExtractionFailureMessage& m) {
                       out += ": " + m.archive + " " + m.folder + " " + m.reason;
                   },
                   [&](const CompleteMessage& m) {
                       if (const auto* left_out = payload_of<DiscoveryReport>(m.payload)) {
                           out += ": " + std::to_string(left_out->other_case_files) + " other-case";
                           for (const auto& folder : left_out->unreadable_folders) {
                               out += ", unreadable " + folder.folder.string();
                           }
                       }
                   },
                   [](const ZippingStartMessage&) {},
               },
               message);
    return out;
}

// The `complete` that ends a run, with `other_case` files left out.
inline std::string completed(long long other_case = 0) {
    return "complete: " + std::to_string(other_case) + " other-case";
}

inline std::vector<WorkerMessage> run_batch(const fs::path& root, const fs::path& sheets,
                                            FolderFilter filter = {},
                                            FailedExtractions failed = {}) {
    auto q = std::make_shared<MessageQueue>();
    batch_compare_worker(root, sheets, q, std::move(filter), std::move(failed));
    std::vector<WorkerMessage> out;
    while (auto m = q->try_pop()) {
        out.push_back(std::move(*m));
    }
    return out;
}

inline std::vector<std::string> describe_all(const std::vector<WorkerMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        out.push_back(describe(m));
    }
    return out;
}

// The messages a successful comparison of `folder` posts.
inline std::vector<std::string> agreeing(const std::string& folder,
                                         const std::string& status = "OK") {
    return {"progress: " + folder + " 50 Lendo Planilha...",
            "progress: " + folder + " 95 Comparando...", "progress: " + folder + " 100 Concluído!",
            "status: " + folder + " | " + status + " | 100% [success]"};
}

// The expected run: `folders` first, then each folder's messages in the order
// the task listed them (the file system's order), then `tail`.
inline std::vector<std::string> expected_run(
    const std::vector<WorkerMessage>& got,
    const std::map<std::string, std::vector<std::string>>& per_folder,
    const std::vector<std::string>& tail) {
    std::vector<std::string> out;
    const auto* folders = got.empty() ? nullptr : std::get_if<FoldersMessage>(&got.front());
    if (folders == nullptr) {
        return {"(no folders message)"};
    }
    out.push_back(describe(got.front()));
    for (const auto& name : folders->folders) {
        const auto it = per_folder.find(name);
        if (it == per_folder.end()) {
            out.push_back("(unexpected folder " + name + ")");
            continue;
        }
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    for (const auto& [name, messages] : per_folder) {
        if (std::find(folders->folders.begin(), folders->folders.end(), name) ==
            folders->folders.end()) {
            out.push_back("(folder not listed: " + name + ")");
        }
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace conferexml::testing
