#pragma once
// Operating-system failures described in our own Portuguese words.
//
// The texts of the C library follow the process locale (and are English on
// most machines); the failures a user meets every day get a fixed Portuguese
// text here, whatever the locale. Anything else keeps the system's own text.
#include <string>
#include <system_error>

namespace conferexml {

// Text for an errno value.
std::string os_error_text(int error_number);

// Text for an error code: system and generic codes go through os_error_text,
// codes of other categories keep their own message.
std::string os_error_text(const std::error_code& ec);

}  // namespace conferexml
