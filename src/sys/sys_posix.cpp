// The system layer on POSIX systems: file descriptors, dirent listings and
// the *at calls.
#include "sys/sys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "sys/os_error.hpp"
#include "sys/sys_internal.hpp"

namespace conferexml {
namespace {

// UniqueDir holds its handle as an untyped pointer because the Windows side keeps a different kind
// of object there; this side stores a DIR in it.
DIR* dir_of(const UniqueDir& dir) {
    return static_cast<DIR*>(dir.get());
}

// Some file systems report DT_UNKNOWN for their entries. That is passed on as `unknown` so that
// callers ask stat instead of taking the entry for something else.
EntryType type_of(unsigned char d_type) {
    switch (d_type) {
        case DT_REG:
            return EntryType::file;
        case DT_DIR:
            return EntryType::folder;
        case DT_LNK:
            return EntryType::link;
        case DT_UNKNOWN:
            return EntryType::unknown;
        default:
            return EntryType::other;
    }
}

// Works on the mode a stat call gave, so the answer is definite. `link` can come out only when
// that call did not follow the link.
EntryType type_of_mode(mode_t mode) {
    return S_ISREG(mode)   ? EntryType::file
           : S_ISDIR(mode) ? EntryType::folder
           : S_ISLNK(mode) ? EntryType::link
                           : EntryType::other;
}

// The tests run left to right and stop at the terminator, so a short name is not read past its
// end. "..." and ".a" are ordinary names and give false.
bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::error_code generic_error(int error) {
    return {error, std::generic_category()};
}

// The next entry other than "." and ".."; null at the end or on a failure,
// which `error` then holds.
dirent* next_entry(DIR* dir, int& error) {
    for (;;) {
        // readdir returns null both at the end and on a failure, and leaves errno alone at the
        // end. Without this reset, an old errno value would be taken for a read failure.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            return nullptr;
        }
        // The entry belongs to the DIR stream: the next read may overwrite it and closing the
        // stream ends it, so callers copy what they want to keep.
        if (!is_dot_or_dot_dot(entry->d_name)) {
            return entry;
        }
    }
}

// A folder still to be walked. `path` is what gets opened; `relative` is its place below the root,
// empty for the root itself and otherwise ending in a slash, as in "a/b/".
struct PendingFolder {
    std::string path;
    std::string relative;
};

}  // namespace

// A negative number stands for no descriptor. The one held is closed before `fd` is taken over, so
// `fd` must not be the one already held.
void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

// Gives up the descriptor before closing it, so it is not closed a second time even when close
// reports an error. Some file systems report a failed write only here, which is why a writer needs
// this result.
int UniqueFd::close_checked() noexcept {
    const int fd = release();
    return ::close(fd) == 0 ? 0 : errno;
}

// A failed opendir leaves a null pointer and the reason in errno, so callers must read errno
// before making another call.
UniqueDir::UniqueDir(const char* folder) noexcept : dir_(::opendir(folder)) {}

UniqueDir& UniqueDir::operator=(UniqueDir&& other) noexcept {
    if (this != &other) {
        // Closing first leaves dir_ null, so the swap hands `other` a null pointer and just one
        // object owns the stream.
        reset();
        std::swap(dir_, other.dir_);
    }
    return *this;
}

void UniqueDir::reset() noexcept {
    if (dir_ != nullptr) {
        ::closedir(static_cast<DIR*>(dir_));
        dir_ = nullptr;
    }
}

// Appends to `out` without clearing it. When reading fails midway, the entries found before the
// failure stay in `out` next to the returned error.
std::error_code list_folder(const fs::path& folder, std::vector<FolderEntry>& out) {
    const UniqueDir dir(folder.c_str());
    if (!dir) {
        return generic_error(errno);
    }
    int error = 0;
    while (const dirent* entry = next_entry(dir_of(dir), error)) {
        out.push_back({entry->d_name, type_of(entry->d_type)});
    }
    return error != 0 ? generic_error(error) : std::error_code();
}

// Hands out the entries one by one without storing the list. `current` is filled again for each
// entry, so a callback that wants to keep one must copy it.
std::error_code for_each_folder_entry(const fs::path& folder,
                                      const std::function<void(const FolderEntry&)>& each) {
    const UniqueDir dir(folder.c_str());
    if (!dir) {
        return generic_error(errno);
    }
    int error = 0;
    FolderEntry current;
    while (const dirent* entry = next_entry(dir_of(dir), error)) {
        current.name = entry->d_name;
        current.type = type_of(entry->d_type);
        each(current);
    }
    return error != 0 ? generic_error(error) : std::error_code();
}

