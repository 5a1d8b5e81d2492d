// Bytes in as a note file, scanned with every profile, once by libxml2 alone
// and once with plain files read fast: failures are fine, crashes, leaks and
// undefined behaviour are not; no value handed over is ever longer than the
// captured-text limit, and both readings give the same values and the same
// failure.
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "notes/note_scanner.hpp"
#include "xml/text_limits.hpp"

namespace {

std::string scan_to_text(const std::string& path, conferexml::ScanProfile profile) {
    std::string out;
    try {
        conferexml::scan_note_file(
            path, profile,
            [&](conferexml::NoteElement element, std::optional<std::string_view> text) {
                if (text && text->size() > conferexml::kMaxCapturedText) {
                    std::abort();
                }
                out += std::to_string(static_cast<int>(element));
                out += text ? "=" + std::string(*text) : std::string("-");
                out += '\n';
            });
    } catch (const conferexml::Failure& e) {
        // A failed file is an expected outcome.
        out += std::string("! ") + e.what();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static conferexml::fuzz::InputFile file;
    const std::string& path = file.write(data, size);
    for (auto profile : {conferexml::ScanProfile::totals, conferexml::ScanProfile::numbers,
                         conferexml::ScanProfile::series_lookup}) {
        conferexml::set_plain_note_reading(false);
        const std::string reference = scan_to_text(path, profile);
        conferexml::set_plain_note_reading(true);
        if (scan_to_text(path, profile) != reference) {
            std::abort();
        }
    }
    return 0;
}
