#pragma once
// How many file descriptors the process holds, to show that code cut short
// by a failure closed what it opened.
#include <cstddef>

#include "sys/path.hpp"

namespace conferexml::testing {

inline std::size_t open_fd_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : conferexml::fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

}  // namespace conferexml::testing
