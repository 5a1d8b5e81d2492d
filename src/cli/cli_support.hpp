#pragma once
// What the commands of conferexml-cli share.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/discovery.hpp"
#include "separation/series_counts.hpp"
#include "sys/path.hpp"
#include "tasks/worker_message.hpp"

namespace conferexml::cli {

// Keys in the order they are set, as scripts and people read them.
using Json = nlohmann::ordered_json;

inline constexpr int kExitOk = 0;
inline constexpr int kExitDifferences = 1;
inline constexpr int kExitError = 2;

// Help texts, labels and parse errors in Portuguese, for the app and every
// command added to it; called once all commands are added.
void use_portuguese(CLI::App& app);

// The Portuguese text of a command-line error found while parsing for `app`
// ("falta o argumento obrigatório PASTA", "subcomando desconhecido: X").
std::string error_text(const CLI::App& app, const CLI::Error& e);

// Each command adds itself to the app; its callback stores the exit status.
void add_somar_command(CLI::App& app, int& exit_code);
void add_separar_command(CLI::App& app, int& exit_code);
void add_comparar_command(CLI::App& app, int& exit_code);
void add_lote_command(CLI::App& app, int& exit_code);
void add_automatico_command(CLI::App& app, int& exit_code);
void add_auditar_command(CLI::App& app, int& exit_code);
void add_relatorio_command(CLI::App& app, int& exit_code);

// Returns an error text when `folder` cannot be used (missing, not a folder,
// not listable), nullopt when it can.
std::optional<std::string> unusable_folder(const fs::path& folder);

// Writes one line (with its newline) on standard error, clear of the
// progress bar; the log's lines to standard error come through here too.
void write_stderr_line(std::string_view line);

// Writes "conferexml-cli: {text}" on standard error.
void print_error(const std::string& text);

// A run that failed with `text`: the text goes to standard error (print_error)
// and, with `json`, `known` (what the command knows of its result, {} when
// nothing) gets "error": text and is the one JSON line on standard output.
// Returns kExitError.
int fail(const std::string& text, bool json, Json known = Json::object());

// A progress bar on the last line of standard error, drawn only when it is a
// terminal and only when the shown value changes; other lines written there
// (write_stderr_line) pass above it.
class ProgressBar {
  public:
    ProgressBar();
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void update(double percent);
    void finish();

  private:
    bool enabled_;
    int last_ = -1;
};

// JSON forms: a series (null for the missing value), a sorted series list, a
// count map as sorted [serie, count] pairs, and a whole worker message.
Json serie_json(const Serie& serie);
Json series_json(const SeriesSet& series);
Json series_counts_json(const SeriesCounts& counts);
Json message_json(const WorkerMessage& message);

// What a search left out, in a result's JSON object: "unreadable_folders"
// ([{"path", "error"}], always present) and "other_case_files".
void add_left_out_json(Json& out, const DiscoveryReport& left_out);

// A result that left files out is not a success: the error text of such a
// result, nullopt when nothing was left out.
std::optional<std::string> left_out_failure(const DiscoveryReport& left_out);

// Prints each line with a newline on standard output and flushes.
void print_lines(const std::vector<std::string>& lines);

// The version of every JSON object the command line prints (docs/json.md);
// it changes when a key is renamed or changes its type.
inline constexpr int kJsonSchema = 1;

// Prints one JSON object as one line on standard output (json_text: money
// with two decimals) and flushes; "schema" comes first, then its own keys.
void print_json_line(const Json& value);

// Prints the result of a run as its JSON line, with "error": null at its end
// when the run set none.
void print_result_json(Json out);

}  // namespace conferexml::cli
