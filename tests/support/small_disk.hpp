#pragma once
// A small file system of its own (tmpfs) for tests of a full disk. Mounting
// needs privileges; where it fails the test skips with the reason. Windows
// mounts no such file system: there the disk is never mounted.
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

#include "support/temp_tree.hpp"

namespace conferexml::testing {

class SmallDisk {
  public:
    // Mounted on `at` (an existing empty folder) when given, else on a
    // folder of its own.
    explicit SmallDisk(std::size_t bytes, const fs::path& at = {})
        : where_(at.empty() ? dir_ / "disco" : at) {
        fs::create_directories(where_);
#ifdef _WIN32
        (void)bytes;
        reason_ = "Windows cannot mount a small file system for a test (no tmpfs)";
#else
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            reason_ =
                std::string("não foi possível montar um tmpfs pequeno: ") + std::strerror(errno);
        }
#endif
    }
    ~SmallDisk() {
#ifndef _WIN32
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
#endif
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const {
        return mounted_;
    }
    const std::string& reason() const {
        return reason_;
    }
    const fs::path& path() const {
        return where_;
    }
    fs::path operator/(const fs::path& rel) const {
        return where_ / rel;
    }

    // Fills the disk up to the last `keep` bytes (roughly: tmpfs counts pages).
    void fill_leaving(std::size_t keep) const {
        const auto space = fs::space(where_);
        const std::size_t fill = space.available > keep ? space.available - keep : 0;
        write_file(where_ / ".enchimento", std::string(fill, 'z'));
    }

  private:
    TempDir dir_;
    fs::path where_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace conferexml::testing
