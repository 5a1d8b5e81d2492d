#pragma once
// Every callback the system registers with Qt runs inside this guard: a
// failure becomes one line on standard error and the event loop goes on.
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "sys/log.hpp"

namespace conferexml {

template <typename Fn>
void run_guarded(const char* where, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
    } catch (const std::exception& e) {
        log_error_line(std::string("Falha em ") + where + ": " + e.what());
    } catch (...) {
        log_error_line(std::string("Falha em ") + where + ": erro desconhecido");
    }
}

// Wraps a callable so that it runs guarded; for connect() and timers. A
// signal's arguments are passed on when the callable takes them.
template <typename Fn>
auto guarded(const char* where, Fn fn) {
    return [where, fn = std::move(fn)](auto&&... args) mutable noexcept {
        run_guarded(where, [&] {
            if constexpr (std::is_invocable_v<Fn&, decltype(args)...>) {
                fn(std::forward<decltype(args)>(args)...);
            } else {
                fn();
            }
        });
    };
}

}  // namespace conferexml
