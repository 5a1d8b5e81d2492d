// Totals scan against its floors, measured in the same run on the same files:
// reading the bytes alone, and libxml2 parsing them with no handlers.
//
//   bench_totals generate DIR FILES     write a corpus
//   bench_totals run DIR [REPS]         medians and ratios
//   bench_totals memory DIR             peak memory of discovery, then of the scan
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "comparison/comparison.hpp"
#include "note_corpus.hpp"
#include "notes/discovery.hpp"
#include "totals/totals.hpp"
#include "xml/xml_library.hpp"

using namespace conferexml;
using namespace conferexml::bench;
namespace fs = conferexml::fs;

namespace {

// Times the engine's totals scan and its per-folder number collection beside two floors, a plain
// read of the bytes and a bare libxml2 parse. main picks one of three modes from its first
// argument. A run discovers the files once, then each repetition times every measurement in turn,
// so medians and ratios come from interleaved samples. Descriptor 1 is shared state: it points at
// /dev/null while the engine works and must be restored before the report prints.
constexpr size_t kChunk = 256 * 1024;

size_t read_all(const std::vector<fs::path>& files) {
    std::vector<char> buf(kChunk);
    size_t total = 0;
    for (const auto& f : files) {
        int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ssize_t n;
        // The loop ends at end of file or on a read error; either way the bytes read so far stay
        // in the total.
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
            total += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    return total;
}

void silent(void*, XmlErrorArg) {}

// The parser alone: one reused push context, no element handlers.
size_t parse_all(const std::vector<fs::path>& files) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // libxml2 passes structured errors to serror only when the handler carries this SAX2 marker.
    sax.initialized = XML_SAX2_MAGIC;
    sax.serror = silent;
    xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    std::vector<char> buf(kChunk);
    size_t ok = 0;
    for (const auto& f : files) {
        int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ssize_t n = ::read(fd, buf.data(), buf.size());
        // The reset drops the previous document's state and pushes the first chunk, so one context
        // serves all files. A failed read gives -1, which is clamped to 0 because the size must
        // not be negative.
        xmlCtxtResetPush(ctx, buf.data(), static_cast<int>(std::max<ssize_t>(n, 0)), nullptr,
                         nullptr);
        xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
            xmlParseChunk(ctx, buf.data(), static_cast<int>(n), 0);
        }
        // The empty final chunk tells the parser that the document has ended; until then a
        // truncated file would not be found malformed.
        xmlParseChunk(ctx, nullptr, 0, 1);
        ok += ctx->wellFormed ? 1 : 0;
        ::close(fd);
    }
    xmlFreeParserCtxt(ctx);
    return ok;
}

int run(const fs::path& dir, int reps) {
    const auto files = discover_note_files(dir, DiscoveryMode::whole_tree);
    const size_t bytes = read_all(files);  // also warms the page cache
    std::printf("%zu files, %.1f MB\n", files.size(), static_cast<double>(bytes) / 1e6);
    // The comparison collects numbers folder by folder: every folder holding notes.
    std::set<fs::path> folders;
    // The set keeps one entry per parent, so 500 notes in one folder lead to a single call per
    // repetition.
    for (const auto& f : files) {
        folders.insert(f.parent_path());
    }
    std::vector<double> t_read, t_parse, t_scan, t_scan_one, t_numbers;
    // stdout carries the engine's per-file error lines; keep them off the report.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    OrderedPoolOptions one_thread;
    one_thread.threads = 1;
    for (int r = 0; r < reps; ++r) {
        t_read.push_back(seconds([&] { read_all(files); }));
        t_parse.push_back(seconds([&] { parse_all(files); }));
        // Silenced only now, since the two floors above print nothing.
        dup2(null_fd, 1);
        t_scan.push_back(seconds([&] { sum_vnf_totals(dir); }));
        t_scan_one.push_back(seconds([&] { sum_vnf_totals(dir, {}, {}, one_thread); }));
        t_numbers.push_back(seconds([&] {
            for (const auto& folder : folders) {
                get_nnf_from_xml(folder);
            }
        }));
        // Flush while descriptor 1 still points at /dev/null; text left in the buffer would
        // otherwise come out in the report after the restore.
        std::fflush(stdout);
        dup2(saved, 1);
    }
    const double m_read = median(t_read), m_parse = median(t_parse), m_scan = median(t_scan);
    const double m_one = median(t_scan_one), m_numbers = median(t_numbers);
    const double n = static_cast<double>(files.size()), mb = static_cast<double>(bytes) / 1e6;
    // Rates use the corpus size, not a count per run: 10000 files in a 0.5 s median print as 20000
    // files/s.
    auto line = [&](const char* what, double t) {
        std::printf("%-30s median %7.3f s  %9.0f files/s  %7.1f MB/s\n", what, t, n / t, mb / t);
    };
    std::printf("%d runs, %u pool threads, %zu folders\n", reps, pool_thread_count(),
                folders.size());
    line("read bytes only", m_read);
    line("libxml2, no handlers (1 thr)", m_parse);
    line("sum_vnf_totals, 1 thread", m_one);
    line("sum_vnf_totals (discovery+)", m_scan);
    line("get_nnf_from_xml, per folder", m_numbers);
    // Below 1 means faster than the floor: a 0.45 s scan against a 0.90 s parse gives 0.50 and
    // meets the target.
    std::printf("ratio scan / libxml2 floor:    %.2f   (target <= 0.60)\n", m_scan / m_parse);
    std::printf("ratio numbers / libxml2 floor: %.2f   (target <= 0.60)\n", m_numbers / m_parse);
    std::printf("ratio scan / 1-thread scan:    %.2f\n", m_scan / m_one);
    std::printf("ratio scan / read floor:       %.2f\n", m_scan / m_read);
    return 0;
}

int memory(const fs::path& dir) {
    // Discovery alone in a child process, then the whole scan here: the
    // difference is what the scan needs apart from the list of paths.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const auto files = discover_note_files(dir, DiscoveryMode::whole_tree);
        std::printf("%zu files; peak RSS with the path list only: %.1f MiB\n", files.size(),
                    peak_rss_mib());
        std::fflush(stdout);
        // _exit skips the exit handlers and stdio cleanup inherited from the parent, hence the
        // explicit flush before it.
        _exit(0);
    }
    int status = 0;
    // Waiting puts the child's line first and keeps the two measurements from overlapping.
    waitpid(child, &status, 0);
    const int saved = dup(1);
    dup2(::open("/dev/null", O_WRONLY), 1);
    sum_vnf_totals(dir);
    std::fflush(stdout);
    dup2(saved, 1);
    // Peak RSS is a high-water mark, so this covers the scan's own discovery too. With 70 MiB in
    // the child and 110 here, the scan itself accounts for 40.
    std::printf("peak RSS of the whole scan: %.1f MiB\n", peak_rss_mib());
    std::printf("the scan apart from the path list is the difference (target < 64 MiB)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "generate") {
        CorpusShape shape;
        shape.files = std::strtoul(argv[3], nullptr, 10);
        // One series folder per 2000 files, but at least two: 10000 files give 5, while 3000 would
        // give 1 and are raised to 2.
        shape.series_folders = std::max<size_t>(2, shape.files / 2000);
        const auto written = write_corpus(argv[2], shape);
        std::printf("%zu files written under %s\n", written.size(), argv[2]);
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "run") {
        return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
    }
    if (argc >= 3 && std::string(argv[1]) == "memory") {
        return memory(argv[2]);
    }
    std::fprintf(stderr, "usage: bench_totals generate DIR FILES | run DIR [REPS] | memory DIR\n");
    return 2;
}
