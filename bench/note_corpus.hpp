#pragma once
// Generator of realistic note trees for the benchmarks: NF-e (model 55) and
// NFC-e (model 65) documents of 3 to 40 KB with the portal namespace, the
// nfeProc wrapper, the signature and protocol blocks, in series folders with
// "Canceladas" subfolders, cancelled pairs and a few malformed files. Keys
// agree with the notes' fields; signatures are made up (bench_audit signs
// its corpus for real).
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_measure.hpp"

namespace conferexml::bench {

struct CorpusShape {
    size_t files = 20000;
    size_t series_folders = 10;
    double canceled_share = 0.03;     // files placed in Canceladas subfolders
    double cancel_pair_share = 0.02;  // extra "-Can" partners of authorised notes
    double malformed_share = 0.002;   // cut-off or junk files
    unsigned seed = 42;
};

// One note document; `items` product lines make it grow by about 1 KB each.
std::string make_note(unsigned number, const std::string& serie, int model, int items, double total,
                      unsigned seed);

// Writes the tree under `root` (created) and returns the note files written.
std::vector<std::filesystem::path> write_corpus(const std::filesystem::path& root,
                                                const CorpusShape& shape);

}  // namespace conferexml::bench
