#pragma once
// The background work of "Modo Preguiça": extract the NFC-e archives of the
// root, then separate the cancelled notes of every NFC-e folder.
#include <memory>
#include <string>
#include <vector>

#include "notes/discovery.hpp"
#include "sys/path.hpp"
#include "tasks/message_queue.hpp"

namespace conferexml {

// Direct subfolders of `root_dir` (links to folders included) whose name is
// an NFC-e name, in the order the file system lists them. Throws Failure when
// the root cannot be listed.
std::vector<fs::path> list_nfce_folders(const fs::path& root_dir);

// Posts `status` (text), one `extraction_failure` per archive that could not
// be extracted (`path`: the archive, `folder`: its folder's name, `message`:
// the reason), `folders` (full paths, the folders of failed archives left
// out), per folder `status` before and after with the relayed `progress` of
// its fast separation, then `complete` with the DiscoveryReport of the
// separations (subfolders that could not be listed, also logged when met,
// and the files left out because their ".xml" is in another case); or
// `error` with "Nenhuma pasta NFCe encontrada." (no folder and no failed
// archive) or "Ocorreu um erro inesperado: {e}". Nothing escapes it.
void automatic_preprocess_worker(const fs::path& root_dir, std::shared_ptr<MessageQueue> q);

}  // namespace conferexml
