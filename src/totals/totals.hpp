#pragma once
// The totals scan behind "Somar XML".
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/discovery.hpp"
#include "notes/series.hpp"
#include "sys/path.hpp"
#include "tasks/ordered_pool.hpp"

namespace conferexml {

struct TotalsResult {
    long long authorized_count = 0;
    double authorized_total = 0.0;
    long long canceled_count = 0;
    double canceled_total_value = 0.0;
    SeriesSet series;
    // Note files found (read or failed), and what the search left out:
    // folders it could not list, files whose ".xml" is in another case.
    long long files_found = 0;
    DiscoveryReport left_out;
};

// The summary of "Somar XML": four count and value lines, kSummaryRule, the
// two grand totals and the series found ("Séries encontradas: 1, 2").
std::vector<std::string> totals_summary_lines(const TotalsResult& totals);

// Reads a "vNF" text: every "," becomes "." and the result is read as a
// decimal number, white space around it allowed. Throws Failure otherwise.
double parse_vnf(std::string_view text);

// True when a folder on the file's full path is named exactly "Canceladas".
bool lies_in_canceladas(const fs::path& file);

// Sums every "vNF" of the note files under `directory` (whole tree), split by
// lies_in_canceladas, and collects the series. Per-file failures are logged as
// "Erro ao processar {file}: {e}" and skipped; folders that cannot be listed
// are logged as warnings and kept in `left_out`. `progress_callback` gets the
// percentage of files done after each file; a failure it throws stops the scan
// and reaches the caller. `heartbeat` is called while the tree is searched,
// before the first file is read, and while the reading waits for the pool (a
// failure it throws reaches the caller too). Files are read on a pool
// (`options`); lines, reports and sums still come in file order, as from a
// single thread.
TotalsResult sum_vnf_totals(const fs::path& directory,
                            const std::function<void(double)>& progress_callback = {},
                            const std::function<void()>& heartbeat = {},
                            OrderedPoolOptions options = {});

}  // namespace conferexml
