#pragma once
// The batch's single archive of everything under a root folder.

#include "sys/path.hpp"

namespace conferexml {

// Writes root/"Comparacoes_Compactadas"/"<root's folder name>.zip" holding every
// regular file below `root` (names relative to it, "/" between components),
// DEFLATE-compressed with each file's modification time. Folders named
// "Comparacoes_Compactadas" and links to folders are not entered; a folder that
// cannot be listed is skipped. The archive folder must already exist. An older
// archive of that name is replaced only once the new one is complete. Returns
// the archive's path; throws Failure when the archive cannot be written.
// Files are compressed on `threads` threads (0: one per core, at most 8); the
// archive's bytes do not depend on it.
fs::path write_root_archive(const fs::path& root, unsigned threads = 0);

}  // namespace conferexml
