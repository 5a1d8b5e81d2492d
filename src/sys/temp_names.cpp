#include "sys/temp_names.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>

namespace conferexml {
namespace {

constexpr std::string_view kMark = ".conferexml-";

bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 18 &&
           s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string temporary_name(std::string_view name, std::string_view kind) {
    static std::atomic<unsigned long> counter{0};
    std::string out = ".";
    out += name;
    out += kMark;
    out += std::to_string(current_process_id()) + "-" + std::to_string(counter.fetch_add(1)) + ".";
    out += kind;
    return out;
}

bool is_stale_temporary(std::string_view file_name, std::string_view kind, std::string* name_out) {
    if (file_name.size() < kind.size() + 2 || file_name.front() != '.' ||
        file_name.substr(file_name.size() - kind.size()) != kind ||
        file_name[file_name.size() - kind.size() - 1] != '.') {
        return false;
    }
    const std::string_view body = file_name.substr(1, file_name.size() - kind.size() - 2);
    const std::size_t mark = body.rfind(kMark);
    if (mark == std::string_view::npos || mark == 0) {
        return false;
    }
    const std::string_view numbers = body.substr(mark + kMark.size());
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos || !all_digits(numbers.substr(0, dash)) ||
        !all_digits(numbers.substr(dash + 1))) {
        return false;
    }
    // Our own process, or one that still runs (or that we may not signal),
    // may still be writing it.
    if (!process_has_ended(std::stoll(std::string(numbers.substr(0, dash))))) {
        return false;
    }
    if (name_out != nullptr) {
        name_out->assign(body.substr(0, mark));
    }
    return true;
}

#ifdef _WIN32

long long current_process_id() {
    return static_cast<long long>(GetCurrentProcessId());
}

bool process_has_ended(long long pid) {
    if (pid <= 0 || pid > 0xffffffffLL || pid == current_process_id()) {
        return false;
    }
    // A process we may not open (another user's) still runs; only "no such
    // process" means ended. A handle to one that exited but is still held by
    // someone opens: its exit code tells.
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    DWORD exit_code = 0;
    const bool ended = GetExitCodeProcess(process, &exit_code) && exit_code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

#else

long long current_process_id() {
    return ::getpid();
}

bool process_has_ended(long long pid) {
    return pid > 0 && pid <= 0x7fffffff && pid != ::getpid() &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

#endif

}  // namespace conferexml
