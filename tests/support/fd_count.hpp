#pragma once
// How many file descriptors the process holds, to show that code cut short
// by a failure closed what it opened. On Windows: how many handles to files,
// folders and pipes it holds (the threads library keeps events of its own).
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

#include "sys/path.hpp"

namespace conferexml::testing {

inline std::size_t open_fd_count() {
#ifdef _WIN32
    // Handles are small multiples of 4; each one open answers. (wine's
    // GetProcessHandleCount gives 0, and counts every kind anyway.)
    std::size_t count = 0;
    for (std::uintptr_t value = 4; value < (1u << 16); value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags)) {
            continue;
        }
        SetLastError(NO_ERROR);
        count += GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR ? 1 : 0;
    }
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
