// How the archive writer fails: always with a description, never leaving a
// half-written archive in place of the older one nor a temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>

#include "batch/archive_reading.hpp"
#include "batch/archive_writer.hpp"
#include "support/permission_guard.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"

namespace {

namespace fs = conferexml::fs;
using conferexml::Failure;
using conferexml::write_root_archive;
using namespace conferexml::testing;
using ::testing::ElementsAre;

// Turns the outcome into text, so the tests can compare the whole message. A run that succeeds
// gives "(no failure)", which equals none of the expected messages, and an exception of another
// type passes through and fails the test.
std::string failure_text(const fs::path& root) {
    try {
        write_root_archive(root);
    } catch (const Failure& e) {
        return e.what();
    }
    return "(no failure)";
}

// The older archive is still there, byte for byte, and nothing else was left
// in the archive folder.
void expect_old_archive_kept(const fs::path& archive, const std::string& old_bytes) {
    // Compared as a bool, so a mismatch prints the short text and not two binary archives.
    EXPECT_TRUE(read_file(archive) == old_bytes) << "the older archive changed";
    // ElementsAre with one name asks for exactly one entry, so a temporary file left beside the
    // archive fails here.
    EXPECT_THAT(listing(archive.parent_path()), ElementsAre(archive.filename().string()));
}

TEST(archiveWriterFailures, FullDiskKeepsTheOlderArchive) {
    if (!FileSizeLimit::kPossible) {
        GTEST_SKIP() << FileSizeLimit::kNotPossible;
    }
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    write_file(root / "a.xml", "a");
    const fs::path archive = write_root_archive(root);
    const std::string old_bytes = read_file(archive);
    // 2 << 20 is 2,097,152 bytes. Pseudo-random bytes hardly compress, so the new archive has to
    // outgrow the limit of 524,288 bytes set below; a run of zeros would shrink far under it. The
    // fixed seed gives the same bytes on each run.
    std::string noise(2 << 20, '\0');
    std::mt19937 rng(1);
    for (char& c : noise) {
        c = static_cast<char>(rng());
    }
    write_file(root / "ruido.bin", noise);

    std::string what;
    {
        // Set once ruido.bin is on disk, as that file alone is four times the limit. The inner
        // block keeps the limit to the one call under test.
        FileSizeLimit limit(512 * 1024);
        what = failure_text(root);
    }

    EXPECT_EQ(what, "não foi possível gravar o arquivo compactado " + archive.string() + ": " +
                        std::string("arquivo grande demais"));
    expect_old_archive_kept(archive, old_bytes);
}

TEST(archiveWriterFailures, UnreadableSourceFileFailsAndKeepsTheOlderArchive) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    write_file(root / "a.xml", "a");
    const fs::path archive = write_root_archive(root);
    const std::string old_bytes = read_file(archive);
    write_file(root / "Série 1" / "secreta.xml", "s");
    // The first archive was written before this file existed, so the second run is the one that
    // meets it.
    fs::permissions(root / "Série 1" / "secreta.xml", fs::perms::none);

    PermissionGuard permissions;
    // Permission bits do not hold back a privileged user such as root, and the failure expected
    // below would then not come.
    if (!permissions.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    const std::string what = failure_text(root);

    EXPECT_EQ(what, "não foi possível ler o arquivo " +
                        (root / "Série 1" / "secreta.xml").string() + ": " +
                        std::string("permissão negada"));
    expect_old_archive_kept(archive, old_bytes);
}

TEST(archiveWriterFailures, ReadOnlyArchiveFolderFailsAndKeepsTheOlderArchive) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    write_file(root / "a.xml", "a");
    const fs::path archive = write_root_archive(root);
    const std::string old_bytes = read_file(archive);
    // Read and execute stay, so the folder can still be listed and the older archive read
    // afterwards; without write, no new entry can be made in it.
    fs::permissions(root / kFolder, fs::perms::owner_read | fs::perms::owner_exec);

    PermissionGuard permissions;
    if (!permissions.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    const std::string what = failure_text(root);

    EXPECT_EQ(what, "não foi possível criar o arquivo compactado em " + (root / kFolder).string() +
                        ": " + std::string("permissão negada"));
    expect_old_archive_kept(archive, old_bytes);
}

TEST(archiveWriterFailures, FolderInTheArchivesPlaceFailsAndStaysAsItWas) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    write_file(root / "a.xml", "a");
    // Puts a folder that is not empty under the archive's own name, so the failure comes when the
    // finished archive should take its place.
    write_file(root / kFolder / "Lote.zip" / "dentro.txt", "kept");

    const std::string what = failure_text(root);

    EXPECT_EQ(what, "não foi possível substituir o arquivo compactado " +
                        (root / kFolder / "Lote.zip").string() + ": " + std::string("é uma pasta"));
    EXPECT_EQ(read_file(root / kFolder / "Lote.zip" / "dentro.txt"), "kept");
    EXPECT_THAT(listing(root / kFolder), ElementsAre("Lote.zip"));
}

TEST(archiveWriterFailures, MissingArchiveFolderFailsWithoutCreatingIt) {
    TempDir tmp;
    // The path is joined by hand and not with make_root, so nothing has made the archive folder.
    const fs::path root = tmp / "Lote";
    write_file(root / "a.xml", "a");

    const std::string what = failure_text(root);

    EXPECT_EQ(what, "não foi possível criar o arquivo compactado em " + (root / kFolder).string() +
                        ": " + std::string("arquivo ou pasta não encontrado"));
    EXPECT_FALSE(fs::exists(root / kFolder));
}

}  // namespace
