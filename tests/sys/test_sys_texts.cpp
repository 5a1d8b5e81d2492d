/*
 * Checks that log lines from several threads come out whole, and that system and libzip failures
 * turn into the expected text. The logging test captures standard output, lets the threads write,
 * and parses the result only after they are joined. The error tests run tables of codes through
 * the text functions. Where Portuguese wording is set, they compare with a literal; where the
 * library's own words must pass through, they ask that library for the expected string, so its
 * wording is not fixed here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/locale_guard.hpp"
#include "sys/log.hpp"
#include "sys/os_error.hpp"
#include "sys/zip_error.hpp"
#include "tasks/message_queue.hpp"
#include "tasks/tasks.hpp"

namespace conferexml {
namespace {

// Several tasks logging at once never mix two lines.
TEST(SysLog, LinesFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own letter and length: thread 0 writes 200 times 'a', thread 7
            // writes 459 times 'h'. A piece of another thread's line therefore changes the content
            // or the length, and the comparison below notices it.
            const std::string body(200 + 37 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                log_line(std::to_string(t) + ":" + body);
            }
        });
    }
    // The threads must be joined before the capture is read, or lines still being written would be
    // missing from the counts.
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<int> per_thread(kThreads, 0);
    for (std::string line; std::getline(out, line);) {
        ASSERT_GE(line.size(), 2u);
        // Reads one digit only, so kThreads must not go above 10 without changing how the thread
        // number is parsed.
        const int t = line[0] - '0';
        // Stops the test here because t indexes per_thread below; a broken line could otherwise
        // write outside the vector.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line,
                  std::to_string(t) + ":" + std::string(200 + 37 * t, static_cast<char>('a' + t)));
        ++per_thread[t];
    }
    // Whole lines are not enough: this also catches lines lost or written twice, since each thread
    // must account for exactly 300.
    EXPECT_EQ(per_thread, std::vector<int>(kThreads, kLines));
}

// The everyday failures read the same in any locale; the rest keep the
// system's own words.
TEST(SysOsError, CommonFailuresArePortugueseWhateverTheLocale) {
    const struct {
        int error_number;
        const char* text;
    } cases[] = {
        {ENOENT, "arquivo ou pasta não encontrado"},
        {EACCES, "permissão negada"},
        {EISDIR, "é uma pasta"},
        {ENOTDIR, "não é uma pasta"},
        {ENOSPC, "não há espaço livre no disco"},
        {EROFS, "sistema de arquivos somente leitura"},
        {EFBIG, "arquivo grande demais"},
        {EMFILE, "arquivos abertos demais"},
        {ENFILE, "arquivos abertos demais"},
        {ENAMETOOLONG, "nome de arquivo ou caminho longo demais"},
    };
    for (const char* locale_name : {"C", testing::kBrazilianLocale}) {
        testing::LocaleGuard locale;
        ASSERT_TRUE(locale.use(locale_name)) << locale_name << " missing: run scripts/install-deps";
        for (const auto& c : cases) {
            // The same number goes in three ways, as a bare errno value and as an error_code of
            // the generic and of the system category, and must give one text.
            EXPECT_EQ(os_error_text(c.error_number), c.text)
                << c.error_number << " " << locale_name;
            EXPECT_EQ(os_error_text(std::error_code(c.error_number, std::generic_category())),
                      c.text);
            EXPECT_EQ(os_error_text(std::error_code(c.error_number, std::system_category())),
                      c.text);
        }
        // The C library's own words (on Windows the system category holds
        // Windows codes, not errno values).
        EXPECT_EQ(os_error_text(EXDEV), std::generic_category().message(EXDEV));
        // The number in this code belongs to the future category, so it must not be looked up as
        // an errno value; the category's own message has to come through.
        EXPECT_EQ(os_error_text(std::make_error_code(std::future_errc::no_state)),
                  std::make_error_code(std::future_errc::no_state).message());
    }
}

// libzip failures caused by the system keep libzip's step and our words for
// the cause; its own failures keep its text.
TEST(SysOsError, ZipFailuresFromTheSystemArePortuguese) {
    struct Case {
        int zip_code;
        int system;
        std::string expected;
    };
    // The expected text is the failed step, a colon and the cause: ZIP_ER_WRITE with ENOSPC gives
    // "erro de gravação" followed by "não há espaço livre no disco".
    const Case cases[] = {
        {ZIP_ER_OPEN, ENOENT, "não foi possível abrir o arquivo: arquivo ou pasta não encontrado"},
        {ZIP_ER_WRITE, ENOSPC, "erro de gravação: não há espaço livre no disco"},
        {ZIP_ER_TMPOPEN, EACCES, "não foi possível criar o arquivo temporário: permissão negada"},
    };
    for (const auto& c : cases) {
        zip_error_t error;
        zip_error_init(&error);
        zip_error_set(&error, c.zip_code, c.system);
        EXPECT_EQ(zip_failure_text(&error), c.expected);
        // zip_error_fini releases the string libzip may have built inside the error, so it comes
        // after the last use of the text.
        zip_error_fini(&error);
    }
    zip_error_t own;
    zip_error_init(&own);
    zip_error_set(&own, ZIP_ER_NOZIP, 0);
    // Copied into a std::string because libzip owns the returned characters and they live only as
    // long as the error's current state; the next call works on the same error object.
    const std::string libzip_text = zip_error_strerror(&own);
    EXPECT_EQ(zip_failure_text(&own), libzip_text);
    zip_error_fini(&own);
}

#ifdef _WIN32
// Windows codes become the errno value that means the same, and get its
// text; the ones no errno value names keep a text of their own, never the
// text of an unrelated errno value.
TEST(SysOsError, WindowsFailuresArePortuguese) {
    struct Case {
        unsigned long code;
        int error_number;  // 0: none means the same
        // nullptr leaves the text unchecked; only the number mapping is tested for that row.
        const char* text;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT, "arquivo ou pasta não encontrado"},
        {ERROR_PATH_NOT_FOUND, ENOENT, "arquivo ou pasta não encontrado"},
        {ERROR_ACCESS_DENIED, EACCES, "permissão negada"},
        {ERROR_DISK_FULL, ENOSPC, "não há espaço livre no disco"},
        {ERROR_HANDLE_DISK_FULL, ENOSPC, "não há espaço livre no disco"},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, "nome de arquivo ou caminho longo demais"},
        {ERROR_FILE_EXISTS, EEXIST, nullptr},
        {ERROR_ALREADY_EXISTS, EEXIST, nullptr},
        {ERROR_DIRECTORY, ENOTDIR, "não é uma pasta"},
        {ERROR_WRITE_PROTECT, EROFS, "sistema de arquivos somente leitura"},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE, "arquivos abertos demais"},
        {ERROR_NOT_SAME_DEVICE, EXDEV, nullptr},
        {ERROR_SHARING_VIOLATION, 0, "o arquivo está aberto em outro programa"},
        {ERROR_LOCK_VIOLATION, 0, "o arquivo está bloqueado por outro programa"},
        {ERROR_INVALID_NAME, 0, "nome de arquivo ou pasta que o Windows não aceita"},
        {ERROR_BAD_PATHNAME, 0, "nome de arquivo ou pasta que o Windows não aceita"},
    };
    for (const Case& c : cases) {
        const int error = errno_of_windows_error(c.code);
        if (c.error_number != 0) {
            // A code with an errno equivalent becomes that plain value and its Windows origin is
            // gone, so the way back gives 0. Several codes may share one value, as both disk-full
            // codes do with ENOSPC.
            EXPECT_EQ(error, c.error_number) << c.code;
            EXPECT_EQ(windows_error_of(error), 0u) << c.code;
        } else {
            // Without an equivalent, the code must be recoverable from the returned number, which
            // lies above 0x10000 to stay apart from errno values. ERROR_SHARING_VIOLATION is 32,
            // for instance, and 32 read as errno would be EPIPE.
            EXPECT_EQ(windows_error_of(error), c.code) << c.code;
            EXPECT_GT(error, 0x10000) << c.code;
        }
        if (c.text != nullptr) {
            EXPECT_EQ(os_error_text(error), c.text) << c.code;
            EXPECT_EQ(os_error_text(std::error_code(error, std::generic_category())), c.text)
                << c.code;
        }
    }
    // A code without a text of ours keeps the system's words, never empty.
    EXPECT_FALSE(os_error_text(errno_of_windows_error(ERROR_INVALID_EA_NAME)).empty());
}
#endif

}  // namespace
}  // namespace conferexml
