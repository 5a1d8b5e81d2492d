// Hostile NFC-e archives: bombs, members larger than declared, a full disk,
// a kill in the middle of a member, pipes named like archives. A refused
// archive is kept and logged like any failed one, and nothing partial is
// left under a real name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <functional>
#include <random>
#include <stdexcept>

#include "automatic/nfce_extract.hpp"
#include "support/small_disk.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace {

namespace fs = conferexml::fs;
using conferexml::unzip_nfce_archives;
using conferexml::testing::kNoFifos;
using conferexml::testing::list_files;
using conferexml::testing::make_fifo;
using conferexml::testing::make_fifo_possible;
using conferexml::testing::read_file;
using conferexml::testing::SmallDisk;
using conferexml::testing::TempDir;
using conferexml::testing::write_file;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Members = std::vector<std::pair<std::string, std::string>>;

// Members deflated at `level` (0: libzip's default), as `zip -1` .. `zip -9` do.
void make_archive(const fs::path& out, const Members& members, int level = 0) {
    int error = 0;
    zip_t* za = zip_open(out.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const auto& [name, data] : members) {
        // The data is not copied and is read in zip_close, so the strings in members have to
        // outlive that call.
        zip_source_t* source = zip_source_buffer(za, data.data(), data.size(), 0);
        const zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // The index is tested first because a negative one, libzip's sign of failure, would become
        // a huge number in the cast.
        if (index < 0 ||
            zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(level)) != 0) {
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(za) != 0) {
        throw std::runtime_error("zip_close failed");
    }
}

// Bytes that deflate can hardly shrink, so the archive is about as large as its content. The fixed
// seed gives the same bytes on each run.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : out) {
        c = static_cast<char>(rng());
    }
    return out;
}

// Runs the extraction and returns its log; the list of failures is not looked at in these tests.
std::string extract(const fs::path& root) {
    ::testing::internal::CaptureStdout();
    unzip_nfce_archives(root);
    return ::testing::internal::GetCapturedStdout();
}

// Rewrites the uncompressed size of `member` in its local and central headers.
void forge_declared_size(const fs::path& archive, const std::string& member, uint32_t size) {
    // Works on the finished archive, since libzip writes the true size itself. The data and its
    // CRC stay as they were.
    std::string bytes = read_file(archive);
    const auto put32 = [&](std::size_t at, uint32_t v) {
        // ZIP numbers are little-endian: 67108865, or 0x04000001, is written as 01 00 00 04.
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    // A member's name follows 30 fixed bytes in its local header and 46 in its central one. Each
    // place where the name occurs is tested by looking that far back for the header's signature,
    // so a match inside other data is passed over. The uncompressed size lies at offset 22 of the
    // local header and 24 of the central one.
    for (std::size_t at = bytes.find(member); at != std::string::npos;
         at = bytes.find(member, at + 1)) {
        if (bytes.compare(at - 30, 4, "PK\x03\x04") == 0) {
            put32(at - 30 + 22, size);
        } else if (bytes.compare(at - 46, 4, "PK\x01\x02") == 0) {
            put32(at - 46 + 24, size);
        }
    }
    write_file(archive, bytes);
}

TEST(extractHostileArchives, RefusedArchivesAreKeptLoggedAndWriteNothing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        // Matched as a part of the log, so a case may give only the start of the message.
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"bomb: 32 MiB of zeros in a few kilobytes",
         [](const fs::path& zip) {
             // 32 MiB is under the 64 MiB limit, so only the expansion rule can catch this member.
             // Deflate shrinks zeros slightly more than 1000 times, which is just enough.
             make_archive(zip, {{"a.xml", "<a/>"}, {"zeros.xml", std::string(32 << 20, '\0')}});
         },
         "arquivo compactado recusado: o item \"zeros.xml\" se expande mais de 1000 vezes"},
        // Zeros at the lowest level expand only about 230 times: the size
        // alone gives them away.
        {"member past 64 MiB that expands little",
         [](const fs::path& zip) {
             // (64 << 20) + 1 is 67108865, one byte over the limit.
             make_archive(zip, {{"a.xml", "<a/>"}, {"-", std::string((64 << 20) + 1, '\0')}}, 1);
         },
         "arquivo compactado recusado: o item \"-\" tem 67108865 bytes, mais que 64 MiB"},
        {"member declaring more than 64 MiB",
         [](const fs::path& zip) {
             make_archive(zip, {{"nota grande.xml", random_bytes(1000, 4)}});
             // About 1000 stored bytes declared as 67108865 also expand far more than 1000 times.
             // The expected text names the size, so that rule has to be reported ahead of the
             // expansion rule.
             forge_declared_size(zip, "nota grande.xml", (64u << 20) + 1);
         },
         "arquivo compactado recusado: o item \"nota grande.xml\" tem 67108865 bytes"},
        {"member larger than declared",
         [](const fs::path& zip) {
             make_archive(zip, {{"grande.xml", random_bytes(300000, 3)}});
             // A declared 1000 bytes breaks no limit, so this one passes the checks on declared
             // sizes and is caught when its data runs on past them.
             forge_declared_size(zip, "grande.xml", 1000);
         },
         "o item \"grande.xml\" passa do tamanho registrado"},
        {"pipe named like an archive", [](const fs::path& zip) { ASSERT_TRUE(make_fifo(zip)); },
         "não é um arquivo comum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Tied to the start of the label: a renamed pipe case would no longer be skipped where
        // pipes cannot be made.
        if (std::string(c.what).starts_with("pipe") && !make_fifo_possible()) {
            conferexml::testing::note_case_not_run(c.what, kNoFifos);
            continue;
        }
        TempDir root;
        const std::string name = "Loja - NFCe - 1.zip";
        c.make(root / name);
        const std::string log = extract(root.path());
        EXPECT_THAT(log, HasSubstr("Erro ao descompactar " + (root / name).string() + ": "));
        EXPECT_THAT(log, HasSubstr(c.reason));
        // Looks at the entry without opening it, as one of the cases is a pipe.
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / name)));
        // The two archives of zeros begin with a harmless "a.xml". It must be absent too, so the
        // sizes have to be checked before the first member is written.
        EXPECT_THAT(list_files(root / "Loja - NFCe - 1"), IsEmpty());
    }
}

