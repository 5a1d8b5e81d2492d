// Bytes in as a note file, scanned with every profile: failures are fine,
// crashes, leaks and undefined behaviour are not; no value handed over is
// ever longer than the captured-text limit.
#include <cstdlib>
#include <exception>

#include "fuzz_support.hpp"
#include "notes/note_scanner.hpp"
#include "shell/text_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static conferexml::fuzz::InputFile file;
    const std::string& path = file.write(data, size);
    for (auto profile : {conferexml::ScanProfile::totals, conferexml::ScanProfile::numbers,
                         conferexml::ScanProfile::series_lookup}) {
        try {
            conferexml::scan_note_file(
                path, profile, [](conferexml::NoteElement, std::optional<std::string_view> text) {
                    if (text && text->size() > conferexml::kMaxCapturedText) {
                        std::abort();
                    }
                });
        } catch (const conferexml::Failure&) {
            // A failed file is an expected outcome.
        }
    }
    return 0;
}
