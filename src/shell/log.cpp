/*
 * Writes lines to standard output or standard error, with one mutex shared by both streams and a
 * flush after each line, so lines from several threads stay whole.
 */
#include "shell/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace conferexml {
namespace {

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

void write_line(std::FILE* stream, std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    std::lock_guard lock(log_mutex());
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace

void log_line(std::string_view line) { write_line(stdout, line); }
void log_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace conferexml
