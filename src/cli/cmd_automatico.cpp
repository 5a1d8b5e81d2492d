#include "cli/cli_support.hpp"

namespace conferexml::cli {

// Placeholder until the command is built.
void add_automatico_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand("automatico", "(ainda não disponível)");
    cmd->callback([&exit_code] {
        print_error("comando ainda não disponível");
        exit_code = kExitError;
    });
}

}  // namespace conferexml::cli
