/*
 * Registers the "automatico" subcommand and runs it in two stages over one root folder. A
 * preprocessing worker extracts and separates first, then the batch comparison reads what that
 * left behind. Worker messages are used twice: an observer shows them live, and afterwards the
 * queue is drained into a Preprocessing value. That value feeds the batch and the final JSON, and
 * an error in it ends the run before the comparison.
 */
#include <algorithm>

#include "automatic/automatic.hpp"
#include "cli/batch_run.hpp"
#include "cli/cli_support.hpp"

namespace conferexml::cli {
namespace {

struct Preprocessing {
    Json folders = Json::array();
    // Holds the text of the last ErrorMessage drained. A value here keeps the batch from starting.
    std::optional<std::string> error;
    // [{"path", "error"}] of the archives that could not be extracted.
    Json extraction_failures = Json::array();
    // The same failures keyed by folder, for the batch. Two failures for one folder leave the last
    // reason here, while extraction_failures keeps both.
    FailedExtractions failed_folders;
    // Files the separations left out because their ".xml" is in another case.
    long long other_case_files = 0;
};

// Extraction and fast separation, as the checklist window runs them.
Preprocessing preprocess(const fs::path& root, bool messages) {
    Preprocessing out;
    auto queue = std::make_shared<MessageQueue>();
    ProgressBar bar;
    // The lambda refers to locals of this call, so the observer must not be called after
    // preprocess returns.
    queue->set_observer([&](const WorkerMessage& m) {
        if (messages) {
            print_json_line(message_json(m));
        }
        if (const auto* progress = std::get_if<ProgressMessage>(&m)) {
            bar.update(progress->value);
        }
    });
    automatic_preprocess_worker(root, queue);
    bar.finish();
    // The first empty pop ends the loop, which relies on the worker having posted everything
    // before it returned.
    while (auto m = queue->try_pop()) {
        // There is a handler for each message type and no catch-all, so a new type in the variant
        // stops the build until it is handled here.
        std::visit(
            Overloaded{
                [&](const ExtractionFailureMessage& failure) {
                    out.extraction_failures.push_back(
                        {{"path", failure.archive}, {"error", failure.reason}});
                    out.failed_folders[failure.folder] = failure.reason;
                },
                [&](const FoldersMessage& folders) {
                    // Sorted so that the JSON order does not depend on the order in which the
                    // worker met the folders.
                    std::vector<std::string> sorted = folders.folders;
                    std::sort(sorted.begin(), sorted.end());
                    out.folders = sorted;
                },
                [&](const ErrorMessage& error) { out.error = error.message; },
                [&](const RowStatusMessage& status) {
                    // With messages on, the observer has already printed this status as a JSON
                    // line.
                    if (status.tags && !messages) {
                        write_stderr_line("Separado: " + status.folder + "\n");
                    }
                },
                [](const ProgressMessage&) {},
                [](const StatusTextMessage&) {},
                [&](const CompleteMessage& complete) {
                    // A completion that carries some other payload leaves the count at 0.
                    if (const auto* left_out = payload_of<DiscoveryReport>(complete.payload)) {
                        out.other_case_files = left_out->other_case_files;
                    }
                },
                [](const ZippingStartMessage&) {},
                [](const ZippingCompleteMessage&) {},
            },
            *m);
    }
    return out;
}

// The JSON object of a run that stopped before the batch.
Json stopped_object(const Json& preprocessing, const Json& extraction_failures) {
    // Both early exits of run_automatico build their JSON here, so they share the same keys. No
    // batch ran, hence the empty list and the null archive.
    return {{"preprocessing", preprocessing},
            {"extraction_failures", extraction_failures},
            {"folders", Json::array()},
            {"archive", nullptr}};
}

int run_automatico(const fs::path& root, const BatchOutput& output) {
    // Checked before the worker starts, because the worker changes the folder.
    if (auto problem = unusable_folder(root)) {
        return fail(
            *problem, output.json,
            stopped_object({{"folders", Json::array()}, {"error", *problem}}, Json::array()));
    }
    const Preprocessing pre = preprocess(root, output.messages);
    // The "error" key is written even on success, as null, so a reader need not test for its
    // presence.
    const Json pre_json = {{"folders", pre.folders},
                           {"error", pre.error ? Json(*pre.error) : Json(nullptr)}};
    if (pre.error) {
        return fail(*pre.error, output.json, stopped_object(pre_json, pre.extraction_failures));
    }
    const Json extra = {{"preprocessing", pre_json},
                        {"extraction_failures", pre.extraction_failures}};
    // The separations searched every file the comparisons read: theirs is
    // the run's count.
    const int rc =
        run_batch_cli(root, root, true, output, &extra, pre.failed_folders, pre.other_case_files);
    // A month with an archive left unextracted is never complete.
    return rc == kExitOk && !pre.failed_folders.empty() ? kExitDifferences : rc;
}

}  // namespace

void add_automatico_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "automatico",
        "Modo Preguiça sem janelas: descompacta os ZIPs de NFC-e da pasta, cada um numa pasta de "
        "mesmo nome, e APAGA cada ZIP depois de descompactá-lo (um ZIP que falha fica); separa as "
        "canceladas de cada pasta NFC-e e compara cada pasta NFC-e com a planilha da sua série "
        "na mesma pasta, compactando tudo quando todas batem. Saída 0: tudo certo e compactado; "
        "1: alguma pasta não bateu ou algum ZIP não pôde ser descompactado; 2: erro.");
    // CLI11 writes into these when it parses, after this function has returned. The callback's
    // copies of the shared pointers keep them alive.
    auto root = std::make_shared<std::string>();
    auto output = std::make_shared<BatchOutput>();
    cmd->add_option("RAIZ", *root, "Pasta com os ZIPs/pastas NFC-e e as planilhas")->required();
    cmd->add_flag("--json", output->json, "Imprime um objeto JSON no fim");
    cmd->add_flag("--mensagens", output->messages,
                  "Imprime cada mensagem das tarefas como uma linha JSON");
    cmd->callback([&exit_code, root, output] { exit_code = run_automatico(*root, *output); });
}

}  // namespace conferexml::cli
