// The system layer: folder listings, the tree walker's policy, and what a
// walk leaves behind when it is cut short.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/deep_tree.hpp"
#include "support/fd_count.hpp"
#include "support/permission_guard.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"

namespace conferexml {
namespace {

using namespace conferexml::testing;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// root/
//   a.xml  b.XML  c.txt  pipe.xml (fifo)  dangling.xml -> nowhere
//   link.xml -> a.xml    outside -> ../elsewhere (a folder)   loop -> .
//   Canceladas/x.xml  canceladas/y.xml  sub/d.xml  sub/deep/e.xml
// elsewhere/f.xml
// Where the system has no fifos or makes no links, those entries are left
// out; where it ignores case, Canceladas and canceladas are one folder.
struct Fixture {
    // `root` is initialised from `tmp`, so `tmp` must stay declared before it.
    TempDir tmp;
    fs::path root = tmp / "root";
    bool fifo = false;
    bool links = false;
    bool case_ignored = false;

    Fixture() {
        for (const char* file : {"a.xml", "b.XML", "c.txt", "Canceladas/x.xml", "canceladas/y.xml",
                                 "sub/d.xml", "sub/deep/e.xml"}) {
            write_file(root / file, "x");
        }
        write_file(tmp / "elsewhere" / "f.xml", "x");
        fifo = make_fifo(root / "pipe.xml");
#ifndef _WIN32
        EXPECT_TRUE(fifo);
#endif
        // The && chain stops at the first link that cannot be made, so `links` is true only when
        // all four exist.
        links = make_symlink("nowhere", root / "dangling.xml", false) &&
                make_symlink("a.xml", root / "link.xml", false) &&
                make_symlink("../elsewhere", root / "outside", true) &&
                make_symlink(".", root / "loop", true);
#ifndef _WIN32
        EXPECT_TRUE(links);
#endif
        // Where case is ignored, both files were written into one folder and the listing shows the
        // two of them. Where it counts, this folder holds y.xml alone.
        case_ignored =
            list_files(root / "canceladas") == std::vector<std::string>{"x.xml", "y.xml"};
    }

