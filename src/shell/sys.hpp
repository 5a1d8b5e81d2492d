#pragma once
// The engines' one door to the operating system: file descriptors, folder
// listings and walks, and the few file operations the engines need. A port
// to another system replaces this file's implementation, not the engines.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace conferexml {

namespace fs = std::filesystem;

// Owns one file descriptor; closes it when it goes away.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;
    // Closes now and says how it went: close() can report a failed
    // write-back, which a writer must hear of. 0 or an errno value.
    int close_checked() noexcept;

  private:
    int fd_;
};

// Owns one open folder listing.
class UniqueDir {
  public:
    UniqueDir() noexcept = default;
    // Opens `folder` for listing; check with bool, errno tells why not.
    explicit UniqueDir(const char* folder) noexcept;
    ~UniqueDir() { reset(); }
    UniqueDir(UniqueDir&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
    UniqueDir& operator=(UniqueDir&& other) noexcept;
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;

    explicit operator bool() const noexcept { return dir_ != nullptr; }
    void* get() const noexcept { return dir_; }  // the system's DIR*
    void reset() noexcept;

  private:
    void* dir_ = nullptr;
};

// What a listing says an entry is, without asking the file system again.
enum class EntryType : unsigned char { unknown, file, folder, link, other };

struct FolderEntry {
    std::string name;
    EntryType type = EntryType::unknown;
};

// "<folder>/<name>" the way std::filesystem joins them: no separator is
// added after one that is already there.
std::string join_path(std::string_view folder, std::string_view name);

// Entries of `folder` in the order the file system lists them ("." and ".."
// left out). A folder that cannot be listed, wholly or from some entry on,
// throws Failure "não foi possível listar a pasta <folder>: <cause>".
std::vector<FolderEntry> list_folder(const fs::path& folder);

// The same without throwing: entries read before a failure stay in `out`;
// returns the failure (generic category, as std::filesystem reports it).
std::error_code list_folder(const fs::path& folder, std::vector<FolderEntry>& out);

// Whether `folder` can be opened for listing; nothing is read from it.
std::error_code check_listable(const fs::path& folder);

// True when the entry is a folder or a link to one (links are followed).
bool is_folder_following_links(const fs::path& folder, const FolderEntry& entry);

// What a walk needs to know of a file beyond its name.
struct FileFacts {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
};

// One file met by walk_folder. `path()` is `folder` joined with `name`.
struct WalkEntry {
    const std::string& folder;    // as reached from the root
    const std::string& relative;  // the folder from the root: "" or ending in "/"
    std::string_view name;
    bool is_link;   // a link (to a file, or to nothing when every_entry is set)
    int folder_fd;  // the folder being listed

    std::string path() const { return join_path(folder, name); }
    // Size and modification time, links followed: 0 or an errno value.
    int facts(FileFacts& out) const;

    const FileFacts* known_ = nullptr;  // set by the walker when it has looked already
};

// How walk_folder goes through a tree. Every tree walk of the engines is one
// of these.
struct WalkPolicy {
    // Enter links to folders (each folder once, so link loops end). When
    // false, a link to a folder is neither entered nor given as a file.
    bool follow_folder_links = false;
    // Folders with one of these names are not entered (the root always is).
    std::vector<std::string> prune_names;
    bool prune_any_case = false;  // compare the names above ignoring ASCII case
    // Only files whose name ends with this, in exactly this case, are given
    // to on_file; "" gives every file.
    std::string extension;
    // Give on_file every entry that is not a folder (pipes, sockets,
    // devices, links to nothing), not only files and links to files.
    bool every_entry = false;
};

struct WalkHooks {
    // A file; return false to end the walk there.
    std::function<bool(const WalkEntry&)> on_file;
    // A plain file (not a link) left out only by `extension`.
    std::function<void(std::string_view name)> on_other_file;
    // After listing a folder in which some subfolder was pruned.
    std::function<void(const std::string& folder)> on_pruned;
    // A folder that could not be listed, wholly or from some entry on; what
    // was listed before the failure is walked. The walk goes on.
    std::function<void(const std::string& folder, const std::error_code& error)> on_unlistable;
    // After each folder, listed or not.
    std::function<void()> after_folder;
};

// Walks `root` top-down and depth-first: a folder's files in listing order,
// then each of its subfolders' trees in listing order. One folder is open at
// a time and the pending folders are kept on an explicit stack, so neither
// the depth of a tree nor a failure thrown from a hook leaves anything open
// or exhausts the call stack. Entry types come from the listing; a file is
// looked at again only for a link or a file system that gives no types.
// Returns the failure to open the root (also given to on_unlistable); a
// hook's exception passes through.
std::error_code walk_folder(const fs::path& root, const WalkPolicy& policy, const WalkHooks& hooks);

}  // namespace conferexml
