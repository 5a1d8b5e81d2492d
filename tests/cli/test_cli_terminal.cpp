// On a terminal the command line draws a progress bar on the last line of
// standard error; the lines logged while it is drawn must never run into it.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_tree.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml {
namespace {

using testing::cli_path;
using ::testing::HasSubstr;
using testing::note_xml;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

struct TerminalRun {
    int exit_code = -1;
    std::string terminal;  // what reached the terminal (standard error)
    std::string out;       // standard output, a pipe
};

#ifndef _WIN32
// Runs argv with standard error on a pseudo-terminal and standard output on
// a pipe.
TerminalRun run_on_terminal(const std::vector<std::string>& argv) {
    TerminalRun run;
    int out_pipe[2];
    if (pipe(out_pipe) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty";
        return run;
    }
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    pollfd fds[2] = {{master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.terminal, &run.out};
    int open_fds = 2;
    char buffer[4096];
    while (open_fds > 0 && poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // EOF on the pipe, EIO on the terminal once the child is gone.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The lines a terminal shows for these bytes: "\r" goes back to the start of
// the line, "\033[K" erases to its end, "\n" ends it. The last element is the
// line the cursor is left on.
std::vector<std::string> shown_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (bytes.compare(i, 3, "\033[K") == 0) {
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.push_back(c);
            }
            ++column;
        }
    }
    lines.push_back(line);
    return lines;
}
#endif

TEST(CliTerminal, LoggedLinesNeverRunIntoTheProgressBar) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no pseudo-terminals (forkpty) for a test to read a console "
                    "window through; the bar is drawn only on a console";
#else
    TempDir dir;
    std::vector<std::string> numbers;
    // Bad notes between good ones: their lines come while the bar is drawn.
    for (int i = 1; i <= 40; ++i) {
        const std::string n = std::to_string(i);
        if (i % 4 == 0) {
            write_file(dir / ("n" + n + ".xml"), "<NFe><infNFe>");
        } else {
            write_file(dir / ("n" + n + ".xml"), note_xml("1", n, "1.00"));
            numbers.push_back(n);
        }
    }
    testing::write_numbers_sheet(dir / "planilha.xlsx", numbers);
    const std::vector<std::vector<std::string>> commands = {
        {"somar", dir.path().string()},
        {"comparar", dir.path().string(), (dir / "planilha.xlsx").string()},
        {"auditar", dir.path().string()},
        {"relatorio", dir.path().string()},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> argv = {cli_path().string()};
        argv.insert(argv.end(), command.begin(), command.end());
        const TerminalRun run = run_on_terminal(argv);
        EXPECT_LE(run.exit_code, 1) << run.terminal;
        // The bar was there to be run into.
        ASSERT_THAT(run.terminal, HasSubstr("\r[#")) << run.terminal;
        const auto lines = shown_lines(run.terminal);
        ASSERT_EQ(lines.size(), 10u + 1u) << run.terminal;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_THAT(lines[i], StartsWith("Erro ao processar " + dir.path().string() + "/n"));
            EXPECT_THAT(lines[i], ::testing::Not(HasSubstr("%")));
        }
        // The bar is gone once the run has ended.
        EXPECT_EQ(lines.back(), "");
        EXPECT_THAT(run.out, ::testing::Not(HasSubstr("\r")));
    }
#endif
}

}  // namespace
}  // namespace conferexml