    // What a walk gives from this tree, from what it gives where every entry
    // could be made and case counts.
    std::vector<std::string> as_made(std::vector<std::string> files,
                                     const WalkPolicy& policy) const {
        std::vector<std::string> out;
        for (std::string& f : files) {
            // Expected lists name entries as if everything could be made, so what this system
            // lacks is dropped here rather than in each case.
            if (!fifo && f == "pipe.xml") {
                continue;
            }
            if (!links && (f == "link.xml" || f == "dangling.xml" || f.starts_with("outside/"))) {
                continue;
            }
            if (case_ignored && f.starts_with("canceladas/")) {
                // Both spellings have 10 letters. The single folder keeps the name it was first
                // created with, so canceladas/y.xml is expected as Canceladas/y.xml.
                f.replace(0, 10, "Canceladas");
                // This matters for exact-case pruning: with "Canceladas" pruned, y.xml is expected
                // where case counts, but goes with the shared folder where it does not.
                if (!policy.prune_any_case &&
                    std::count(policy.prune_names.begin(), policy.prune_names.end(),
                               "Canceladas") != 0) {
                    continue;  // one folder, pruned by its one name
                }
            }
            out.push_back(f);
        }
        return out;
    }
};

// What one walk handed to its hooks, in the order of the calls.
struct Walked {
    std::vector<std::string> files;  // relative paths given to on_file
    std::vector<std::string> other;  // names given to on_other_file
    std::vector<std::string> pruned;
};

// Runs a walk that must succeed and records its hook calls. The file hook returns true throughout,
// so the walk is not cut short.
Walked walk(const fs::path& root, const WalkPolicy& policy) {
    Walked w;
    WalkHooks hooks;
    hooks.on_file = [&](const WalkEntry& e) {
        // The full path must agree with its parts: root, the folder relative to it, and the name.
        // `relative` is empty or ends in "/", which is why the next line can simply append the
        // name.
        EXPECT_EQ(e.path(), fs::path(root / e.relative / e.name).make_preferred().string());
        w.files.push_back(e.relative + std::string(e.name));
        return true;
    };
    hooks.on_other_file = [&](std::string_view name) { w.other.emplace_back(name); };
    hooks.on_pruned = [&](const std::string& folder) {
        // The hook is given the folder that holds the pruned entry, not the entry itself. Pruning
        // something directly in the root is therefore recorded as ".".
        w.pruned.push_back(fs::path(folder).lexically_relative(root).string());
    };
    EXPECT_FALSE(walk_folder(root, policy, hooks));
    return w;
}

TEST(SysWalk, PolicyDecidesWhatIsEnteredAndGiven) {
    Fixture fx;
    const std::vector<std::string> tree_files = {
        "a.xml",     "b.XML",         "c.txt", "link.xml", "Canceladas/x.xml", "canceladas/y.xml",
        "sub/d.xml", "sub/deep/e.xml"};
    struct Case {
        const char* what;
        WalkPolicy policy;
        std::vector<std::string> files;
        std::vector<std::string> other;
        std::vector<std::string> pruned;
    };
    // Starts from the default policy and applies the given changes, so a case states just what
    // differs from the default.
    auto policy = [](auto set) {
        WalkPolicy p;
        set(p);
        return p;
    };
    const Case cases[] = {
        {"every file and link to a file, no folder link followed",
         WalkPolicy{},
         tree_files,
         {},
         {}},
        {"exact-case extension",
         policy([](WalkPolicy& p) { p.extension = ".xml"; }),
         {"a.xml", "link.xml", "Canceladas/x.xml", "canceladas/y.xml", "sub/d.xml",
          "sub/deep/e.xml"},
         {"b.XML", "c.txt"},
         {}},
        {"pruned name, exact case",
         policy([](WalkPolicy& p) {
             // Files that fail the extension go to on_other_file by bare name: b.XML is refused
             // because the comparison is exact.
             p.extension = ".xml";
             p.prune_names = {"Canceladas"};
         }),
         {"a.xml", "link.xml", "canceladas/y.xml", "sub/d.xml", "sub/deep/e.xml"},
         {"b.XML", "c.txt"},
         {"."}},
        {"pruned name, any case",
         policy([](WalkPolicy& p) {
             // CANCELADAS matches both spellings in the root, yet "." is expected once: the hook
             // runs once for a folder, however many of its entries are pruned. "deep" adds "sub".
             p.prune_names = {"CANCELADAS", "deep"};
             p.prune_any_case = true;
         }),
         {"a.xml", "b.XML", "c.txt", "link.xml", "sub/d.xml"},
         {},
         {".", "sub"}},
        {"folder links followed, each folder once",
         policy([](WalkPolicy& p) {
             // `outside` now brings in f.xml. `loop` leads back to the root, which has already
             // been entered, so it adds no files and the walk still ends.
             p.follow_folder_links = true;
             p.extension = ".xml";
         }),
         {"a.xml", "link.xml", "Canceladas/x.xml", "canceladas/y.xml", "sub/d.xml",
          "sub/deep/e.xml", "outside/f.xml"},
         {"b.XML", "c.txt"},
         {}},
        {"every entry that is no folder",
         policy([](WalkPolicy& p) { p.every_entry = true; }),
         [&] {
             // A fifo and a link to nowhere are neither files nor links to files, so the default
             // policy passes over them without telling on_other_file. Links to folders stay out
             // even here.
             auto all = tree_files;
             all.push_back("pipe.xml");
             all.push_back("dangling.xml");
             return all;
         }(),
         {},
         {}},
        {"every entry, still by extension",
         policy([](WalkPolicy& p) {
             // The extension still applies to these extra entries: both end in .xml, while b.XML
             // and c.txt are turned away as before.
             p.every_entry = true;
             p.extension = ".xml";
         }),
         {"a.xml", "link.xml", "Canceladas/x.xml", "canceladas/y.xml", "sub/d.xml",
          "sub/deep/e.xml", "pipe.xml", "dangling.xml"},
         {"b.XML", "c.txt"},
         {}},
    };
    if (!fx.fifo) {
        note_case_not_run("a fifo among the files", kNoFifos);
    }
    if (!fx.links) {
        note_case_not_run("links among the files", "symbolic links cannot be made here");
    }
    for (const Case& c : cases) {
        const Walked w = walk(fx.root, c.policy);
        // Compared without order, since the order in which a system lists a folder is not fixed.
        EXPECT_THAT(w.files, UnorderedElementsAreArray(fx.as_made(c.files, c.policy))) << c.what;
        EXPECT_THAT(w.other, UnorderedElementsAreArray(c.other)) << c.what;
        EXPECT_THAT(w.pruned, UnorderedElementsAreArray(c.pruned)) << c.what;
    }
}

// A folder's files come before anything below it, and each subfolder's tree
// is walked whole before the next one starts.
TEST(SysWalk, FilesFirstThenEachSubtreeWhole) {
    TempDir tmp;
    for (const char* file :
         {"1.xml", "p/2.xml", "p/q/3.xml", "p/q/r/4.xml", "p/s/5.xml", "t/6.xml", "t/u/7.xml"}) {
        write_file(tmp / file, "x");
    }
    const Walked w = walk(tmp.path(), WalkPolicy{});
    ASSERT_EQ(w.files.size(), 7u);
    // The root has one file of its own, so it must be the very first given.
    EXPECT_EQ(w.files.front(), "1.xml");
    // No file comes after a file from below its own folder.
    for (std::size_t i = 0; i < w.files.size(); ++i) {
        const std::string folder = fs::path(w.files[i]).parent_path().string();
        for (std::size_t j = 0; j < i; ++j) {
            const std::string earlier = fs::path(w.files[j]).parent_path().string();
            // Fails when an earlier file lies deeper inside this file's folder, as p/q/3.xml
            // before p/2.xml would. The added "/" keeps a sibling that merely shares a prefix from
            // matching. For a file in the root the folder is "", and any earlier file from a
            // subfolder counts.
            EXPECT_FALSE(earlier.size() > folder.size() &&
                         earlier.starts_with(folder.empty() ? folder : folder + "/"))
                << w.files[j] << " before " << w.files[i];
        }
    }
    // A subtree, once left, never comes back.
    std::vector<std::string> left;
    // Starts as "", the root's own folder. Going from 1.xml to p/2.xml puts "" among the folders
    // left, going on to p/q/3.xml puts "p" there, and meeting either again fails.
    std::string current;
    for (const auto& f : w.files) {
        const std::string folder = fs::path(f).parent_path().string();
        if (folder != current) {
            EXPECT_EQ(std::count(left.begin(), left.end(), folder), 0) << folder << " came back";
            left.push_back(current);
            current = folder;
        }
    }
}

TEST(SysWalk, UnlistableFoldersAreReportedAndSkipped) {
    TempDir tmp;
    write_file(tmp / "ok/a.xml", "x");
    write_file(tmp / "closed/b.xml", "x");
    // The name can still be seen in the parent, but the folder's contents cannot be listed.
    fs::permissions(tmp / "closed", fs::perms::none);
    std::vector<std::string> files;
    std::vector<std::pair<std::string, int>> unlistable;
    int folders = 0;
    WalkHooks hooks;
    hooks.on_file = [&](const WalkEntry& e) {
        files.push_back(e.relative + std::string(e.name));
        return true;
    };
    hooks.on_unlistable = [&](const std::string& folder, const std::error_code& ec) {
        unlistable.emplace_back(fs::path(folder).filename().string(), ec.value());
    };
    hooks.after_folder = [&] { ++folders; };

    // The root itself: reported, returned, and the walk is over.
    const std::error_code root_error = walk_folder(tmp / "missing", WalkPolicy{}, hooks);
    // A root that cannot be listed is told twice, through the hook and as the return value, so a
    // caller without hooks still learns of it.
    EXPECT_EQ(root_error, std::errc::no_such_file_or_directory);
    EXPECT_THAT(unlistable, ElementsAreArray({std::pair<std::string, int>{"missing", ENOENT}}));
    EXPECT_THAT(files, ::testing::IsEmpty());
    // The same hooks serve the second walk, so what the first one recorded must go. `files` was
    // just checked to be empty.
    unlistable.clear();
    folders = 0;

    PermissionGuard guard;
    // Some accounts can read a folder whatever its permissions. The checks on the missing root do
    // not depend on that and have already run.
    if (!guard.active()) {
        GTEST_SKIP() << permissions_skip_reason();
    }
    // No error is returned although "closed" fails: a subfolder's failure goes to the hook and the
    // walk goes on.
    EXPECT_FALSE(walk_folder(tmp.path(), WalkPolicy{}, hooks));
    EXPECT_THAT(files, ElementsAreArray({"ok/a.xml"}));
    EXPECT_THAT(unlistable, ElementsAreArray({std::pair<std::string, int>{"closed", EACCES}}));
    // The root, "ok" and "closed": after_folder runs for a folder that could not be listed too.
    EXPECT_EQ(folders, 3);
}

TEST(SysWalk, HookEndsTheWalk) {
    TempDir tmp;
    for (const char* file : {"a/1", "a/2", "b/3", "c/4"}) {
        write_file(tmp / file, "x");
    }
    int given = 0;
    WalkHooks hooks;
    // True for the first file, false for the second. If false merely left the current folder, the
    // files of later folders would push the count past 2.
    hooks.on_file = [&](const WalkEntry&) { return ++given < 2; };
    walk_folder(tmp.path(), WalkPolicy{}, hooks);
    EXPECT_EQ(given, 2);
}

// A hook that throws deep in a tree leaves no folder open behind it.
TEST(SysWalk, ThrowingHookClosesWhatTheWalkOpened) {
    TempDir tmp;
    fs::path deep = tmp.path();
    for (int i = 0; i < 20; ++i) {
        deep /= "d";
        // One file on each of 20 levels, and a folder's files come first, so the 15th file given
        // lies 15 levels down, with folders above it still being walked.
        write_file(deep / "f", "x");
    }
    // A whole walk first, for what a system opens once and keeps.
    walk_folder(tmp.path(), WalkPolicy{}, WalkHooks{});
    const std::size_t before = open_fd_count();
    int given = 0;
    WalkHooks hooks;
    hooks.on_file = [&](const WalkEntry&) -> bool {
        if (++given == 15) {
            throw std::runtime_error("stop");
        }
        return true;
    };
    // The exception must come out of walk_folder unchanged, neither swallowed nor turned into an
    // error code.
    EXPECT_THROW(walk_folder(tmp.path(), WalkPolicy{}, hooks), std::runtime_error);
    EXPECT_EQ(given, 15);
    // Equal counts show that the unwinding closed what the walk held open at that depth.
    EXPECT_EQ(open_fd_count(), before);
}

// The pending folders live on the heap: a tree far deeper than a small
// thread stack could recurse through is walked whole.
TEST(SysWalk, DeepTreeOnSmallStack) {
    TempDir tmp;
#ifdef _WIN32
    // Each call resolves the whole path again: 1,000 levels take minutes under
    // wine. 300 are still far past the 128 KiB the thread gets there for a
    // walk that recursed: each level would hold a listing's find data (about
    // 600 bytes) alone.
    const FolderChain chain(tmp.path(), 300);
#else
    const FolderChain chain(tmp.path(), 1000);
#endif
    write_file(fs::path(chain.bottom()) / "bottom.xml", "x");
    std::vector<std::string> files;
    // 65,536 bytes over 1,000 levels leave about 65 bytes a level, too little for the frame of a
    // recursive call.
    run_with_stack(64 * 1024, [&] {
        WalkHooks hooks;
        hooks.on_file = [&](const WalkEntry& e) {
            files.push_back(e.relative + std::string(e.name));
            return true;
        };
        walk_folder(tmp.path(), WalkPolicy{}, hooks);
    });
    EXPECT_THAT(files, ElementsAreArray({chain.relative() + "bottom.xml"}));
}

TEST(SysListFolder, ListsEntriesWithTheirTypes) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    fs::create_directory(tmp / "folder");
    std::string why;
    // A system that makes no links skips the test and gives the reason it reported.
    if (!make_symlink("folder", tmp / "link", true, &why)) {
        GTEST_SKIP() << why;
    }
    std::vector<std::pair<std::string, EntryType>> seen;
    bool link_is_folder = false;
    for (const FolderEntry& e : list_folder(tmp.path())) {
        seen.emplace_back(e.name, e.type);
        if (e.name == "link") {
            // The listing gives the entry's own type, which stays `link`. Whether it leads to a
            // folder is a separate question, asked with the parent folder and the entry.
            link_is_folder = is_folder_following_links(tmp.path(), e);
        }
    }
    EXPECT_THAT(
        seen,
        UnorderedElementsAreArray(std::vector<std::pair<std::string, EntryType>>{
            {"file", EntryType::file}, {"folder", EntryType::folder}, {"link", EntryType::link}}));
    EXPECT_TRUE(link_is_folder);
}

TEST(SysListFolder, FailuresAreDescribedInPortuguese) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    fs::create_directory(tmp / "closed");
    fs::permissions(tmp / "closed", fs::perms::none);
    PermissionGuard guard;
    struct Case {
        fs::path folder;
        const char* cause;
        bool needs_permissions;
    };
    const Case cases[] = {
        {tmp / "missing", "arquivo ou pasta não encontrado", false},
        {tmp / "file", "não é uma pasta", false},
        {tmp / "closed", "permissão negada", true},
    };
    for (const Case& c : cases) {
        // Leaves out this one case where permissions are not enforced; the others still run.
        if (c.needs_permissions && !guard.active()) {
            note_case_not_run(c.folder.string(), permissions_skip_reason());
            continue;
        }
        // The whole text is compared: what failed, the path as given, then the cause.
        const std::string expected =
            "não foi possível listar a pasta " + c.folder.string() + ": " + c.cause;
        try {
            list_folder(c.folder);
            // Reached only if list_folder returned, which would otherwise let a missing exception
            // pass unnoticed.
            ADD_FAILURE() << c.folder << " listed";
        } catch (const Failure& e) {
            EXPECT_EQ(e.what(), expected);
        }
        // check_listable reports the same failures as an error code instead of throwing, so true
        // here means an error.
        EXPECT_TRUE(check_listable(c.folder)) << c.folder;
    }
    EXPECT_FALSE(check_listable(tmp.path()));
}

