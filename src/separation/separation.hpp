#pragma once
// Separation of cancelled notes: the cancellation rule and the two routines
// that move every file of a cancelled group into the "Canceladas" folder
// beside it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notes/series.hpp"
#include "separation/series_counts.hpp"
#include "sys/path.hpp"
#include "tasks/message_queue.hpp"

namespace conferexml {

// Series under which a note without any series element is counted.
inline constexpr const char* kUnknownSerie = "Desconhecida";

// The group key: the file name with every "-Can" and then every ".xml"
// removed (exact case, left to right, without overlaps).
std::string base_name(std::string_view filename);

// The name carries the cancellation mark "-Can" (exact case).
bool has_cancel_mark(std::string_view filename);

// A group is cancelled when it holds more than one file or when one of its
// names carries the mark.
bool group_is_canceled(std::size_t file_count, bool any_marked);

// One note file whose series lookup succeeded.
struct FileRecord {
    fs::path filepath;
    std::string filename;
    std::string base_name;
    Serie serie;
};

// A move of the counting task that failed: the file and the reason.
struct FailedMove {
    fs::path path;
    std::string error;
};

// Whether the counting task logs the steps of its run ("--- INICIANDO
// THREAD ...", "Fase 1: ...", "Analisando... 100/250 ...") or only its
// warnings and errors (the command line, unless asked for its messages).
enum class WorkerTrace { logged, quiet };

// The counting task ("Separar XML"). Logs its run on standard output (a
// folder that cannot be listed as a warning), posts `progress`, then
// `complete` with `authorized`, `canceled` and what was left out, or `error`
// when it fails unexpectedly. Nothing escapes it. A failed move is logged and
// counted as the windows count it; `failed_moves`, when given, also receives
// it (for callers such as the command line that must not call it a success).
void separate_xml_worker(const fs::path& directory, std::shared_ptr<MessageQueue> q,
                         std::vector<FailedMove>* failed_moves = nullptr,
                         WorkerTrace trace = WorkerTrace::logged);

// The fast variant: reads no file. Reports once per file, once per group and
// once at the end (n + g + 1 reports) when a callback is given. The first
// failing move throws to the caller and the later files stay in place. When
// `moved` is given it holds the number of files moved so far, also after a
// failure; `left_out` receives what the search left out (folders that could
// not be listed are also logged as warnings).
void separate_xml_files_fast(const fs::path& directory,
                             const std::function<void(double)>& progress_callback = {},
                             std::size_t* moved = nullptr, DiscoveryReport* left_out = nullptr);

}  // namespace conferexml