TEST(extractHostileArchives, ArchiveThatDoesNotFitTheDiskIsRefusedBeforeWriting) {
    // The archive takes about 12 MiB of the 40, leaving less than 28 MiB once the file system has
    // its share. The extraction asks for 12 MiB of content plus a margin of 16, exactly 28, and so
    // does not fit.
    SmallDisk disk(40 << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason();
    }
    const fs::path zip = disk / "Loja - NFCe - 1.zip";
    // Random content keeps the archive itself near 12 MiB; compressible data would leave the disk
    // almost free.
    make_archive(zip, {{"a.xml", random_bytes(12 << 20, 5)}});
    const std::string log = extract(disk.path());
    EXPECT_THAT(log,
                ContainsRegex("o conteúdo declarado \\(12582912 bytes\\) mais uma margem de 16 MiB "
                              "não cabe no espaço livre do disco \\(([0-9]+) bytes\\)"));
    // The free space named is less than the content and its margin.
    const std::size_t at = log.find("livre do disco (") + 16;
    // 16 is the length of "livre do disco (", so the number starts at that point, and stoull stops
    // at the first character that is not a digit.
    EXPECT_LT(std::stoull(log.substr(at)), (12u << 20) + (16u << 20));
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_THAT(list_files(disk / "Loja - NFCe - 1"), IsEmpty());
}

#ifndef _WIN32
// Writes past `bytes` fail (EFBIG) as on a full disk, or kill the process
// (SIGXFSZ's own action) when `kill` is set.
void limit_file_size(rlim_t bytes, bool kill) {
    // Passing the limit raises SIGXFSZ. Ignored, it lets write return an error to the caller; with
    // the default action it ends the process.
    std::signal(SIGXFSZ, kill ? SIG_DFL : SIG_IGN);
    // The current limits are read first so that only the soft one changes; the hard limit stays as
    // it was. Both settings hold for the whole process, so this belongs in a child.
    rlimit limited{};
    getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}
#endif

TEST(extractHostileArchives, FullDiskOrKillMidMemberLeavesNoCutNoteAndTheArchive) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no fork() and no file size limit (RLIMIT_FSIZE) to cut a "
                    "write short in a child";
#else
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "morto no meio do item" : "disco cheio");
        TempDir root;
        const fs::path zip = root / "Loja - NFCe - 1.zip";
        // 3 MiB that barely compress, against a limit of 1 MiB: "a.xml" fits, and the cut falls
        // inside "big.xml".
        const std::string big = random_bytes(3 << 20, 9);
        make_archive(zip, {{"a.xml", "<a/>"}, {"big.xml", big}});
        const std::string archive_bytes = read_file(zip);
        const pid_t pid = ::fork();
        // The child leaves through _exit, which runs no destructors. A normal return would destroy
        // its copy of root and take the folder away from the parent.
        if (pid == 0) {
            limit_file_size(1 << 20, kill);
            unzip_nfce_archives(root.path());
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Only the killed child may end by a signal; with the signal ignored, the child has to
        // survive the failed write and exit normally.
        EXPECT_EQ(kill, WIFSIGNALED(status));
        // The archive is intact; no file holds a cut note under its name.
        EXPECT_TRUE(read_file(zip) == archive_bytes);
        EXPECT_FALSE(fs::exists(root / "Loja - NFCe - 1/big.xml"));
        // The next run finishes the job and clears what the first left.
        EXPECT_EQ(extract(root.path()), "");
        EXPECT_FALSE(fs::exists(zip));
        // The exact list would also expose a leftover partial file under another name.
        EXPECT_THAT(list_files(root / "Loja - NFCe - 1"), ElementsAre("a.xml", "big.xml"));
        EXPECT_TRUE(read_file(root / "Loja - NFCe - 1/big.xml") == big);
    }
#endif
}

}  // namespace