TEST(SysFd, OwnersCloseOnceAndReportClosing) {
    const std::size_t before = open_fd_count();
    {
#ifdef _WIN32
        UniqueFd fd(::_open("NUL", _O_RDONLY));
#else
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
#endif
        ASSERT_TRUE(fd);
        UniqueFd moved(std::move(fd));
        // The move leaves the source empty. The count below is still one above the start, so the
        // descriptor changed owner without being duplicated or closed.
        EXPECT_FALSE(fd);
        EXPECT_EQ(open_fd_count(), before + 1);
        // Gives 0 on success and empties the owner, so its destructor has nothing left to close a
        // second time.
        EXPECT_EQ(moved.close_checked(), 0);
        EXPECT_FALSE(moved);
        UniqueDir dir("/");
        EXPECT_TRUE(dir);
        // The file is closed by now; this one extra descriptor belongs to `dir`, which gives it up
        // at the end of the block.
        EXPECT_EQ(open_fd_count(), before + 1);
    }
    EXPECT_EQ(open_fd_count(), before);
    // A number far above any descriptor open here, so closing fails and the error comes back as
    // the result.
    UniqueFd bad(1000000);
    EXPECT_EQ(bad.close_checked(), EBADF);
}

// What libzip is given: only a regular file, and never a wait on a pipe.
TEST(SysOpen, RegularStreamRefusesWhatIsNoFile) {
    TempDir tmp;
    write_file(tmp / "file", "conteúdo");
    const bool fifo = make_fifo(tmp / "pipe");
#ifndef _WIN32
    ASSERT_TRUE(fifo);
#endif
    struct Case {
        const char* name;
        int open_error;
        const char* refusal;
    };
    // Two kinds of failure: "missing" does not open and carries an error number, while "." and the
    // pipe report no error but are refused with a reason.
    const Case cases[] = {
        {"file", 0, ""},
        {"missing", ENOENT, ""},
        {".", 0, "é uma pasta"},
        {"pipe", 0, "não é um arquivo comum (pipe, dispositivo ou soquete)"},
    };
    // Taken before the loop so that a refused folder or pipe left open would show in the final
    // count.
    const std::size_t before = open_fd_count();
    for (const Case& c : cases) {
        if (!fifo && std::string(c.name) == "pipe") {
            note_case_not_run("a fifo", kNoFifos);
            continue;
        }
        const RegularStream opened = open_regular_stream(tmp / c.name);
        EXPECT_EQ(opened.open_error, c.open_error) << c.name;
        EXPECT_EQ(opened.refusal, c.refusal) << c.name;
        EXPECT_EQ(opened.file != nullptr, std::string(c.name) == "file") << c.name;
        if (opened.file != nullptr) {
            char text[32] = {};
            // Counts bytes, not letters: the ú takes two in UTF-8, so the 8 letters make 9.
            EXPECT_EQ(std::fread(text, 1, sizeof text, opened.file),
                      std::string("conteúdo").size());
            // The caller owns the stream; without this the count after the loop would be one too
            // high.
            std::fclose(opened.file);
        }
    }
    EXPECT_EQ(open_fd_count(), before);
}

