#pragma once
// Diagnostic lines. Several tasks may log at once: each line is written whole
// and flushed, so lines never interleave.
#include <functional>
#include <string_view>

namespace conferexml {

// One line on standard output (a newline is added).
void log_line(std::string_view line);
// One line on standard error (a newline is added).
void log_error_line(std::string_view line);

// Sends log_line to standard error from now on, so that standard output holds
// only results (the command-line tool).
void route_log_to_stderr();

// Hands each line the log writes to standard error (newline included) to
// `write` instead, under the log's lock; an empty function writes them again.
// The command line clears its progress bar around them.
void set_stderr_line_writer(std::function<void(std::string_view)> write);

}  // namespace conferexml
