// The parts of the system layer that the standard library already makes
// portable.
#include <system_error>

#include "sys/sys.hpp"

namespace conferexml {

std::error_code make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return ec;
    }
    if (!fs::is_directory(folder, ec)) {
        return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    const fs::path full = fs::absolute(p, ec);
    return ec ? p : full.lexically_normal();
}

std::string read_file_head(const fs::path& file, std::size_t size) {
    const UniqueFd fd = open_for_reading(file, true);
    if (!fd) {
        return "";
    }
    std::string head(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const long n = read_some(fd.get(), head.data() + got, size - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

}  // namespace conferexml
