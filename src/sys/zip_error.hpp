#pragma once
// libzip failures described for the user.
#include <zip.h>

#include <string>

namespace conferexml {

// When the failure comes from the operating system (opening, reading,
// writing, renaming...), the step in Portuguese followed by os_error_text of
// its cause; otherwise libzip's own description.
std::string zip_failure_text(zip_error_t* error);

// For reading an archive's contents: the damage a user can meet in an
// archive (not a ZIP, inconsistent, cut short, bad CRC, password...) in
// Portuguese words, followed by the system's message when there is one;
// anything else as "erro da biblioteca ZIP: " and zip_failure_text.
std::string zip_extraction_failure_text(zip_error_t* error);

}  // namespace conferexml
