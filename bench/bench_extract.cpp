// NFC-e extraction against Info-ZIP, on 20 generated archives of 5,000 notes
// each (made by Info-ZIP's zip, as stores' systems send them):
//   unzip_nfce_archives(root)      vs   unzip -o -q ARCHIVE -d TARGET, one per archive
// Before every run, outside the timing, the archives are copied back, the
// extracted folders removed and dirty pages flushed. Medians of several runs
// (alternating which tool goes first), files/s, MB/s of note text, peak memory.
//
//   bench_extract [--dir PATH] [--archives N] [--notes M] [--runs K]
// The archives are generated under --dir once and reused while N and M match.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "automatic/nfce_extract.hpp"
#include "sys/format.hpp"
#include "zip_bench_common.hpp"

namespace fs = conferexml::fs;
using conferexml::format_fixed;
using conferexml::format_integer;
using namespace zip_bench;

namespace {

struct Corpus {
    // Holds the archives as zipped; the runs work on copies, since extraction changes the folder
    // it is given.
    fs::path pristine;
    std::vector<std::string> names;
    // Total over all archives: 20 of 5,000 make 100,000.
    int notes = 0;
    std::uint64_t bytes = 0;
};

// Index 0 gives Loja 001 - NFCe - Serie 001.zip: indexes count from 0, the numbers in the names
// from 1.
std::string archive_name(int index) {
    std::string n = std::to_string(index + 1);
    n = std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n;
    return "Loja " + n + " - NFCe - Serie " + n + ".zip";
}

Corpus prepare_archives(const fs::path& dir, int archives, int notes) {
    Corpus corpus{dir / "pristine", {}, archives * notes, 0};
    // The names are filled in before the marker check because a reused corpus needs them too; the
    // marker holds nothing but the byte total.
    for (int a = 0; a < archives; ++a) {
        corpus.names.push_back(archive_name(a));
    }
    const fs::path marker =
        dir / ("archives-" + std::to_string(archives) + "x" + std::to_string(notes) + ".ok");
    if (fs::exists(marker)) {
        std::ifstream(marker) >> corpus.bytes;
        return corpus;
    }
    std::cout << "generating " << archives << " archives of " << notes << " notes under "
              << corpus.pristine << " ..." << std::endl;
    fs::remove_all(dir);
    fs::create_directories(corpus.pristine);
    for (int a = 0; a < archives; ++a) {
        // One staging folder at a time, removed after zipping, so that each archive holds its own
        // notes and no others.
        const fs::path staging = dir / "staging";
        corpus.bytes += write_notes(staging, a + 1, 1, notes, static_cast<unsigned>(100 + a));
        // Zipping the current folder from within staging keeps the staging folder's name out of
        // the entries.
        run_tool({"zip", "-q", "-r", "-6", (corpus.pristine / corpus.names[a]).string(), "."},
                 staging);
        fs::remove_all(staging);
    }
    std::ofstream(marker) << corpus.bytes;
    return corpus;
}

// Puts the work folder back to fresh copies of the archives before a run. The sync writes those
// copies out here, so that their flushing does not fall into the time of the run that follows.
void reset_work(const Corpus& corpus, const fs::path& work) {
    fs::remove_all(work);
    fs::create_directories(work);
    for (const auto& name : corpus.names) {
        fs::copy_file(corpus.pristine / name, work / name);
    }
    sync();
}

std::size_t count_files(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        n += entry.is_regular_file() ? 1 : 0;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "conferexml-bench-extract";
    int archives = 20;
    int notes = 5000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--dir") {
            dir = argv[i + 1];
        } else if (flag == "--archives") {
            archives = std::atoi(argv[i + 1]);
        } else if (flag == "--notes") {
            notes = std::atoi(argv[i + 1]);
        } else if (flag == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    const Corpus corpus = prepare_archives(dir, archives, notes);
    const fs::path work = dir / "work";

    auto run_ours = [&] {
        reset_work(corpus, work);
        Timing t = run_forked([&] { conferexml::unzip_nfce_archives(work); });
        // Archives left behind are counted too: one of them beside all the extracted notes would
        // make 100,001 files instead of 100,000 and fail the run. The check comes after t is
        // taken, so the walk costs no measured time.
        if (count_files(work) != static_cast<std::size_t>(corpus.notes)) {
            throw std::runtime_error("unzip_nfce_archives left a different tree");
        }
        return t;
    };
    auto run_theirs = [&] {
        reset_work(corpus, work);
        // Taken after the reset, so the clock covers the unzip processes one after another, with
        // their start-up.
        const auto start = std::chrono::steady_clock::now();
        long rss = 0;
        for (const auto& name : corpus.names) {
            // Drops the four characters of .zip, so each archive is extracted into a folder of its
            // own name.
            const std::string target = name.substr(0, name.size() - 4);
            // The processes do not overlap, so their memory is the largest single peak, not the
            // sum.
            rss = std::max(rss,
                           run_tool({"unzip", "-o", "-q", name, "-d", target}, work).peak_rss_kib);
        }
        return Timing{seconds_since(start), rss};
    };

    run_ours();  // warm-up, and a check that every note came out
    run_theirs();
    std::vector<double> our_times, their_times;
    std::vector<long> our_rss, their_rss;
    for (int r = 0; r < runs; ++r) {
        // Even rounds start with ours; mine and info undo the order afterwards, so each list stays
        // with one tool.
        const bool ours_first = r % 2 == 0;
        Timing a = ours_first ? run_ours() : run_theirs();
        Timing b = ours_first ? run_theirs() : run_ours();
        const Timing& mine = ours_first ? a : b;
        const Timing& info = ours_first ? b : a;
        our_times.push_back(mine.seconds);
        their_times.push_back(info.seconds);
        our_rss.push_back(mine.peak_rss_kib);
        their_rss.push_back(info.peak_rss_kib);
        std::cout << "run " << r + 1 << ": unzip_nfce_archives " << format_fixed(mine.seconds, 3)
                  << " s, unzip -o " << format_fixed(info.seconds, 3) << " s" << std::endl;
    }
    // Only the work folder goes; the pristine archives and their marker stay for the next start of
    // the bench.
    fs::remove_all(work);

    const double mine = median(our_times);
    const double info = median(their_times);
    const double mb = static_cast<double>(corpus.bytes) / 1e6;
    // Both tools are rated on the same note count and uncompressed text, not on the size of the
    // archives: 100,000 notes in 5 s is 20,000 files/s.
    auto line = [&](const char* name, double seconds, long rss) {
        std::cout << name << format_fixed(seconds, 3) << " s  "
                  << format_integer(static_cast<long long>(corpus.notes / seconds)) << " files/s  "
                  << format_fixed(mb / seconds, 1) << " MB/s  peak "
                  << format_fixed(static_cast<double>(rss) / 1024, 1) << " MiB\n";
    };
    std::cout << "\n"
              << archives << " archives x " << notes << " notes, " << format_fixed(mb, 1)
              << " MB, median of " << runs << " runs\n";
    line("unzip_nfce_archives ", mine, max_of(our_rss));
    line("unzip -o -q         ", info, max_of(their_rss));
    // A ratio of 1.20 means a fifth more time than unzip, such as 6.0 s against 5.0 s.
    std::cout << "ratio (ours / unzip) " << format_fixed(mine / info, 2) << "  (target <= 1.20)\n";
    return 0;
}
