#pragma once
// libzip failures described for the user.
#include <zip.h>

#include <string>

namespace conferexml {

// When the failure comes from the operating system (opening, reading,
// writing, renaming...), the step in Portuguese followed by os_error_text of
// its cause; otherwise libzip's own description.
std::string zip_failure_text(zip_error_t* error);

}  // namespace conferexml
