#pragma once
// Which files are note files and how a folder is searched for them.
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

namespace conferexml {

namespace fs = std::filesystem;

enum class DiscoveryMode {
    whole_tree,   // the folder and every subfolder
    pruned_tree,  // as whole_tree, but no subfolder named exactly "Canceladas"
    folder_only,  // the entries directly in the folder
};

// True when the name ends with ".xml" in exactly that case.
bool is_note_file_name(std::string_view name);

// Full paths of the note files under `directory`, top-down and depth-first,
// each folder's entries in the order the file system lists them. In the tree
// modes links to folders are not followed and folders that cannot be listed
// are skipped; in folder_only a folder that cannot be listed throws Failure.
// `on_pruned` is called with the folder whose "Canceladas" subfolder was left
// out (pruned_tree only); `on_unlistable` with each folder of a tree walk that
// could not be listed (wholly or from some entry on) and its error.
// `heartbeat` is called after each folder listed, so that a caller on the
// interface thread can stay responsive on a large tree. In the tree modes,
// `other_case` (when given) counts the files left out only because their
// ".xml" is written in another letter case (".XML", ".Xml").
std::vector<fs::path> discover_note_files(
    const fs::path& directory, DiscoveryMode mode,
    const std::function<void(const fs::path&)>& on_pruned = {},
    const std::function<void(const fs::path&, const std::error_code&)>& on_unlistable = {},
    const std::function<void()>& heartbeat = {}, std::size_t* other_case = nullptr);

}  // namespace conferexml
