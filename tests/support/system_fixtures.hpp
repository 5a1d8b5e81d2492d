#pragma once
// Fixtures that only some systems can make (fifos, symbolic links, file
// times set by name), and why a test cannot apply where they cannot.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

#include "sys/path.hpp"
#include "sys/sys.hpp"
#include "sys/temp_names.hpp"

namespace conferexml::testing {

// Says in the test's output that a case of a table did not run on this
// system, and why: a case is never left out in silence.
inline void note_case_not_run(const std::string& what, const std::string& why) {
    std::printf("[   NOTE   ] case not run: %s: %s\n", what.c_str(), why.c_str());
}

// Whether the file system under the temporary folder takes names that
// differ only in case for one name (Windows, and wine).
inline bool names_ignore_case() {
    const std::string name = "conferexml-case-probe-" + std::to_string(current_process_id());
    const fs::path probe = fs::temp_directory_path() / name;
    std::error_code ec;
    const bool made = fs::create_directory(probe, ec) || fs::is_directory(probe, ec);
    const bool ignored =
        made && fs::exists(fs::temp_directory_path() / ("CONFEREXML" + name.substr(10)), ec);
    fs::remove(probe, ec);
    return ignored;
}

// True when two of `paths` lie in folders whose paths differ only in the
// case of some letter.
inline bool differ_only_in_case(const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            const std::string& a = paths[i];
            const std::string& b = paths[j];
            const std::size_t end_a = a.rfind('/');
            const std::size_t end_b = b.rfind('/');
            if (end_a == std::string::npos || end_b == std::string::npos) {
                continue;
            }
            const std::string fa = a.substr(0, end_a);
            const std::string fb = b.substr(0, end_b);
            if (fa != fb && fa.size() == fb.size() &&
                std::equal(fa.begin(), fa.end(), fb.begin(), [](char x, char y) {
                    return std::tolower(static_cast<unsigned char>(x)) ==
                           std::tolower(static_cast<unsigned char>(y));
                })) {
                return true;
            }
        }
    }
    return false;
}

// Makes a fifo at `file`; false where the system has none (Windows).
inline bool make_fifo(const fs::path& file) {
#ifdef _WIN32
    (void)file;
    return false;
#else
    return ::mkfifo(file.c_str(), 0600) == 0;
#endif
}

// Whether make_fifo can make one here.
inline bool make_fifo_possible() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

inline constexpr const char* kNoFifos =
    "Windows has no fifos (named pipes do not live among the files of a folder)";

// Makes `link` a symbolic link to `target` (a link to a folder when
// `folder`); false, with `why` set, where no link can be made (wine does not
// make them, and Windows lets only administrators and developer mode).
inline bool make_symlink(const fs::path& target, const fs::path& link, bool folder,
                         std::string* why = nullptr) {
    std::error_code ec;
    if (folder) {
        fs::create_directory_symlink(target, link, ec);
    } else {
        fs::create_symlink(target, link, ec);
    }
    if (ec && why != nullptr) {
        *why = "symbolic links cannot be made here: " + ec.message();
    }
    return !ec;
}

// Writes beyond `bytes` fail with EFBIG, as on a full disk, while it lives;
// nothing where the system has no such limit (Windows).
class FileSizeLimit {
  public:
    static constexpr bool kPossible =
#ifdef _WIN32
        false;
#else
        true;
#endif
    static constexpr const char* kNotPossible =
        "Windows has no per-process file size limit (RLIMIT_FSIZE) to make a write fail as on a "
        "full disk";

#ifdef _WIN32
    explicit FileSizeLimit(unsigned long long) {}
#else
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
#endif
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

#ifndef _WIN32
  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
#endif
};

// The modification time of a file in seconds since 1970, links followed.
inline std::time_t mtime_of(const fs::path& file) {
    FileStatus status;
    return status_of(file, status, true) == 0 ? static_cast<std::time_t>(status.modified.seconds)
                                              : 0;
}

// Sets the modification time of a file, in seconds since 1970.
inline bool set_file_mtime(const fs::path& file, std::time_t when) {
    using namespace std::chrono;
    std::error_code ec;
    fs::last_write_time(file, file_clock::from_sys(system_clock::from_time_t(when)), ec);
    return !ec;
}

}  // namespace conferexml::testing
