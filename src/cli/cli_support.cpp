/*
 * Holds the output and JSON building blocks of the commands. Results go to standard output, while
 * errors and the progress bar go to standard error through one shared Terminal, whose mutex keeps
 * a line and the bar from mixing. The JSON functions turn results and worker messages into ordered
 * objects, and print_json_line puts the schema on each one it prints. A failing command calls
 * fail, which serves both streams and gives the exit status.
 */
#include "cli/cli_support.hpp"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string_view>

#include "comparison/comparison.hpp"
#include "json/json_text.hpp"
#include "sys/format.hpp"
#include "sys/program.hpp"
#include "sys/sys.hpp"

namespace conferexml::cli {

std::optional<std::string> unusable_folder(const fs::path& folder) {
    FileStatus status;
    const int error = status_of(folder, status, true);
    if (error == ENOENT || error == ENOTDIR) {
        return "a pasta não existe: " + folder.string();
    }
    // The type is looked at only when the status call succeeded. Other errors, such as a denied
    // access, fall through to the listing check, which supplies the reason.
    if (error == 0 && status.type != EntryType::folder) {
        return "não é uma pasta: " + folder.string();
    }
    if (const std::error_code unlistable = check_listable(folder)) {
        return unlistable_folder_text(folder, unlistable);
    }
    return std::nullopt;
}

namespace {

// Standard error as the terminal shows it: the progress bar, while one is
// drawn, sits on its last line, and every other line clears that line first
// and draws the bar again below itself, so that no line runs into the bar.
struct Terminal {
    // Held while writing as well as while changing `bar`, so the stored text matches what is on
    // the screen.
    std::mutex mutex;
    std::string bar;  // as drawn; empty when none is
};

Terminal& terminal() {
    static Terminal t;
    return t;
}

// Returns to the first column and erases to the end of the line.
constexpr std::string_view kClearLine = "\r\033[K";

// Neither locks nor flushes; the callers hold the terminal's mutex and flush after their last
// piece.
void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

// `line` has to end with its newline: the bar is drawn right after it and starts with a carriage
// return, so it would overwrite an unfinished line.
void write_stderr_line(std::string_view line) {
    Terminal& t = terminal();
    std::lock_guard lock(t.mutex);
    if (!t.bar.empty()) {
        put(kClearLine);
    }
    put(line);
    put(t.bar);
    std::fflush(stderr);
}

void print_error(const std::string& text) {
    // Pushes out results still in the buffer, so that on a shared terminal they appear before the
    // error.
    std::cout.flush();
    write_stderr_line("conferexml-cli: " + text + "\n");
}

// `known` is a copy, so the caller's object is untouched. An "error" key already in it, such as
// the null from a batch run, is overwritten in place and keeps its position.
int fail(const std::string& text, bool json, Json known) {
    print_error(text);
    if (json) {
        known["error"] = text;
        print_json_line(known);
    }
    return kExitError;
}

ProgressBar::ProgressBar() : enabled_(standard_error_is_terminal()) {}

// Clears the bar on early returns and exceptions too.
ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(double percent) {
    if (!enabled_) {
        return;
    }
    // Truncated, so 12.34 and 12.38 both give 123 and the second update draws nothing.
    const int shown = static_cast<int>(percent * 10);  // tenths of a percent
    if (shown == last_) {
        return;
    }
    last_ = shown;
    constexpr int kWidth = 40;
    // 50 percent fills 20 of the 40 cells. Above 100 the loop below still stops at 40.
    const int filled = static_cast<int>(percent / 100.0 * kWidth);
    std::string bar = "\r[";
    for (int i = 0; i < kWidth; ++i) {
        bar += i < filled ? '#' : ' ';
    }
    bar += "] " + format_percent1(percent);
    Terminal& t = terminal();
    std::lock_guard lock(t.mutex);
    t.bar = bar;
    put(bar);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    // last_ is -1 while nothing is drawn, so a second call, such as the destructor's after an
    // explicit finish, does nothing. Resetting it lets a later update draw again.
    if (enabled_ && last_ >= 0) {
        Terminal& t = terminal();
        std::lock_guard lock(t.mutex);
        put(kClearLine);
        t.bar.clear();
        std::fflush(stderr);
        last_ = -1;
    }
}

Json serie_json(const Serie& serie) {
    return serie ? Json(*serie) : Json(nullptr);
}

Json series_json(const SeriesSet& series) {
    Json out = Json::array();
    for (const auto& s : sorted_series(series)) {
        out.push_back(serie_json(s));
    }
    return out;
}

// Pairs let a missing series stand as null, which a JSON object could not have as a key.
Json series_counts_json(const SeriesCounts& counts) {
    Json out = Json::array();
    for (const auto& s : sorted_series(counts)) {
        out.push_back(Json::array({serie_json(s), counts.at(s)}));
    }
    return out;
}

// Each kind with the fields it always had on the wire; a script reading
// --mensagens sees the same objects whatever the program's inside.
Json message_json(const WorkerMessage& message) {
    Json j;
    j["type"] = wire_name(message);
    // There is no catch-all handler, so a new message type does not compile until it is given its
    // fields here. Optional fields are left out when unset, not written as null.
    std::visit(Overloaded{
                   [&](const ProgressMessage& m) {
                       j["value"] = m.value;
                       if (m.text) {
                           j["text"] = *m.text;
                       }
                       if (m.folder) {
                           j["folder"] = *m.folder;
                       }
                   },
                   [&](const RowStatusMessage& m) {
                       j["folder"] = m.folder;
                       j["values"] = m.values;
                       if (m.tags) {
                           j["tags"] = *m.tags;
                       }
                       if (const auto* details = payload_of<MismatchDetails>(m.payload)) {
                           j["details"] = {{"missing_in_sheet", details->missing_in_sheet},
                                           {"missing_in_xml", details->missing_in_xml}};
                       }
                   },
                   [&](const StatusTextMessage& m) { j["text"] = m.text; },
                   [&](const FoldersMessage& m) { j["data"] = m.folders; },
                   [&](const CompleteMessage& m) {
                       // The payload's type tells which task has ended; with neither of the two
                       // types the object carries only "type".
                       if (const auto* counts = payload_of<SeparationCounts>(m.payload)) {
                           j["authorized"] = series_counts_json(counts->authorized);
                           j["cancelled"] = series_counts_json(counts->canceled);
                       }
                       if (const auto* left_out = payload_of<DiscoveryReport>(m.payload)) {
                           add_left_out_json(j, *left_out);
                       }
                   },
                   [&](const ErrorMessage& m) { j["message"] = m.message; },
                   [&](const ExtractionFailureMessage& m) {
                       j["path"] = m.archive;
                       j["folder"] = m.folder;
                       j["message"] = m.reason;
                   },
                   [](const ZippingStartMessage&) {},
                   [&](const ZippingCompleteMessage& m) { j["path"] = m.archive; },
               },
               message);
    return j;
}

void add_left_out_json(Json& out, const DiscoveryReport& left_out) {
    Json folders = Json::array();
    for (const UnreadableFolder& f : left_out.unreadable_folders) {
        folders.push_back({{"path", f.folder.string()}, {"error", f.reason}});
    }
    out["unreadable_folders"] = std::move(folders);
    out["other_case_files"] = left_out.other_case_files;
}

// Only folders that could not be listed count as a failure; files left out for the case of their
// extension do not produce a text here.
std::optional<std::string> left_out_failure(const DiscoveryReport& left_out) {
    const std::size_t n = left_out.unreadable_folders.size();
    if (n == 0) {
        return std::nullopt;
    }
    return std::to_string(n) +
           (n == 1 ? " pasta não pôde ser listada: os XMLs dela ficaram de fora do resultado"
                   : " pastas não puderam ser listadas: os XMLs delas ficaram de fora do "
                     "resultado");
}

void print_lines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        std::cout << line << '\n';
    }
    std::cout.flush();
}

// The schema is set first and one inside `value` is skipped, so the printed version is this
// program's and stays in front.
void print_json_line(const Json& value) {
    Json out = {{"schema", kJsonSchema}};
    for (const auto& [key, item] : value.items()) {
        if (key != "schema") {
            out[key] = item;
        }
    }
    std::cout << json_text(out) << std::endl;
}

void print_result_json(Json out) {
    // An error already set by the run is kept; otherwise null is appended as the last key.
    if (!out.contains("error")) {
        out["error"] = nullptr;
    }
    print_json_line(out);
}

}  // namespace conferexml::cli
