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

}  // namespace conferexml
