/*
 * Builds small trees on disk, runs write_root_archive on them and checks the archive from outside:
 * which files went in, in what order, with what content, method and time, and what is left in the
 * archive folder. Entries are mostly read back through read_entries, and one test also asks the
 * unzip tool. The tests cover links, replaced and empty archives, a folder that cannot be listed
 * and a low limit on open files. Trees differ in listing order between file systems, so names are
 * compared unordered and the ordering rules are checked separately.
 */
#include "batch/archive_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <random>
#include <set>

#include "batch/archive_reading.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"

namespace {

namespace fs = conferexml::fs;
using conferexml::Failure;
using conferexml::write_root_archive;
using namespace conferexml::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Files of a folder come before anything from its subfolders, and each
// folder's entries form one block (depth-first).
void expect_top_down_order(const std::vector<std::string>& names) {
    // Gives "Série 1" for "Série 1/b.xml" and an empty string for a file directly in the root.
    auto folder_of = [](const std::string& n) {
        size_t slash = n.rfind('/');
        return slash == std::string::npos ? std::string() : n.substr(0, slash);
    };
    // A prefix test with the slash included, so that "Série 10/a.xml" does not count as inside
    // "Série 1". The empty folder is the root and holds every name.
    auto within = [](const std::string& name, const std::string& folder) {
        return folder.empty() || name.rfind(folder + "/", 0) == 0;
    };
    std::set<std::string> folders;
    for (size_t j = 0; j < names.size(); ++j) {
        const std::string folder = folder_of(names[j]);
        for (size_t i = 0; i < j; ++i) {
            // Fails when an earlier entry lies deeper below the folder of the current one:
            // "x/y/b.xml" followed by "x/a.xml" breaks the rule, as "x/y" is inside "x".
            EXPECT_FALSE(folder_of(names[i]) != folder && within(names[i], folder))
                << names[j] << " comes after " << names[i];
        }
        // Collects each parent along the path: "a/b/c.xml" adds "a" and "a/b". The increment steps
        // past the slash just found, otherwise find would return it again.
        for (size_t slash = 0; (slash = names[j].find('/', slash)) != std::string::npos; ++slash) {
            folders.insert(names[j].substr(0, slash));
        }
    }
    for (const auto& folder : folders) {
        // Finds the first and last entry inside the folder; everything between them must be inside
        // too. With "x/a", "y/b", "x/c" the span for "x" is 0 to 2, and "y/b" splits it. Each
        // folder was taken from a name, so there is at least one match.
        size_t first = names.size(), last = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (within(names[i], folder)) {
                first = std::min(first, i);
                last = i;
            }
        }
        for (size_t i = first; i <= last; ++i) {
            EXPECT_TRUE(within(names[i], folder)) << names[i] << " splits " << folder;
        }
    }
}

