/*
 * Puts CLI11's help and parse errors into Portuguese. use_portuguese builds one formatter and
 * walks the command tree to attach it, together with the failure callback, to each command found
 * there. When parsing fails, the callback goes through error_text, which looks for an unrecognised
 * command word first and then tries the message rules.
 */
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "cli/cli_support.hpp"

namespace conferexml::cli {
namespace {

// CLI11's messages for what a user gets wrong on the command line, in our
// words; anything else keeps CLI11's text.
std::string portuguese_message(const std::string& text) {
    struct Rule {
        std::regex pattern;
        const char* replacement;
    };
    // The first matching rule wins, so order matters: "A subcommand is required" also fits the
    // general "(.+) is required" and must come before it, or the user would read "falta o
    // argumento obrigatório A subcommand". With the general rule, "PASTA is required" gives "falta
    // o argumento obrigatório PASTA". Being static, the patterns are compiled once.
    static const Rule rules[] = {
        {std::regex("^A subcommand is required$"), "falta o subcomando"},
        {std::regex("^Requires at least [0-9]+ subcommands$"), "falta o subcomando"},
        {std::regex("^(.+) is required$"), "falta o argumento obrigatório $1"},
        {std::regex("^The following argument was not expected: (.*)$"),
         "argumento não esperado: $1"},
        {std::regex("^The following arguments were not expected: (.*)$"),
         "argumentos não esperados: $1"},
        {std::regex("^(.+): ([0-9]+) required (.+) missing$"), "$1: falta o valor"},
        {std::regex("^Expected exactly ([0-9]+) arguments to (.+), got ([0-9]+)$"),
         "$2 espera $1 argumento(s), recebeu $3"},
        {std::regex("^(.+): too many inputs for a flag$"), "$1 não aceita valor"},
        {std::regex("^Could not convert: (.+)$"), "valor inválido: $1"},
        {std::regex("^The value (.+) is not an allowed value for (.+)$"),
         "o valor $1 não é permitido em $2"},
        {std::regex("^(.+) requires (.+)$"), "$1 exige $2"},
        {std::regex("^(.+) excludes (.+)$"), "$1 não pode ser usado com $2"},
    };
    for (const auto& rule : rules) {
        if (std::regex_match(text, rule.pattern)) {
            return std::regex_replace(text, rule.pattern, rule.replacement);
        }
    }
    return text;
}

// The first word left over when no subcommand was recognised: what the user
// took for one.
std::optional<std::string> unknown_subcommand(const CLI::App& app) {
    // Once a subcommand was recognised, a leftover word is a surplus argument and not a mistyped
    // command.
    if (!app.get_subcommands().empty()) {
        return std::nullopt;
    }
    for (const std::string& arg : app.remaining()) {
        // Leftover options are skipped: from "--x" and "somra" the answer is "somra".
        if (!arg.empty() && arg.front() != '-') {
            return arg;
        }
    }
    return std::nullopt;
}

std::string failure_message(const CLI::App* app, const CLI::Error& e) {
    return "conferexml-cli: " + error_text(*app, e) +
           "\nExecute com --help para mais informações.\n";
}

void apply_portuguese(CLI::App& app, const std::shared_ptr<CLI::Formatter>& formatter) {
    app.formatter(formatter);
    app.failure_message(failure_message);
    // Null when the command has no help option.
    if (CLI::Option* help = app.get_help_ptr()) {
        help->description("Mostra esta ajuda e sai");
    }
    for (CLI::Option* option : app.get_options()) {
        // Only CLI11's default group name is replaced; a group named by the command itself stays
        // as it is.
        if (option->get_group() == "Options") {
            option->group("Opções");
        }
    }
    // The empty filter selects the overload that lists every subcommand added; the one without
    // arguments returns only those found while parsing, which would be none here.
    for (CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_group() == "Subcommands") {
            sub->group("Subcomandos");
        }
        apply_portuguese(*sub, formatter);
    }
}

}  // namespace

// The unknown word takes precedence over the exception's own text, which would speak of a missing
// subcommand or an unexpected argument instead of naming the wrong command.
std::string error_text(const CLI::App& app, const CLI::Error& e) {
    if (const auto name = unknown_subcommand(app)) {
        return "subcomando desconhecido: " + *name;
    }
    return portuguese_message(e.what());
}

void use_portuguese(CLI::App& app) {
    // Labels are looked up by CLI11's English text, and one without an entry is shown unchanged.
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "Uso");
    formatter->label("OPTIONS", "OPÇÕES");
    formatter->label("Positionals", "Argumentos");
    formatter->label("REQUIRED", "OBRIGATÓRIO");
    formatter->label("SUBCOMMAND", "SUBCOMANDO");
    formatter->label("SUBCOMMANDS", "SUBCOMANDOS");
    formatter->label("TEXT", "TEXTO");
    formatter->label("INT", "INTEIRO");
    formatter->label("UINT", "INTEIRO");
    formatter->label("FLOAT", "NÚMERO");
    formatter->label("Needs", "Exige");
    formatter->label("Excludes", "Exclui");
    formatter->label("Env", "Variável");
    apply_portuguese(app, formatter);
}

}  // namespace conferexml::cli
