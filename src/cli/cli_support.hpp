#pragma once
// What the commands of conferexml-cli share.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "notes/discovery.hpp"
#include "separation/series_counts.hpp"
#include "tasks/worker_message.hpp"

namespace conferexml::cli {

namespace fs = std::filesystem;

inline constexpr int kExitOk = 0;
inline constexpr int kExitDifferences = 1;
inline constexpr int kExitError = 2;

// Help texts, labels and parse errors in Portuguese, for the app and every
// command added to it; called once all commands are added.
void use_portuguese(CLI::App& app);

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

// Writes "conferexml-cli: {text}" on standard error.
void print_error(const std::string& text);

// A progress bar on standard error, drawn only when it is a terminal and only
// when the shown value changes.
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
nlohmann::json serie_json(const Serie& serie);
nlohmann::json series_json(const SeriesSet& series);
nlohmann::json series_counts_json(const SeriesCounts& counts);
nlohmann::json message_json(const WorkerMessage& message);

// What a search left out, in a result's JSON object: "unreadable_folders"
// ([{"path", "reason"}], always present) and "other_case_files".
void add_left_out_json(nlohmann::json& out, const DiscoveryReport& left_out);

// A result that left files out is not a success: says so on standard error
// and gives kExitError; otherwise `exit_code`.
int exit_code_after(const DiscoveryReport& left_out, int exit_code);

// Prints each line with a newline on standard output and flushes.
void print_lines(const std::vector<std::string>& lines);

// Prints one JSON value as one line on standard output and flushes.
void print_json_line(const nlohmann::json& value);

}  // namespace conferexml::cli
