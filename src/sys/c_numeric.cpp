#include "sys/c_numeric.hpp"

#include <clocale>

#ifndef _WIN32
#include <locale.h>
#endif

namespace conferexml {

#ifdef _WIN32

// The C runtime has no uselocale; a thread may have a locale of its own.
CNumericLocale::CNumericLocale() : previous_mode_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE)) {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    previous_ = current != nullptr ? current : "C";
    std::setlocale(LC_NUMERIC, "C");
}

CNumericLocale::~CNumericLocale() {
    std::setlocale(LC_NUMERIC, previous_.c_str());
    if (previous_mode_ != -1) {
        _configthreadlocale(previous_mode_);
    }
}

#else

namespace {

locale_t c_locale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

CNumericLocale::CNumericLocale() : previous_(uselocale(c_locale())) {}

CNumericLocale::~CNumericLocale() {
    uselocale(static_cast<locale_t>(previous_));
}

#endif

}  // namespace conferexml
