#pragma once
// Which files are note files and how a folder is searched for them.
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/path.hpp"

namespace conferexml {

enum class DiscoveryMode {
    whole_tree,   // the folder and every subfolder
    pruned_tree,  // as whole_tree, but no subfolder named exactly "Canceladas"
    folder_only,  // the entries directly in the folder
};

// True when the name ends with ".xml" in exactly that case.
bool is_note_file_name(std::string_view name);

// A folder a tree search could not list (wholly or from some entry on): the
// note files below it were left out.
struct UnreadableFolder {
    fs::path folder;
    std::string reason;  // the system's words
};

// What a search left out besides the note files it gives: folders it could
// not list, and files whose ".xml" is in another letter case (".XML",
// ".Xml"), which are not note files but which the user should hear of.
struct DiscoveryReport {
    std::vector<UnreadableFolder> unreadable_folders;
    long long other_case_files = 0;
};

// "AVISO: não foi possível listar a pasta {pasta}: {motivo}", the log line
// and the window line for such a folder.
std::string unreadable_folder_warning(const UnreadableFolder& folder);

// "3 arquivos terminados em .XML (ou outra combinação de maiúsculas) não
// foram lidos.", singular for one.
std::string other_case_text(long long n);

// The lines every result window shows and the command line prints below a
// result: a warning per unreadable folder (the first kShownUnreadableFolders,
// then how many more), then the other-case count; none when nothing was
// left out.
inline constexpr std::size_t kShownUnreadableFolders = 3;
std::vector<std::string> discovery_report_lines(const DiscoveryReport& report);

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

// The same, and what was left out goes to `report`: each folder that could
// not be listed, also logged as its warning line when met, and the count of
// other-case files (in every mode).
std::vector<fs::path> discover_note_files(
    const fs::path& directory, DiscoveryMode mode, DiscoveryReport& report,
    const std::function<void(const fs::path&)>& on_pruned = {},
    const std::function<void()>& heartbeat = {});

}  // namespace conferexml
