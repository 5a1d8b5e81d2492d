#pragma once
// Reading a tree for the month's report: each file goes through the one
// reader of note files (XmlFileReader) into ReportNoteHandler, on a pool, in
// file order.
#include <functional>
#include <memory>

#include "report/report.hpp"
#include "report/report_note.hpp"
#include "sys/path.hpp"
#include "tasks/message_queue.hpp"
#include "tasks/ordered_pool.hpp"
#include "xml/xml_reading.hpp"

namespace conferexml {

// Reads one file. Throws ReportReadError for a file that cannot be opened,
// read or parsed, and for a note the report cannot use. Plain files are read
// fast first (XmlReading); the facts and messages are the same either way.
ReportFileFacts read_report_file(const fs::path& file,
                                 XmlReading reading = XmlReading::plain_first);

// The report of every ".xml" file under `directory` (whole tree, Canceladas
// folders included). A file that fails is logged as "Erro ao processar
// {file}: {reason}", listed in `failed` and counted nowhere; a subfolder
// that cannot be listed is listed there too. Throws Failure when
// `directory` itself cannot be listed. `progress_callback` gets the
// percentage of files done after each file.
ReportResult report_notes(const fs::path& directory,
                          const std::function<void(double)>& progress_callback = {},
                          OrderedPoolOptions options = {});

// The task behind the window: posts `progress` (value), then `complete`
// (the result as payload, see report_result_of) or `error` (message).
// Nothing escapes it.
void report_worker(const fs::path& directory, std::shared_ptr<MessageQueue> queue);

// The result a `complete` message of report_worker carries; null when it
// carries none.
std::shared_ptr<const ReportResult> report_result_of(const CompleteMessage& message);

}  // namespace conferexml
