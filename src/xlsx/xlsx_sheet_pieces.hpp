#pragma once
// The worksheet parsed in pieces on several threads, rows still delivered in
// document order on the calling thread. Internal to the reader.
#include <cstddef>
#include <string>

#include "xlsx/xlsx_package.hpp"
#include "xlsx/xlsx_sheet_handler.hpp"

namespace conferexml {

struct SheetSplitting {
    // Off until a longer fuzzing campaign and a benchmark on an idle machine
    // back it; tests, the fuzzer and bench_xlsx switch it on.
    bool enabled = false;
    // Threads that parse, the calling one included (the inflating thread is
    // one more); 0: one per core, at most 8, and none of this on one core.
    unsigned threads = 0;
    std::size_t piece_bytes = std::size_t{1} << 20;     // a piece is cut at the first row past this
    std::size_t min_part_bytes = std::size_t{4} << 20;  // smaller sheets are read in one pass
};

// The process-wide setting; tests and the fuzzer change it to cut sheets into
// tiny pieces on a given number of threads.
void set_sheet_splitting(const SheetSplitting& splitting);
SheetSplitting sheet_splitting();

// How the last read of a sheet on this thread went, for tests: whether it
// was cut into pieces, how many were delivered, and whether they covered it.
struct PiecesReport {
    bool tried = false;
    std::size_t delivered_pieces = 0;
    bool whole = false;
};
PiecesReport last_pieces_report();

// Delivers the sheet to `rows` in pieces when it is large enough and plainly
// fit for it, and returns true when every row was delivered. False means the
// sheet must be read in one pass from the start: nothing went wrong that the
// caller may see, and rows.delivered() rows were delivered already, exactly
// the ones the one-pass read delivers first. Exceptions from the callbacks
// pass through; every thread is joined before this returns or throws.
bool stream_sheet_in_pieces(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                            const std::string& sheet_name, const SharedStrings& strings,
                            RowAssembler& rows);

}  // namespace conferexml
