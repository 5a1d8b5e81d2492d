/*
 * Checks how vNF amounts are read from XML files, added up over a folder tree and turned into
 * summary text. The folder tests write a small tree into their own TempDir and run sum_vnf_totals
 * over it, which puts values on the authorized or the cancelled side by the path of their file. A
 * broken file is reported on standard output and the scan goes on, so tests that look at errors
 * capture that stream around the call. The summary test fills a TotalsResult by hand and needs no
 * files.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
#include "sys/format.hpp"
#include "totals/totals.hpp"

namespace conferexml {
namespace {

using testing::note_xml;
using testing::TempDir;
using testing::write_file;

TEST(Totals, VnfTextsAreReadAfterCommaReplacement) {
    struct Case {
        const char* text;
        // Empty means the text must be refused with a Failure. Zero could not serve as that mark,
        // since "0" is a valid amount.
        std::optional<double> value;
    };
    // A comma becomes a point, so "-2,25" gives -2.25. The same step turns "1.234,56" into
    // "1.234.56", which is no number: thousands separators are refused, not guessed at. The whole
    // text has to be used up, surrounding blanks aside, hence "12R$" and "1 2" fail although they
    // start with digits.
    const std::vector<Case> cases = {
        {"150,5", 150.5},      {"150.50", 150.5},
        {" 10.00\n", 10.0},    {"0", 0.0},
        {"+3", 3.0},           {"1e2", 100.0},
        {"-2,25", -2.25},      {"1.234,56", std::nullopt},
        {"", std::nullopt},    {"   ", std::nullopt},
        {"abc", std::nullopt}, {"12R$", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_DOUBLE_EQ(parse_vnf(c.text), *c.value) << c.text;
        } else {
            EXPECT_THROW(parse_vnf(c.text), Failure) << c.text;
        }
    }
}

// A whole folder name has to match, at any depth and in exact letter case. A plain substring
// search would wrongly take Canceladas.xml and CanceladasX.
TEST(Totals, CanceladasAnywhereOnTheFullPathExactCase) {
    EXPECT_TRUE(lies_in_canceladas("/x/Canceladas/a.xml"));
    EXPECT_TRUE(lies_in_canceladas("/Canceladas/y/z/a.xml"));
    EXPECT_FALSE(lies_in_canceladas("/x/canceladas/a.xml"));
    EXPECT_FALSE(lies_in_canceladas("/x/Canceladas.xml"));
    EXPECT_FALSE(lies_in_canceladas("/x/CanceladasX/a.xml"));
}

TEST(Totals, SumsSplitByCanceladasAndListSeries) {
    TempDir dir;
    write_file(dir / "a.xml", note_xml("1", "1", "100,25"));
    write_file(dir / "b/c.xml", note_xml("10", "2", "0.25"));
    write_file(dir / "x/y/z/Canceladas/d.xml", note_xml("2", "3", "50"));
    write_file(dir / "x/canceladas/e.xml", note_xml("2", "4", "1"));
    // Two vNF elements count twice; a file without vNF adds nothing.
    write_file(dir / "two.xml", "<a><vNF>1</vNF><vNF>2</vNF></a>");
    write_file(dir / "none.xml", "<a><serie/></a>");
    // The extension is matched in lower case. Were this file read, 999 would enter the authorized
    // total and 9 the series.
    write_file(dir / "ignored.XML", note_xml("9", "9", "999"));

    const TotalsResult r = sum_vnf_totals(dir.path());
    // Counts go by vNF elements, not by files: a.xml, b/c.xml and x/canceladas/e.xml give one
    // each, two.xml gives two.
    EXPECT_EQ(r.authorized_count, 5);
    EXPECT_DOUBLE_EQ(r.authorized_total, 100.25 + 0.25 + 1 + 1 + 2);
    EXPECT_EQ(r.canceled_count, 1);
    EXPECT_DOUBLE_EQ(r.canceled_total_value, 50.0);
    // Files without a usable serie share one nullopt entry. Series are text, so the join puts 10
    // before 2.
    EXPECT_EQ(r.series, (SeriesSet{Serie("1"), Serie("10"), Serie("2"), std::nullopt}));
    EXPECT_EQ(join_series(r.series), "1, 10, 2, (sem série)");
}

TEST(Totals, ACanceladasStartingFolderCountsEverythingAsCancelled) {
    TempDir dir;
    write_file(dir / "Canceladas/a.xml", note_xml("1", "1", "5"));
    // The full path is judged, not just the part below the starting folder; otherwise this file
    // would count as authorized.
    const TotalsResult r = sum_vnf_totals(dir / "Canceladas");
    EXPECT_EQ(r.canceled_count, 1);
    EXPECT_EQ(r.authorized_count, 0);
}

TEST(Totals, FailuresAreLoggedAndKeepWhatWasReadBefore) {
    TempDir dir;
    // Fails after its first vNF: the 7 stays counted.
    write_file(dir / "late.xml",
               "<a><serie>4</serie><vNF>7</vNF><vNF>1.234,56</vNF><vNF>9</vNF></a>");
    // A vNF without text fails the file before anything counts.
    write_file(dir / "s/empty_vnf.xml", "<a><vNF/><vNF>5</vNF></a>");
    write_file(dir / "s/t/cut.xml", "<a><vNF>3</vNF><b>");
    write_file(dir / "s/t/u/zero.xml", "");

    std::vector<double> reports;
    ::testing::internal::CaptureStdout();
    const TotalsResult r = sum_vnf_totals(dir.path(), [&](double v) { reports.push_back(v); });
    const std::string out = ::testing::internal::GetCapturedStdout();

    // 7 from late.xml and 3 from cut.xml. The 9 and the 5 stand after the failing element of their
    // files and are not reached.
    EXPECT_EQ(r.authorized_count, 2);
    EXPECT_DOUBLE_EQ(r.authorized_total, 10.0);
    // The other three files failed without naming a serie, and that adds no nullopt entry, unlike
    // a file read to its end.
    EXPECT_EQ(r.series, (SeriesSet{Serie("4")}));
    for (const char* f : {"late.xml", "s/empty_vnf.xml", "s/t/cut.xml", "s/t/u/zero.xml"}) {
        const std::string prefix = "Erro ao processar " + testing::shown(dir / f) + ": ";
        EXPECT_NE(out.find(prefix), std::string::npos) << f << "\n" << out;
    }
    EXPECT_NE(out.find("valor de vNF inválido: '1.234,56'"), std::string::npos);
    EXPECT_NE(out.find("elemento vNF sem valor"), std::string::npos);
    // One report per file, failed or not, ending at 100.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_DOUBLE_EQ(reports[0], 25.0);
    EXPECT_DOUBLE_EQ(reports.back(), 100.0);
}

TEST(Totals, LongValuesFailTheirFileWithAShortLogLine) {
    TempDir dir;
    // Invalid and quoted (cut), and too long to be taken at all.
    write_file(dir / "a.xml", "<a><vNF>1</vNF><vNF>" + std::string(500, 'x') + "</vNF></a>");
    write_file(dir / "b.xml", "<a><vNF>2</vNF><vNF>" + std::string(100000, '9') + "</vNF></a>");
    write_file(dir / "c.xml", "<a><vNF>4</vNF></a>");
    ::testing::internal::CaptureStdout();
    const TotalsResult r = sum_vnf_totals(dir.path(), {});
    const std::string out = ::testing::internal::GetCapturedStdout();
    // 1 + 2 + 4: the values ahead of the overlong ones stay counted, and c.xml is read despite the
    // two failures.
    EXPECT_DOUBLE_EQ(r.authorized_total, 7.0);
    EXPECT_NE(out.find("valor de vNF inválido: '" + std::string(60, 'x') + "...'"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("Erro ao processar " + (dir / "b.xml").string() + ": valor de vNF longo demais"),
        std::string::npos)
        << out;
    EXPECT_LT(out.size(), 600u) << out;
}

TEST(Totals, EmptyFolderGivesZeroAndNoReport) {
    TempDir dir;
    int reports = 0;
    // With no files there is no share to work out, so the callback is not called, not even with 0
    // or 100.
    const TotalsResult r = sum_vnf_totals(dir.path(), [&](double) { ++reports; });
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(r.authorized_count + r.canceled_count, 0);
    EXPECT_TRUE(r.series.empty());
}

TEST(Totals, ProgressCallbackFailureStopsTheScan) {
    TempDir dir;
    write_file(dir / "a/x.xml", note_xml("1", "1", "1"));
    write_file(dir / "b/y.xml", note_xml("1", "2", "1"));
    int calls = 0;
    // An exception from the callback is not handled like a broken file: it leaves sum_vnf_totals,
    // which lets a caller stop a scan. The second file brings no further call.
    EXPECT_THROW(sum_vnf_totals(dir.path(),
                                [&](double) {
                                    ++calls;
                                    throw std::runtime_error("stop");
                                }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

// The summary the window shows and the command line prints: values with two
// decimals rounded from the exact binary value, the rule, the grand totals
// and the series in character-code order with the missing one last.
TEST(Totals, SummaryLines) {
    struct Case {
        // Has to hold counts past 32 bits; one case uses 12345678901.
        long long authorized_count;
        double authorized_total;
        long long canceled_count;
        double canceled_total;
        SeriesSet series;
        std::vector<std::string> lines;
    };
    // The grand total is formatted from the unrounded sum: 0.125 + 2.675 gives 2.80, while adding
    // the printed 0.12 and 2.67 would give 2.79. An empty Serie is a value of its own and prints
    // as nothing before the first comma, whereas nullopt prints as the marker at the end.
    const std::vector<Case> cases = {
        {0,
         0.0,
         0,
         0.0,
         {},
         {"XMLs Autorizados: 0", "Total Autorizado: R$ 0.00", "XMLs Cancelados: 0",
          "Total Cancelado: R$ 0.00", kSummaryRule, "Total Geral de XMLs: 0",
          "Total Geral Somado: R$ 0.00", "Séries encontradas: "}},
        {3,
         150.5,
         1,
         1000000.0,
         {Serie("2"), Serie("10"), Serie("1")},
         {"XMLs Autorizados: 3", "Total Autorizado: R$ 150.50", "XMLs Cancelados: 1",
          "Total Cancelado: R$ 1000000.00", kSummaryRule, "Total Geral de XMLs: 4",
          "Total Geral Somado: R$ 1000150.50", "Séries encontradas: 1, 10, 2"}},
        // 0.125 is a tie and goes to the even digit; 2.675 lies below its text.
        {1,
         0.125,
         2,
         2.675,
         {Serie("1"), std::nullopt, Serie("")},
         {"XMLs Autorizados: 1", "Total Autorizado: R$ 0.12", "XMLs Cancelados: 2",
          "Total Cancelado: R$ 2.67", kSummaryRule, "Total Geral de XMLs: 3",
          "Total Geral Somado: R$ 2.80", "Séries encontradas: , 1, (sem série)"}},
        {12345678901,
         -2.25,
         0,
         0.0,
         {std::nullopt},
         {"XMLs Autorizados: 12345678901", "Total Autorizado: R$ -2.25", "XMLs Cancelados: 0",
          "Total Cancelado: R$ 0.00", kSummaryRule, "Total Geral de XMLs: 12345678901",
          "Total Geral Somado: R$ -2.25", "Séries encontradas: (sem série)"}},
    };
    for (const auto& c : cases) {
        TotalsResult r;
        r.authorized_count = c.authorized_count;
        r.authorized_total = c.authorized_total;
        r.canceled_count = c.canceled_count;
        r.canceled_total_value = c.canceled_total;
        r.series = c.series;
        EXPECT_EQ(totals_summary_lines(r), c.lines) << c.lines.front();
    }
}

}  // namespace
}  // namespace conferexml
