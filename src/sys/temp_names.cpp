#include "sys/temp_names.hpp"

#include <signal.h>
#include <unistd.h>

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
    out += std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".";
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

long long current_process_id() {
    return ::getpid();
}

bool process_has_ended(long long pid) {
    return pid > 0 && pid <= 0x7fffffff && pid != ::getpid() &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace conferexml
