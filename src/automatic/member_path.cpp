/*
 * Turns stored archive names into relative paths and describes names Windows cannot hold. Both the
 * path builder and the name check split at "/" and "\" and skip empty, "." and ".." components, so
 * they judge the same parts. They stay independent: the check takes the stored name, drive prefix
 * included, and changes nothing.
 */
#include "automatic/member_path.hpp"

#include <array>

#include "sys/text.hpp"

namespace conferexml {
namespace {

// The device names Windows reserves in every folder, whatever follows a dot.
bool is_reserved_device_name(std::string_view component) {
    // Cut at the first dot, so "CON.tar.gz" is tested as "con"; without a dot the whole component
    // is used.
    const std::string base = ascii_lower(component.substr(0, component.find('.')));
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (std::string_view reserved : kPlain) {
        if (base == reserved) {
            return true;
        }
    }
    if (base.size() < 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0)) {
        return false;
    }
    // A superscript digit is two bytes in UTF-8, hence the comparison as strings. "com10" leaves
    // "10", which matches nothing and passes.
    const std::string_view number = std::string_view(base).substr(3);
    // 1 to 9, and the superscript digits Windows also takes for ports.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" ||
           number == "\u00B2" || number == "\u00B3";
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

std::string safe_member_path(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.remove_prefix(2);
    }
    std::string out;
    size_t start = 0;
    // With "<=", a trailing separator yields one last empty part, which is skipped. "C:\..\a//b/"
    // becomes "a/b".
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!out.empty()) {
                out += '/';
            }
            out += part;
        }
        start = end + 1;
    }
    return out;
}

// Needs the stored name: safe_member_path drops the trailing separator.
bool is_folder_member(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string windows_name_problem(std::string_view name) {
    if (name.find(':') != std::string_view::npos) {
        return "o caractere \":\" no nome, que o Windows não aceita";
    }
    for (const char c : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return "um caractere de controle no nome, que o Windows não aceita";
        }
        if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
            return "o caractere " + quoted(std::string_view(&c, 1)) +
                   " no nome, que o Windows não aceita";
        }
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            // Tested before the ending, so "CON." is reported as reserved.
            if (is_reserved_device_name(part)) {
                return "o nome reservado " + quoted(part) + ", que o Windows não aceita";
            }
            if (part.back() == '.' || part.back() == ' ') {
                return "o nome " + quoted(part) +
                       " terminado em ponto ou espaço, que o Windows não aceita";
            }
        }
        start = end + 1;
    }
    return "";
}

}  // namespace conferexml
