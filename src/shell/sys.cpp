/*
 * Wraps file descriptors and folder handles in owning types and builds folder listings and a tree
 * walk on them. Listing and walking read entries through the same helper, which skips the dot
 * entries and tells the end from a failure. The walk pops a folder from a stack, feeds its files
 * to the hooks while its handle is open, and pushes its subfolders once the handle is closed.
 * Entry types come from the listing where possible; a stat is made for links, for unknown types
 * and for facts not yet at hand.
 */
#include "shell/sys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "shell/failure.hpp"
#include "shell/os_error.hpp"
#include "shell/text.hpp"

namespace conferexml {
namespace {

DIR* dir_of(const UniqueDir& dir) {
    return static_cast<DIR*>(dir.get());
}

// Unknown is kept apart from other: it means the file system gave no type and the caller has to
// stat, while other is a definite answer such as a pipe or a device.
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

EntryType type_of_mode(mode_t mode) {
    return S_ISREG(mode)   ? EntryType::file
           : S_ISDIR(mode) ? EntryType::folder
           : S_ISLNK(mode) ? EntryType::link
                           : EntryType::other;
}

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
        // end, so a stale value would pass for a failure.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            return nullptr;
        }
        if (!is_dot_or_dot_dot(entry->d_name)) {
            return entry;
        }
    }
}

std::string unlistable_text(const fs::path& folder, const std::error_code& ec) {
    return "não foi possível listar a pasta " + folder.string() + ": " + os_error_text(ec);
}

// Compares whole names, not prefixes or paths. With prune_any_case, "Backup" in the policy matches
// a folder "BACKUP", but accented letters must still agree in case.
bool pruned_name(const WalkPolicy& policy, std::string_view name) {
    if (policy.prune_names.empty()) {
        return false;
    }
    if (policy.prune_any_case) {
        const std::string lower = ascii_lower(name);
        return std::any_of(policy.prune_names.begin(), policy.prune_names.end(),
                           [&](const std::string& p) { return ascii_lower(p) == lower; });
    }
    return std::find(policy.prune_names.begin(), policy.prune_names.end(), name) !=
           policy.prune_names.end();
}

FileFacts facts_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

struct PendingFolder {
    std::string path;
    std::string relative;
};

}  // namespace

