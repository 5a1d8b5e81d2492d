#pragma once
// Standard error redirected into a temporary file for the lifetime of the
// object, so a test can check what the program wrote there (callback guards,
// diagnostics), including writes from other threads.
#include <string>

namespace conferexml::testing {

class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture (standard error goes back where it was) and returns
    // everything written meanwhile.
    std::string text();

  private:
    void restore();
    int saved_ = -1;
    int fd_ = -1;
};

}  // namespace conferexml::testing