TEST(SysPath, JoinsAsTheStandardLibraryDoes) {
    // Covers the places where a separator must or must not be added: an empty folder gives just
    // "n", and "a/" gets no second slash. The expected text is worked out at run time, so cases
    // whose meaning differs between systems, such as "C:", follow the rules of the one running.
    for (const char* folder : {"a", "a/", "/", "", "a/b/.", "a//", "a\\", "C:"}) {
        EXPECT_EQ(join_path(folder, "n"), (fs::path(folder) / "n").string()) << folder;
    }
}

// Paths far past 260 characters and names with accents, made, listed,
// walked, renamed and removed whole.
TEST(SysPath, LongPathsAndAccentedNamesWorkWhole) {
    TempDir tmp;
    std::vector<fs::path> folders;
    fs::path deep = tmp.path();
    std::string relative;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "pasta de notas de março " + std::to_string(i) + " çãé";
        deep /= name;
        relative += name + "/";
        folders.push_back(deep);
    }
    // Each folder name has at least 29 characters, or 33 bytes in UTF-8, so twelve of them pass
    // 300 however short the temporary folder's own path is.
    ASSERT_GT(deep.string().size(), 300u);
    ASSERT_FALSE(make_folders(deep));
    const fs::path note = deep / "nota fiscal nº 1 ção.xml";
    {
        UniqueFd out = create_new_file(note, 0644);
        ASSERT_TRUE(out) << os_error_text(errno);
        ASSERT_EQ(write_all(out.get(), "<a/>", 4), 0);
        // Closed by hand because a write error may first show on closing, and a destructor could
        // not report it.
        ASSERT_EQ(out.close_checked(), 0);
    }
    const std::vector<FolderEntry> listed = list_folder(deep);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "nota fiscal nº 1 ção.xml");
    EXPECT_EQ(listed[0].type, EntryType::file);
    FileStatus status;
    ASSERT_EQ(status_of(note, status, false), 0);
    EXPECT_EQ(status.size, 4u);
    // The 16 is an upper limit: a file of 4 bytes gives just those 4.
    EXPECT_EQ(read_file_head(note, 16), "<a/>");

    std::vector<std::string> walked;
    WalkHooks hooks;
    hooks.on_file = [&](const WalkEntry& e) {
        walked.push_back(e.relative + std::string(e.name));
        FileStatus seen;
        // Asks for the status through the entry while the walk is in progress, which must also
        // work at this depth.
        EXPECT_EQ(e.status(seen), 0);
        EXPECT_EQ(seen.size, 4u);
        return true;
    };
    EXPECT_FALSE(walk_folder(tmp.path(), WalkPolicy{}, hooks));
    EXPECT_THAT(walked, ElementsAreArray({relative + "nota fiscal nº 1 ção.xml"}));

    const fs::path renamed = deep / "outra ç.xml";
    EXPECT_EQ(rename_file(note, renamed), 0);
    EXPECT_EQ(read_file_head(renamed, 16), "<a/>");
    EXPECT_EQ(remove_file(renamed), 0);
    // The error number is the return value, and ENOENT shows that the removal took effect.
    EXPECT_EQ(status_of(renamed, status, false), ENOENT);
    // Deepest first, since a folder can be removed only once the one inside it is gone.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        EXPECT_TRUE(remove_empty_folder(*it)) << it->string();
    }
}

