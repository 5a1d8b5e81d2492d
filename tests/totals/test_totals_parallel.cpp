// The totals and the number collection read files on several threads; what
// they report must not depend on it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comparison/comparison.hpp"
#include "notes/discovery.hpp"
#include "support/temp_tree.hpp"
#include "totals/totals.hpp"

namespace conferexml {
namespace {

using testing::note_xml;
using testing::TempDir;
using testing::write_file;

// Stricter than a floating-point comparison: a difference in the last bit counts, which
// EXPECT_DOUBLE_EQ would let pass.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Values of very different sizes: their sum depends on the order of addition.
std::string value_text(std::size_t i) {
    // Near 1e17 neighbouring doubles lie 16 apart, so 1e17 + 3 stays 1e17. Whether the 3 survives
    // depends on whether -1e17 is added before or after it.
    static const char* const kValues[] = {"1e17",  "3", "0,7",  "-1e17",       "12345.67", "1.5",
                                          "-3e16", "7", "0.01", "98765432.17", "3e16",     "0,29"};
    // 7 and 12 share no factor, so twelve numbers in a row, starting at a multiple of 12, give
    // each text once; i / 12 shifts the pattern by one per block. i = 1 takes index 7, i = 12
    // takes 85 % 12 = 1.
    return kValues[(i * 7 + i / 12) % 12];
}

// 240 files over nested and "Canceladas" folders, broken ones among them.
void build_tree(const TempDir& dir) {
    for (std::size_t i = 0; i < 240; ++i) {
        // One file in five, 48 in all, is cancelled: i = 10 lands in s1/Canceladas/, i = 11 in
        // s3/.
        const std::string folder = i % 5 == 0 ? "s" + std::to_string(i % 3) + "/Canceladas/"
                                              : "s" + std::to_string(i % 4) + "/";
        // The tests read i back out of this name, so it has to stay one letter, the number, then
        // the extension.
        const std::string name = folder + "n" + std::to_string(i) + ".xml";
        // Takes seven files, from 11 and 48 on; the next condition takes five, from 20 and 73 on.
        // No number meets both.
        if (i % 37 == 11) {
            write_file(dir / name, "<a><vNF>1</vNF><b>");  // counted, then cut off
        } else if (i % 53 == 20) {
            write_file(dir / name, "<a><vNF>12R$</vNF></a>");
        } else {
            write_file(dir / name,
                       note_xml(std::to_string(i % 3), std::to_string(i), value_text(i)));
        }
    }
}

struct TotalsRun {
    TotalsResult result;
    std::vector<double> reports;
    std::string log;
};

TotalsRun totals_with(const TempDir& dir, unsigned threads, std::size_t window) {
    TotalsRun run;
    ::testing::internal::CaptureStdout();
    // The vector has no lock, so this relies on reports coming one at a time.
    run.result = sum_vnf_totals(dir.path(), [&](double v) { run.reports.push_back(v); }, {},
                                {threads, window, {}});
    run.log = ::testing::internal::GetCapturedStdout();
    return run;
}

TEST(TotalsParallel, SumsAreBitForBitTheOnesAddedInFileOrder) {
    TempDir dir;
    build_tree(dir);
    // The reference: every value added in file order, as one thread adds them.
    double authorized = 0.0, canceled = 0.0, authorized_reversed = 0.0;
    std::vector<double> in_order;
    for (const auto& file : discover_note_files(dir.path(), DiscoveryMode::whole_tree)) {
        const std::string name = file.filename().string();
        // n48.xml gives 48: stoul stops at the dot.
        const std::size_t i = std::stoul(name.substr(1));
        // Mirrors build_tree: a cut-off file has already counted its 1, a refused text adds
        // nothing.
        const double v = i % 37 == 11 ? 1.0 : i % 53 == 20 ? 0.0 : parse_vnf(value_text(i));
        (lies_in_canceladas(file) ? canceled : authorized) += v;
        if (!lies_in_canceladas(file)) {
            in_order.push_back(v);
        }
    }
    // Adding the same values backwards has to give another result; if it did not, a scan that adds
    // in the wrong order would pass unnoticed.
    for (auto it = in_order.rbegin(); it != in_order.rend(); ++it) {
        authorized_reversed += *it;
    }
    ASSERT_FALSE(same_bits(authorized, authorized_reversed)) << "the tree must be order-sensitive";

    // Pairs of thread count and window. The single thread is held to the reference too, not taken
    // as correct.
    for (const auto& [threads, window] :
         std::vector<std::pair<unsigned, std::size_t>>{{1, 0}, {2, 1}, {4, 3}, {8, 0}}) {
        const TotalsRun run = totals_with(dir, threads, window);
        EXPECT_TRUE(same_bits(run.result.authorized_total, authorized))
            << threads << " threads: " << run.result.authorized_total << " vs " << authorized;
        EXPECT_TRUE(same_bits(run.result.canceled_total_value, canceled)) << threads;
    }
}

TEST(TotalsParallel, LogLinesReportsAndCountsMatchTheSingleThreadRun) {
    TempDir dir;
    build_tree(dir);
    const TotalsRun single = totals_with(dir, 1, 0);
    // Broken files lie in the middle of the order, and each is logged once.
    std::vector<std::string> expected_lines;
    for (const auto& file : discover_note_files(dir.path(), DiscoveryMode::whole_tree)) {
        const std::size_t i = std::stoul(file.filename().string().substr(1));
        if (i % 37 == 11 || i % 53 == 20) {
            expected_lines.push_back("Erro ao processar " + file.string() + ": ");
        }
    }
    ASSERT_GE(expected_lines.size(), 8u);
    // Moves past each hit, so the lines have to appear in file order and not just somewhere in the
    // log.
    std::size_t from = 0;
    for (const auto& line : expected_lines) {
        const std::size_t at = single.log.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << "\n" << single.log;
        from = at + line.size();
    }
    ASSERT_EQ(single.reports.size(), 240u);

    for (const auto& [threads, window] :
         std::vector<std::pair<unsigned, std::size_t>>{{2, 1}, {4, 2}, {8, 0}}) {
        const TotalsRun run = totals_with(dir, threads, window);
        // Whole logs are compared, so order and wording must match, not just the set of lines.
        EXPECT_EQ(run.log, single.log) << threads << " threads";
        EXPECT_EQ(run.reports, single.reports) << threads;
        EXPECT_EQ(run.result.authorized_count, single.result.authorized_count);
        EXPECT_EQ(run.result.canceled_count, single.result.canceled_count);
        EXPECT_EQ(run.result.series, single.result.series);
    }
}

TEST(TotalsParallel, AFailingProgressReportStillStopsTheScan) {
    TempDir dir;
    build_tree(dir);
    int reports = 0;
    ::testing::internal::CaptureStdout();
    // Caught by hand because the message matters as well as the type: the callback's exception has
    // to arrive with its text intact.
    try {
        sum_vnf_totals(dir.path(),
                       [&](double) {
                           // Threads may have read further files by the 30th call, but the counter
                           // must stay at 30: nothing more is reported after the failure.
                           if (++reports == 30) {
                               throw std::runtime_error("cancelado");
                           }
                       },
                       {}, {4, 4, {}});
        FAIL() << "the report's failure must reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cancelado");
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reports, 30);
}

TEST(NumberCollectionParallel, NumbersSeriesAndLogMatchTheSingleThreadRun) {
    TempDir dir;
    for (int i = 0; i < 150; ++i) {
        const std::string name = "n" + std::to_string(i) + ".xml";
        if (i % 29 == 7) {
            write_file(dir / name, "<a><nNF/></a>");
        } else if (i % 31 == 13) {
            write_file(dir / name, "<a><nNF>5</nNF><b>");
        } else {
            // The leading blank has to be dropped on reading: n42.xml holds " 42" and is looked up
            // as "42".
            write_file(dir / name, note_xml(std::to_string(i % 4), " " + std::to_string(i), "1"));
        }
    }
    // Returns the numbers together with the log of the same run, since neither may change with the
    // thread count.
    auto collect = [&](unsigned threads) {
        ::testing::internal::CaptureStdout();
        FolderNumbers numbers = get_nnf_from_xml(dir.path(), {}, {threads, 2, {}});
        return std::make_pair(std::move(numbers), ::testing::internal::GetCapturedStdout());
    };
    const auto [single, single_log] = collect(1);
    EXPECT_EQ(single.numbers.count("42"), 1u);
    EXPECT_EQ(single.numbers.count("5"), 1u) << "kept from the file cut off after it";
    EXPECT_NE(single_log.find("elemento nNF sem valor"), std::string::npos) << single_log;
    for (const unsigned threads : {2u, 4u}) {
        const auto [many, many_log] = collect(threads);
        EXPECT_EQ(many.numbers, single.numbers) << threads;
        EXPECT_EQ(many.series, single.series) << threads;
        EXPECT_EQ(many_log, single_log) << threads;
    }
}

}  // namespace
}  // namespace conferexml
