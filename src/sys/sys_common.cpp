// The parts of the system layer that need no system call of their own, or
// that the standard library already makes portable.
#include <algorithm>
#include <system_error>

#include "sys/failure.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/sys_internal.hpp"
#include "sys/text.hpp"

namespace conferexml {

// The separator goes in only when needed: "/a" and "b" give "/a/b", "/a/" and "b" give the same,
// and an empty folder gives "b" alone. On Windows "C:" and "x" stay "C:x".
std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
#ifdef _WIN32
    // Either separator ends a folder there, and a drive alone ("C:") takes
    // the name as relative to its current folder.
    if (!out.empty() && out.back() != '/' && out.back() != '\\' &&
        !(out.size() == 2 && out[1] == ':')) {
        out += '\\';
    }
#else
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
#endif
    out.append(name);
    return out;
}

std::string unlistable_folder_text(const fs::path& folder, const std::error_code& error) {
    return "não foi possível listar a pasta " + folder.string() + ": " + os_error_text(error);
}

// All or nothing: entries read before a failure are dropped with the exception. Call the
// two-argument form to keep them.
std::vector<FolderEntry> list_folder(const fs::path& folder) {
    std::vector<FolderEntry> out;
    if (const std::error_code ec = list_folder(folder, out)) {
        throw Failure(unlistable_folder_text(folder, ec));
    }
    return out;
}

bool walk_prunes(const WalkPolicy& policy, std::string_view name) {
    if (policy.prune_names.empty()) {
        return false;
    }
    // Both sides are lowered, so the policy may spell its names in any case.
    if (policy.prune_any_case) {
        const std::string lower = ascii_lower(name);
        return std::any_of(policy.prune_names.begin(), policy.prune_names.end(),
                           [&](const std::string& p) { return ascii_lower(p) == lower; });
    }
    return std::find(policy.prune_names.begin(), policy.prune_names.end(), name) !=
           policy.prune_names.end();
}

fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    const fs::path full = fs::absolute(p, ec);
    // Normalising works on the text alone: "/a/b/../c" becomes "/a/c" even where "b" is a link to
    // another place.
    return ec ? p : full.lexically_normal();
}

std::string read_file_head(const fs::path& file, std::size_t size) {
    // Opened without blocking, so that a pipe with no writer cannot hold the caller up.
    const UniqueFd fd = open_for_reading(file, true);
    if (!fd) {
        return "";
    }
    std::string head(size, '\0');
    std::size_t got = 0;
    // One read may return less than asked, so reading goes on until the size is reached, the file
    // ends or a read fails.
    while (got < size) {
        const long n = read_some(fd.get(), head.data() + got, size - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // Cuts the unused zero bytes: asking 10 bytes of a 4-byte file returns 4. After a failed read,
    // what came before it is kept.
    head.resize(got);
    return head;
}

}  // namespace conferexml
