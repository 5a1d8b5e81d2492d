#pragma once
// Unpacking of the NFC-e archives a user drops into the folder being checked.
#include <filesystem>

namespace conferexml {

// Extracts every archive directly in `root_dir` whose lower-cased name ends
// with ".zip" and contains " - nfce - ", in the order the folder lists them,
// into root_dir/<archive name without ".zip"> (created or reused; files of
// the same name replaced), then deletes the archive. Nothing is ever written
// outside that folder nor through a link. A failing archive is logged as
// "Erro ao descompactar <root_dir/name>: <description>" and kept, and the next
// one is tried. Throws Failure when `root_dir` cannot be listed.
void unzip_nfce_archives(const std::filesystem::path& root_dir);

}  // namespace conferexml
