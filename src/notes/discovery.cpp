#include "notes/discovery.hpp"

#include <string>
#include <system_error>

#include "shell/failure.hpp"
#include "shell/os_error.hpp"

namespace conferexml {
namespace {

constexpr std::string_view kCanceladas = "Canceladas";

void list_folder_only(const fs::path& directory, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        if (is_note_file_name(entry.path().filename().native())) {
            out.push_back(entry.path());
        }
    }
    if (ec) {
        throw Failure("não foi possível listar a pasta " + directory.string() + ": " +
                      os_error_text(ec));
    }
}

// Lists one folder of a tree walk: its note files go to `out`, its real
// subfolders (not links) to `subfolders`, both in listing order.
// ".xml" in another letter case: such files are not note files.
bool other_case_xml(std::string_view name) {
    if (name.size() < 4 || is_note_file_name(name)) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'x' && (tail[2] | 0x20) == 'm' &&
           (tail[3] | 0x20) == 'l';
}

void list_tree_folder(
    const fs::path& folder, bool prune, std::vector<fs::path>& out,
    std::vector<fs::path>& subfolders, const std::function<void(const fs::path&)>& on_pruned,
    const std::function<void(const fs::path&, const std::error_code&)>& on_unlistable,
    std::size_t* other_case) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    bool pruned = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code type_ec;
        // The cached entry type comes from the listing itself (no stat); it is
        // the link's own type for a link.
        if (entry.is_symlink(type_ec)) {
            if (entry.is_regular_file(type_ec) &&
                is_note_file_name(entry.path().filename().native())) {
                out.push_back(entry.path());
            }
            continue;
        }
        if (entry.is_directory(type_ec)) {
            if (prune && entry.path().filename().native() == kCanceladas) {
                pruned = true;
                continue;
            }
            subfolders.push_back(entry.path());
        } else if (entry.is_regular_file(type_ec)) {
            const fs::path file_name = entry.path().filename();
            const std::string& name = file_name.native();
            if (is_note_file_name(name)) {
                out.push_back(entry.path());
            } else if (other_case != nullptr && other_case_xml(name)) {
                ++*other_case;
            }
        }
    }
    if (pruned && on_pruned) {
        on_pruned(folder);
    }
    if (ec && on_unlistable) {
        on_unlistable(folder, ec);
    }
}

}  // namespace

bool is_note_file_name(std::string_view name) {
    return name.size() >= 4 && name.substr(name.size() - 4) == ".xml";
}

std::vector<fs::path> discover_note_files(
    const fs::path& directory, DiscoveryMode mode,
    const std::function<void(const fs::path&)>& on_pruned,
    const std::function<void(const fs::path&, const std::error_code&)>& on_unlistable,
    const std::function<void()>& heartbeat, std::size_t* other_case) {
    std::vector<fs::path> out;
    if (mode == DiscoveryMode::folder_only) {
        list_folder_only(directory, out);
        return out;
    }
    const bool prune = mode == DiscoveryMode::pruned_tree;
    // An explicit stack instead of recursion: very deep trees cannot exhaust
    // the call stack. Subfolders are pushed in reverse so they pop in order.
    std::vector<fs::path> stack{directory};
    std::vector<fs::path> subfolders;
    while (!stack.empty()) {
        fs::path folder = std::move(stack.back());
        stack.pop_back();
        subfolders.clear();
        list_tree_folder(folder, prune, out, subfolders, on_pruned, on_unlistable, other_case);
        if (heartbeat) {
            heartbeat();
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            stack.push_back(std::move(*it));
        }
    }
    return out;
}

}  // namespace conferexml
