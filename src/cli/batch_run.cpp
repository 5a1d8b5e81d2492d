#include "cli/batch_run.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "batch/batch.hpp"
#include "batch/batch_xlsx.hpp"
#include "cli/cli_support.hpp"
#include "comparison/comparison.hpp"
#include "tasks/message_queue.hpp"

namespace conferexml::cli {
namespace {

struct BatchOutcome {
    nlohmann::json folders = nlohmann::json::array();
    std::vector<BatchFolderOutcome> rows;
    bool all_succeeded = true;
    std::optional<std::string> archive;
    std::optional<std::string> error;
};

nlohmann::json folder_json(const RowStatusMessage& m) {
    const auto& values = m.values;
    auto value = [&](size_t i) { return i < values.size() ? values[i] : std::string(); };
    const auto tags = m.tags.value_or(std::vector<std::string>{});
    const auto* given = payload_of<MismatchDetails>(m.payload);
    const MismatchDetails details = given ? *given : MismatchDetails{};
    return {{"name", m.folder},
            {"status", value(1)},
            {"progress", value(2)},
            {"tag", tags.empty() ? nlohmann::json(nullptr) : nlohmann::json(tags.front())},
            {"missing_in_sheet", details.missing_in_sheet},
            {"missing_in_xml", details.missing_in_xml}};
}

BatchFolderOutcome folder_outcome(const RowStatusMessage& m) {
    BatchFolderOutcome out{m.folder, m.values.size() > 1 ? m.values[1] : std::string(), {}, {}};
    if (const auto* details = payload_of<MismatchDetails>(m.payload)) {
        out.missing_in_sheet = details->missing_in_sheet;
        out.missing_in_xml = details->missing_in_xml;
    }
    return out;
}

bool text_output(const BatchOutput& output) {
    return !output.json && !output.messages;
}

nlohmann::json final_object(const BatchOutcome& outcome, const nlohmann::json* extra) {
    nlohmann::json out = nlohmann::json::object();
    if (extra != nullptr && extra->is_object()) {
        out.update(*extra);
    }
    out["folders"] = outcome.folders;
    out["archive"] = outcome.archive ? nlohmann::json(*outcome.archive) : nlohmann::json(nullptr);
    out["error"] = outcome.error ? nlohmann::json(*outcome.error) : nlohmann::json(nullptr);
    return out;
}

}  // namespace

int run_batch_cli(const fs::path& root, const fs::path& sheets, bool only_nfce,
                  const BatchOutput& output, const nlohmann::json* extra,
                  const FailedExtractions& failed_extractions) {
    BatchOutcome outcome;
    for (const fs::path& folder : {root, sheets}) {
        if (auto problem = unusable_folder(folder)) {
            outcome.error = *problem;
            if (output.json) {
                print_json_line(final_object(outcome, extra));
            }
            print_error(*problem);
            return kExitError;
        }
    }

    // The task runs on this thread: each message is taken as it is posted.
    auto queue = std::make_shared<MessageQueue>();
    queue->set_observer([&](const WorkerMessage& m) {
        if (output.messages) {
            print_json_line(message_json(m));
        }
        std::visit(Overloaded{
                       [&](const RowStatusMessage& status) {
                           outcome.folders.push_back(folder_json(status));
                           outcome.rows.push_back(folder_outcome(status));
                           const auto& last = outcome.folders.back();
                           if (last["tag"] != kSuccessTag) {
                               outcome.all_succeeded = false;
                           }
                           if (text_output(output)) {
                               std::cout << last["name"].get<std::string>() << '\t'
                                         << last["status"].get<std::string>() << '\t'
                                         << last["progress"].get<std::string>() << std::endl;
                           }
                       },
                       [&](const ZippingCompleteMessage& zipped) {
                           outcome.archive = zipped.archive;
                           if (text_output(output)) {
                               std::cout << *outcome.archive << std::endl;
                           }
                       },
                       [&](const ErrorMessage& error) {
                           outcome.error = error.message;
                           if (text_output(output)) {
                               std::cout << *outcome.error << std::endl;
                           }
                       },
                       [](const ProgressMessage&) {},
                       [](const StatusTextMessage&) {},
                       [](const FoldersMessage&) {},
                       [](const CompleteMessage&) {},
                       [](const ExtractionFailureMessage&) {},
                       [](const ZippingStartMessage&) {},
                   },
                   m);
    });
    FolderFilter filter;
    if (only_nfce) {
        filter = [](const std::string& name) { return is_nfce_name(name); };
    }
    batch_compare_worker(root, sheets, queue, filter, failed_extractions);

    if (!output.xlsx.empty()) {
        // Folders come in the order the folder listing gave them.
        std::sort(outcome.rows.begin(), outcome.rows.end(),
                  [](const BatchFolderOutcome& a, const BatchFolderOutcome& b) {
                      return a.folder < b.folder;
                  });
        try {
            write_batch_xlsx(outcome.rows, output.xlsx);
        } catch (const std::exception& e) {
            const std::string text =
                std::string("não foi possível exportar a planilha: ") + e.what();
            if (!outcome.error) {
                outcome.error = text;
            }
            if (output.json) {
                print_json_line(final_object(outcome, extra));
            }
            print_error(text);
            return kExitError;
        }
    }
    if (output.json) {
        print_json_line(final_object(outcome, extra));
    }
    if (outcome.error) {
        return kExitError;
    }
    if (!outcome.all_succeeded || !outcome.archive) {
        return kExitDifferences;
    }
    return kExitOk;
}

}  // namespace conferexml::cli
