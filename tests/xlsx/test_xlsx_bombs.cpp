// Decompression bombs and huge sheets: parts far larger than their archive,
// generated while the archive is written so the test never holds them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zip.h>

#include <algorithm>
#include <cstring>

#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml::testing {
namespace {

using ::testing::HasSubstr;

// head + unit * count + tail, produced piece by piece for libzip.
struct Repeated {
    std::string head;
    std::string unit;
    std::uint64_t count = 0;
    std::string tail;
    std::uint64_t offset = 0;

    std::uint64_t size() const { return head.size() + unit.size() * count + tail.size(); }

    std::size_t read(char* out, std::size_t room) {
        std::size_t done = 0;
        while (done < room && offset < size()) {
            const std::string* piece = &tail;
            std::uint64_t at = offset;
            if (at < head.size()) {
                piece = &head;
            } else if ((at -= head.size()) < unit.size() * count) {
                piece = &unit;
                at %= unit.size();
            } else {
                at -= unit.size() * count;
            }
            const std::size_t n =
                std::min<std::size_t>(room - done, piece->size() - static_cast<std::size_t>(at));
            std::memcpy(out + done, piece->data() + at, n);
            done += n;
            offset += n;
        }
        return done;
    }
};

zip_int64_t produce(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& r = *static_cast<Repeated*>(user);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            r.offset = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return static_cast<zip_int64_t>(r.read(static_cast<char*>(data), length));
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = r.size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            std::memset(data, 0, 2 * sizeof(int));
            return 2 * sizeof(int);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return 0;
    }
}

// A minimal workbook whose member `name` is generated.
void write_with_generated(const fs::path& file, Members parts, const std::string& name,
                          Repeated& generated) {
    parts.erase(name);
    int error = 0;
    zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [part, content] : parts) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, part.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    zip_source_t* source = zip_source_function(archive, produce, &generated);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string read_failure(const fs::path& file, long long* rows = nullptr) {
    try {
        read_active_sheet(
            file, [](const Row&) {},
            [&](const Row&) {
                if (rows != nullptr) {
                    ++*rows;
                }
            });
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// Peak memory (KiB) of a child process that reads the workbook.
long child_peak_kib(const fs::path& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        read_failure(file);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}
#endif

TEST(xlsxBombs, SharedStringsTablePastItsBoundIsRefusedWithoutHoldingMore) {
    TempDir dir;
    const fs::path file = dir / "bomba.xlsx";
    Members parts = minimal_package(sheet_with_rows("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v>"
                                                    "</c></row>"),
                                    "<si><t>x</t></si>");
    // 270 MB of texts in a workbook of well under a megabyte.
    Repeated strings{"<sst xmlns=\"" + kMain + "\">",
                     "<si><t>" + std::string(1000, 'n') + "</t></si>", 270'000, "</sst>"};
    write_with_generated(file, parts, "xl/sharedStrings.xml", strings);
    EXPECT_LT(fs::file_size(file), 2u << 20);
    EXPECT_EQ(read_failure(file), "a tabela de textos compartilhados passa de 256 MiB");
#if defined(_WIN32)
    note_case_not_run("the peak memory of the read",
                      "it is measured in a fork()ed child, and Windows has no fork()");
#elif !defined(__SANITIZE_ADDRESS__)
    // Never more than the bound: the table grows in blocks that are never copied.
    const long baseline = child_peak_kib(dir / "nada.xlsx");
    EXPECT_LT(child_peak_kib(file) - baseline, (256 + 24) * 1024);
#endif
}

TEST(xlsxBombs, AMillionRowsStreamAndTheRowAfterTheLastIsRefused) {
    TempDir dir;
    const Members parts = minimal_package(sheet_with_rows(""));
    for (const std::uint64_t count : {1'048'576ull, 1'048'577ull}) {
        Repeated sheet{"<worksheet xmlns=\"" + kMain + "\"><sheetData>",
                       "<row><c><v>1</v></c><c t=\"inlineStr\"><is><t>n</t></is></c></row>", count,
                       "</sheetData></worksheet>"};
        const fs::path file = dir / ("linhas" + std::to_string(count) + ".xlsx");
        write_with_generated(file, parts, "xl/worksheets/sheet1.xml", sheet);
        long long rows = 0;
        const std::string failure = read_failure(file, &rows);
        if (count == 1'048'576ull) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(rows, 1'048'575);
        } else {
            EXPECT_THAT(failure, HasSubstr("número de linha fora dos limites (1048577)"));
        }
    }
}

}  // namespace
}  // namespace conferexml::testing
