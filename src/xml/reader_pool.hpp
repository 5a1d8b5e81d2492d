#pragma once
// Readers that keep a libxml2 parser between files, lent out one read at a
// time instead of kept per thread.
//
// A reader kept in a thread_local would be freed as its thread ends; on
// Windows libxml2 frees its own per-thread state then too, in an order we do
// not control, and a parser freed after it corrupts the heap. Lent readers
// live as long as the process: a read borrows one (or makes one when all are
// out) and gives it back when it ends, thrown out or not. There are never
// more of them than reads at once.
#include <memory>
#include <mutex>
#include <vector>

namespace conferexml {

template <class Reader>
class LentReader {
  public:
    LentReader() {
        {
            const std::lock_guard lock(pool().mutex);
            if (!pool().idle.empty()) {
                reader_ = std::move(pool().idle.back());
                pool().idle.pop_back();
            }
        }
        if (!reader_) {
            reader_ = std::make_unique<Reader>();
        }
    }
    ~LentReader() {
        const std::lock_guard lock(pool().mutex);
        pool().idle.push_back(std::move(reader_));
    }
    LentReader(const LentReader&) = delete;
    LentReader& operator=(const LentReader&) = delete;

    Reader& operator*() const { return *reader_; }
    Reader* operator->() const { return reader_.get(); }

  private:
    struct Pool {
        std::mutex mutex;
        std::vector<std::unique_ptr<Reader>> idle;
    };
    // Never destroyed: the last readers go with the process.
    static Pool& pool() {
        static Pool* const the_pool = new Pool;
        return *the_pool;
    }

    std::unique_ptr<Reader> reader_;
};

}  // namespace conferexml
