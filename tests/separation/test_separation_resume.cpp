// A separation stopped at any point of its moves and run again ends exactly
// where an uninterrupted run ends. Each stop is a real process death: the run
// happens in a child that exits at the chosen step of the chosen move: a
// fork()ed child, or on Windows this test program started again to do the
// run alone.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "separation/file_move.hpp"
#include "separation/separation.hpp"
#include "support/small_disk.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
#include "sys/temp_names.hpp"
#include "tasks/message_queue.hpp"

namespace conferexml {
namespace {

namespace fs = conferexml::fs;
using testing::TempDir;
using testing::write_file;

// Every kind of group: marked pairs, unmarked duplicates in two folders and
// in one folder, a marked file alone, and notes that stay.
void build_tree(const fs::path& root) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"X.xml", "1"},         {"X-Can.xml", "1"},
        {"Y.xml", "1"},         {"a/Z.xml", "2"},
        {"b/Z.xml", "2"},       {"a.xml", "3"},
        {"a.xml.xml", "3"},     {"Q-Can.xml", "4"},
        {"b/W.xml", "2"},       {"b/W-Can.xml", "2"},
        {"b/c/V.xml", "5"},     {"b/c/U.xml", "5"},
        {"b/c/U-Can.xml", "5"}, {"b/Canceladas/old.xml", "9"},
    };
    for (const auto& [name, serie] : files) {
        write_file(root / name, testing::note_xml(serie, name, "1.00"));
    }
}

// Path -> content of every file below root, hidden ones included.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            out[fs::relative(entry.path(), root).generic_string()] =
                testing::read_file(entry.path());
        }
    }
    return out;
}

enum class Routine { fast, counting };
enum class Device { same, other };

void run(Routine routine, const fs::path& root) {
    if (routine == Routine::fast) {
        separate_xml_files_fast(root);
    } else {
        separate_xml_worker(root, std::make_shared<MessageQueue>());
    }
}

// The run of a child: dies (exit status 42) at the `stop_at`-th step the
// seam sees, or ends with 0.
[[noreturn]] void run_as_child(Routine routine, Device device, const fs::path& root, int stop_at) {
    int seen = 0;
    set_move_fault_hook([&](MoveStep step, const fs::path&, const fs::path&) {
        if (seen++ == stop_at) {
            std::fflush(stdout);
            ::_exit(42);
        }
        return device == Device::other && step == MoveStep::rename ? EXDEV : 0;
    });
    ::testing::internal::CaptureStdout();
    run(routine, root);
    ::_exit(0);
}

#ifdef _WIN32
// This program started again with CONFEREXML_RESUME_CHILD set does the run
// of a child, once every static of the program is set up, and exits.
constexpr const char* kChildVariable = "CONFEREXML_RESUME_CHILD";

class ChildRun : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* order = std::getenv(kChildVariable);
        if (order == nullptr || *order == '\0') {
            return;
        }
        // "<routine> <device> <stop_at> <root>"
        int routine = 0;
        int device = 0;
        int stop_at = 0;
        int consumed = 0;
        if (std::sscanf(order, "%d %d %d %n", &routine, &device, &stop_at, &consumed) != 3) {
            ::_exit(3);
        }
        run_as_child(static_cast<Routine>(routine), static_cast<Device>(device),
                     fs::path(std::string(order + consumed)), stop_at);
    }
};

[[maybe_unused]] ::testing::Environment* const child_run =
    ::testing::AddGlobalTestEnvironment(new ChildRun);

std::string this_program() {
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return fs::path(name).string();
}
#endif

