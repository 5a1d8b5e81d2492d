/*
 * Writes each log line as one unit to standard output or standard error. Both log functions go
 * through write_line, which adds the newline and holds one shared mutex while it writes or hands
 * the line over.
 */
#include "sys/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace conferexml {
namespace {

std::FILE* g_log_stream = nullptr;  // nullptr: standard output

// Built on first use, so a log call made during static initialisation still finds a mutex.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& stderr_writer() {
    static std::function<void(std::string_view)> writer;
    return writer;
}

void write_line(std::FILE* stream, std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    std::lock_guard lock(log_mutex());
    // The writer runs with the mutex held, so it must not log: a nested call would wait on the
    // same mutex.
    if (stream == stderr && stderr_writer()) {
        stderr_writer()(whole);
        return;
    }
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace

void log_line(std::string_view line) {
    write_line(g_log_stream ? g_log_stream : stdout, line);
}
void route_log_to_stderr() {
    g_log_stream = stderr;
}
void log_error_line(std::string_view line) {
    write_line(stderr, line);
}
void set_stderr_line_writer(std::function<void(std::string_view)> write) {
    std::lock_guard lock(log_mutex());
    stderr_writer() = std::move(write);
}

}  // namespace conferexml
