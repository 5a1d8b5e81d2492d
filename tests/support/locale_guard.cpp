/*
 * Remembers the name of the process locale, switches locale on request and puts the old one back
 * at destruction.
 */
#include "support/locale_guard.hpp"

#include <clocale>

namespace conferexml::testing {

LocaleGuard::LocaleGuard() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale may overwrite the returned string.
    previous_ = current != nullptr ? current : "C";
}

LocaleGuard::~LocaleGuard() {
    std::setlocale(LC_ALL, previous_.c_str());
}

bool LocaleGuard::use(const char* name) {
    return std::setlocale(LC_ALL, name) != nullptr;
}

std::string locale_decimal_point() {
    const std::lconv* conv = std::localeconv();
    return conv != nullptr && conv->decimal_point != nullptr ? conv->decimal_point : "";
}

}  // namespace conferexml::testing
