#pragma once
// Deep folder chains and small thread stacks, for tests showing that a walk
// does not recurse once per folder.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/temp_tree.hpp"
#include "sys/path.hpp"
#include "sys/sys.hpp"

namespace conferexml::testing {

// `depth` folders named "d", one inside the other, below `top`. Taken down
// bottom up when it goes: the general clean-up of TempDir is slow on them.
class FolderChain {
  public:
    FolderChain(const conferexml::fs::path& top, int depth) : depth_(depth) {
        bottom_ = top.string();
        for (int i = 0; i < depth; ++i) {
            bottom_ += "/d";
            relative_ += "d/";
        }
#ifdef _WIN32
        // Far past 260 characters: only the long form of the paths reaches it.
        if (conferexml::make_folders(bottom_)) {
            throw std::runtime_error("cannot make a deep folder chain");
        }
#else
        conferexml::fs::create_directories(bottom_);
#endif
    }
#ifdef _WIN32
    ~FolderChain() {
        std::string folder = bottom_;
        std::vector<conferexml::FolderEntry> entries;
        conferexml::list_folder(folder, entries);
        for (const auto& entry : entries) {
            conferexml::remove_file(conferexml::join_path(folder, entry.name));
        }
        for (int i = 0; i < depth_; ++i) {
            remove_empty_folder(folder);
            folder.resize(folder.size() - 2);
        }
    }
#else
    ~FolderChain() {
        std::error_code ec;
        std::string folder = bottom_;
        for (const auto& entry : conferexml::fs::directory_iterator(folder, ec)) {
            conferexml::fs::remove(entry.path(), ec);
        }
        for (int i = 0; i < depth_; ++i) {
            conferexml::fs::remove(folder, ec);
            folder.resize(folder.size() - 2);
        }
    }
#endif
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    const std::string& bottom() const {
        return bottom_;
    }
    // From `top` to the bottom folder: "d/d/.../d/".
    const std::string& relative() const {
        return relative_;
    }

  private:
    int depth_;
    std::string bottom_;
    std::string relative_;
};

// Runs `body` on a thread of its own with `stack_bytes` of stack and waits
// for it. `body` must not throw. On Windows the thread gets twice as much:
// the system's own calls take more of it there, and under wine more still
// (on 64 KiB a walk's thread died now and then on a busy machine); the deep
// trees of the tests stay far past what a recursive walk could hold in that.
inline void run_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
#ifdef _WIN32
    stack_bytes *= 2;
#endif
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
        throw std::runtime_error("cannot set a thread's stack size");
    }
    auto start = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        throw std::runtime_error("cannot start a thread");
    }
    pthread_join(thread, nullptr);
}

}  // namespace conferexml::testing
