/*
 * Resolves a wanted thread count, raising an unknown core count of 0 to 1.
 */
#include "tasks/ordered_pool.hpp"

namespace conferexml {

unsigned pool_thread_count(unsigned wanted) {
    if (wanted == 0) {
        wanted = std::thread::hardware_concurrency();
    }
    return std::clamp(wanted, 1u, kMaxPoolThreads);
}

}  // namespace conferexml
