#pragma once
// The program's path type, `fs::path`, and the standard file-system names
// beside it (fs::file_type, fs::perms, ...).
//
// Texts are UTF-8 everywhere in the program. On Linux a path is bytes and
// fs::path is std::filesystem::path itself. On Windows the standard path
// reads a narrow string in the ANSI code page (and gives string() back in
// UTF-8), so a path made from one of our strings would name another file as
// soon as the name has an accent: there fs::path is the standard path made
// to read and give UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace conferexml {

// Whether `c` separates the components of a path: "/", and on Windows "\\"
// too.
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// True where file names follow the rules of Windows: device names reserved
// in every folder, no ':' and no dot or space at the end of a name.
#ifdef _WIN32
inline constexpr bool kWindowsFileNames = true;
#else
inline constexpr bool kWindowsFileNames = false;
#endif

#ifdef _WIN32
// UTF-16 for the wide calls and back. A lone surrogate (NTFS allows them in
// names) goes through as its three-byte form, so that every name listed can
// be opened again; a byte that is no UTF-8 becomes U+FFFD.
std::wstring utf16_of(std::string_view utf8);
std::string utf8_of(std::wstring_view utf16);
#endif

namespace fs {

using namespace std::filesystem;

#ifdef _WIN32

class path : public std::filesystem::path {
  public:
    using base = std::filesystem::path;

    path() noexcept = default;
    path(const base& p) : base(p) {}
    path(base&& p) noexcept : base(std::move(p)) {}
    path(const std::string& s) : base(utf16_of(s)) {}
    path(std::string_view s) : base(utf16_of(s)) {}
    path(const char* s) : base(utf16_of(s)) {}
    path(const std::wstring& s) : base(s) {}
    path(std::wstring_view s) : base(s) {}
    path(const wchar_t* s) : base(s) {}
    path(const std::u8string& s) : base(s) {}

    std::string string() const { return utf8_of(native()); }
    // As the standard path converts to its narrow native string elsewhere.
    operator std::string() const { return string(); }
    std::string generic_string() const { return utf8_of(base::generic_wstring()); }

    path& operator/=(const path& p) {
        base::operator/=(p);
        return *this;
    }
    path& operator+=(const path& p) {
        base::operator+=(p);
        return *this;
    }
    path& replace_extension(const path& e = {}) {
        base::replace_extension(e);
        return *this;
    }
    path& replace_filename(const path& f) {
        base::replace_filename(f);
        return *this;
    }
    path& remove_filename() {
        base::remove_filename();
        return *this;
    }
    path& make_preferred() {
        base::make_preferred();
        return *this;
    }

    // The parts keep the type, so that joining a narrow name to them reads
    // it as UTF-8 too.
    path root_name() const { return base::root_name(); }
    path root_path() const { return base::root_path(); }
    path relative_path() const { return base::relative_path(); }
    path parent_path() const { return base::parent_path(); }
    path filename() const { return base::filename(); }
    path stem() const { return base::stem(); }
    path extension() const { return base::extension(); }
    path lexically_normal() const { return base::lexically_normal(); }
    path lexically_relative(const path& p) const { return base::lexically_relative(p); }
    path lexically_proximate(const path& p) const { return base::lexically_proximate(p); }

    friend path operator/(const path& a, const path& b) {
        path out(a);
        out /= b;
        return out;
    }
    friend path operator/(const path& a, const std::string& b) { return a / path(b); }
    friend path operator/(const path& a, std::string_view b) { return a / path(b); }
    friend path operator/(const path& a, const char* b) { return a / path(b); }
};

#endif

}  // namespace fs
}  // namespace conferexml

#ifdef _WIN32
template <>
struct std::hash<conferexml::fs::path> {
    std::size_t operator()(const conferexml::fs::path& p) const noexcept {
        return std::filesystem::hash_value(p);
    }
};
#endif
