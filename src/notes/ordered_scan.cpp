/*
 * Runs scan_note_file for each index through for_each_in_order and gathers what one file yields in
 * its own ScannedNote. An exception is stored there as part of the result, so it surfaces when
 * that note is replayed and does not stop the scans of the other files.
 */
#include "notes/ordered_scan.hpp"

namespace conferexml {

void ScannedNote::replay(const NoteValueHandler& on_value) const {
    for (const Value& v : values) {
        on_value(v.element, v.text ? std::optional<std::string_view>(*v.text) : std::nullopt);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void scan_notes_in_order(const std::vector<fs::path>& files, ScanProfile profile,
                         const std::function<void(std::size_t, ScannedNote&&)>& consume,
                         OrderedPoolOptions options) {
    auto scan = [&files, profile](std::size_t i) {
        ScannedNote note;
        try {
            scan_note_file(files[i], profile,
                           [&](NoteElement element, std::optional<std::string_view> text) {
                               ScannedNote::Value& v = note.values.emplace_back();
                               v.element = element;
                               if (text) {
                                   // The view dies when this handler returns, so the text is
                                   // copied into a string the note owns; an element without text
                                   // keeps nullopt.
                                   v.text.emplace(*text);
                               }
                           });
        } catch (...) {
            note.failure = std::current_exception();
        }
        return note;
    };
    for_each_in_order<ScannedNote>(files.size(), scan, consume, std::move(options));
}

}  // namespace conferexml
