#pragma once
// Where an archive member may be written, whatever its stored name says.
#include <string>
#include <string_view>

namespace conferexml {

// The member's path made relative to the extraction folder: "\" is a separator
// too, a leading drive ("C:") and leading separators are dropped, and "." and
// ".." components are removed, so the result never leaves that folder.
// Components are joined with "/"; empty when nothing is left.
std::string safe_member_path(std::string_view name);

// True when the stored name denotes a folder (ends with "/" or "\").
bool is_folder_member(std::string_view name);

// What keeps Windows from holding a member under its stored name as it
// stands, in words that follow "tem " ("o nome reservado \"CON\""), or ""
// when nothing does: a component that is a reserved device name (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, with or without an
// extension), a component ending in a dot or a space, a ":" anywhere (an
// alternate data stream, a drive-relative "C:name"), or a character Windows
// forbids in names (<>"|?* and control characters). "." and ".." components
// are no problem: safe_member_path drops them.
std::string windows_name_problem(std::string_view name);

}  // namespace conferexml
