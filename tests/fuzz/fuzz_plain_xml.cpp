// The plain reader against libxml2 on the same bytes: whatever the plain
// reader accepts, libxml2 must accept with the same events; fed in small
// chunks it must decide as it does on the whole.
#include <cstdlib>
#include <string_view>

#include "support/xml_events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    const auto whole = conferexml::testing::read_plain(doc);
    const auto chunked = conferexml::testing::read_plain(doc, 1 + size % 61);
    if (whole.ok != chunked.ok || (whole.ok && whole.log != chunked.log)) {
        std::abort();
    }
    if (whole.ok) {
        const auto reference = conferexml::testing::read_with_libxml2(doc);
        if (!reference.ok || reference.log != whole.log) {
            std::abort();
        }
    }
    return 0;
}
