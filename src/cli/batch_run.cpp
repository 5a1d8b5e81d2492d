/*
 * Runs the batch task on the calling thread and turns the messages it posts into text lines, JSON
 * or a workbook. The queue's observer folds the messages into one BatchOutcome, and the closing
 * steps read only that. The observer has to be set before the worker is called, and the workbook
 * is written before the final JSON because a failed export can become the run's error. The exit
 * status is derived last, from the error, the folders' tags and the archive.
 */
#include "cli/batch_run.hpp"

#include <algorithm>
#include <iostream>
#include <map>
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
    Json folders = Json::array();
    std::vector<BatchFolderOutcome> rows;
    // Starts true and only ever turns false, so a run that reports no folder leaves it true; the
    // missing archive then decides the exit status.
    bool all_succeeded = true;
    std::map<std::string, bool> agreed;  // by folder, for the closing line
    std::optional<std::string> archive;
    std::optional<std::string> error;
    // Files left out because their ".xml" is in another case.
    long long other_case_files = 0;
};

// Positions in `values` follow the result table's columns: 1 is the status and 2 the progress. A
// row with fewer values gives empty strings instead of reading past the end, and only the first
// tag is reported, null when there is none.
Json folder_json(const RowStatusMessage& m) {
    const auto& values = m.values;
    auto value = [&](size_t i) { return i < values.size() ? values[i] : std::string(); };
    const auto tags = m.tags.value_or(std::vector<std::string>{});
    // Without mismatch details the empty default is used, so both "missing" keys are present for
    // each folder, as empty lists.
    const auto* given = payload_of<MismatchDetails>(m.payload);
    const MismatchDetails details = given ? *given : MismatchDetails{};
    return {{"name", m.folder},
            {"status", value(1)},
            {"progress", value(2)},
            {"tag", tags.empty() ? Json(nullptr) : Json(tags.front())},
            {"missing_in_sheet", details.missing_in_sheet},
            {"missing_in_xml", details.missing_in_xml}};
}

// The workbook's counterpart of folder_json, with the same fallbacks: an empty status when the row
// is short, and empty lists when the payload is not MismatchDetails.
BatchFolderOutcome folder_outcome(const RowStatusMessage& m) {
    BatchFolderOutcome out{m.folder, m.values.size() > 1 ? m.values[1] : std::string(), {}, {}};
    if (const auto* details = payload_of<MismatchDetails>(m.payload)) {
        out.missing_in_sheet = details->missing_in_sheet;
        out.missing_in_xml = details->missing_in_xml;
    }
    return out;
}

// Plain text is held back in both JSON modes, so that a script reading standard output finds
// nothing but JSON lines there.
bool text_output(const BatchOutput& output) {
    return !output.json && !output.messages;
}

// The keys of `extra` go in first and the run's own are set after them, so on a clash the run's
// value wins. It also works on an outcome that is still empty: the folders are then [] and the
// archive null.
Json final_object(const BatchOutcome& outcome, const Json* extra) {
    Json out = Json::object();
    if (extra != nullptr && extra->is_object()) {
        out.update(*extra);
    }
    // By name, as people look folders up; the task takes them in the order
    // the file system lists them.
    Json folders = outcome.folders;
    // Compares bytes, so "B" sorts before "a". get_ref needs "name" to hold a string, which
    // folder_json provides.
    std::sort(folders.begin(), folders.end(), [](const Json& a, const Json& b) {
        return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
    });
    out["folders"] = std::move(folders);
    out["archive"] = outcome.archive ? Json(*outcome.archive) : Json(nullptr);
    out["other_case_files"] = outcome.other_case_files;
    out["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
    return out;
}

// What the batch window shows when the run has ended: its status line, then
// the archive's path that its message box gives, then what the search left
// out.
void print_closing_lines(const BatchOutcome& outcome) {
    // The archive takes precedence: the summary line is asked for only when none was written, and
    // it may itself be absent.
    if (outcome.archive) {
        print_lines({kZippingDoneStatus, *outcome.archive});
    } else if (const auto line = batch_summary_line(outcome.agreed)) {
        print_lines({*line});
    }
    if (outcome.other_case_files > 0) {
        print_lines({other_case_text(outcome.other_case_files)});
    }
}

}  // namespace

