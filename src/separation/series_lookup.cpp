#include "separation/series_lookup.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "notes/note_scanner.hpp"
#include "separation/separation.hpp"

namespace conferexml {
namespace {

// Beyond a few threads the file system, not the parser, is the limit.
constexpr unsigned kMaxThreads = 4;

unsigned helper_count(std::size_t files) {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min(hw, kMaxThreads);
    return static_cast<unsigned>(std::min<std::size_t>(threads - 1, files / 2));
}

}  // namespace

SeriesLookup look_up_serie(const std::filesystem::path& file) noexcept {
    SeriesLookup r;
    try {
        r.serie = std::string(kUnknownSerie);
        scan_note_file(file, ScanProfile::series_lookup,
                       [&](NoteElement, std::optional<std::string_view> text) {
                           r.serie = text ? Serie(std::string(*text)) : Serie(std::nullopt);
                       });
    } catch (const NoteParseError& e) {
        r.outcome = SeriesLookup::Outcome::parse_error;
        r.error = e.what();
    } catch (const std::exception& e) {
        r.outcome = SeriesLookup::Outcome::other_error;
        r.error = e.what();
    } catch (...) {
        r.outcome = SeriesLookup::Outcome::other_error;
        r.error = "erro desconhecido";
    }
    return r;
}

void look_up_series_in_order(const std::vector<std::filesystem::path>& files,
                             const std::function<void(std::size_t, SeriesLookup&&)>& consume) {
    const std::size_t n = files.size();
    std::vector<SeriesLookup> results(n);
    const std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[n]());
    std::atomic<std::size_t> next{0};

    // Claims the next file nobody has taken; false when none is left.
    auto look_up_next = [&]() noexcept {
        const std::size_t j = next.fetch_add(1);
        if (j >= n) {
            return false;
        }
        results[j] = look_up_serie(files[j]);
        ready[j].store(true, std::memory_order_release);
        ready[j].notify_one();
        return true;
    };

    struct Helpers {
        std::atomic<std::size_t>& next;
        std::size_t n;
        std::vector<std::thread> threads;
        ~Helpers() {
            next.store(n);  // nothing more is claimed; the current files finish
            for (auto& t : threads) {
                t.join();
            }
        }
    } helpers{next, n, {}};
    const unsigned wanted = helper_count(n);
    for (unsigned k = 0; k < wanted; ++k) {
        try {
            helpers.threads.emplace_back([&look_up_next] {
                while (look_up_next()) {
                }
            });
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread does the rest
        }
    }

    for (std::size_t i = 0; i < n; ++i) {
        while (!ready[i].load(std::memory_order_acquire)) {
            if (!look_up_next()) {
                ready[i].wait(false, std::memory_order_acquire);
            }
        }
        consume(i, std::move(results[i]));
        results[i] = SeriesLookup{};
    }
}

}  // namespace conferexml
