#pragma once
// libxml2's errors in the user's words: what a note or a sheet that is not
// well-formed says in the log, the windows, the CSV and the JSON.
#include <string>

#include "xml/xml_library.hpp"

namespace conferexml {

// The Portuguese text of a libxml2 error, chosen by its code (with the names
// the error carries, such as the tag that was left open); libxml2's own
// English text, without its trailing newline, for a code the table does not
// know. Never empty.
std::string libxml2_error_text(XmlErrorArg error);

}  // namespace conferexml
