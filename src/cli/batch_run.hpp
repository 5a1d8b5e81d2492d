#pragma once
// Running the batch task from the command line; `lote` and `automatico` share
// it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "batch/batch.hpp"
#include "cli/cli_support.hpp"
#include "sys/path.hpp"

namespace conferexml::cli {

struct BatchOutput {
    // One object at the end: {"schema", "folders": [{"name", "status", "progress",
    // "tag", "missing_in_sheet", "missing_in_xml"}...] by name, "archive",
    // "other_case_files", "error"}.
    bool json = false;
    // Every worker message as one JSON line as it is posted.
    bool messages = false;
    // When set, a workbook of the folders' outcomes is written there at the
    // end (write_batch_xlsx).
    std::string xlsx;
};

// Runs the batch task on `root` with the spreadsheets of `sheets` (only the
// NFC-e folders with `only_nfce`) and prints its outcome: without json or
// messages, one line per folder as its status arrives ("folder<TAB>status<TAB>
// progress"), then the batch window's closing line: "Compactação concluída!"
// and the archive's path, or "Concluído: 1 de 2 pastas conferem; ...", and
// the line on the files left out because their ".xml" is in another case
// (other_case_text). An error goes to standard error. Fields of
// `extra` are added to the JSON object. The folders of `failed_extractions`
// are reported as not extracted and no archive is written. The count of
// files left out is the comparisons' own, or `other_case_files` when given
// (an earlier search of the same folders that saw all they saw). Returns 0
// when every folder succeeded and the archive was written, 1 when some
// folder did not succeed, 2 on an error (unusable folders included).
int run_batch_cli(const fs::path& root, const fs::path& sheets, bool only_nfce,
                  const BatchOutput& output, const Json* extra = nullptr,
                  const FailedExtractions& failed_extractions = {},
                  std::optional<long long> other_case_files = std::nullopt);

}  // namespace conferexml::cli
