#include "cli/cli_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "comparison/comparison.hpp"
#include "sys/format.hpp"
#include "sys/sys.hpp"

namespace conferexml::cli {

std::optional<std::string> unusable_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        return "a pasta não existe: " + folder.string();
    }
    if (!fs::is_directory(folder, ec)) {
        return "não é uma pasta: " + folder.string();
    }
    if (const std::error_code unlistable = check_listable(folder)) {
        return unlistable_folder_text(folder, unlistable);
    }
    return std::nullopt;
}

void print_error(const std::string& text) {
    std::cout.flush();
    std::cerr << "conferexml-cli: " << text << std::endl;
}

ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(double percent) {
    if (!enabled_) {
        return;
    }
    const int shown = static_cast<int>(percent * 10);  // tenths of a percent
    if (shown == last_) {
        return;
    }
    last_ = shown;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(percent / 100.0 * kWidth);
    std::string bar = "\r[";
    for (int i = 0; i < kWidth; ++i) {
        bar += i < filled ? '#' : ' ';
    }
    bar += "] " + format_percent1(percent);
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (enabled_ && last_ >= 0) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        last_ = -1;
    }
}

nlohmann::json serie_json(const Serie& serie) {
    return serie ? nlohmann::json(*serie) : nlohmann::json(nullptr);
}

nlohmann::json series_json(const SeriesSet& series) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& s : sorted_series(series)) {
        out.push_back(serie_json(s));
    }
    return out;
}

nlohmann::json series_counts_json(const SeriesCounts& counts) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& s : sorted_series(counts)) {
        out.push_back(nlohmann::json::array({serie_json(s), counts.at(s)}));
    }
    return out;
}

nlohmann::json message_json(const WorkerMessage& m) {
    nlohmann::json j;
    j["type"] = m.type;
    if (m.value)
        j["value"] = *m.value;
    if (m.text)
        j["text"] = *m.text;
    if (m.message)
        j["message"] = *m.message;
    if (m.folder)
        j["folder"] = *m.folder;
    if (m.path)
        j["path"] = *m.path;
    if (m.data)
        j["data"] = *m.data;
    if (m.values)
        j["values"] = *m.values;
    if (m.tags)
        j["tags"] = *m.tags;
    if (const auto* counts = payload_of<SeparationCounts>(m)) {
        j["authorized"] = series_counts_json(counts->authorized);
        j["canceled"] = series_counts_json(counts->canceled);
    }
    if (const auto* details = payload_of<MismatchDetails>(m)) {
        j["details"] = {{"missing_in_sheet", details->missing_in_sheet},
                        {"missing_in_xml", details->missing_in_xml}};
    }
    return j;
}

void print_lines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        std::cout << line << '\n';
    }
    std::cout.flush();
}

void print_json_line(const nlohmann::json& value) {
    std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace conferexml::cli
