/*
 * Searches folders for note files and words the messages on what was left out. The first
 * discover_note_files lists one folder or walks a tree, telling its caller of events through
 * callbacks. The second fills a DiscoveryReport by passing its own callbacks to the first, except
 * in folder_only mode. discovery_report_lines turns such a report into the lines shown to the
 * user.
 */
#include "notes/discovery.hpp"

#include <string>
#include <system_error>

#include "sys/format.hpp"
#include "sys/log.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/text.hpp"

namespace conferexml {
namespace {

constexpr std::string_view kCanceladas = "Canceladas";

// ".xml" in another letter case: such files are not note files.
bool other_case_xml(std::string_view name) {
    // The exact ending is ruled out first: "a.XML" gives true, "a.xml" and "a.txt" give false.
    return !is_note_file_name(name) && ends_with_any_case(name, ".xml");
}

}  // namespace

bool is_note_file_name(std::string_view name) {
    return name.ends_with(".xml");
}

std::string unreadable_folder_warning(const UnreadableFolder& folder) {
    return "AVISO: não foi possível listar a pasta " + folder.folder.string() + ": " +
           folder.reason;
}

std::string other_case_text(long long n) {
    const std::string count = format_integer(n);
    return n == 1 ? count +
                        " arquivo terminado em .XML (ou outra combinação de maiúsculas) "
                        "não foi lido."
                  : count +
                        " arquivos terminados em .XML (ou outra combinação de maiúsculas) "
                        "não foram lidos.";
}

std::vector<std::string> discovery_report_lines(const DiscoveryReport& report) {
    std::vector<std::string> lines;
    const auto& folders = report.unreadable_folders;
    for (std::size_t i = 0; i < folders.size() && i < kShownUnreadableFolders; ++i) {
        lines.push_back(unreadable_folder_warning(folders[i]));
    }
    // The test also keeps the unsigned subtraction from wrapping. With 5 folders, three are named
    // and the line says 2 more; with 4, it uses the singular.
    if (folders.size() > kShownUnreadableFolders) {
        const std::size_t more = folders.size() - kShownUnreadableFolders;
        lines.push_back("AVISO: e mais " + std::to_string(more) +
                        (more == 1 ? " pasta que não pôde ser listada"
                                   : " pastas que não puderam ser listadas"));
    }
    if (report.other_case_files > 0) {
        lines.push_back(other_case_text(report.other_case_files));
    }
    return lines;
}

std::vector<fs::path> discover_note_files(
    const fs::path& directory, DiscoveryMode mode,
    const std::function<void(const fs::path&)>& on_pruned,
    const std::function<void(const fs::path&, const std::error_code&)>& on_unlistable,
    const std::function<void()>& heartbeat, std::size_t* other_case) {
    std::vector<fs::path> out;
    if (mode == DiscoveryMode::folder_only) {
        const std::string folder = directory.string();
        // This mode uses none of the callbacks and leaves other_case untouched; a failure to list
        // the folder goes straight to the caller.
        for (FolderEntry& entry : list_folder(directory)) {
            if (is_note_file_name(entry.name)) {
                out.emplace_back(join_path(folder, entry.name));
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
    // An empty callback is not wrapped: the wrapper itself would count as set, and calling the
    // empty function inside it would throw std::bad_function_call.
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

std::vector<fs::path> discover_note_files(const fs::path& directory, DiscoveryMode mode,
                                          DiscoveryReport& report,
                                          const std::function<void(const fs::path&)>& on_pruned,
                                          const std::function<void()>& heartbeat) {
    // Handled here and not by the other overload, which does not count other-case files in this
    // mode.
    if (mode == DiscoveryMode::folder_only) {
        std::vector<fs::path> out;
        const std::string folder = directory.string();
        for (FolderEntry& entry : list_folder(directory)) {
            if (is_note_file_name(entry.name)) {
                out.emplace_back(join_path(folder, entry.name));
            } else if (entry.type == EntryType::file && other_case_xml(entry.name)) {
                // Only entries of type file count, so a folder named "old.XML" adds nothing.
                ++report.other_case_files;
            }
        }
        return out;
    }
    std::size_t other_case = 0;
    auto out = discover_note_files(
        directory, mode, on_pruned,
        [&report](const fs::path& folder, const std::error_code& ec) {
            // Stored before it is logged, so the log line is worded from the same entry that the
            // result lines use later.
            report.unreadable_folders.push_back({folder, os_error_text(ec)});
            log_line(unreadable_folder_warning(report.unreadable_folders.back()));
        },
        heartbeat, &other_case);
    // Added, not assigned, so one report can gather several searches: 2 from before and 3 found
    // now make 5.
    report.other_case_files += static_cast<long long>(other_case);
    return out;
}

}  // namespace conferexml
