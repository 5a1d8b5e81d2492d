#include "notes/discovery.hpp"

#include <string>
#include <system_error>

#include "sys/sys.hpp"
#include "sys/text.hpp"

namespace conferexml {
namespace {

constexpr std::string_view kCanceladas = "Canceladas";

// ".xml" in another letter case: such files are not note files.
bool other_case_xml(std::string_view name) {
    return !is_note_file_name(name) && ends_with_any_case(name, ".xml");
}

}  // namespace

bool is_note_file_name(std::string_view name) {
    return name.ends_with(".xml");
}

std::vector<fs::path> discover_note_files(
    const fs::path& directory, DiscoveryMode mode,
    const std::function<void(const fs::path&)>& on_pruned,
    const std::function<void(const fs::path&, const std::error_code&)>& on_unlistable,
    const std::function<void()>& heartbeat, std::size_t* other_case) {
    std::vector<fs::path> out;
    if (mode == DiscoveryMode::folder_only) {
        for (FolderEntry& entry : list_folder(directory)) {
            if (is_note_file_name(entry.name)) {
                out.emplace_back(join_path(directory.native(), entry.name));
            }
        }
        return out;
    }
    WalkPolicy policy;
    policy.extension = ".xml";
    if (mode == DiscoveryMode::pruned_tree) {
        policy.prune_names = {std::string(kCanceladas)};
    }
    WalkHooks hooks;
    hooks.on_file = [&out](const WalkEntry& entry) {
        out.emplace_back(entry.path());
        return true;
    };
    if (other_case != nullptr) {
        hooks.on_other_file = [other_case](std::string_view name) {
            if (other_case_xml(name)) {
                ++*other_case;
            }
        };
    }
    if (on_pruned) {
        hooks.on_pruned = [&on_pruned](const std::string& folder) { on_pruned(fs::path(folder)); };
    }
    if (on_unlistable) {
        hooks.on_unlistable = [&on_unlistable](const std::string& folder,
                                               const std::error_code& ec) {
            on_unlistable(fs::path(folder), ec);
        };
    }
    hooks.after_folder = heartbeat;
    walk_folder(directory, policy, hooks);
    return out;
}

}  // namespace conferexml