TEST(archiveWriter, TakesEveryFileBelowTheRootButNotArchiveFoldersNorLinkedFolders) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Empresa Teste");
    write_file(root / "a.xml", "a");
    write_file(root / "Série 1" / "b.xml", "b");
    write_file(root / "Série 1" / "Notas de Março" / "nota 1.xml", "n1");
    write_file(root / "Série 2" / "c.xml", "c");
    write_file(root / "x" / "z.xml", "z");
    write_file(root / "x" / kFolder / "y.xml", "left out");
    write_file(root / kFolder / "velho.xml", "left out");
    write_file(root / "docs" / kFolder, "a file of that name is kept");
    // Folders without files leave no trace in the archive: the expected list below has no entry
    // for them.
    fs::create_directories(root / "vazia" / "mais vazia");
    write_file(tmp / "fora" / "out.xml", "outside");
    std::string no_links;
    // The chain stops at the first link that cannot be made; the case is then noted as not run and
    // the file link is not expected.
    const bool links = make_symlink(tmp / "fora", root / "link fora", true, &no_links) &&
                       make_symlink(root / "Série 2", root / "link dentro", true) &&
                       make_symlink(tmp / "fora" / "out.xml", root / "nota link.xml", false) &&
                       make_symlink(tmp / "nada.xml", root / "quebrado.xml", false);
    if (!links) {
        note_case_not_run("links in the tree", no_links);
    }

    const fs::path archive = write_root_archive(root);

    EXPECT_EQ(archive, root / kFolder / "Empresa Teste.zip");
    const auto entries = read_entries(archive);
    const auto names = names_of(entries);
    std::vector<std::string> expected = {
        "a.xml",         "Série 1/b.xml", "Série 1/Notas de Março/nota 1.xml",
        "Série 2/c.xml", "x/z.xml",       "docs/Comparacoes_Compactadas"};
    if (links) {
        // Of the four links only this one gives an entry. The two folder links are not followed,
        // so "Série 2/c.xml" appears just once, and the broken link is passed over.
        expected.push_back("nota link.xml");
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(expected));
    expect_top_down_order(names);
    for (const auto& e : entries) {
        // Read strictly, a name without the UTF-8 flag would be taken as CP437.
        EXPECT_EQ(e.strict_name, e.name);
        if (e.name == "nota link.xml") {
            EXPECT_EQ(e.data, "outside");  // a link to a file is stored as that file
        }
        if (e.name == "Série 1/Notas de Março/nota 1.xml") {
            EXPECT_EQ(e.data, "n1");
        }
    }
}

// Repeated tags make the text compress well, while the numbers from a fixed seed keep it varied
// and the same in each run. The loop stops once the size is reached and the closing tags come on
// top, so the result is somewhat longer than asked.
std::string sample_xml(size_t approx_size) {
    std::string xml = "<?xml version=\"1.0\"?><nfeProc><NFe><infNFe>";
    std::mt19937 rng(7);
    for (int item = 1; xml.size() < approx_size; ++item) {
        xml += "<det nItem=\"" + std::to_string(item) + "\"><prod><cProd>" +
               std::to_string(rng() % 100000) + "</cProd><vProd>" + std::to_string(rng() % 9999) +
               ".00</vProd></prod></det>";
    }
    return xml + "</infNFe></NFe></nfeProc>";
}

TEST(archiveWriter, StoresDeflatedDataAndFileTimesThatAnotherToolReads) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    const std::string large = sample_xml(700 * 1024);  // past the 256 KiB read buffer
    write_file(root / "nota 1.xml", "<nota>1</nota>");
    write_file(root / "Série 1" / "grande.xml", large);
    write_file(root / "Série 1" / "vazio.xml", "");
    const time_t march = 1614834368;     // 2021-03-04 05:06:08 UTC (even: DOS time has 2 s steps)
    const time_t new_year = 1262304000;  // 2010-01-01 00:00:00 UTC
    set_mtime(root / "nota 1.xml", march);
    set_mtime(root / "Série 1" / "grande.xml", new_year);
    set_mtime(root / "Série 1" / "vazio.xml", march);

    const fs::path archive = write_root_archive(root);

    const auto entries = read_entries(archive);
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        // Holds for the empty file as well: it is marked as deflated, not stored.
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
        EXPECT_EQ(e.mtime, e.name == "Série 1/grande.xml" ? new_year : march);
        if (e.name == "Série 1/grande.xml") {
            EXPECT_EQ(e.data, large);
            EXPECT_LT(e.compressed_size, large.size() / 2);
        }
    }

    // A second reader, so the result does not rest on libzip's view alone; -t also checks each
    // entry's CRC.
    const auto test = run_command({"unzip", "-t", archive.string()});
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    EXPECT_THAT(test.out, HasSubstr("No errors detected"));
    const auto info = run_command({"unzip", "-Z", archive.string()});
    // defN is unzip's mark for normal deflate, and 05:06 is the time set above read as UTC.
    EXPECT_THAT(info.out, HasSubstr("defN 21-Mar-04 05:06 nota 1.xml"));
    EXPECT_THAT(info.out, HasSubstr("defN 10-Jan-01 00:00 Série 1/grande.xml"));
    EXPECT_THAT(info.out, HasSubstr("defN 21-Mar-04 05:06 Série 1/vazio.xml"));
    const auto piped = run_command({"unzip", "-p", archive.string(), "Série 1/grande.xml"});
    EXPECT_TRUE(piped.out == large) << "unzip -p gave " << piped.out.size() << " bytes";
}

