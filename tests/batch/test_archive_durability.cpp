// The archive on disk is always either the older one, byte for byte, or the
// complete new one; leftovers of killed runs are cleared by the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "batch/archive_reading.hpp"
#include "batch/archive_writer.hpp"
#include "support/small_disk.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
#include "sys/temp_names.hpp"

namespace {

namespace fs = conferexml::fs;
using conferexml::Failure;
using conferexml::write_root_archive;
using namespace conferexml::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : out) {
        c = static_cast<char>(rng());
    }
    return out;
}

TEST(archiveDurability, TemporaryArchivesOfDeadRunsAreRemovedOnlyUnderOurNames) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    write_file(root / "a.xml", "a");
    const fs::path folder = root / "Comparacoes_Compactadas";
    // Beyond the kernel's pid limit: that process cannot be running.
    const std::string dead = "4194305";
    const std::string alive = std::to_string(conferexml::current_process_id());
    for (const std::string& name : std::vector<std::string>{
             // today's names
             ".Lote.zip.conferexml-" + dead + "-0.tmp", ".Antigo.zip.conferexml-" + dead + "-3.tmp",
             ".Lote.zip.conferexml-" + alive + "-7.tmp", ".Lote.zip.conferexml-" + dead + "-1.part",
             // names of earlier versions
             ".Lote.zip.tmp-" + dead + "-0", ".Antigo.zip.tmp-" + dead + "-12",
             ".Lote.zip.tmp-" + alive + "-900", ".Lote.zip.tmp-x-1", "Lote.zip.tmp-" + dead + "-2",
             ".notas.zip.tmp"}) {
        write_file(folder / name, std::string(1000, 'p'));
    }
    const fs::path archive = write_root_archive(root);
    EXPECT_THAT(listing(folder),
                UnorderedElementsAre(".Lote.zip.conferexml-" + dead + "-1.part",
                                     ".Lote.zip.conferexml-" + alive + "-7.tmp",
                                     ".Lote.zip.tmp-" + alive + "-900", ".Lote.zip.tmp-x-1",
                                     ".notas.zip.tmp", "Lote.zip", "Lote.zip.tmp-" + dead + "-2"));
    EXPECT_THAT(names_of(read_entries(archive)), ElementsAre("a.xml"));
}

TEST(archiveDurability, FullDiskKeepsTheOlderArchiveAndLeavesNothing) {
    SmallDisk disk(8 << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason();
    }
    const fs::path root = disk / "Lote";
    fs::create_directories(root / "Comparacoes_Compactadas");
    write_file(root / "a.xml", "<a/>");
    const fs::path archive = write_root_archive(root);
    const std::string old_bytes = read_file(archive);
    // Cannot be compressed, and there is room for half of it.
    write_file(root / "ruido.bin", random_bytes(2 << 20, 7));
    disk.fill_leaving(1 << 20);
    try {
        write_root_archive(root);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr("não foi possível gravar o arquivo compactado"));
    }
    EXPECT_TRUE(read_file(archive) == old_bytes) << "the older archive changed";
    EXPECT_THAT(listing(root / "Comparacoes_Compactadas"), ElementsAre("Lote.zip"));
    // With room again the next run writes the whole new archive.
    fs::remove(disk / ".enchimento");
    write_root_archive(root);
    EXPECT_THAT(names_of(read_entries(archive)), UnorderedElementsAre("a.xml", "ruido.bin"));
}

}  // namespace