// Opening a folder can succeed where reading it fails, so one entry is read as well. An empty
// folder passes, since reaching the end leaves `error` at 0.
std::error_code check_listable(const fs::path& folder) {
    const UniqueDir dir(folder.c_str());
    if (!dir) {
        return generic_error(errno);
    }
    int error = 0;
    next_entry(dir_of(dir), error);
    return error != 0 ? generic_error(error) : std::error_code();
}

bool is_folder_following_links(const fs::path& folder, const FolderEntry& entry) {
    if (entry.type == EntryType::folder) {
        return true;
    }
    // Only these two types leave the question open; stat then follows the link. A dangling link
    // makes stat fail and counts as no folder.
    if (entry.type != EntryType::link && entry.type != EntryType::unknown) {
        return false;
    }
    struct stat st {};
    return ::stat(join_path(folder.native(), entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Takes the result of the call directly, so that nothing runs in between that could change errno.
int result_of(int rc) {
    return rc == 0 ? 0 : errno;
}

FileTime time_of(const timespec& t) {
    return {static_cast<std::int64_t>(t.tv_sec), t.tv_nsec};
}

timespec timespec_of(const FileTime& t) {
    timespec out{};
    out.tv_sec = static_cast<time_t>(t.seconds);
    out.tv_nsec = t.nanoseconds;
    return out;
}

void fill_status(const struct stat& st, FileStatus& out) {
    out.type = type_of_mode(st.st_mode);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.size = static_cast<std::uint64_t>(st.st_size);
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type: 0100644 becomes 0644.
    out.permissions = static_cast<unsigned>(st.st_mode & 07777);
    out.accessed = time_of(st.st_atim);
    out.modified = time_of(st.st_mtim);
}

}  // namespace

UniqueFd open_for_reading(const fs::path& file, bool without_blocking) {
    // O_NONBLOCK lets the open of a pipe without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. A caller that goes on to read turns blocking
    // back on with make_blocking.
    const int flags = O_RDONLY | O_CLOEXEC | (without_blocking ? O_NONBLOCK | O_NOCTTY : 0);
    return UniqueFd(::open(file.c_str(), flags));
}

UniqueFd open_folder(const fs::path& folder, bool follow_link) {
    // O_DIRECTORY refuses anything but a folder. O_NOFOLLOW concerns the last part of the path
    // only; links in the parts before it are still followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    return UniqueFd(::open(folder.c_str(), flags));
}

UniqueFd open_folder_at(int parent, const std::string& name) {
    return UniqueFd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd create_new_file(const fs::path& file, unsigned permissions, bool also_read) {
    // O_EXCL makes the call fail when anything has this name, even a dangling link, so an existing
    // file is not overwritten. The process's umask still cuts `permissions`.
    const int flags = (also_read ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC;
    return UniqueFd(::open(file.c_str(), flags, static_cast<mode_t>(permissions)));
}

UniqueFd create_new_file_at(int folder, const std::string& name, unsigned permissions) {
    return UniqueFd(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(permissions)));
}

UniqueFd create_unique_file(std::string& path_template) {
    // mkstemp needs the template to end in "XXXXXX" and writes the chosen letters over it, so
    // after success `path_template` holds the name of the new file.
    return UniqueFd(::mkstemp(path_template.data()));
}

int make_folder_at(int parent, const std::string& name) {
    // The umask cuts 0777. A name already taken is an error here (EEXIST), unlike in make_folders.
    return result_of(::mkdirat(parent, name.c_str(), 0777));
}

int status_of(int fd, FileStatus& out) {
    struct stat st {};
    // On failure `out` keeps what it held before, here and in the other status calls.
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    fill_status(st, out);
    return 0;
}

int status_of(const fs::path& file, FileStatus& out, bool follow_link) {
    struct stat st {};
    if ((follow_link ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st)) != 0) {
        return errno;
    }
    fill_status(st, out);
    return 0;
}

int status_at(int folder, const std::string& name, FileStatus& out, bool follow_link) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    fill_status(st, out);
    return 0;
}

int set_file_times(int fd, const FileTime& accessed, const FileTime& modified) {
    // futimens takes the access time first and the modification time second.
    const timespec times[2] = {timespec_of(accessed), timespec_of(modified)};
    return result_of(::futimens(fd, times));
}

int set_permissions(int fd, unsigned permissions) {
    return result_of(::fchmod(fd, static_cast<mode_t>(permissions)));
}

int make_blocking(int fd) {
    // Sets all the status flags to none, which clears O_NONBLOCK but also a flag such as O_APPEND.
    // The access mode is not changed by F_SETFL.
    return result_of(::fcntl(fd, F_SETFL, 0));
}

int free_space(int fd, std::uint64_t& bytes) {
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) != 0) {
        return errno;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. The cast comes first so that the product is computed in 64 bits.
    bytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    return 0;
}

