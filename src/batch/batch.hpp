#pragma once
// The batch comparison: every series folder under a root compared with the
// spreadsheet named after its series, and the whole root archived when all of
// them agree.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comparison/comparison.hpp"
#include "notes/discovery.hpp"
#include "sys/path.hpp"
#include "tasks/message_queue.hpp"

namespace conferexml {

inline constexpr const char* kArchiveFolderName = "Comparacoes_Compactadas";

// Status texts and tags of the `status` messages.
inline constexpr const char* kNamingErrorStatus = "Erro de Nomenclatura";
inline constexpr const char* kOnlyCanceledStatus = "OK (somente canceladas)";
inline constexpr const char* kOkStatus = "OK";
inline constexpr const char* kMismatchStatus = "Divergência (clique duplo)";

inline constexpr const char* kNoSubfolderMessage =
    "Nenhuma subpasta encontrada no diretório selecionado.";

using FolderFilter = std::function<bool(const std::string& folder_name)>;

// Series folders whose archive could not be extracted in this run, by folder
// name, with the failure's description. Such a folder holds at most part of
// its notes: it is reported, not compared, and the run writes no archive.
using FailedExtractions = std::map<std::string, std::string>;

// The status of a folder whose archive could not be extracted.
std::string failed_extraction_status(const std::string& error);

// The batch window's status line once the archive is written.
inline constexpr const char* kZippingDoneStatus = "Compactação concluída!";

// Folders the closing line names before "e mais N".
inline constexpr size_t kNamedFailedFolders = 3;

// The batch window's closing status line of a run that writes no archive,
// once every folder has its outcome (folder name -> agreed): "Concluído: 1 de
// 2 pastas conferem (não confere: Serie 2); nenhum arquivo compactado
// gravado.", naming up to kNamedFailedFolders of the folders that did not
// agree; nullopt when every folder agreed (the archiving follows).
std::optional<std::string> batch_summary_line(const std::map<std::string, bool>& outcomes);

// The first " - "-separated piece of the name that, trimmed and in lower
// case, starts with "serie"; returned trimmed, in its own case. An accented
// "Série" does not count. nullopt when there is none.
std::optional<std::string> serie_part(std::string_view folder_name);

// The name, in lower case, contains " - nfce - ": the NFC-e folders (and
// archives) of the automatic mode.
bool is_nfce_name(std::string_view name);

// True when every file below the folder whose name ends with ".xml" (any
// case) lies in a folder whose full path has a component "canceladas" (any
// case); also when there is no such file. Links to folders are not entered
// and subfolders that cannot be listed are skipped; a folder that cannot be
// listed itself gives false, since nothing was seen in it.
bool has_only_canceled_xml(const fs::path& folder_path);

// The batch task. Posts `folders`, then per folder the comparison's
// `progress` reports and one `status` (a mismatched folder's carries its
// MismatchDetails as payload); when every folder succeeded,
// `zipping_start` and `zipping_complete` (or `error`); then `complete` with
// the DiscoveryReport of the comparisons (the files they left out because
// their ".xml" is in another case; a folder that cannot be listed ends the
// run). A run that cannot go on posts `error` and no `complete`. Nothing
// escapes it. A folder of `failed_extractions` gets the error status
// failed_extraction_status (a row of its own even when its folder could not
// be created), and no archive is written.
void batch_compare_worker(const fs::path& xml_root_dir, const fs::path& excel_dir,
                          std::shared_ptr<MessageQueue> q, FolderFilter folder_filter = {},
                          FailedExtractions failed_extractions = {});

}  // namespace conferexml
