/*
 * Tests how discover_note_files turns a folder into a list of note files. The tree tests build a
 * temporary folder, run one or more of the three modes over it and compare paths relative to its
 * root, sorted where the file system decides the order. whole_tree goes into every listable
 * subfolder, pruned_tree leaves out the ones named Canceladas, and folder_only takes the direct
 * entries. Two more tests cover the report of what a search left out and the lines made from that
 * report.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "notes/discovery.hpp"
#include "notes/note_scanner.hpp"
#include "support/permission_guard.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace conferexml {
namespace {

using testing::TempDir;
using testing::write_file;

// Keeps the order it is given, so a test can still check the order of the search, and writes
// forward slashes on any platform so that the expected paths can be plain literals.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        out.push_back(fs::relative(p, root).generic_string());
    }
    return out;
}

// Works on its own copy, so the caller's list keeps the search order. The order is by bytes,
// capitals before small letters: an expected list written by hand must put "Canceladas/..." before
// "a.xml".
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// What decides is the ending ".xml" in small letters, with its dot: ".xml" alone is enough, "xml"
// is not, and in "a.xml.bak" the ending is another one.
TEST(Discovery, NoteFileNamesAreExactCase) {
    struct Case {
        const char* name;
        bool note;
    };
    for (const auto& c : std::vector<Case>{{"a.xml", true},
                                           {"a.XML", false},
                                           {"a.Xml", false},
                                           {"a.xml.bak", false},
                                           {".xml", true},
                                           {"xml", false},
                                           {"a.xml.xml", true}}) {
        EXPECT_EQ(is_note_file_name(c.name), c.note) << c.name;
    }
}

// Two orders are valid here: top, s1/x, s1/deep/y, s2/z, or top, s2/z, s1/x, s1/deep/y. The checks
// accept both, so they do not depend on how the file system lists s1 and s2.
TEST(Discovery, TreeModesGoTopDownAndFinishEachSubfolderFirst) {
    TempDir dir;
    write_file(dir / "top.xml", "");
    write_file(dir / "s1/x.xml", "");
    write_file(dir / "s1/deep/y.xml", "");
    write_file(dir / "s2/z.xml", "");
    write_file(dir / "s2/ignored.XML", "");
    write_file(dir / "s2/notes.txt", "");
    const auto found =
        relative(discover_note_files(dir.path(), DiscoveryMode::whole_tree), dir.path());
    // Six files were written and two are not notes. An ASSERT, because found[0] below needs a list
    // that is not empty.
    ASSERT_EQ(found.size(), 4u);
    // The folder's own files come before any subfolder is entered.
    EXPECT_EQ(found[0], "top.xml");
    // s1 is searched completely (its subfolder included) before or after s2,
    // whichever the file system lists first; never interleaved.
    auto x = std::find(found.begin(), found.end(), "s1/x.xml");
    ASSERT_NE(x, found.end());
    // x may be the last element, and reading *(x + 1) would then go past the end.
    ASSERT_NE(x + 1, found.end());
    EXPECT_EQ(*(x + 1), "s1/deep/y.xml");
    EXPECT_EQ(sorted(found),
              (std::vector<std::string>{"s1/deep/y.xml", "s1/x.xml", "s2/z.xml", "top.xml"}));
}

TEST(Discovery, PrunedModeSkipsCanceladasAtEveryLevelButNotTheStart) {
    TempDir dir;
    write_file(dir / "a.xml", "");
    write_file(dir / "Canceladas/top.xml", "");
    write_file(dir / "s/t/Canceladas/deep.xml", "");
    write_file(dir / "s/t/canceladas/lower.xml", "");
    write_file(dir / "s/t/keep.xml", "");
    // Where the file system ignores case, both names are the one folder made
    // first: pruned whole.
    const bool case_ignored = fs::exists(dir / "s/t/canceladas/deep.xml");
    // On such a file system lower.xml was written into the existing Canceladas, so a listing gives
    // its path with the capital C.
    const std::string lower =
        case_ignored ? "s/t/Canceladas/lower.xml" : "s/t/canceladas/lower.xml";

    // The whole tree first, as the control: it shows that the files are there and that pruning
    // alone removes them below.
    const auto whole =
        sorted(relative(discover_note_files(dir.path(), DiscoveryMode::whole_tree), dir.path()));
    EXPECT_EQ(whole, sorted({"Canceladas/top.xml", "a.xml", "s/t/Canceladas/deep.xml", lower,
                             "s/t/keep.xml"}));

    // Collects the folders the callback receives, to compare them with the places where something
    // was pruned.
    std::vector<std::string> pruned_in;
    const auto pruned = sorted(
        relative(discover_note_files(dir.path(), DiscoveryMode::pruned_tree,
                                     [&](const fs::path& folder) {
                                         pruned_in.push_back(
                                             fs::relative(folder, dir.path()).generic_string());
                                     }),
                 dir.path()));
    EXPECT_EQ(pruned, case_ignored ? (std::vector<std::string>{"a.xml", "s/t/keep.xml"})
                                   : (std::vector<std::string>{"a.xml", "s/t/canceladas/lower.xml",
                                                               "s/t/keep.xml"}));
    // The callback gets the parent of a pruned folder, once for each here: "." for the top
    // Canceladas and "s/t" for the deep one. "s" has nothing to prune and does not appear.
    EXPECT_EQ(sorted(pruned_in), (std::vector<std::string>{".", "s/t"}));

    // The starting folder is searched whatever its name.
    const auto start = discover_note_files(dir / "Canceladas", DiscoveryMode::pruned_tree);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].filename(), "top.xml");
}

// folder_only goes by the name of the entry and does not look at its type, so the empty folder
// folder.xml is listed while sub/b.xml, one level down, is not.
TEST(Discovery, FolderOnlyTakesDirectEntriesEvenFoldersNamedLikeNotes) {
    TempDir dir;
    write_file(dir / "a.xml", "");
    write_file(dir / "sub/b.xml", "");
    fs::create_directory(dir / "folder.xml");

    const auto direct =
        sorted(relative(discover_note_files(dir.path(), DiscoveryMode::folder_only), dir.path()));
    EXPECT_EQ(direct, (std::vector<std::string>{"a.xml", "folder.xml"}));
    // ... whose scan then fails as a file that cannot be opened.
    EXPECT_THROW(scan_note_file(dir / "folder.xml", ScanProfile::numbers,
                                [](NoteElement, std::optional<std::string_view>) {}),
                 NoteOpenError);

    // The tree modes search such a folder as a folder.
    write_file(dir / "folder.xml/inner.xml", "");
    const auto tree =
        sorted(relative(discover_note_files(dir.path(), DiscoveryMode::whole_tree), dir.path()));
    // In a tree mode folder.xml is no longer a result itself; only the file inside it is.
    EXPECT_EQ(tree, (std::vector<std::string>{"a.xml", "folder.xml/inner.xml", "sub/b.xml"}));
}

// One link leads out of the tree and the other back to its root. Following the first would add
// elsewhere.xml; following the second would find real/a.xml again through the loop.
TEST(Discovery, LinksToFoldersAreNotFollowedAndLoopsEnd) {
    TempDir dir;
    TempDir outside;
    write_file(outside / "elsewhere.xml", "");
    write_file(dir / "real/a.xml", "");
    std::string no_links;
    if (!testing::make_symlink(outside.path(), dir / "link_out", true, &no_links)) {
        GTEST_SKIP() << no_links;
    }
    // The first link worked, so links are available here and a failure of this one fails the test
    // instead of skipping it.
    ASSERT_TRUE(testing::make_symlink(dir.path(), dir / "real/loop", true));
    for (auto mode : {DiscoveryMode::whole_tree, DiscoveryMode::pruned_tree}) {
        const auto found = relative(discover_note_files(dir.path(), mode), dir.path());
        EXPECT_EQ(found, (std::vector<std::string>{"real/a.xml"}));
    }
}

// In the tree modes a missing folder and an empty one give the same empty list, so a caller cannot
// tell them apart by the result. folder_only throws for the missing one and returns an empty list
// for the empty one.
TEST(Discovery, MissingFolderIsEmptyInTreeModesAndAFailureInFolderOnly) {
    TempDir dir;
    EXPECT_TRUE(discover_note_files(dir / "missing", DiscoveryMode::whole_tree).empty());
    EXPECT_TRUE(discover_note_files(dir / "missing", DiscoveryMode::pruned_tree).empty());
    EXPECT_THROW(discover_note_files(dir / "missing", DiscoveryMode::folder_only), Failure);
    EXPECT_TRUE(discover_note_files(dir.path(), DiscoveryMode::whole_tree).empty());
    EXPECT_TRUE(discover_note_files(dir.path(), DiscoveryMode::folder_only).empty());
}

TEST(Discovery, UnlistableSubfolderIsSkippedInTreeModes) {
    TempDir dir;
    write_file(dir / "a.xml", "");
    write_file(dir / "locked/b.xml", "");
    // Must come after b.xml is written, since nothing can be created in the folder once its
    // permissions are gone.
    fs::permissions(dir / "locked", fs::perms::none);
    testing::PermissionGuard permissions;
    // Where permissions do not bind the process, as for root, the folder would be listed and b.xml
    // found, so the expectations below would not hold.
    if (!permissions.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    const auto found =
        relative(discover_note_files(dir.path(), DiscoveryMode::whole_tree), dir.path());
    EXPECT_EQ(found, (std::vector<std::string>{"a.xml"}));
    // The same folder that is skipped inside a tree is a failure when it is the starting folder of
    // folder_only.
    EXPECT_THROW(discover_note_files(dir / "locked", DiscoveryMode::folder_only), Failure);
}

// What a search leaves out is reported in every mode: the folders it could
// not list (each logged as a warning when met) and the files whose ".xml" is
// in another letter case.
TEST(Discovery, ReportSaysWhatWasLeftOut) {
    TempDir dir;
    for (const char* f : {"a.xml", "B.XML", "sub/c.xml", "sub/D.Xml", "Canceladas/E.XML",
                          "fechada/f.xml", "fechada/G.XML"}) {
        write_file(dir / f, "");
    }
    fs::create_directories(dir / "pasta.XML");  // a folder is not a file
    fs::permissions(dir / "fechada", fs::perms::none);
    testing::PermissionGuard permissions;
    if (!permissions.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    // The whole line as it is logged, with the full path of the folder; the list in the report is
    // compared by relative paths instead.
    const std::string warning = "AVISO: não foi possível listar a pasta " +
                                (dir / "fechada").string() + ": permissão negada";
    struct Case {
        DiscoveryMode mode;
        std::vector<std::string> found;
        std::vector<std::string> unreadable;
        long long other_case;
    };
    // The counts, traced: whole_tree meets B.XML, sub/D.Xml and Canceladas/E.XML, so 3;
    // pruned_tree never enters Canceladas, so 2; folder_only sees B.XML alone, so 1. G.XML is in
    // the folder that cannot be listed and pasta.XML is a folder, so neither counts. folder_only
    // does not open fechada and has nothing unreadable to report.
    const std::vector<Case> cases = {
        {DiscoveryMode::whole_tree, {"a.xml", "sub/c.xml"}, {"fechada"}, 3},
        {DiscoveryMode::pruned_tree, {"a.xml", "sub/c.xml"}, {"fechada"}, 2},
        {DiscoveryMode::folder_only, {"a.xml"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // A new report for each mode, so nothing counted in one mode can show up in the next.
        DiscoveryReport report;
        ::testing::internal::CaptureStdout();
        const auto found = discover_note_files(dir.path(), c.mode, report);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(sorted(relative(found, dir.path())), c.found);
        std::vector<std::string> unreadable;
        for (const auto& f : report.unreadable_folders) {
            unreadable.push_back(fs::relative(f.folder, dir.path()).generic_string());
            EXPECT_EQ(f.reason, "permissão negada");
        }
        EXPECT_EQ(unreadable, c.unreadable);
        EXPECT_EQ(report.other_case_files, c.other_case);
        // Comparing the whole output also proves that the warning is printed once, and that
        // folder_only prints nothing.
        EXPECT_EQ(log, c.unreadable.empty() ? "" : warning + "\n");
    }
}

TEST(Discovery, ReportLinesNameAFewFoldersThenCount) {
    // Makes a report's folder list /raiz/p1 to /raiz/pn in memory; no such folders need to exist.
    const auto folders = [](int n) {
        std::vector<UnreadableFolder> out;
        for (int i = 1; i <= n; ++i) {
            out.push_back({fs::path("/raiz/p" + std::to_string(i)), "permissão negada"});
        }
        return out;
    };
    const std::string other2 =
        "2 arquivos terminados em .XML (ou outra combinação de maiúsculas) não foram lidos.";
    struct Case {
        DiscoveryReport report;
        std::vector<std::string> lines;
    };
    // Up to three folders are named and the rest become one counting line: 4 folders give three
    // names and "mais 1 pasta", 5 give three names and "mais 2 pastas". Singular and plural have
    // their own wording, the line on letter case comes last, and an empty report gives no lines.
    const std::vector<Case> cases = {
        {{}, {}},
        {{folders(1), 0}, {"AVISO: não foi possível listar a pasta /raiz/p1: permissão negada"}},
        {{{}, 1},
         {"1 arquivo terminado em .XML (ou outra combinação de maiúsculas) não foi lido."}},
        {{folders(4), 2},
         {"AVISO: não foi possível listar a pasta /raiz/p1: permissão negada",
          "AVISO: não foi possível listar a pasta /raiz/p2: permissão negada",
          "AVISO: não foi possível listar a pasta /raiz/p3: permissão negada",
          "AVISO: e mais 1 pasta que não pôde ser listada", other2}},
        {{folders(5), 0},
         {"AVISO: não foi possível listar a pasta /raiz/p1: permissão negada",
          "AVISO: não foi possível listar a pasta /raiz/p2: permissão negada",
          "AVISO: não foi possível listar a pasta /raiz/p3: permissão negada",
          "AVISO: e mais 2 pastas que não puderam ser listadas"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(discovery_report_lines(c.report), c.lines);
    }
}

TEST(Discovery, VeryDeepTreeAndAccentedNames) {
    TempDir dir;
    fs::path p = dir.path();
    // Each level adds two characters, so the file lies some 600 characters below the root.
    for (int i = 0; i < 300; ++i) {
        p /= "n";
    }
    write_file(p / "fundo.xml", "");
    write_file(dir / "Série Ação/ç.xml", "");
    const auto found = discover_note_files(dir.path(), DiscoveryMode::whole_tree);
    // Two means that the bottom was reached and the accented folder entered. Comparing the count
    // alone keeps the test independent of the form in which a file system returns accented names.
    EXPECT_EQ(found.size(), 2u);
}

}  // namespace
}  // namespace conferexml
