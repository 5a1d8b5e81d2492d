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

#ifdef _WIN32
// The errno value of a Windows error code (GetLastError) where one means the
// same (access denied is EACCES, a missing path ENOENT, ...). A failure that
// no errno value names (a file held open by another program, a name Windows
// forbids) keeps its own code, marked so that it is never taken for an errno
// value: os_error_text words those too.
int errno_of_windows_error(unsigned long code);

// The Windows code kept by errno_of_windows_error, 0 for an errno value.
unsigned long windows_error_of(int error_number);
#endif

}  // namespace conferexml
