// Entries are compressed on several threads; the archive must not show it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "batch/archive_reading.hpp"
#include "batch/archive_writer.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"

namespace {

namespace fs = conferexml::fs;
using conferexml::Failure;
using conferexml::write_root_archive;
using namespace conferexml::testing;

// Notes, an empty file, bytes that do not compress, and files past the size
// that is deflated in memory (they stream through the writer's own stream).
fs::path build_tree(const TempDir& tmp) {
    // Builds 185 files: 180 notes and five special ones. The tree is built once per test and the
    // random seed is fixed, so successive archives of it start from the same bytes and file times.
    const fs::path root = make_root(tmp, "Lote Paralelo");
    std::mt19937 random(7);
    for (int i = 0; i < 180; ++i) {
        const std::string folder =
            "Série " + std::to_string(i % 4) + (i % 9 == 0 ? "/Canceladas" : "");
        std::string body = "<NFe><nNF>" + std::to_string(i) + "</nNF>";
        // Filler length and letter vary with i: note 9 lands in "Série 1/Canceladas" with 9 * 37 =
        // 333 letters 'j', and note 140 wraps round to 5180 % 5000 = 180 letters.
        body += std::string(static_cast<std::size_t>(i * 37 % 5000), 'a' + i % 26) + "</NFe>";
        write_file(root / folder / (std::to_string(i) + ".xml"), body);
        // Steps of 61 seconds stay distinct even in the two-second resolution of zip's DOS times,
        // so swapped entry times would change the bytes.
        set_mtime(root / folder / (std::to_string(i) + ".xml"), 1700000000 + i * 61);
    }
    write_file(root / "vazio.xml", "");
    std::string noise(300000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    write_file(root / "ruido.bin", noise);
    std::string large;
    while (large.size() < 3'000'000) {
        large += "<det nItem=\"" + std::to_string(large.size()) + "\"><prod>x</prod></det>";
    }
    write_file(root / "grande/grande.xml", large);
    // This file is exactly 1 MiB and the next one byte longer, so an off-by-one at a limit there
    // would show.
    write_file(root / "grande/exato.xml", std::string(std::size_t{1} << 20, 'z'));
    write_file(root / "grande/passou.xml", std::string((std::size_t{1} << 20) + 1, 'y'));
    return root;
}

TEST(archiveParallel, BytesAreTheSingleThreadWritersForEveryThreadCount) {
    TempDir tmp;
    const fs::path root = build_tree(tmp);
    // The single-thread run is the reference. Its bytes are read before the loop, because each
    // later run replaces the archive at the same path.
    const fs::path archive = write_root_archive(root, 1);
    const std::string single = read_file(archive);
    ASSERT_EQ(read_entries(archive).size(), 185u);
    for (const unsigned threads : {2u, 3u, 8u, 0u}) {
        ASSERT_EQ(write_root_archive(root, threads), archive);
        const std::string bytes = read_file(archive);
        EXPECT_EQ(bytes.size(), single.size()) << threads << " threads";
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary archives.
        EXPECT_TRUE(bytes == single) << threads << " threads: the bytes differ";
    }
}

TEST(archiveParallel, TheFirstUnreadableFileInEntryOrderIsTheOneReported) {
    TempDir tmp;
    const fs::path root = build_tree(tmp);
    for (const char* name : {"Série 1/13.xml", "Série 2/50.xml", "Série 3/107.xml"}) {
        fs::permissions(root / name, fs::perms::none);
    }
    PermissionGuard permissions;
    if (!permissions.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    // Returns the failure's text, or a placeholder when nothing was thrown, so a missing failure
    // shows up as a differing string.
    auto failure_with = [&](unsigned threads) -> std::string {
        try {
            write_root_archive(root, threads);
        } catch (const Failure& e) {
            return e.what();
        }
        return "(no failure)";
    };
    const std::string single = failure_with(1);
    // Which of the three files comes first depends on the order the folders are listed in, so only
    // the shared start of the path is checked. The exact message then serves as the reference for
    // the other thread counts.
    EXPECT_NE(single.find("não foi possível ler o arquivo " + root.string() + "/Série "),
              std::string::npos)
        << single;
    EXPECT_NE(single.find("permissão negada"), std::string::npos) << single;
    for (const unsigned threads : {2u, 4u, 8u}) {
        EXPECT_EQ(failure_with(threads), single) << threads << " threads";
    }
    EXPECT_FALSE(fs::exists(root / kFolder / "Lote Paralelo.zip"));
    EXPECT_TRUE(fs::is_empty(root / kFolder)) << "no temporary file is left behind";
}

}  // namespace
