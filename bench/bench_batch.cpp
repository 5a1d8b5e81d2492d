// The whole batch task on a generated root of 50 NFC-e series folders of
// 2,000 notes each (3-10 KB), every folder agreeing with its generated .xlsx
// report, so that each run compares all folders and then archives the root:
//   batch_compare_worker(root, sheets)    split into its comparison phase
//                                         (up to zipping_start) and its
//                                         archive phase (to zipping_complete)
// against the floors of each phase:
//   read   every note file read once into memory (the bytes the comparison
//          must at least read)
//   zip    zip -r -6 -q of the same tree (what the archive phase competes with)
// Medians of several runs (alternating order, caches warm, dirty pages flushed
// before each run), files/s, ratios and peak memory. bench_archive measures
// the archive writer alone on a larger tree.
//
//   bench_batch [--dir PATH] [--folders N] [--per-folder M] [--runs K]
// The corpus is generated under --dir once and reused while its shape matches.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "batch/batch.hpp"
#include "report_sheet.hpp"
#include "sys/format.hpp"
#include "zip_bench_common.hpp"

namespace fs = conferexml::fs;
using conferexml::format_fixed;
using conferexml::format_integer;
using namespace zip_bench;

namespace {

struct Corpus {
    fs::path root;
    // Beside the root, not in it, so the sheets are neither archived nor counted in the read
    // floor.
    fs::path sheets;
    int files = 0;
    std::uint64_t bytes = 0;
};

// Three digits with leading zeros, 7 to 007; longer numbers pass unchanged, the min keeping the
// unsigned subtraction from wrapping.
std::string padded(int serie) {
    std::string s = std::to_string(serie);
    return std::string(3 - std::min<std::size_t>(3, s.size()), '0') + s;
}

// Generates the root and its reports, or reuses them when the marker for this exact shape exists,
// such as lote-50x2000.ok. Changing either count gives another marker name, so dir is cleared and
// rebuilt. The marker's content is the byte total of the notes, which the MB/s figures need.
Corpus prepare(const fs::path& dir, int folders, int per_folder) {
    Corpus corpus{dir / "Lote", dir / "planilhas", folders * per_folder, 0};
    const fs::path marker =
        dir / ("lote-" + std::to_string(folders) + "x" + std::to_string(per_folder) + ".ok");
    if (fs::exists(marker)) {
        std::ifstream(marker) >> corpus.bytes;
        return corpus;
    }
    std::cout << "generating " << folders << " folders of " << per_folder << " notes under " << dir
              << " ..." << std::endl;
    fs::remove_all(dir);
    fs::create_directories(corpus.sheets);
    for (int serie = 1; serie <= folders; ++serie) {
        const std::string name = "Serie " + padded(serie);
        // The note folder and its sheet share the same series text, Serie 001 for the first, and
        // every series numbers its notes from 1.
        corpus.bytes += write_notes(corpus.root / ("Loja Centro - NFCe - " + name), serie, 1,
                                    per_folder, static_cast<unsigned>(serie));
        // The report lists the same numbers, 1 to per_folder, as the notes just written, so the
        // comparison should find no difference; run_task prints any status that says otherwise.
        write_report(corpus.sheets / (name + ".xlsx"), serie, numbers_from(1, per_folder));
    }
    // Comes last, so an interrupted generation is not taken for a finished one.
    std::ofstream(marker) << corpus.bytes;
    return corpus;
}

// What the task's child reports back through shared memory.
struct Phases {
    // Lives in the mapping made in main. The child stores both durations before it sets completed,
    // which is how the parent knows that they belong to a finished run.
    std::atomic<double> compare_seconds{0};
    std::atomic<double> archive_seconds{0};
    std::atomic<int> completed{0};
};

// total comes from run_forked, the two phases from messages seen inside the child. What the child
// does before its clock starts or after the zipping-complete message is in neither phase, so the
// phases need not add up to total.
struct TaskRun {
    Timing total;
    double compare_seconds = 0;
    double archive_seconds = 0;
};

TaskRun run_task(const Corpus& corpus, Phases* phases) {
    // Each run starts without the archive of the one before it, so it has to write a whole new
    // one.
    fs::remove_all(corpus.root / conferexml::kArchiveFolderName);
    sync();
    // Reset in the parent before the fork; otherwise a 1 left by the previous run would hide a
    // child that did not finish.
    phases->completed = 0;
    TaskRun run;
    run.total = run_forked([&] {
        const auto start = std::chrono::steady_clock::now();
        auto q = std::make_shared<conferexml::MessageQueue>();
        q->set_observer([&](const conferexml::WorkerMessage& m) {
            using namespace conferexml;
            // Two messages split the run. If zipping starts 1.2 s in and completes at 3.0 s,
            // compare is 1.2 and archive is 3.0 - 1.2 = 1.8.
            if (std::holds_alternative<ZippingStartMessage>(m)) {
                phases->compare_seconds = seconds_since(start);
            } else if (std::holds_alternative<ZippingCompleteMessage>(m)) {
                phases->archive_seconds = seconds_since(start) - phases->compare_seconds;
                phases->completed = 1;
            } else if (const auto* error = std::get_if<ErrorMessage>(&m)) {
                // Errors and unexpected statuses are printed without stopping the run; what fails
                // it is completed staying 0.
                std::cerr << "unexpected: error " << error->message << "\n";
            } else if (const auto* status = std::get_if<RowStatusMessage>(&m);
                       status && status->tags && status->tags->front() != kSuccessTag) {
                std::cerr << "unexpected: status " << status->folder << "\n";
            }
        });
        conferexml::batch_compare_worker(corpus.root, corpus.sheets, q);
    });
    if (phases->completed != 1) {
        throw std::runtime_error("the batch task did not archive the root");
    }
    run.compare_seconds = phases->compare_seconds;
    run.archive_seconds = phases->archive_seconds;
    return run;
}

// Reads the regular files under the root on one thread, through a single 64 KiB buffer whose
// contents are dropped; nothing is parsed or kept.
Timing run_read_floor(const Corpus& corpus) {
    sync();
    return run_forked([&] {
        std::vector<char> buffer(1 << 16);
        std::uint64_t total = 0;
        for (const auto& entry : fs::recursive_directory_iterator(corpus.root)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::FILE* f = std::fopen(entry.path().c_str(), "rb");
            if (f == nullptr) {
                throw std::runtime_error("cannot read " + entry.path().string());
            }
            while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f)) {
                total += n;
            }
            std::fclose(f);
        }
        // Using total here also turns an empty tree into a failure, instead of a floor near zero
        // that would inflate the ratios.
        if (total == 0) {
            throw std::runtime_error("nothing read");
        }
    });
}

