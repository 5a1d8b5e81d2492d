#include "cli/cli_support.hpp"

namespace conferexml::cli {

// Placeholder until the command is built.
void add_comparar_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand("comparar", "(ainda não disponível)");
    cmd->callback([&exit_code] {
        print_error("comando ainda não disponível");
        exit_code = kExitError;
    });
}

}  // namespace conferexml::cli
