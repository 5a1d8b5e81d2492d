// conferexml-cli: the launcher's jobs without windows, for scripts and very
// large folders. Results go to standard output; diagnostics to standard error.
#include <clocale>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_support.hpp"
#include "sys/log.hpp"
#include "sys/program.hpp"

int main(int argc, char** argv) {
    using namespace conferexml::cli;
    // UTF-8 in and out, whatever the system's code page.
    std::vector<std::string> arguments = conferexml::program_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& argument : arguments) {
        utf8_argv.push_back(argument.data());
    }
    utf8_argv.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = utf8_argv.data();
    conferexml::prepare_standard_streams();
    // The user's locale, as any program of theirs (the C library's messages
    // follow it); numbers never go through it (shell/format.hpp).
    std::setlocale(LC_ALL, "");
    conferexml::route_log_to_stderr();
    conferexml::set_stderr_line_writer(write_stderr_line);
    CLI::App app{"conferexml-cli: confere XMLs de NF-e/NFC-e sem janelas."};
    app.require_subcommand(1);
    // Options start with "-" on every system: on Windows CLI11 would also take
    // "/x" for one, and "/notas" is a folder.
    app.allow_windows_style_options(false);
    // The version comes from the build (project VERSION in CMakeLists.txt).
    app.set_version_flag("--version", std::string("conferexml-cli ") + CONFEREXML_VERSION,
                         "Mostra a versão do programa e sai");
    int exit_code = kExitOk;
    add_somar_command(app, exit_code);
    add_separar_command(app, exit_code);
    add_comparar_command(app, exit_code);
    add_lote_command(app, exit_code);
    add_automatico_command(app, exit_code);
    add_auditar_command(app, exit_code);
    add_relatorio_command(app, exit_code);
    // After every command, so that each is covered.
    use_portuguese(app);
    // Whoever asked for JSON reads standard output as JSON, failures included.
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        json = json || std::string_view(argv[i]) == "--json";
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        if (rc == 0) {
            return 0;  // --help, --version
        }
        if (json) {
            print_json_line({{"error", error_text(app, e)}});
        }
        return kExitError;
    } catch (const std::exception& e) {
        return fail(e.what(), json);
    }
    return exit_code;
}