Timing run_zip(const Corpus& corpus, const fs::path& out) {
    fs::remove(out);  // zip would otherwise update the old archive
    sync();
    // Runs inside the root so that entry names are relative to it, and leaves out the archive
    // folder.
    return run_tool({"zip", "-r", "-6", "-q", out.string(), ".", "-x", "Comparacoes_Compactadas/*"},
                    corpus.root);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "conferexml-bench-batch";
    int folders = 50;
    int per_folder = 2000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--dir") {
            dir = argv[i + 1];
        } else if (flag == "--folders") {
            folders = std::atoi(argv[i + 1]);
        } else if (flag == "--per-folder") {
            per_folder = std::atoi(argv[i + 1]);
        } else if (flag == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    const Corpus corpus = prepare(dir, folders, per_folder);
    const fs::path info_zip = dir / "info-zip.zip";
    // Shared and anonymous, and mapped before the first fork, so the children write to the same
    // pages the parent reads. With ordinary memory a child would change its own copy and the
    // parent would still see zeros.
    void* shared =
        mmap(nullptr, sizeof(Phases), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::cerr << "mmap failed\n";
        return 1;
    }
    // Placement new constructs the atomics inside the mapping, with their zero start values.
    auto* phases = new (shared) Phases;

    // Warm the page cache for all three.
    run_task(corpus, phases);
    run_read_floor(corpus);
    run_zip(corpus, info_zip);

    std::vector<double> totals, compares, archives, reads, zips;
    std::vector<long> task_rss, zip_rss;
    for (int r = 0; r < runs; ++r) {
        TaskRun task;
        Timing read, zip;
        // Odd rounds run the three in reverse, the read floor staying in the middle, so that a
        // steady drift weighs on the task and on zip alike.
        if (r % 2 == 0) {
            task = run_task(corpus, phases);
            read = run_read_floor(corpus);
            zip = run_zip(corpus, info_zip);
        } else {
            zip = run_zip(corpus, info_zip);
            read = run_read_floor(corpus);
            task = run_task(corpus, phases);
        }
        totals.push_back(task.total.seconds);
        compares.push_back(task.compare_seconds);
        archives.push_back(task.archive_seconds);
        reads.push_back(read.seconds);
        zips.push_back(zip.seconds);
        task_rss.push_back(task.total.peak_rss_kib);
        zip_rss.push_back(zip.peak_rss_kib);
        std::cout << "run " << r + 1 << ": task " << format_fixed(task.total.seconds, 3)
                  << " s (compare " << format_fixed(task.compare_seconds, 3) << ", archive "
                  << format_fixed(task.archive_seconds, 3) << "), read "
                  << format_fixed(read.seconds, 3) << " s, zip -r -6 "
                  << format_fixed(zip.seconds, 3) << " s" << std::endl;
    }

    // Each median is taken on its own list, so the compare and archive medians need not add up to
    // the median of the whole.
    const double total = median(totals);
    const double compare = median(compares);
    const double archive = median(archives);
    const double read = median(reads);
    const double zip = median(zips);
    const double mb = static_cast<double>(corpus.bytes) / 1e6;
    auto rate = [&](double seconds) {
        return format_integer(static_cast<long long>(corpus.files / seconds)) + " files/s  " +
               format_fixed(mb / seconds, 1) + " MB/s";
    };
    const fs::path ours =
        corpus.root / conferexml::kArchiveFolderName / (corpus.root.filename().string() + ".zip");
    // The last ratio sets the whole task against both floors run one after the other: 6.6 s
    // against 0.5 + 5.5 s is 1.10. Memory is the largest peak of the runs, not a median.
    std::cout << "\n"
              << folders << " folders x " << per_folder << " notes = " << corpus.files << " files, "
              << format_fixed(mb, 1) << " MB, median of " << runs << " runs\n"
              << "batch task (whole)   " << format_fixed(total, 3) << " s  " << rate(total)
              << "  peak " << format_fixed(static_cast<double>(max_of(task_rss)) / 1024, 1)
              << " MiB\n"
              << "  comparison phase   " << format_fixed(compare, 3) << " s  " << rate(compare)
              << "\n"
              << "  archive phase      " << format_fixed(archive, 3) << " s  " << rate(archive)
              << "  archive " << format_fixed(static_cast<double>(fs::file_size(ours)) / 1e6, 1)
              << " MB\n"
              << "read floor           " << format_fixed(read, 3) << " s  " << rate(read) << "\n"
              << "zip -r -6 -q         " << format_fixed(zip, 3) << " s  " << rate(zip)
              << "  archive " << format_fixed(static_cast<double>(fs::file_size(info_zip)) / 1e6, 1)
              << " MB  peak " << format_fixed(static_cast<double>(max_of(zip_rss)) / 1024, 1)
              << " MiB\n"
              << "comparison / read    " << format_fixed(compare / read, 2) << "\n"
              << "archive / zip        " << format_fixed(archive / zip, 2) << "  (target <= 1.20)\n"
              << "task / (read + zip)  " << format_fixed(total / (read + zip), 2) << "\n";
    return 0;
}
