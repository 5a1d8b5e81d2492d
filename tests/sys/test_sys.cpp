// The system layer: folder listings, the tree walker's policy, and what a
// walk leaves behind when it is cut short.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/deep_tree.hpp"
#include "support/fd_count.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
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
struct Fixture {
    TempDir tmp;
    fs::path root = tmp / "root";

    Fixture() {
        for (const char* file : {"a.xml", "b.XML", "c.txt", "Canceladas/x.xml", "canceladas/y.xml",
                                 "sub/d.xml", "sub/deep/e.xml"}) {
            write_file(root / file, "x");
        }
        write_file(tmp / "elsewhere" / "f.xml", "x");
        EXPECT_EQ(::mkfifo((root / "pipe.xml").c_str(), 0600), 0);
        fs::create_symlink("nowhere", root / "dangling.xml");
        fs::create_symlink("a.xml", root / "link.xml");
        fs::create_symlink("../elsewhere", root / "outside");
        fs::create_symlink(".", root / "loop");
    }
};

struct Walked {
    std::vector<std::string> files;  // relative paths given to on_file
    std::vector<std::string> other;  // names given to on_other_file
    std::vector<std::string> pruned;
};

Walked walk(const fs::path& root, const WalkPolicy& policy) {
    Walked w;
    WalkHooks hooks;
    hooks.on_file = [&](const WalkEntry& e) {
        EXPECT_EQ(e.path(), (root / e.relative / e.name).native());
        w.files.push_back(e.relative + std::string(e.name));
        return true;
    };
    hooks.on_other_file = [&](std::string_view name) { w.other.emplace_back(name); };
    hooks.on_pruned = [&](const std::string& folder) {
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
             p.extension = ".xml";
             p.prune_names = {"Canceladas"};
         }),
         {"a.xml", "link.xml", "canceladas/y.xml", "sub/d.xml", "sub/deep/e.xml"},
         {"b.XML", "c.txt"},
         {"."}},
        {"pruned name, any case",
         policy([](WalkPolicy& p) {
             p.prune_names = {"CANCELADAS", "deep"};
             p.prune_any_case = true;
         }),
         {"a.xml", "b.XML", "c.txt", "link.xml", "sub/d.xml"},
         {},
         {".", "sub"}},
        {"folder links followed, each folder once",
         policy([](WalkPolicy& p) {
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
             auto all = tree_files;
             all.push_back("pipe.xml");
             all.push_back("dangling.xml");
             return all;
         }(),
         {},
         {}},
        {"every entry, still by extension",
         policy([](WalkPolicy& p) {
             p.every_entry = true;
             p.extension = ".xml";
         }),
         {"a.xml", "link.xml", "Canceladas/x.xml", "canceladas/y.xml", "sub/d.xml",
          "sub/deep/e.xml", "pipe.xml", "dangling.xml"},
         {"b.XML", "c.txt"},
         {}},
    };
    for (const Case& c : cases) {
        const Walked w = walk(fx.root, c.policy);
        EXPECT_THAT(w.files, UnorderedElementsAreArray(c.files)) << c.what;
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
    EXPECT_EQ(w.files.front(), "1.xml");
    // No file comes after a file from below its own folder.
    for (std::size_t i = 0; i < w.files.size(); ++i) {
        const std::string folder = fs::path(w.files[i]).parent_path().string();
        for (std::size_t j = 0; j < i; ++j) {
            const std::string earlier = fs::path(w.files[j]).parent_path().string();
            EXPECT_FALSE(earlier.size() > folder.size() &&
                         earlier.starts_with(folder.empty() ? folder : folder + "/"))
                << w.files[j] << " before " << w.files[i];
        }
    }
    // A subtree, once left, never comes back.
    std::vector<std::string> left;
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
    fs::permissions(tmp / "closed", fs::perms::none);
    PermissionGuard guard;
    if (!guard.active()) {
        GTEST_SKIP() << "permissions do not count here";
    }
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
    EXPECT_FALSE(walk_folder(tmp.path(), WalkPolicy{}, hooks));
    EXPECT_THAT(files, ElementsAreArray({"ok/a.xml"}));
    EXPECT_THAT(unlistable, ElementsAreArray({std::pair<std::string, int>{"closed", EACCES}}));
    EXPECT_EQ(folders, 3);

    // The root itself: reported, returned, and the walk is over.
    unlistable.clear();
    const std::error_code root_error = walk_folder(tmp / "missing", WalkPolicy{}, hooks);
    EXPECT_EQ(root_error, std::errc::no_such_file_or_directory);
    EXPECT_THAT(unlistable, ElementsAreArray({std::pair<std::string, int>{"missing", ENOENT}}));
}

