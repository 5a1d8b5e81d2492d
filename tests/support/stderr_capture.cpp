/*
 * Points descriptor 2 at a temporary file, so writes from any thread land there, and points it
 * back once, at text() or destruction.
 */
#include "support/stderr_capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace conferexml::testing {

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("no temporary file for standard error");
    }
    // The duplicate keeps the file's data reachable after fclose.
    fd_ = ::dup(::fileno(file));
    std::fclose(file);
    saved_ = ::dup(2);
    if (fd_ < 0 || saved_ < 0 || ::dup2(fd_, 2) < 0) {
        throw std::runtime_error("cannot redirect standard error");
    }
}

StderrCapture::~StderrCapture() {
    restore();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string StderrCapture::text() {
    restore();
    std::string out;
    ::lseek(fd_, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void StderrCapture::restore() {
    if (saved_ >= 0) {
        // Flushed before the switch, so that buffered text still reaches the file.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
}

}  // namespace conferexml::testing
