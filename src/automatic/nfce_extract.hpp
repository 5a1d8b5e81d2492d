#pragma once
// Unpacking of the NFC-e archives a user drops into the folder being checked.
#include <string>
#include <vector>

#include "sys/path.hpp"

namespace conferexml {

// An archive that could not be extracted: it stays where it was, and its
// folder holds at most part of it.
struct ExtractionFailure {
    fs::path archive;    // root_dir as passed, joined with the archive's name
    std::string folder;  // name of its folder (the archive's name without ".zip")
    std::string error;   // the failure's description
};

// Extracts every archive directly in `root_dir` whose lower-cased name ends
// with ".zip" and contains " - nfce - ", in the order the folder lists them,
// into root_dir/<archive name without ".zip"> (created or reused; files of
// the same name replaced), then deletes the archive. Nothing is ever written
// outside that folder nor through a link. An archive that yields no file
// (empty, or only folders or links) fails too. A failing archive is logged as
// "Erro ao descompactar <root_dir/name>: <description>", kept, and returned;
// the next one is tried. Throws Failure when `root_dir` cannot be listed.
std::vector<ExtractionFailure> unzip_nfce_archives(const fs::path& root_dir);

}  // namespace conferexml