TEST(archiveWriter, ReplacesTheOlderArchiveNamedAfterTheRootEvenWithATrailingSeparator) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Empresa X");
    write_file(root / "a.xml", "a");
    write_file(root / "b.xml", "b");
    write_root_archive(root);
    // With b.xml gone and c.xml new, an archive that was updated instead of rebuilt would still
    // list b.xml.
    fs::remove(root / "b.xml");
    write_file(root / "c.xml", "c");

    // A path ending in a separator has an empty filename(), so a name taken straight from it would
    // give ".zip" instead of "Empresa X.zip".
    const fs::path archive = write_root_archive(fs::path(root.string() + "/"));

    EXPECT_EQ(archive, root / kFolder / "Empresa X.zip");
    EXPECT_THAT(names_of(read_entries(archive)), UnorderedElementsAre("a.xml", "c.xml"));
    EXPECT_THAT(listing(root / kFolder), ElementsAre("Empresa X.zip"));
}

TEST(archiveWriter, TreeWithoutFilesGivesAnEmptyArchiveInPlaceOfTheOld) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    write_file(root / "a.xml", "a");
    write_root_archive(root);
    fs::remove(root / "a.xml");
    fs::create_directories(root / "vazia");

    const fs::path archive = write_root_archive(root);

    // The empty archive must be a real zip file: read_entries throws if libzip cannot open it. An
    // older archive left in place would show a.xml here.
    EXPECT_TRUE(read_entries(archive).empty());
    EXPECT_THAT(listing(root / kFolder), ElementsAre("Lote.zip"));
}

TEST(archiveWriter, FolderThatCannotBeListedIsLeftOut) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    write_file(root / "a.xml", "a");
    write_file(root / "privada" / "p.xml", "p");
    // With no permissions the folder cannot be listed, so p.xml is never seen. The run must still
    // succeed, unlike one that meets a listed file it cannot read.
    fs::permissions(root / "privada", fs::perms::none);

    PermissionGuard permissions;
    if (!permissions.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    const fs::path archive = write_root_archive(root);

    EXPECT_THAT(names_of(read_entries(archive)), ElementsAre("a.xml"));
}

#ifndef _WIN32
// Linux names the entries of this folder after the descriptor numbers. The iterator's own
// descriptor is among them, so the result can be slightly high.
int highest_open_descriptor() {
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    return highest;
}

#endif

TEST(archiveWriter, HoldsOneSourceFileOpenAtATime) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on open files a test can lower (RLIMIT_NOFILE)";
#else
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    for (int i = 0; i < 300; ++i) {
        write_file(root / ("serie " + std::to_string(i % 3)) / (std::to_string(i) + ".xml"),
                   "<n>" + std::to_string(i) + "</n>");
    }
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit limited = saved;
    // The limit bounds descriptor numbers, not how many are open: if the highest is 5, the limit
    // becomes 21 and new descriptors can go up to 20. Keeping the 300 sources open together would
    // run out. Only the soft limit is lowered, so it can be raised again afterwards.
    limited.rlim_cur = static_cast<rlim_t>(highest_open_descriptor() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);

    std::string what;
    try {
        write_root_archive(root);
    } catch (const Failure& e) {
        what = e.what();
    }
    // The limit is restored before any check, since reading the archive back needs descriptors
    // too; that is why the message is kept in a string first.
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(what, "");
    EXPECT_EQ(read_entries(root / kFolder / "Lote.zip").size(), 300u);
#endif
}

}  // namespace
