#pragma once
// Note files scanned on a pool and handed over in file order: the values a
// scan found are recorded on a worker and replayed on the calling thread, so
// whatever is built from them (sums in particular, since floating point
// addition depends on order) comes out as a plain loop builds it.
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "notes/note_scanner.hpp"
#include "sys/path.hpp"
#include "tasks/ordered_pool.hpp"

namespace conferexml {

struct ScannedNote {
    struct Value {
        NoteElement element = NoteElement::vnf;
        std::optional<std::string> text;
    };
    std::vector<Value> values;   // in the order the scan handed them over
    std::exception_ptr failure;  // what ended the scan early, if anything

    // Hands the values to `on_value` in order, then rethrows the scan's
    // failure: the same calls, and the same way out, as scan_note_file with
    // `on_value` itself. A failure thrown by `on_value` ends the replay.
    void replay(const NoteValueHandler& on_value) const;
};

// Scans files[i] for every i and calls consume(i, scan) in order on the
// calling thread. A failure thrown by `consume` stops the pool and reaches
// the caller.
void scan_notes_in_order(const std::vector<fs::path>& files, ScanProfile profile,
                         const std::function<void(std::size_t index, ScannedNote&& scan)>& consume,
                         OrderedPoolOptions options = {});

}  // namespace conferexml
