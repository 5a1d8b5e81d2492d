/*
 * Checks that moving a file into the Canceladas folder beside it either completes or leaves the
 * files as they were. Most cases steer the move through a fault hook, called with each step and
 * two paths: an error number makes that step fail, and zero lets it go on. Answering EXDEV to the
 * rename forces the copying path that a second device would need, without having one. The
 * parameterised cases run that path with and without an older file at the target, and one test
 * uses a real second file system where the machine has one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "separation_fixtures.hpp"

namespace conferexml::sep_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A note large enough to take several reads of the copy loop.
std::string big_note() {
    std::string s = note("7");
    // Adds 614400 bytes ten bytes before the end, so the beginning of the note, with its series,
    // stays as it was.
    s.insert(s.size() - 10, std::string(600 * 1024, 'x'));
    return s;
}

// Requires a Failure whose message contains the given part. Another exception type is not caught
// here and fails the test by itself.
void expect_failure_mentions(const fs::path& file, const std::string& part) {
    try {
        move_to_canceladas(file);
        ADD_FAILURE() << "the move did not fail";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr(part));
    }
}

TEST(separationMove, CreatesTheFolderAndKeepsTheName) {
    cxt::TempDir dir;
    cxt::write_file(dir / "a/b/Nota 1.xml", "conteúdo");
    move_to_canceladas(dir / "a/b/Nota 1.xml");
    EXPECT_THAT(cxt::list_files(dir.path()), ElementsAre("a/b/Canceladas/Nota 1.xml"));
    EXPECT_EQ(cxt::read_file(dir / "a/b/Canceladas/Nota 1.xml"), "conteúdo");
}

TEST(separationMove, TwoLinksToOneFileLeaveOnlyTheMovedName) {
    cxt::TempDir dir;
    cxt::write_file(dir / "X.xml", "x");
    fs::create_directories(dir / "Canceladas");
    // When both names are links to one file, POSIX rename reports success and does nothing, so a
    // move that relied on it alone would leave X.xml behind.
    fs::create_hard_link(dir / "X.xml", dir / "Canceladas/X.xml");
    move_to_canceladas(dir / "X.xml");
    EXPECT_THAT(cxt::list_files(dir.path()), ElementsAre("Canceladas/X.xml"));
}

TEST(separationMove, FolderInTheWayOfTheTargetIsAFailure) {
    cxt::TempDir dir;
    cxt::write_file(dir / "X.xml", "x");
    // Writing a file below Canceladas/X.xml makes that name a folder that is not empty, which a
    // file cannot replace.
    cxt::write_file(dir / "Canceladas/X.xml/dentro.txt", "y");
    EXPECT_THROW(move_to_canceladas(dir / "X.xml"), Failure);
    EXPECT_EQ(cxt::read_file(dir / "X.xml"), "x");
    EXPECT_EQ(cxt::read_file(dir / "Canceladas/X.xml/dentro.txt"), "y");
}

// --- moves across devices ----------------------------------------------------

class separationAcrossDevices : public ::testing::TestWithParam<bool> {
  protected:
    // With GetParam(), Canceladas already holds an older X.xml.
    void SetUp() override {
        content = big_note();
        cxt::write_file(dir / "X.xml", content);
        if (GetParam()) {
            cxt::write_file(dir / "Canceladas/X.xml", "antigo");
        }
    }
    cxt::TempDir dir;
    std::string content;
};

TEST_P(separationAcrossDevices, CopiesChecksAndThenRemovesTheOriginal) {
    // Fifty hours back, so that the copy cannot match by merely having been created just now; the
    // time has to be carried over.
    const auto mtime = fs::last_write_time(dir / "X.xml") - std::chrono::hours(50);
    fs::last_write_time(dir / "X.xml", mtime);
    // Records the order of the steps. The write is announced once for the whole copy, although the
    // file is large.
    std::vector<MoveStep> steps;
    FaultHookGuard hook([&](MoveStep step, const fs::path&, const fs::path&) {
        steps.push_back(step);
        return step == MoveStep::rename ? EXDEV : 0;
    });
    move_to_canceladas(dir / "X.xml");

    EXPECT_THAT(cxt::list_files(dir.path()), ElementsAre("Canceladas/X.xml"));
    EXPECT_EQ(cxt::read_file(dir / "Canceladas/X.xml"), content);
    EXPECT_EQ(fs::last_write_time(dir / "Canceladas/X.xml"), mtime);
    // The original goes only after the copy is written, flushed, checked and
    // in place.
    EXPECT_THAT(steps, ElementsAre(MoveStep::rename, MoveStep::copy_create, MoveStep::copy_write,
                                   MoveStep::copy_sync, MoveStep::copy_verify, MoveStep::copy_place,
                                   MoveStep::remove_source));
}

// Every step of the copy that fails leaves the original, any older file in
// Canceladas, and no partial copy.
TEST_P(separationAcrossDevices, AFailureAtAnyStepLosesNothing) {
    // The rename is left out because it must fail with EXDEV for the copy to begin at all.
    // Removing the source is the hardest entry: the copy is already in place by then, so it has to
    // be taken back and the older file restored.
    const MoveStep failing[] = {MoveStep::copy_create, MoveStep::copy_write,
                                MoveStep::copy_sync,   MoveStep::copy_verify,
                                MoveStep::copy_place,  MoveStep::remove_source};
    // All rounds share one folder, so each also depends on the one before having left the files
    // unchanged.
    for (MoveStep fail_at : failing) {
        SCOPED_TRACE(static_cast<int>(fail_at));
        FaultHookGuard hook([&](MoveStep step, const fs::path&, const fs::path&) {
            if (step == MoveStep::rename) {
                return EXDEV;
            }
            return step == fail_at ? ENOSPC : 0;
        });
        expect_failure_mentions(dir / "X.xml", "não há espaço livre no disco");
        EXPECT_EQ(cxt::read_file(dir / "X.xml"), content);
        if (GetParam()) {
            EXPECT_THAT(cxt::list_files(dir.path()), ElementsAre("Canceladas/X.xml", "X.xml"));
            EXPECT_EQ(cxt::read_file(dir / "Canceladas/X.xml"), "antigo");
        } else {
            EXPECT_THAT(cxt::list_files(dir.path()), ElementsAre("X.xml"));
        }
    }
}

TEST_P(separationAcrossDevices, ACopyThatDiffersFromTheOriginalIsDiscarded) {
    // The hook damages the copy at the moment it is about to be checked. "truncate" and "append"
    // change its length, but "flip" keeps it, so comparing sizes would not be enough.
    for (const std::string damage : {"truncate", "flip", "append"}) {
        SCOPED_TRACE(damage);
        FaultHookGuard hook([&](MoveStep step, const fs::path&, const fs::path& target) {
            if (step == MoveStep::rename) {
                return EXDEV;
            }
            if (step == MoveStep::copy_verify) {
                std::string bytes = cxt::read_file(target);
                if (damage == "truncate") {
                    bytes.resize(bytes.size() / 2);
                } else if (damage == "flip") {
                    // The middle of the file lies in the long run of x, so this turns a single "x"
                    // into "y".
                    bytes[bytes.size() / 2] ^= 1;
                } else {
                    bytes += "!";
                }
                // The stream is a temporary, closed at the end of this statement, so the damaged
                // bytes are in the file before the hook returns.
                std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
            }
            return 0;
        });
        expect_failure_mentions(dir / "X.xml", "não confere com o original");
        EXPECT_EQ(cxt::read_file(dir / "X.xml"), content);
        EXPECT_EQ(cxt::list_files(dir.path()).size(), GetParam() ? 2u : 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(separation, separationAcrossDevices, ::testing::Bool(),
                         [](const auto& info) {
                             return info.param ? std::string("ReplacingOlder")
                                               : std::string("IntoEmpty");
                         });

// A real second device: Canceladas links to a folder in /dev/shm (tmpfs).
TEST(separationMove, RealMoveToAnotherDevice) {
#ifdef _WIN32
    GTEST_SKIP() << "no second device here: a test on Windows has no other volume it may "
                    "write to (and under wine every drive is the same file system)";
#else
    cxt::TempDir dir;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path other = fs::path("/dev/shm") / ("cx-sep-" + std::to_string(::getpid()));
    struct stat a {};
    struct stat b {};
    std::error_code ec;
    fs::create_directories(other, ec);
    // The device numbers are compared only after both stat calls have succeeded; equal numbers
    // mean that a plain rename would work and the copy would not be exercised.
    if (ec || ::stat(dir.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
        // Cleaned up first, because GTEST_SKIP returns from the test.
        fs::remove_all(other, ec);
        GTEST_SKIP() << "no second device here";
    }
    const std::string content = big_note();
    cxt::write_file(dir / "X-Can.xml", content);
    cxt::write_file(other / "X-Can.xml", "antigo");
    fs::create_directory_symlink(other, dir / "Canceladas");

    separate_xml_files_fast(dir.path());

    EXPECT_FALSE(fs::exists(dir / "X-Can.xml"));
    EXPECT_EQ(cxt::read_file(other / "X-Can.xml"), content);
    EXPECT_THAT(cxt::list_files(other), ElementsAre("X-Can.xml"));  // no temporary left
    // This folder lies outside the TempDir, which therefore does not remove it.
    fs::remove_all(other, ec);
#endif
}

TEST(separationMove, ReadOnlySourceFolderAcrossDevicesKeepsTheOriginal) {
    cxt::TempDir dir;
    cxt::write_file(dir / "ro/X.xml", "x");
    cxt::write_file(dir / "ro/Canceladas/X.xml", "antigo");
    // Without write permission on ro its entry X.xml cannot be removed, while Canceladas below
    // keeps its own permissions. The copy can thus be made, but the original cannot go, and the
    // older file has to come back.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    {
        cxt::PermissionGuard permissions;
        if (!permissions.active()) {
            // Write permission is given back before skipping, or the temporary folder could not be
            // emptied.
            fs::permissions(dir / "ro", fs::perms::owner_all);
            GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
        }
        FaultHookGuard hook([](MoveStep step, const fs::path&, const fs::path&) {
            return step == MoveStep::rename ? EXDEV : 0;
        });
        EXPECT_THROW(move_to_canceladas(dir / "ro/X.xml"), Failure);
    }
    fs::permissions(dir / "ro", fs::perms::owner_all);
    EXPECT_EQ(cxt::read_file(dir / "ro/X.xml"), "x");
    EXPECT_EQ(cxt::read_file(dir / "ro/Canceladas/X.xml"), "antigo");
    EXPECT_THAT(cxt::list_files(dir.path()), ElementsAre("ro/Canceladas/X.xml", "ro/X.xml"));
}

}  // namespace
}  // namespace conferexml::sep_test
