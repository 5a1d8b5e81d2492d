#pragma once
// Changing the process locale inside a test, with the previous one put back
// however the test ends (a failed check returns early).
#include <string>

namespace conferexml::testing {

// A locale whose decimal separator is a comma; scripts/install-deps makes sure
// it exists, and the tests that need it fail when it does not.
#ifdef _WIN32
inline constexpr const char* kBrazilianLocale = "Portuguese_Brazil.1252";
#else
inline constexpr const char* kBrazilianLocale = "pt_BR.UTF-8";
#endif

class LocaleGuard {
  public:
    LocaleGuard();
    ~LocaleGuard();
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

    // Sets every category to `name`; false when that locale is not installed,
    // and then nothing changes.
    bool use(const char* name);

  private:
    std::string previous_;
};

// The decimal separator of the process locale as the C library writes it.
std::string locale_decimal_point();

}  // namespace conferexml::testing