// One read, which may give fewer bytes than asked; 0 is the end of the file and -1 a failure with
// errno set. Only a read that a signal interrupted is tried again.
long read_some(int fd, void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

int rewind_file(int fd) {
    return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

// Writes at `offset` without moving the file position. It may write less than `size`, so the
// caller has to go on from the count returned.
long write_some_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

// Repeats until everything is written. If the first call takes 4 of 10 bytes, the next starts at
// byte 4 with 6 left. A `size` of 0 succeeds without a call.
int write_all(int fd, const void* bytes, std::size_t size) {
    const char* data = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno. It is reported as a full disk, since trying
            // again could loop forever.
            return n < 0 ? errno : ENOSPC;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int truncate_to_empty(int fd) {
    // The file position stays where it was; rewind_file is needed before writing again from the
    // start.
    return result_of(::ftruncate(fd, 0));
}

int sync_file(int fd) {
    return result_of(::fsync(fd));
}

int sync_file_system(int fd) {
    // Flushes the whole file system that holds `fd`, not just this file.
    return result_of(::syncfs(fd));
}

int sync_folder(const fs::path& folder) {
    const UniqueFd fd = open_folder(folder);
    if (!fd) {
        return errno;
    }
    // Syncing the folder puts its entries on disk, such as the new name after a rename; syncing
    // the file alone does not promise that.
    const int rc = sync_file(fd.get());
    return rc == EINVAL ? 0 : rc;  // some file systems cannot sync a folder
}

int rename_file(const fs::path& from, const fs::path& to) {
    // Replaces an existing file at `to` in one step, so a reader sees either the old or the new
    // one. It cannot move a file to another file system.
    return result_of(::rename(from.c_str(), to.c_str()));
}

int rename_at(int folder, const std::string& from, const std::string& to) {
    return result_of(::renameat(folder, from.c_str(), folder, to.c_str()));
}

int remove_file(const fs::path& file) {
    return result_of(::unlink(file.c_str()));
}

int remove_file_at(int folder, const std::string& name) {
    // With no AT_REMOVEDIR flag, a folder is refused, and a link is removed rather than its
    // target.
    return result_of(::unlinkat(folder, name.c_str(), 0));
}

std::error_code make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return ec;
    }
    // is_directory follows links, so a link to a folder is accepted. `ec` is empty when the path
    // exists but is something else, which then gets its own error.
    if (!fs::is_directory(folder, ec)) {
        return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

std::string c_library_name(const fs::path& existing) {
    return existing.string();
}

std::string library_temporary_folder(const fs::path& /*folder*/) {
    return "";
}

// Ends in one of three ways: `open_error` is set, `refusal` holds a text, or `file` is an open
// stream. The open does not block, so that a pipe can be recognised and refused instead of
// hanging; blocking comes back only for a regular file.
RegularStream open_regular_stream(const fs::path& file) {
    RegularStream out;
    UniqueFd fd = open_for_reading(file, true);
    if (!fd) {
        out.open_error = errno;
        return out;
    }
    FileStatus status;
    if (const int error = status_of(fd.get(), status)) {
        out.refusal = os_error_text(error);
    } else if (status.type == EntryType::folder) {
        out.refusal = "é uma pasta";
    } else if (status.type != EntryType::file) {
        out.refusal = "não é um arquivo comum (pipe, dispositivo ou soquete)";
    } else if (const int error = make_blocking(fd.get())) {
        out.refusal = os_error_text(error);
    }
    if (out.refusal.empty()) {
        out.file = ::fdopen(fd.get(), "rb");
        if (out.file != nullptr) {
            // After fdopen succeeds the stream owns the descriptor, so `fd` must let go of it. On
            // failure `fd` still owns it and closes it on return.
            fd.release();
        } else {
            out.refusal = os_error_text(errno);
        }
    }
    return out;
}

int WalkEntry::status(FileStatus& out) const {
    // Uses the status the walk already has, if it has one. Both that status and folder_fd live
    // only as long as the on_file call, so an entry must not be asked later.
    if (known_ != nullptr) {
        out = *known_;
        return 0;
    }
    return status_at(folder_fd, std::string(name), out, true);
}

std::error_code walk_folder(const fs::path& root, const WalkPolicy& policy,
                            const WalkHooks& hooks) {
    std::error_code root_error;
    // Folders wait on this stack instead of in nested calls, so a deep tree does not use up the
    // call stack. The folder on top is walked next, which makes the walk depth first.
    std::vector<PendingFolder> stack{{root.native(), {}}};
    std::vector<PendingFolder> subfolders;
    // Folders entered, by device and inode, when links to folders are
    // followed: a link back up the tree must not loop.
    std::set<std::pair<dev_t, ino_t>> entered;
    bool root_folder = true;
    bool stopped = false;
    while (!stack.empty()) {
        const PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        subfolders.clear();
        bool pruned = false;
        std::error_code error;
        {
            // The block around `dir` closes it before the hooks that follow and before the next
            // folder, so the walk holds one folder open at a time.
            const UniqueDir dir(folder.path.c_str());
            if (!dir) {
                error = generic_error(errno);
                if (root_folder) {
                    root_error = error;
                }
            } else if (policy.follow_folder_links) {
                struct stat st {};
                if (::fstat(::dirfd(dir_of(dir)), &st) == 0 &&
                    !entered.insert({st.st_dev, st.st_ino}).second) {
                    continue;  // reached again through a link
                }
            }
            const int dir_fd = dir ? ::dirfd(dir_of(dir)) : -1;
            int read_error = 0;
            while (dir && !stopped) {
                const dirent* raw = next_entry(dir_of(dir), read_error);
                if (raw == nullptr) {
                    break;
                }
                const std::string_view name = raw->d_name;
                EntryType type = type_of(raw->d_type);
                struct stat st {};
                bool have_stat = false;
                if (type == EntryType::unknown) {
                    // The file system did not tell the type, so it is asked without following a
                    // link. If that fails, the type stays `unknown`.
                    if (::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                        type = type_of_mode(st.st_mode);
                        have_stat = type == EntryType::file;
                    }
                }
                bool is_link = false;
                if (type == EntryType::link) {
                    is_link = true;
                    if (!policy.follow_folder_links && !name.ends_with(policy.extension)) {
                        continue;  // its target cannot matter
                    }
                    if (::fstatat(dir_fd, raw->d_name, &st, 0) == 0) {
                        type = type_of_mode(st.st_mode);
                        // Only a regular file's status is kept for the WalkEntry; for the rest,
                        // status() asks again.
                        have_stat = type == EntryType::file;
                    } else {
                        type = EntryType::unknown;  // dangling or looping
                    }
                    if (type == EntryType::folder && !policy.follow_folder_links) {
                        continue;  // neither entered nor a file
                    }
                }
                if (type == EntryType::folder) {
                    if (walk_prunes(policy, name)) {
                        pruned = true;
                        continue;
                    }
                    // Builds the subfolder's place below the root: "a/" and the name "b" give
                    // "a/b/".
                    std::string relative = folder.relative;
                    relative.append(name);
                    relative += '/';
                    subfolders.push_back({join_path(folder.path, name), std::move(relative)});
                    continue;
                }
                if (type != EntryType::file && !policy.every_entry) {
                    continue;
                }
                if (!name.ends_with(policy.extension)) {
                    // Files with another extension are reported by name, but links to them are
                    // not. The name is a view into the read buffer and ends with the call.
                    if (type == EntryType::file && !is_link && hooks.on_other_file) {
                        hooks.on_other_file(name);
                    }
                    continue;
                }
                if (!hooks.on_file) {
                    continue;
                }
                FileStatus known;
                if (have_stat) {
                    fill_status(st, known);
                }
                WalkEntry entry{folder.path, folder.relative, name, is_link, dir_fd};
                entry.known_ = have_stat ? &known : nullptr;
                // A false from on_file ends the whole walk, not just this folder; the hooks after
                // the loop are then skipped.
                stopped = !hooks.on_file(entry);
            }
            if (read_error != 0) {
                error = generic_error(read_error);
            }
        }
        if (stopped) {
            break;
        }
        if (pruned && hooks.on_pruned) {
            hooks.on_pruned(folder.path);
        }
        if (error && hooks.on_unlistable) {
            hooks.on_unlistable(folder.path, error);
        }
        root_folder = false;
        if (hooks.after_folder) {
            hooks.after_folder();
        }
        // Pushed in reverse so that they come off the stack in listing order.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            // With a, b and c listed, c goes in first and a comes off first. What lies below a is
            // walked before b.
            stack.push_back(std::move(*it));
        }
    }
    return root_error;
}

}  // namespace conferexml
