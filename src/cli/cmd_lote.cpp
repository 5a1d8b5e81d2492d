/*
 * Registers the "lote" subcommand, which passes two folders and its switches to the batch runner
 * and keeps the runner's result as the exit code. Nothing is checked here beyond the required
 * arguments.
 */
#include <memory>
#include <string>

#include "cli/batch_run.hpp"
#include "cli/cli_support.hpp"

namespace conferexml::cli {

void add_lote_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "lote",
        "Compara cada subpasta de RAIZ com a planilha da sua série (parte do nome que começa "
        "com 'serie', mais '.xlsx') em PLANILHAS e, se todas baterem, compacta RAIZ em "
        "RAIZ/Comparacoes_Compactadas. Saída 0: todas bateram e o arquivo foi gravado; 1: "
        "alguma pasta não bateu; 2: erro.");
    auto root = std::make_shared<std::string>();
    auto sheets = std::make_shared<std::string>();
    auto only_nfce = std::make_shared<bool>(false);
    // One object carries the output choices, and its members are bound directly as option targets.
    // It must therefore live until parsing is done, which the callback's copy of the pointer
    // ensures.
    auto output = std::make_shared<BatchOutput>();
    cmd->add_option("RAIZ", *root, "Pasta com uma subpasta por série")->required();
    cmd->add_option("PLANILHAS", *sheets, "Pasta com as planilhas .xlsx")->required();
    cmd->add_flag("--somente-nfce", *only_nfce,
                  "Só as subpastas cujo nome contém ' - nfce - ' (qualquer caixa)");
    cmd->add_flag("--json", output->json, "Imprime um objeto JSON ao final em vez do texto");
    cmd->add_flag("--mensagens", output->messages,
                  "Imprime cada mensagem da tarefa como uma linha JSON, quando é postada");
    cmd->add_option("--xlsx", output->xlsx,
                    "Grava também o resultado de cada pasta nesta planilha .xlsx")
        ->option_text("ARQUIVO");
    // Runs during the parse, once the options are filled in. exit_code is a reference to the
    // caller's variable.
    cmd->callback([&exit_code, root, sheets, only_nfce, output] {
        exit_code = run_batch_cli(*root, *sheets, *only_nfce, *output);
    });
}

}  // namespace conferexml::cli