TEST(SysWalk, HookEndsTheWalk) {
    TempDir tmp;
    for (const char* file : {"a/1", "a/2", "b/3", "c/4"}) {
        write_file(tmp / file, "x");
    }
    int given = 0;
    WalkHooks hooks;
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
        write_file(deep / "f", "x");
    }
    const std::size_t before = open_fd_count();
    int given = 0;
    WalkHooks hooks;
    hooks.on_file = [&](const WalkEntry&) -> bool {
        if (++given == 15) {
            throw std::runtime_error("stop");
        }
        return true;
    };
    EXPECT_THROW(walk_folder(tmp.path(), WalkPolicy{}, hooks), std::runtime_error);
    EXPECT_EQ(given, 15);
    EXPECT_EQ(open_fd_count(), before);
}

// The pending folders live on the heap: a tree far deeper than a small
// thread stack could recurse through is walked whole.
TEST(SysWalk, DeepTreeOnSmallStack) {
    TempDir tmp;
    const FolderChain chain(tmp.path(), 1000);
    write_file(fs::path(chain.bottom()) / "bottom.xml", "x");
    std::vector<std::string> files;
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
    fs::create_symlink("folder", tmp / "link");
    std::vector<std::pair<std::string, EntryType>> seen;
    bool link_is_folder = false;
    for (const FolderEntry& e : list_folder(tmp.path())) {
        seen.emplace_back(e.name, e.type);
        if (e.name == "link") {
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
        if (c.needs_permissions && !guard.active()) {
            continue;
        }
        const std::string expected =
            "não foi possível listar a pasta " + c.folder.string() + ": " + c.cause;
        try {
            list_folder(c.folder);
            ADD_FAILURE() << c.folder << " listed";
        } catch (const Failure& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_TRUE(check_listable(c.folder)) << c.folder;
    }
    EXPECT_FALSE(check_listable(tmp.path()));
}

TEST(SysFd, OwnersCloseOnceAndReportClosing) {
    const std::size_t before = open_fd_count();
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        UniqueFd moved(std::move(fd));
        EXPECT_FALSE(fd);
        EXPECT_EQ(open_fd_count(), before + 1);
        EXPECT_EQ(moved.close_checked(), 0);
        EXPECT_FALSE(moved);
        UniqueDir dir("/");
        EXPECT_TRUE(dir);
        EXPECT_EQ(open_fd_count(), before + 1);
    }
    EXPECT_EQ(open_fd_count(), before);
    UniqueFd bad(1000000);
    EXPECT_EQ(bad.close_checked(), EBADF);
}

// What libzip is given: only a regular file, and never a wait on a pipe.
TEST(SysOpen, RegularStreamRefusesWhatIsNoFile) {
    TempDir tmp;
    write_file(tmp / "file", "conteúdo");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int open_error;
        const char* refusal;
    };
    const Case cases[] = {
        {"file", 0, ""},
        {"missing", ENOENT, ""},
        {".", 0, "é uma pasta"},
        {"pipe", 0, "não é um arquivo comum (pipe, dispositivo ou soquete)"},
    };
    const std::size_t before = open_fd_count();
    for (const Case& c : cases) {
        const RegularStream opened = open_regular_stream(tmp / c.name);
        EXPECT_EQ(opened.open_error, c.open_error) << c.name;
        EXPECT_EQ(opened.refusal, c.refusal) << c.name;
        EXPECT_EQ(opened.file != nullptr, std::string(c.name) == "file") << c.name;
        if (opened.file != nullptr) {
            char text[32] = {};
            EXPECT_EQ(std::fread(text, 1, sizeof text, opened.file),
                      std::string("conteúdo").size());
            std::fclose(opened.file);
        }
    }
    EXPECT_EQ(open_fd_count(), before);
}

TEST(SysPath, JoinsAsTheStandardLibraryDoes) {
    for (const char* folder : {"a", "a/", "/", "", "a/b/.", "a//"}) {
        EXPECT_EQ(join_path(folder, "n"), (fs::path(folder) / "n").native()) << folder;
    }
}

}  // namespace
}  // namespace conferexml
