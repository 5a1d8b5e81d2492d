// The command line killed (SIGKILL) at many moments of `separar` and `lote`:
// every note stays exactly once with its bytes, a rerun ends where an
// uninterrupted run ends, and the archive is the older one or the new one,
// never a cut one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "support/small_disk.hpp"
#include "support/temp_tree.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace {

namespace fs = conferexml::fs;
using namespace conferexml::testing;

// Starts the command line with its output thrown away, and kills it after
// `delay` unless it ended before. True when the kill came first.
bool run_killed_after(const std::vector<std::string>& args, std::chrono::microseconds delay) {
    std::vector<std::string> argv = {cli_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command_killed_after(argv, delay);
}

int run_to_end(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {cli_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv).exit_code;
}

// Relative path -> content of every file below root, hidden ones included.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            out[fs::relative(entry.path(), root).string()] = read_file(entry.path());
        }
    }
    return out;
}

// Pairs X.xml / X-Can.xml and duplicates in two folders, each file with
// bytes of its own; `sub` holds a Canceladas folder on another device when
// one is given.
void build_notes(const fs::path& root) {
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i);
        write_file(root / "a" / (n + ".xml"), note_xml("1", n, "1.00"));
        if (i % 2 == 0) {
            write_file(root / "a" / (n + "-Can.xml"), note_xml("", n + "c", "0"));
        }
        if (i % 5 == 0) {
            write_file(root / "sub" / (n + ".xml"), note_xml("2", n + "d", "2.00"));
        }
    }
}

// Every note's bytes, by content: each must be somewhere exactly once.
std::multiset<std::string> note_contents(const std::map<std::string, std::string>& files) {
    std::multiset<std::string> out;
    for (const auto& [path, content] : files) {
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".xml") == 0) {
            out.insert(content);
        }
    }
    return out;
}

TEST(CrashConsistency, SepararKilledAnywhereLosesNothingAndARerunFinishes) {
    for (const bool other_device : {false, true}) {
        SCOPED_TRACE(other_device ? "Canceladas em outro disco" : "mesmo disco");
        TempDir reference;
        build_notes(reference.path());
        const auto original = note_contents(snapshot(reference.path()));
        ASSERT_EQ(run_to_end({"separar", reference.path().string()}), 0);
        const auto expected = snapshot(reference.path());

        int killed = 0;
        for (int k = 0; k < 12; ++k) {
            TempDir dir;
            build_notes(dir.path());
            std::unique_ptr<SmallDisk> disk;
            if (other_device) {
                // A tmpfs mounted on the folder where the moves of "sub" land,
                // as a Canceladas folder on another disk is met for real.
                disk = std::make_unique<SmallDisk>(16 << 20, dir / "sub/Canceladas");
                if (!disk->mounted()) {
                    GTEST_SKIP() << disk->reason();
                }
            }
            const auto whole = [&] { return snapshot(dir.path()); };
            killed += run_killed_after({"separar", dir.path().string()},
                                       std::chrono::microseconds(2000 + 6000 * k))
                          ? 1
                          : 0;
            if (other_device) {
                // A move across disks has a moment when the whole copy sits in
                // place and the original is not yet removed: each note is
                // then there once or twice, never cut, never missing.
                const auto after = note_contents(whole());
                EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
                          std::set<std::string>(original.begin(), original.end()))
                    << "morto no passo " << k;
                EXPECT_LE(after.size(), original.size() + 1) << "morto no passo " << k;
            } else {
                EXPECT_EQ(note_contents(whole()), original) << "morto no passo " << k;
            }
            EXPECT_EQ(run_to_end({"separar", dir.path().string()}), 0);
            EXPECT_EQ(whole(), expected) << "morto no passo " << k;
        }
        EXPECT_GT(killed, 3);
    }
}

// Opens the archive with every consistency check and reads every entry
// through its CRC; the names of the entries, or nothing when any check fails.
std::vector<std::string> complete_archive_entries(const fs::path& archive) {
    int error = 0;
    zip_t* za = zip_open(archive.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (za == nullptr) {
        return {};
    }
    std::vector<std::string> names;
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_int64_t n = 0;
        while (f != nullptr && (n = zip_fread(f, buffer.data(), buffer.size())) > 0) {
        }
        if (f == nullptr || n < 0) {
            if (f != nullptr) {
                zip_fclose(f);
            }
            zip_discard(za);
            return {};
        }
        zip_fclose(f);
        names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
    }
    zip_discard(za);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CrashConsistency, LoteKilledAnywhereLeavesTheOldArchiveOrTheWholeNewOne) {
    TempDir tmp;
    const fs::path root = tmp / "Loja";
    const fs::path sheets = tmp / "planilhas";
    const fs::path folder = root / "Loja - NFCe - Serie 1";
    for (int i = 1; i <= 50; ++i) {
        write_file(folder / (std::to_string(i) + ".xml"), note_xml("1", std::to_string(i), "1.00"));
    }
    std::vector<std::string> numbers;
    for (int i = 1; i <= 50; ++i) {
        numbers.push_back(std::to_string(i));
    }
    fs::create_directories(sheets);
    write_numbers_sheet(sheets / "Serie 1.xlsx", numbers);
    const std::vector<std::string> args = {"lote", "--somente-nfce", root.string(),
                                           sheets.string()};
    ASSERT_EQ(run_to_end(args), 0);
    const fs::path archive = root / "Comparacoes_Compactadas" / "Loja.zip";
    const std::string old_bytes = read_file(archive);
    // The new archive takes a while to write: a large file that does not compress.
    std::string noise(24 << 20, '\0');
    std::mt19937 rng(3);
    for (char& c : noise) {
        c = static_cast<char>(rng());
    }
    write_file(folder / "anexo.bin", noise);

    int killed = 0;
    for (int k = 0; k < 14; ++k) {
        killed += run_killed_after(args, std::chrono::milliseconds(20 + 90 * k)) ? 1 : 0;
        const std::string now = read_file(archive);
        if (now != old_bytes) {
            const auto names = complete_archive_entries(archive);
            EXPECT_EQ(names.size(), 51u) << "arquivo compactado incompleto após a morte " << k;
        }
    }
    EXPECT_GT(killed, 3);
    ASSERT_EQ(run_to_end(args), 0);
    EXPECT_EQ(complete_archive_entries(archive).size(), 51u);
    // Temporary archives of the killed runs are gone.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(archive.parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"Loja.zip"});
}

}  // namespace
