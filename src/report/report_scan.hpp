#pragma once
// Reading a tree for the month's report. Interim glue: each file is read by
// libxml2's push parser straight into ReportNoteHandler; the shared note-file
// reader takes its place.
#include <filesystem>
#include <functional>

#include "report/report.hpp"
#include "report/report_note.hpp"
#include "tasks/ordered_pool.hpp"

namespace conferexml {

// Reads one file. Throws ReportReadError for a file that cannot be opened,
// read or parsed, and for a note the report cannot use.
ReportFileFacts read_report_file(const std::filesystem::path& file);

// The report of every ".xml" file under `directory` (whole tree, Canceladas
// folders included). A file that fails is logged as "Erro ao processar
// {file}: {reason}", listed in `failed` and counted nowhere; a subfolder
// that cannot be listed is listed there too. Throws Failure when
// `directory` itself cannot be listed. `progress_callback` gets the
// percentage of files done after each file.
ReportResult report_notes(const std::filesystem::path& directory,
                          const std::function<void(double)>& progress_callback = {},
                          OrderedPoolOptions options = {});

}  // namespace conferexml
