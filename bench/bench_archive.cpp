// The batch archive writer against Info-ZIP, on a generated root of 100,000
// NFC-e notes (3-10 KB each) in series folders of 1,000:
//   write_root_archive(root)       vs   zip -r -6 -q OUT . (same tree, same disk)
// Medians of several runs (alternating which tool goes first, caches warm,
// dirty pages flushed before each run), files/s, MB/s of note text, archive
// sizes and peak memory of each.
//
//   bench_archive [--dir PATH] [--files N] [--runs K]
// The tree is generated under --dir once and reused while --files matches.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "batch/archive_writer.hpp"
#include "sys/format.hpp"
#include "tasks/ordered_pool.hpp"
#include "zip_bench_common.hpp"

namespace fs = conferexml::fs;
using conferexml::format_fixed;
using conferexml::format_integer;
using namespace zip_bench;

namespace {

// Notes per series folder; the last folder takes what is left over, so 2,500 files become folders
// of 1,000, 1,000 and 500.
constexpr int kPerSeries = 1000;

// What the runs are measured over: files gives the files/s figures, and bytes, the sum of what
// write_notes returned, the MB/s.
struct Corpus {
    fs::path root;
    int files = 0;
    std::uint64_t bytes = 0;
};

// Builds the tree once per size. The marker carries the byte total, so a later run with the same
// count reads it back instead of walking the tree; a different count finds no marker of its name,
// clears dir and generates again.
Corpus prepare_tree(const fs::path& dir, int files) {
    Corpus corpus{dir / "Notas", files, 0};
    const fs::path marker = dir / ("notas-" + std::to_string(files) + ".ok");
    if (fs::exists(marker)) {
        std::ifstream(marker) >> corpus.bytes;
        return corpus;
    }
    std::cout << "generating " << files << " notes under " << corpus.root << " ..." << std::endl;
    fs::remove_all(dir);
    fs::create_directories(corpus.root / "Comparacoes_Compactadas");
    for (int first = 0, serie = 1; first < files; first += kPerSeries, ++serie) {
        const int count = std::min(kPerSeries, files - first);
        std::string folder = std::to_string(serie);
        // Pads the series number to three digits: 7 becomes 007. The min keeps the unsigned
        // subtraction from wrapping for longer numbers, so 1000 stays as it is.
        folder = "Serie " + std::string(3 - std::min<std::size_t>(3, folder.size()), '0') + folder;
        // Note numbers run on across folders: folder 2 starts at number 1,001, not at 1 again.
        corpus.bytes += write_notes(corpus.root / folder, serie, first + 1, count,
                                    static_cast<unsigned>(serie));
    }
    // Written after the last folder, so a generation that was cut short leaves no marker and is
    // redone next time.
    std::ofstream(marker) << corpus.bytes;
    return corpus;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "conferexml-bench-archive";
    int files = 100000;
    int runs = 5;
    // Flags are read in pairs with their values; an unknown flag is skipped together with its
    // value, and a last flag without one is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--dir") {
            dir = argv[i + 1];
        } else if (flag == "--files") {
            files = std::atoi(argv[i + 1]);
        } else if (flag == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    const Corpus corpus = prepare_tree(dir, files);
    const fs::path ours = corpus.root / "Comparacoes_Compactadas" / "Notas.zip";
    // Info-ZIP's output lies outside the root, so neither tool packs it.
    const fs::path theirs = dir / "info-zip.zip";

    auto run_ours = [&] {
        sync();
        return run_forked([&] { conferexml::write_root_archive(corpus.root); });
    };
    auto run_theirs = [&] {
        fs::remove(theirs);  // zip would otherwise update the old archive
        sync();
        // The exclusion keeps the other tool's archive, which sits inside the root, out of this
        // one's input.
        return run_tool(
            {"zip", "-r", "-6", "-q", theirs.string(), ".", "-x", "Comparacoes_Compactadas/*"},
            corpus.root);
    };

    auto run_ours_single = [&] {
        sync();
        return run_forked([&] { conferexml::write_root_archive(corpus.root, 1); });
    };

    run_ours();  // warm the page cache for both
    run_theirs();
    std::vector<double> our_times, their_times, single_times;
    std::vector<long> our_rss, their_rss;
    for (int r = 0; r < runs; ++r) {
        // a and b are in order of time; mine and info then name them by tool, so the lists below
        // do not depend on who went first.
        const bool ours_first = r % 2 == 0;
        Timing a = ours_first ? run_ours() : run_theirs();
        Timing b = ours_first ? run_theirs() : run_ours();
        const Timing& mine = ours_first ? a : b;
        const Timing& info = ours_first ? b : a;
        our_times.push_back(mine.seconds);
        their_times.push_back(info.seconds);
        our_rss.push_back(mine.peak_rss_kib);
        their_rss.push_back(info.peak_rss_kib);
        single_times.push_back(run_ours_single().seconds);
        std::cout << "run " << r + 1 << ": write_root_archive " << format_fixed(mine.seconds, 3)
                  << " s, zip -r -6 " << format_fixed(info.seconds, 3) << " s, one thread "
                  << format_fixed(single_times.back(), 3) << " s" << std::endl;
    }

    const double mine = median(our_times);
    const double info = median(their_times);
    const double mb = static_cast<double>(corpus.bytes) / 1e6;
    // Times come in as medians, but rss is the largest of the runs, and the archive size is that
    // of the file left on disk at the end. MB are 10^6 bytes here, while peak memory goes from KiB
    // to MiB by 1,024.
    auto line = [&](const char* name, double seconds, const fs::path& archive, long rss) {
        std::cout << name << format_fixed(seconds, 3) << " s  "
                  << format_integer(static_cast<long long>(corpus.files / seconds)) << " files/s  "
                  << format_fixed(mb / seconds, 1) << " MB/s  archive "
                  << format_fixed(static_cast<double>(fs::file_size(archive)) / 1e6, 1)
                  << " MB  peak " << format_fixed(static_cast<double>(rss) / 1024, 1) << " MiB\n";
    };
    std::cout << "\n"
              << corpus.files << " files, " << format_fixed(mb, 1) << " MB, median of " << runs
              << " runs\n";
    line("write_root_archive  ", mine, ours, max_of(our_rss));
    line("zip -r -6 -q        ", info, theirs, max_of(their_rss));
    // Below 1 means less time than Info-ZIP: 3.0 s against 6.0 s gives 0.50.
    std::cout << "ratio (ours / zip)  " << format_fixed(mine / info, 2) << "  (target <= 0.60)\n"
              << "ratio (one thread / zip) " << format_fixed(median(single_times) / info, 2)
              << "   (" << conferexml::pool_thread_count() << " pool threads)\n";
    return 0;
}
