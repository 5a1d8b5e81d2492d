#pragma once
// Numbers in the "C" locale for libraries that write them with printf.
//
// Both programs adopt the user's locale, and under pt_BR printf writes "12,5":
// libxlsxwriter would put that into a workbook, which then no spreadsheet
// reads. Our own numbers never go through printf (sys/format.hpp).
#include <string>

namespace conferexml {

// While it lives, the C library of this thread formats numbers with '.' as
// the decimal point; other threads keep the program's locale.
class CNumericLocale {
  public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

  private:
#ifdef _WIN32
    int previous_mode_ = 0;
    std::string previous_;
#else
    void* previous_ = nullptr;  // the thread's locale_t
#endif
};

}  // namespace conferexml