#ifdef _WIN32
// A file another program holds open without sharing it gives a clear error
// at once, for reading, replacing and removing alike; never a wait.
TEST(SysWindows, AFileHeldByAnotherProgramGivesAClearError) {
    TempDir tmp;
    write_file(tmp / "nota.xml", "<a/>");
    write_file(tmp / "outra.xml", "<b/>");
    // A share mode of 0 refuses any further opening while this handle exists, even from the same
    // process, so the test can play the other program itself.
    const HANDLE held = CreateFileW((tmp / "nota.xml").native().c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string text = "o arquivo está aberto em outro programa";
    EXPECT_FALSE(open_for_reading(tmp / "nota.xml"));
    EXPECT_EQ(os_error_text(errno), text);
    EXPECT_EQ(os_error_text(remove_file(tmp / "nota.xml")), text);
    // Here the held file is the target: outra.xml is free, but nota.xml cannot be replaced.
    EXPECT_EQ(os_error_text(rename_file(tmp / "outra.xml", tmp / "nota.xml")), text);
    const RegularStream opened = open_regular_stream(tmp / "nota.xml");
    EXPECT_EQ(os_error_text(opened.open_error), text);
    CloseHandle(held);
    // With the handle closed the same calls succeed, so the errors above came from the holding and
    // not from the files.
    EXPECT_TRUE(open_for_reading(tmp / "nota.xml"));
    EXPECT_EQ(rename_file(tmp / "outra.xml", tmp / "nota.xml"), 0);
    EXPECT_EQ(read_file(tmp / "nota.xml"), "<b/>");
}

// Names Windows gives to devices are no files: an error, not a device opened.
TEST(SysWindows, DeviceNamesAreNoFiles) {
    for (const char* name : {"CON", "NUL", "\\\\.\\NUL"}) {
        EXPECT_FALSE(open_for_reading(name)) << name;
        FileStatus status;
        EXPECT_NE(status_of(fs::path(name), status, true), 0) << name;
    }
}
#endif

}  // namespace
}  // namespace conferexml
