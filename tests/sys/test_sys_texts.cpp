#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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
            const std::string body(200 + 37 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                log_line(std::to_string(t) + ":" + body);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<int> per_thread(kThreads, 0);
    for (std::string line; std::getline(out, line);) {
        ASSERT_GE(line.size(), 2u);
        const int t = line[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line,
                  std::to_string(t) + ":" + std::string(200 + 37 * t, static_cast<char>('a' + t)));
        ++per_thread[t];
    }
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
    };
    for (const char* locale_name : {"C", testing::kBrazilianLocale}) {
        testing::LocaleGuard locale;
        ASSERT_TRUE(locale.use(locale_name)) << locale_name << " missing: run scripts/install-deps";
        for (const auto& c : cases) {
            EXPECT_EQ(os_error_text(c.error_number), c.text)
                << c.error_number << " " << locale_name;
            EXPECT_EQ(os_error_text(std::error_code(c.error_number, std::generic_category())),
                      c.text);
            EXPECT_EQ(os_error_text(std::error_code(c.error_number, std::system_category())),
                      c.text);
        }
        EXPECT_EQ(os_error_text(EXDEV), std::system_category().message(EXDEV));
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
        zip_error_fini(&error);
    }
    zip_error_t own;
    zip_error_init(&own);
    zip_error_set(&own, ZIP_ER_NOZIP, 0);
    const std::string libzip_text = zip_error_strerror(&own);
    EXPECT_EQ(zip_failure_text(&own), libzip_text);
    zip_error_fini(&own);
}

}  // namespace
}  // namespace conferexml