// Runs the routine in a child that dies at the `stop_at`-th step the seam
// sees (counting from 0); true when it died there, false when the run ended
// before reaching that step. With Device::other every move goes through the
// copy path, as across devices.
bool run_killed_at(Routine routine, Device device, const fs::path& root, int stop_at) {
#ifdef _WIN32
    // One test of this file to run, so that the environment is set up.
    const testing::CommandResult child = testing::run_command(
        {this_program(), "--gtest_filter=SeparationResume.OnlyOurOwnLeftoversOfDeadRunsAreRemoved"},
        {std::string(kChildVariable) + "=" + std::to_string(static_cast<int>(routine)) + " " +
         std::to_string(static_cast<int>(device)) + " " + std::to_string(stop_at) + " " +
         root.string()});
    EXPECT_TRUE(child.exit_code == 42 || child.exit_code == 0) << child.out << child.err;
    return child.exit_code == 42;
#else
    const pid_t pid = ::fork();
    if (pid == 0) {
        run_as_child(routine, device, root, stop_at);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 42;
#endif
}

TEST(SeparationResume, StoppedAtEveryStepOfEveryMoveAndRunAgainEndsAsAnUninterruptedRun) {
    for (const Routine routine : {Routine::fast, Routine::counting}) {
        for (const Device device : {Device::same, Device::other}) {
            SCOPED_TRACE(std::string(routine == Routine::fast ? "rápida" : "contagem") +
                         (device == Device::same ? ", mesmo disco" : ", outro disco"));
            TempDir reference;
            build_tree(reference.path());
            ::testing::internal::CaptureStdout();
            run(routine, reference.path());
            ::testing::internal::GetCapturedStdout();
            const auto expected = snapshot(reference.path());
            ASSERT_TRUE(expected.count("Canceladas/X.xml"));
            ASSERT_TRUE(expected.count("b/Canceladas/Z.xml"));

            int stops = 0;
            for (int stop_at = 0;; ++stop_at) {
                TempDir dir;
                build_tree(dir.path());
                if (!run_killed_at(routine, device, dir.path(), stop_at)) {
                    break;
                }
                ++stops;
                ::testing::internal::CaptureStdout();
                run(routine, dir.path());
                ::testing::internal::GetCapturedStdout();
                EXPECT_EQ(snapshot(dir.path()), expected) << "parada no passo " << stop_at;
            }
            // Eleven files move; across devices each takes several steps.
            EXPECT_GE(stops, device == Device::same ? 11 : 55);
        }
    }
}

TEST(SeparationResume, OnlyOurOwnLeftoversOfDeadRunsAreRemoved) {
    TempDir dir;
    const fs::path canceladas = dir / "Canceladas";
    // A pid that cannot be running: beyond the kernel's limit.
    const std::string dead = "4194305";
    const std::string alive = std::to_string(current_process_id());
    write_file(canceladas / (".N.xml.conferexml-" + dead + "-0.part"), "parcial");
    write_file(canceladas / (".M.xml.conferexml-" + alive + "-0.part"), "em andamento");
    write_file(canceladas / (".K.xml.conferexml-" + dead + "-3.old"), "antigo K");
    write_file(canceladas / (".J.xml.conferexml-" + dead + "-4.old"), "antigo J");
    write_file(canceladas / "J.xml", "novo J");
    write_file(canceladas / ".N.xml.part", "de outro programa");
    write_file(canceladas / ".N.xml.conferexml-x-0.part", "nome parecido");
    write_file(canceladas / "L.xml", "L");
    auto names = settle_canceladas_folder(canceladas);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"J.xml", "K.xml", "L.xml"}));
    EXPECT_EQ(testing::list_files(canceladas),
              (std::vector<std::string>{".M.xml.conferexml-" + alive + "-0.part",
                                        ".N.xml.conferexml-x-0.part", ".N.xml.part", "J.xml",
                                        "K.xml", "L.xml"}));
    EXPECT_EQ(testing::read_file(canceladas / "K.xml"), "antigo K");
    EXPECT_EQ(testing::read_file(canceladas / "J.xml"), "novo J");
}

TEST(SeparationResume, CrossDeviceMoveOnAFullDiskKeepsTheOriginalAndLeavesNoCopy) {
    testing::SmallDisk disk(4 << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason();
    }
    TempDir dir;
    // The "Canceladas" folder lies on the small, nearly full disk.
    fs::create_directory_symlink(disk.path(), dir / "Canceladas");
    const std::string big(2 << 20, 'n');
    write_file(dir / "X-Can.xml", "<a>" + big + "</a>");
    disk.fill_leaving(1 << 20);
    try {
        move_to_canceladas(dir / "X-Can.xml");
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("não foi possível copiar o arquivo"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(testing::read_file(dir / "X-Can.xml"), "<a>" + big + "</a>");
    EXPECT_EQ(testing::list_files(disk.path()), std::vector<std::string>{".enchimento"});
}

}  // namespace
}  // namespace conferexml