int run_batch_cli(const fs::path& root, const fs::path& sheets, bool only_nfce,
                  const BatchOutput& output, const Json* extra,
                  const FailedExtractions& failed_extractions,
                  std::optional<long long> other_case_files) {
    BatchOutcome outcome;
    // Both folders are checked before any work starts; the first unusable one ends the run with
    // status 2 and an outcome without folders.
    for (const fs::path& folder : {root, sheets}) {
        if (auto problem = unusable_folder(folder)) {
            return fail(*problem, output.json, final_object(outcome, extra));
        }
    }

    // The task runs on this thread: each message is taken as it is posted.
    auto queue = std::make_shared<MessageQueue>();
    // The observer captures this function's locals by reference, so the queue must not deliver a
    // message after the function has returned.
    queue->set_observer([&](const WorkerMessage& m) {
        if (output.messages) {
            print_json_line(message_json(m));
        }
        std::visit(
            Overloaded{
                [&](const RowStatusMessage& status) {
                    outcome.folders.push_back(folder_json(status));
                    outcome.rows.push_back(folder_outcome(status));
                    // Taken after the push_back, since growing the array can move its elements and
                    // leave an earlier reference dangling.
                    const auto& last = outcome.folders.back();
                    // A later status for the same folder replaces its entry here, while
                    // all_succeeded stays false once any status was not a success. A null tag
                    // counts as not successful.
                    outcome.agreed[status.folder] = last["tag"] == kSuccessTag;
                    if (last["tag"] != kSuccessTag) {
                        outcome.all_succeeded = false;
                    }
                    if (text_output(output)) {
                        std::cout << last["name"].get<std::string>() << '\t'
                                  << last["status"].get<std::string>() << '\t'
                                  << last["progress"].get<std::string>() << std::endl;
                    }
                },
                [&](const ZippingCompleteMessage& zipped) { outcome.archive = zipped.archive; },
                // Said on standard error once the run has ended.
                [&](const ErrorMessage& error) { outcome.error = error.message; },
                [](const ProgressMessage&) {},
                [&](const CompleteMessage& complete) {
                    if (const auto* left_out = payload_of<DiscoveryReport>(complete.payload)) {
                        outcome.other_case_files = left_out->other_case_files;
                    }
                },
                [](const StatusTextMessage&) {},
                [](const FoldersMessage&) {},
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
    // Must follow the worker, whose CompleteMessage may already have set the count. The given
    // value replaces it and is not added: 3 from the run and 5 given leave 5.
    if (other_case_files) {
        outcome.other_case_files = *other_case_files;
    }

    // Runs even when the task reported an error, so the folders that got a status before it still
    // reach the workbook.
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
            if (outcome.error) {
                print_error(text);  // the run's own error stays the one in the JSON
            } else {
                // With no earlier error, the failed export becomes the run's error: the exit
                // status is 2, but the JSON still carries the folders and the archive.
                outcome.error = text;
            }
        }
    }
    if (outcome.error) {
        return fail(*outcome.error, output.json, final_object(outcome, extra));
    }
    // With `messages` alone neither branch runs, since the message lines were the whole output;
    // with `json` as well, the final object follows them.
    if (output.json) {
        print_result_json(final_object(outcome, extra));
    } else if (text_output(output)) {
        print_closing_lines(outcome);
    }
    // Success needs both conditions: two folders tagged as success but no archive still give
    // status 1.
    if (!outcome.all_succeeded || !outcome.archive) {
        return kExitDifferences;
    }
    return kExitOk;
}

}  // namespace conferexml::cli
