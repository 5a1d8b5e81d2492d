/*
 * Runs the somar subcommand as a separate process over a small tree of notes and checks its
 * totals, first as text and then as JSON, under a locale with a decimal comma. Both runs read the
 * same four files, so the two forms must agree on counts, sums and series. A second test covers
 * folders that cannot be used and the subcommands named by the help.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/locale_guard.hpp"
#include "support/temp_tree.hpp"

namespace conferexml {
namespace {

using testing::cli_path;
using testing::kBrazilianLocale;
using testing::locale_decimal_point;
using testing::LocaleGuard;
using testing::note_xml;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

TEST(CliSomar, PrintsTheTotalsAsTextAndJson) {
    TempDir dir;
    // The amount has a decimal comma and must count as 100.25. With the bare 1 of c.xml it makes
    // the authorized 101.25, and the cancelled 50.25 brings the grand total to 151.50.
    write_file(dir / "a.xml", note_xml("2", "1", "100,25"));
    write_file(dir / "x/Canceladas/b.xml", note_xml("10", "2", "50.25"));
    // An empty series still counts as a note: it shows as "(sem série)" in the text and as null in
    // the JSON.
    write_file(dir / "x/c.xml", "<a><serie/><vNF>1</vNF></a>");
    write_file(dir / "bad.xml", "<a><vNF>oops</vNF></a>");

    // The CLI takes the user's locale; under one that writes a decimal comma
    // the amounts still use a point.
    {
        // Proves that the locale is installed and really writes a comma. Without this the runs
        // below could pass without having tried a decimal comma.
        LocaleGuard locale;
        ASSERT_TRUE(locale.use(kBrazilianLocale))
            << kBrazilianLocale << " missing: run scripts/install-deps";
        ASSERT_EQ(locale_decimal_point(), ",");
    }
    const std::string brazilian = std::string("LC_ALL=") + kBrazilianLocale;
    const auto text = run_command({cli_path(), "somar", dir.path()}, {brazilian});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out,
              "XMLs Autorizados: 2\n"
              "Total Autorizado: R$ 101.25\n"
              "XMLs Cancelados: 1\n"
              "Total Cancelado: R$ 50.25\n"
              "----------------------------------------\n"
              "Total Geral de XMLs: 3\n"
              "Total Geral Somado: R$ 151.50\n"
              "Séries encontradas: 10, 2, (sem série)\n");
    // Diagnostics go to standard error only.
    EXPECT_NE(text.err.find("Erro ao processar " + (dir / "bad.xml").string() + ": "),
              std::string::npos);

    const auto json = run_command({cli_path(), "somar", "--json", dir.path()}, {brazilian});
    ASSERT_EQ(json.exit_code, 0);
    EXPECT_NE(json.out.find("\"authorized_total\":101.25,"), std::string::npos) << json.out;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["authorized_count"], 2);
    // Exact comparison of doubles is fine here, as quarters and whole numbers have exact binary
    // forms.
    EXPECT_EQ(j["authorized_total"].get<double>(), 100.25 + 1.0);
    EXPECT_EQ(j["cancelled_count"], 1);
    EXPECT_EQ(j["cancelled_total"].get<double>(), 50.25);
    EXPECT_EQ(j["series"], nlohmann::json::parse(R"(["10", "2", null])"));
}

TEST(CliSomar, UnusableFolderAndHelp) {
    TempDir dir;
    write_file(dir / "file.xml", "");
    for (const auto& folder : {dir / "missing", dir / "file.xml"}) {
        const auto r = run_command({cli_path(), "somar", folder});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("conferexml-cli: "), std::string::npos);
    }
    const auto help = run_command({cli_path(), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* command : {"somar", "separar", "comparar", "lote", "automatico"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
}

}  // namespace
}  // namespace conferexml
