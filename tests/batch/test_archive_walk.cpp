// The archive writer's walk of the root: deep trees on a small stack, and
// nothing left open when a file cannot be read halfway down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "batch/archive_reading.hpp"
#include "batch/archive_writer.hpp"
#include "support/deep_tree.hpp"
#include "support/fd_count.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"

namespace {

namespace fs = conferexml::fs;
using conferexml::Failure;
using conferexml::write_root_archive;
using namespace conferexml::testing;
using ::testing::ElementsAre;

// A thousand folders deep, written from a thread with 64 KiB of stack: a
// walk that recursed once per folder would run off its end.
TEST(ArchiveWalk, DeepTreeOnSmallStack) {
    TempDir tmp;
    const fs::path root = make_root(tmp, "Lote");
    const FolderChain chain(root, 1000);
    write_file(fs::path(chain.bottom()) / "fundo.xml", "nota");
    std::string error;
    run_with_stack(64 * 1024, [&] {
        try {
            write_root_archive(root, 1);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    EXPECT_EQ(error, "");
    EXPECT_THAT(names_of(read_entries(root / kFolder / "Lote.zip")),
                ElementsAre(chain.relative() + "fundo.xml"));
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
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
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
