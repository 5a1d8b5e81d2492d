/*
 * Checks that --version prints one line with the version set at build time, exits with 0 and stops
 * there, even when a subcommand follows it. A cancelled note serves as the tripwire: had separar
 * run, the note would have been moved. The help must mention the option too.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/temp_tree.hpp"
#include "sys/path.hpp"

namespace conferexml {
namespace {

namespace fs = conferexml::fs;
using testing::cli_path;
using testing::note_xml;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

TEST(CliVersion, PrintsTheBuildVersionAndRunsNothingElse) {
    const std::string version = CONFEREXML_VERSION;
    // regex_match needs the whole string to fit, so "1.2.3" passes and "1.2.3-rc" does not.
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;

    // A cancelled note that a separation would move away.
    TempDir dir;
    write_file(dir / "a-Can.xml", note_xml("1", "5", "10.00"));
    // The last call names a missing folder, which somar alone would answer with exit code 2.
    const std::vector<std::vector<std::string>> calls = {
        {"--version"},
        {"--version", "separar", dir.path()},
        {"--version", "somar", (dir / "missing").string()},
    };
    for (const auto& args : calls) {
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = run_command(argv);
        EXPECT_EQ(r.exit_code, 0) << args.size();
        EXPECT_EQ(r.out, "conferexml-cli " + version + "\n") << args.size();
        EXPECT_EQ(r.err, "") << args.size();
    }
    EXPECT_TRUE(fs::exists(dir / "a-Can.xml"));
    EXPECT_FALSE(fs::exists(dir / "Canceladas"));

    const auto help = run_command({cli_path(), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace conferexml