void UniqueFd::reset(int fd) noexcept {
    // Descriptor 0 is valid, so only negative values count as empty.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

int UniqueFd::close_checked() noexcept {
    // Ownership is given up before closing, so the destructor cannot close the same number again
    // after another thread has been handed it. An empty object yields EBADF.
    const int fd = release();
    return ::close(fd) == 0 ? 0 : errno;
}

UniqueDir::UniqueDir(const char* folder) noexcept : dir_(::opendir(folder)) {}

UniqueDir& UniqueDir::operator=(UniqueDir&& other) noexcept {
    if (this != &other) {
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

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    // "a" and "a/" joined with "b" both give "a/b"; an empty folder gives just "b", with no
    // leading slash that would make it absolute.
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out.append(name);
    return out;
}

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

// Unlike the overload it calls, this one gives up the entries read before a failure, since the
// exception leaves no list to return.
std::vector<FolderEntry> list_folder(const fs::path& folder) {
    std::vector<FolderEntry> out;
    if (const std::error_code ec = list_folder(folder, out)) {
        throw Failure(unlistable_text(folder, ec));
    }
    return out;
}

std::error_code check_listable(const fs::path& folder) {
    const UniqueDir dir(folder.c_str());
    return dir ? std::error_code() : generic_error(errno);
}

bool is_folder_following_links(const fs::path& folder, const FolderEntry& entry) {
    if (entry.type == EntryType::folder) {
        return true;
    }
    if (entry.type != EntryType::link && entry.type != EntryType::unknown) {
        return false;
    }
    // Only links and untyped entries cost a stat. It follows links, so a link to nothing fails
    // here and counts as no folder.
    struct stat st {};
    return ::stat(join_path(folder.native(), entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Valid only during the on_file call that received the entry: folder_fd is closed after the folder
// is listed, and known_ points to a local of the walk loop. The name is resolved against
// folder_fd, so the full path is not looked up again.
int WalkEntry::facts(FileFacts& out) const {
    if (known_ != nullptr) {
        out = *known_;
        return 0;
    }
    struct stat st {};
    // The copy supplies the terminating null that a string_view does not promise.
    if (::fstatat(folder_fd, std::string(name).c_str(), &st, 0) != 0) {
        return errno;
    }
    out = facts_of(st);
    return 0;
}

std::error_code walk_folder(const fs::path& root, const WalkPolicy& policy,
                            const WalkHooks& hooks) {
    std::error_code root_error;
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
            // This scope closes the handle before on_pruned, on_unlistable and after_folder run
            // and before a subfolder is opened, which keeps the walk at one open folder however
            // deep the tree is.
            const UniqueDir dir(folder.path.c_str());
            if (!dir) {
                error = generic_error(errno);
                // Only a failure to open the root becomes the return value; a read failure partway
                // through the root goes to on_unlistable alone.
                if (root_folder) {
                    root_error = error;
                }
            } else if (policy.follow_folder_links) {
                struct stat st {};
                // The identity is taken from the open handle, so it belongs to the very folder
                // about to be read. A repeated folder is skipped entirely, including its
                // after_folder call.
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
                    // Links are not followed here, so that a link is recognised as one and goes
                    // through the link rules below. If the stat fails the type stays unknown, and
                    // the entry is passed on only under every_entry.
                    if (::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                        type = type_of_mode(st.st_mode);
                        have_stat = type == EntryType::file;
                    }
                }
                bool is_link = false;
                if (type == EntryType::link) {
                    is_link = true;
                    // Without every_entry or followed folder links, a link can only matter as a
                    // file with the right extension, so one with another name is dropped before
                    // the cost of a stat.
                    if (!policy.every_entry && !policy.follow_folder_links &&
                        !name.ends_with(policy.extension)) {
                        continue;  // its target cannot matter
                    }
                    if (::fstatat(dir_fd, raw->d_name, &st, 0) == 0) {
                        type = type_of_mode(st.st_mode);
                        have_stat = type == EntryType::file;
                    } else {
                        type = EntryType::unknown;  // dangling or looping
                    }
                    if (type == EntryType::folder && !policy.follow_folder_links) {
                        continue;  // neither entered nor a file
                    }
                }
                if (type == EntryType::folder) {
                    // Links to folders have already been resolved to folders by now, so pruning
                    // applies to the link's own name, not its target's.
                    if (pruned_name(policy, name)) {
                        pruned = true;
                        continue;
                    }
                    // Keeps the form WalkEntry promises: from the root's "", folder "a" becomes
                    // "a/", and "b" inside it becomes "a/b/".
                    std::string relative = folder.relative;
                    relative.append(name);
                    relative += '/';
                    subfolders.push_back({join_path(folder.path, name), std::move(relative)});
                    continue;
                }
                if (type != EntryType::file && !policy.every_entry) {
                    continue;
                }
                // An empty extension matches every name, so this block is then never entered.
                if (!name.ends_with(policy.extension)) {
                    if (type == EntryType::file && !is_link && hooks.on_other_file) {
                        hooks.on_other_file(name);
                    }
                    if (!policy.every_entry) {
                        continue;
                    }
                }
                if (!hooks.on_file) {
                    continue;
                }
                // Reuses the stat made above to spare facts() a second one. It must outlive the
                // on_file call, since the entry holds only a pointer to it.
                const FileFacts facts = have_stat ? facts_of(st) : FileFacts{};
                WalkEntry entry{folder.path, folder.relative, name, is_link, dir_fd};
                entry.known_ = have_stat ? &facts : nullptr;
                stopped = !hooks.on_file(entry);
            }
            // Entries read before the failure have already reached the hooks, and the subfolders
            // found so far are still pushed below.
            if (read_error != 0) {
                error = generic_error(read_error);
            }
        }
        // Ending the walk from on_file also skips the remaining hooks for this folder and abandons
        // the folders still on the stack.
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
            // For subfolders a and b, b is pushed first, so a and its whole tree are finished
            // before b is popped.
            stack.push_back(std::move(*it));
        }
    }
    return root_error;
}

}  // namespace conferexml
