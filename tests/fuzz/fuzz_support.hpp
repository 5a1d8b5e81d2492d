#pragma once
// What the fuzz targets share: the input as a regular file that the engines
// open by path, without touching the disk for every run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace conferexml::fuzz {

// A memory-backed regular file, rewritten for each input.
class InputFile {
  public:
    InputFile() : fd_(::memfd_create("entrada", 0)) {
        if (fd_ < 0) {
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& write(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0 ||
            (size > 0 && ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
            std::abort();
        }
        return path_;
    }

  private:
    int fd_;
    std::string path_;
};

}  // namespace conferexml::fuzz
