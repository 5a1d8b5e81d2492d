#pragma once
// The engines' one door to the operating system: file descriptors, folder
// listings and walks, and the few file operations the engines need. A port
// to another system replaces this file's implementation, not the engines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/path.hpp"

namespace conferexml {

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

// Calls `each` with every entry while the folder is being listed, for a
// caller that acts on entries as they come; returns the failure, if any.
std::error_code for_each_folder_entry(const fs::path& folder,
                                      const std::function<void(const FolderEntry&)>& each);

// "não foi possível listar a pasta <folder>: <cause>", the one text for a
// folder that cannot be listed.
std::string unlistable_folder_text(const fs::path& folder, const std::error_code& error);

// Whether `folder` can be opened and its first entry read.
std::error_code check_listable(const fs::path& folder);

// True when the entry is a folder or a link to one (links are followed).
bool is_folder_following_links(const fs::path& folder, const FolderEntry& entry);

// ---- Files ----------------------------------------------------------------
// Each call does one thing the engines need, named for it. Openings give an
// empty UniqueFd on failure with errno telling why; the others return 0 or
// the errno value.

struct FileTime {
    std::int64_t seconds = 0;
    long nanoseconds = 0;
};

struct FileStatus {
    EntryType type = EntryType::unknown;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    unsigned permissions = 0;  // the mode's permission bits
    FileTime accessed;
    FileTime modified;
};

// Read-only; `without_blocking` also keeps a pipe or a device from holding
// the caller up (and from becoming its terminal).
UniqueFd open_for_reading(const fs::path& file, bool without_blocking = false);
// A folder for syncing or for opening below it; `follow_link` false refuses
// a link standing at `folder`.
UniqueFd open_folder(const fs::path& folder, bool follow_link = true);
// The subfolder `name` of an open folder, never through a link.
UniqueFd open_folder_at(int parent, const std::string& name);
// A new file that must not exist yet, for writing (and reading when asked).
UniqueFd create_new_file(const fs::path& file, unsigned permissions, bool also_read = false);
// The same inside an open folder, never through a link.
UniqueFd create_new_file_at(int folder, const std::string& name, unsigned permissions);
// A new private file from a "...XXXXXX" template, which receives its name.
UniqueFd create_unique_file(std::string& path_template);
int make_folder_at(int parent, const std::string& name);

int status_of(int fd, FileStatus& out);
int status_of(const fs::path& file, FileStatus& out, bool follow_link);
int status_at(int folder, const std::string& name, FileStatus& out, bool follow_link);
int set_file_times(int fd, const FileTime& accessed, const FileTime& modified);
int set_permissions(int fd, unsigned permissions);
// Back to blocking reads after a non-blocking open.
int make_blocking(int fd);
// Bytes free for an unprivileged user on the file system of `fd`.
int free_space(int fd, std::uint64_t& bytes);

// Up to `size` bytes, retried when interrupted; 0 only at the end, -1 with
// errno on a failure.
long read_some(int fd, void* data, std::size_t size);
// Back to the first byte of a regular file; 0 or the errno value.
int rewind_file(int fd);
// Up to `size` bytes at `offset`, retried when interrupted; -1 with errno.
long write_some_at(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Every byte, or the errno value of the write that failed (ENOSPC when the
// system took nothing).
int write_all(int fd, const void* data, std::size_t size);
int truncate_to_empty(int fd);
int sync_file(int fd);
// Everything written on the file system that holds `fd`.
int sync_file_system(int fd);
// The folder's entries (a created or renamed file) reach the disk; a file
// system that cannot sync a folder counts as done.
int sync_folder(const fs::path& folder);
int rename_file(const fs::path& from, const fs::path& to);
int rename_at(int folder, const std::string& from, const std::string& to);
int remove_file(const fs::path& file);
int remove_file_at(int folder, const std::string& name);

// Creates `folder` and its missing parents: 0 when it is a folder at the end
// (made now or before), else the error (ENOTDIR when a file stands there).
std::error_code make_folders(const fs::path& folder);
// `p` made absolute against the working folder and normalised lexically;
// `p` itself when the working folder is unknown.
fs::path absolute_path(const fs::path& p);
// Up to `size` first bytes of a file; "" when it cannot be read.
std::string read_file_head(const fs::path& file, std::size_t size);

// The name to hand a library that opens an existing file or folder by name
// through the C library (libxlsxwriter): the path itself where names are
// bytes. On Windows such a library reads the name in the ANSI code page and
// at most 259 characters long: the path in that code page when it holds the
// name whole, else its short (8.3) form when that does, else "".
std::string c_library_name(const fs::path& existing);
// Where such a library should put its temporary files while it writes into
// `folder`: "" for its own choice where that is a folder the user can write;
// on Windows the C library would pick the drive's root, so `folder` itself
// (as c_library_name gives it).
std::string library_temporary_folder(const fs::path& folder);

// A regular file opened for reading as a stdio stream, as libzip takes it:
// opened without blocking, refused when it is a folder, a pipe, a device or
// a socket, then read normally. For open_zip_for_reading, which hands the
// stream to libzip at once; nothing else holds a raw stream.
struct RegularStream {
    std::FILE* file = nullptr;  // the caller owns it
    int open_error = 0;         // the opening itself failed with this errno
    std::string refusal;        // or what was wrong after opening
};
RegularStream open_regular_stream(const fs::path& file);

// One file met by walk_folder. `path()` is `folder` joined with `name`.
struct WalkEntry {
    const std::string& folder;    // as reached from the root
    const std::string& relative;  // the folder from the root: "" or ending in "/"
    std::string_view name;
    bool is_link;   // a link (to a file, or to nothing when every_entry is set)
    int folder_fd;  // the folder being listed

    std::string path() const { return join_path(folder, name); }
    // The file's status, links followed: 0 or an errno value.
    int status(FileStatus& out) const;

    const FileStatus* known_ = nullptr;  // set by the walker when it has looked already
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
    // devices, links to nothing), not only files and links to files; the
    // extension above still applies.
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
