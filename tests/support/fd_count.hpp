#pragma once
// How many file descriptors the process holds, to show that code cut short
// by a failure closed what it opened. On Windows: how many handles it holds
// (files, folders and listings alike).
#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#endif

#include "sys/path.hpp"

namespace conferexml::testing {

inline std::size_t open_fd_count() {
#ifdef _WIN32
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
#else
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : conferexml::fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
#endif
}

}  // namespace conferexml::testing
