/*
 * Prepares a program's start on each system. The Windows half rereads the arguments as UTF-16 and
 * sets up the streams and console; the other half passes the arguments through and has no streams
 * to prepare.
 */
#include "sys/program.hpp"

#ifdef _WIN32
#include <windows.h>
//
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "sys/path.hpp"
#else
#include <unistd.h>
#endif

namespace conferexml {

#ifdef _WIN32

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        out.assign(argv, argv + argc);  // the ANSI ones are all there is
        return out;
    }
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out.push_back(utf8_of(wide[i]));
    }
    // One call frees the whole array, strings included, so every argument must have been converted
    // by now.
    LocalFree(wide);
    return out;
}

void prepare_standard_streams() {
    // Text still buffered has to leave before the mode changes, or its line ends would be written
    // under the new mode.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when standard error is redirected to a file or pipe, which leaves those
    // untouched.
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool standard_error_is_terminal() {
    // _isatty is also true for the NUL device; only a console has a mode.
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

#else

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_streams() {}

bool standard_error_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

#endif

}  // namespace conferexml
