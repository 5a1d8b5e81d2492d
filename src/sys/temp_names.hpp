#pragma once
// Hidden names for files being written, and how a later run recognises the
// ones a killed run left behind.
#include <string>
#include <string_view>

namespace conferexml {

// ".<name>.conferexml-<pid>-<n>.<kind>" for a file that will become `name`;
// unique within the process. Never ends with ".xml", so no search takes it
// for a note.
std::string temporary_name(std::string_view name, std::string_view kind);

// True for a name made by temporary_name with this kind whose process is no
// longer running; `name_out` then receives the final name it stood for.
bool is_stale_temporary(std::string_view file_name, std::string_view kind,
                        std::string* name_out = nullptr);

// This process's id, as the names above carry it.
long long current_process_id();

// True when no process `pid` runs any more. Our own process, one that still
// runs, and one we may not signal all count as running.
bool process_has_ended(long long pid);

}  // namespace conferexml
