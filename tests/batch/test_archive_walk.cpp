// The archive writer's walk of the root: deep trees on a small stack, and
// nothing left open when a file cannot be read halfway down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "batch/archive_reading.hpp"
#include "batch/archive_writer.hpp"
#include "shell/failure.hpp"
#include "support/fd_count.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"

namespace {

namespace fs = std::filesystem;
using conferexml::Failure;
using conferexml::write_root_archive;
using namespace conferexml::testing;
using ::testing::ElementsAre;

// A thousand folders deep, written from a thread with 64 KiB of stack: a
// walk that recursed once per folder would run off its end.
TEST(ArchiveWalk, DeepTreeOnSmallStack) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    constexpr int kDepth = 1000;
    std::string deep = root.native();
    std::string relative;
    for (int i = 0; i < kDepth; ++i) {
        deep += "/d";
        relative += "d/";
    }
    fs::create_directories(deep);
    write_file(fs::path(deep) / "fundo.xml", "nota");

    struct Run {
        fs::path root;
        std::string error;
    } run{root, {}};
    auto body = [](void* arg) -> void* {
        auto& r = *static_cast<Run*>(arg);
        try {
            write_root_archive(r.root, 1);
        } catch (const std::exception& e) {
            r.error = e.what();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.error, "");
    EXPECT_THAT(names_of(read_entries(root / kFolder / "Lote.zip")),
                ElementsAre(relative + "fundo.xml"));
    // Taken down here, bottom up: the general clean-up is slow on such depths.
    fs::remove(fs::path(deep) / "fundo.xml");
    for (int i = 0; i < kDepth; ++i) {
        fs::remove(deep);
        deep.resize(deep.size() - 2);
    }
}

// A folder that can be listed but not searched: its files are seen, and
// reading the first one fails. The failure is reported, and every folder
// the walk had opened is closed again.
TEST(ArchiveWalk, FailureHalfwayDownClosesWhatItOpened) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    write_file(root / "a.xml", "a");
    const fs::path closed = root / "b" / "c" / "fechada";
    write_file(closed / "nota.xml", "n");
    fs::permissions(closed, fs::perms::owner_read);
    PermissionGuard guard;
    if (!guard.active()) {
        GTEST_SKIP() << "permissions do not count here";
    }
    const std::size_t before = open_fd_count();
    std::string error;
    try {
        write_root_archive(root, 1);
    } catch (const Failure& e) {
        error = e.what();
    }
    EXPECT_EQ(error,
              "não foi possível ler o arquivo " + closed.string() + "/nota.xml: permissão negada");
    EXPECT_EQ(open_fd_count(), before);
    EXPECT_THAT(listing(root / kFolder), ElementsAre());
}

}  // namespace
