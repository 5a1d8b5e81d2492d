#include <iostream>

#include "automatic/automatic.hpp"
#include "cli/batch_run.hpp"
#include "cli/cli_support.hpp"

namespace conferexml::cli {
namespace {

struct Preprocessing {
    nlohmann::json folders = nlohmann::json::array();
    std::optional<std::string> error;
    // [{"archive", "error"}] of the archives that could not be extracted.
    nlohmann::json extraction_failures = nlohmann::json::array();
    FailedExtractions failed_folders;
};

// Extraction and fast separation, as the checklist window runs them.
Preprocessing preprocess(const fs::path& root, bool messages) {
    Preprocessing out;
    auto queue = std::make_shared<MessageQueue>();
    ProgressBar bar;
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
    while (auto m = queue->try_pop()) {
        std::visit(Overloaded{
                       [&](const ExtractionFailureMessage& failure) {
                           out.extraction_failures.push_back(
                               {{"archive", failure.archive}, {"error", failure.reason}});
                           out.failed_folders[failure.folder] = failure.reason;
                       },
                       [&](const FoldersMessage& folders) { out.folders = folders.folders; },
                       [&](const ErrorMessage& error) { out.error = error.message; },
                       [&](const RowStatusMessage& status) {
                           if (status.tags && !messages) {
                               std::cerr << "Separado: " << status.folder << std::endl;
                           }
                       },
                       [](const ProgressMessage&) {},
                       [](const StatusTextMessage&) {},
                       [](const CompleteMessage&) {},
                       [](const ZippingStartMessage&) {},
                       [](const ZippingCompleteMessage&) {},
                   },
                   *m);
    }
    return out;
}

int run_automatico(const fs::path& root, const BatchOutput& output) {
    if (auto problem = unusable_folder(root)) {
        if (output.json) {
            print_json_line(
                {{"preprocessing", {{"folders", nlohmann::json::array()}, {"error", *problem}}},
                 {"folders", nlohmann::json::array()},
                 {"archive", nullptr},
                 {"error", *problem}});
        }
        print_error(*problem);
        return kExitError;
    }
    const Preprocessing pre = preprocess(root, output.messages);
    const nlohmann::json pre_json = {
        {"folders", pre.folders},
        {"error", pre.error ? nlohmann::json(*pre.error) : nlohmann::json(nullptr)}};
    if (!output.json && !output.messages) {
        for (const auto& failure : pre.extraction_failures) {
            std::cout << "Erro ao descompactar " << failure["archive"].get<std::string>() << ": "
                      << failure["error"].get<std::string>() << std::endl;
        }
    }
    if (pre.error) {
        if (output.json) {
            print_json_line({{"preprocessing", pre_json},
                             {"extraction_failures", pre.extraction_failures},
                             {"folders", nlohmann::json::array()},
                             {"archive", nullptr},
                             {"error", nullptr}});
        } else if (!output.messages) {
            std::cout << *pre.error << std::endl;
        }
        return kExitError;
    }
    const nlohmann::json extra = {{"preprocessing", pre_json},
                                  {"extraction_failures", pre.extraction_failures}};
    const int rc = run_batch_cli(root, root, true, output, &extra, pre.failed_folders);
    // A month with an archive left unextracted is never complete.
    return rc == kExitOk && !pre.failed_folders.empty() ? kExitDifferences : rc;
}

}  // namespace

void add_automatico_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "automatico",
        "Modo Preguiça sem janelas: descompacta os ZIPs de NFC-e da pasta, separa as canceladas "
        "de cada pasta NFC-e e compara cada pasta NFC-e com a planilha da sua série na mesma "
        "pasta, compactando tudo quando todas batem. Saída 0: tudo certo e compactado; 1: alguma "
        "pasta não bateu ou algum ZIP não pôde ser descompactado; 2: erro.");
    auto root = std::make_shared<std::string>();
    auto output = std::make_shared<BatchOutput>();
    cmd->add_option("RAIZ", *root, "Pasta com os ZIPs/pastas NFC-e e as planilhas")->required();
    cmd->add_flag("--json", output->json, "Imprime um objeto JSON no fim");
    cmd->add_flag("--mensagens", output->messages,
                  "Imprime cada mensagem das tarefas como uma linha JSON");
    cmd->callback([&exit_code, root, output] { exit_code = run_automatico(*root, *output); });
}

}  // namespace conferexml::cli
