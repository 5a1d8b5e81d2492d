// The system layer on Windows: the wide calls only, on "\\?\" absolute paths
// so that no path is cut at 260 characters, with every handle wrapped as a C
// runtime descriptor so that UniqueFd and its callers stay as they are.
//
// How the POSIX contract maps:
//   - A failure sets errno (errno_of_windows_error): the Windows codes that
//     mean an errno value become it, the others (a file open in another
//     program, a name Windows forbids) keep their own marked code.
//   - Files are opened sharing read, write and delete, as POSIX files are:
//     another program may rename or delete a file we read.
//   - A link is a symbolic link or a junction (a reparse point of those
//     kinds); other reparse points (files kept in the cloud, deduplicated
//     files) are plain files and folders.
//   - The *at calls name the entry below the path the open folder has now
//     (GetFinalPathNameByHandleW) and never follow a link standing at it.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
//
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <utility>

#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/sys_internal.hpp"

#ifndef IO_REPARSE_TAG_LX_SYMLINK
// For SDK headers that lack this name; is_link_tag needs it.
#define IO_REPARSE_TAG_LX_SYMLINK 0xA000001DL
#endif
#ifndef FIND_FIRST_EX_LARGE_FETCH
#define FIND_FIRST_EX_LARGE_FETCH 2
#endif

namespace conferexml {

// ---- UTF-8 and UTF-16 -------------------------------------------------------

std::wstring utf16_of(std::string_view utf8) {
    // Does not fail on malformed input: a byte that starts no valid sequence becomes U+FFFD and
    // decoding goes on at the next byte.
    std::wstring out;
    // Enough for any input, since a UTF-8 sequence has at least as many bytes as its UTF-16 form
    // has units: four bytes give two units, the shorter ones give one.
    out.reserve(utf8.size());
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        char32_t least = 0;
        // 0xC0 and 0xC1 are left out, as they could only start an overlong form of an ASCII
        // character.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
            // The smallest code that needs this many bytes. Anything below it is an overlong form:
            // E0 80 AF decodes to 0x2F, which is under 0x800, and is refused.
            least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
            least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
            least = 0x10000;
        }
        // Tests the room left before any following byte is read. A `length` of 0 means that `c`
        // cannot start a sequence.
        bool good = length > 0 && i + static_cast<std::size_t>(length) <= n;
        for (int k = 1; good && k < length; ++k) {
            good = (s[i + static_cast<std::size_t>(k)] & 0xC0) == 0x80;
            // Each following byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29,
            // which is 0xE9.
            code = (code << 6) | (s[i + static_cast<std::size_t>(k)] & 0x3F);
        }
        // The upper limit is needed because a lead byte of F4 can still reach codes above
        // 0x10FFFF, as F4 90 80 80 does.
        if (!good || code < least || code > 0x10FFFF) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
            // ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            code -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);  // a lone surrogate's form passes as itself
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// The way back from utf16_of. A surrogate without its partner, which a Windows file name may
// contain, is written in the three-byte form that utf16_of accepts, so such a name survives the
// round trip.
std::string utf8_of(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    const std::size_t n = utf16.size();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t code = static_cast<char16_t>(utf16[i]);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < n) {
            const char32_t low = static_cast<char16_t>(utf16[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600. The
                // index then moves past the second half so that it is not written on its own.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // Four, six and six bits: 0x20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Sets errno from GetLastError (or from `code`) and returns it.
int fail_with(DWORD code) {
    errno = errno_of_windows_error(code);
    return errno;
}
int fail_last() {
    // Has to be the first thing after the failed call, because later Windows calls may overwrite
    // the last error.
    return fail_with(GetLastError());
}

std::error_code generic_error(int error) {
    return {error, std::generic_category()};
}

bool starts_with(std::wstring_view s, std::wstring_view prefix) {
    // substr cuts to what is there, so a string shorter than the prefix compares unequal and does
    // not throw.
    return s.substr(0, prefix.size()) == prefix;
}

// "\\?\C:\..." or "\\?\UNC\server\share\..." for any path: made absolute
// against the working folder, "." and ".." resolved and "/" turned to "\"
// by the system's own rules; empty (errno set) when there is none.
std::wstring wide_long_path(const std::wstring& p) {
    if (p.empty()) {
        fail_with(ERROR_FILE_NOT_FOUND);
        return {};
    }
    // Taken as it stands: Windows does not resolve "." or ".." or turn "/" round in a path of this
    // form, and neither does this function.
    if (starts_with(p, L"\\\\?\\")) {
        return p;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFullPathNameW(p.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) {
            fail_last();
            return {};
        }
        // When the buffer is large enough, `n` is the length without the terminator and so smaller
        // than the buffer. Otherwise it is the size needed with the terminator, and the loop tries
        // again with that.
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    // A device ("\\.\CON", which a bare reserved name becomes) is no file.
    if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) {
        fail_with(ERROR_INVALID_NAME);
        return {};
    }
    if (starts_with(full, L"\\\\")) {
        // Drops the two leading backslashes: "\\server\share\f" becomes "\\?\UNC\server\share\f".
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::wstring long_path(const fs::path& p) {
    return wide_long_path(p.native());
}

std::wstring long_path_utf8(std::string_view utf8) {
    return wide_long_path(utf16_of(utf8));
}

HANDLE handle_of(int fd) {
    // The descriptor still owns this handle, so callers must not close it. A bad descriptor gives
    // INVALID_HANDLE_VALUE.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The handle as a descriptor of the C runtime, which owns it from here.
UniqueFd adopt(HANDLE h, int flags) {
    // Reads the last error of the call that made `h`, so that call's result must be passed in
    // directly.
    if (h == INVALID_HANDLE_VALUE) {
        fail_last();
        return UniqueFd();
    }
    // _O_BINARY keeps the C runtime from translating line ends, and _O_NOINHERIT keeps the
    // descriptor from child processes as O_CLOEXEC does on POSIX.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        // No descriptor took the handle over, so it has to be closed here. errno is set afterwards
        // so that it is what the caller sees.
        CloseHandle(h);
        errno = EMFILE;
        return UniqueFd();
    }
    return UniqueFd(fd);
}

bool is_link_tag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT ||
           tag == IO_REPARSE_TAG_LX_SYMLINK;
}

EntryType type_of_attributes(DWORD attributes, DWORD reparse_tag) {
    // Links are tested first, because a link to a folder also carries the directory attribute and
    // would otherwise be entered as a folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(reparse_tag)) {
        return EntryType::link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::folder : EntryType::file;
}

// The reparse tag of an open handle's file, 0 when it has none.
DWORD reparse_tag_of(HANDLE h, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return 0;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
        return IO_REPARSE_TAG_SYMLINK;  // unknown: taken for a link, never followed by mistake
    }
    return info.ReparseTag;
}

constexpr std::int64_t kEpochDifference = 116444736000000000LL;  // 1601 to 1970 in 100 ns

// A FILETIME counts ticks of 100 ns from 1601, so the difference moves it to 1970 and `rest` times
// 100 gives nanoseconds.
FileTime time_of(const FILETIME& t) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                  t.dwLowDateTime) -
        kEpochDifference;
    std::int64_t seconds = ticks / 10000000;
    std::int64_t rest = ticks % 10000000;
    // Division rounds towards zero, so a time before 1970 leaves a negative rest. One tick before
    // 1970 gives 0 seconds and rest -1, and this turns it into -1 seconds and 999999900 ns.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return {seconds, static_cast<long>(rest * 100)};
}

FILETIME filetime_of(const FileTime& t) {
    // The reverse of time_of. Whatever is finer than a tick is dropped: 150 ns becomes one tick.
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(t.seconds * 10000000 + t.nanoseconds / 100 + kEpochDifference);
    FILETIME out;
    out.dwLowDateTime = static_cast<DWORD>(ticks);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return out;
}

int status_of_handle(HANDLE h, FileStatus& out) {
    // GetFileType answers FILE_TYPE_UNKNOWN both for a failure and for a kind it does not know;
    // only the last error tells them apart, so an old one must be cleared first.
    SetLastError(NO_ERROR);
    const DWORD kind = GetFileType(h);
    if (kind != FILE_TYPE_DISK) {
        if (kind == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
            return fail_last();
        }
        // A pipe or a console is a success with type `other` and the remaining fields at their
        // defaults, since the calls below are for files on disk.
        out = FileStatus{};
        out.type = EntryType::other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        return fail_last();
    }
    out.type = type_of_attributes(info.dwFileAttributes, reparse_tag_of(h, info.dwFileAttributes));
    // Volume number and file index together identify a file. walk_folder compares them to notice a
    // folder it has already entered.
    out.device = info.dwVolumeSerialNumber;
    out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Windows has no permission bits: what the read-only mark allows.
    const bool read_only =
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && out.type != EntryType::folder;
    // On a folder the read-only mark does not stop anyone from creating files in it, so it is not
    // counted there. A read-only file gives 0444.
    out.permissions = read_only ? 0444 : (out.type == EntryType::folder ? 0777 : 0666);
    out.accessed = time_of(info.ftLastAccessTime);
    out.modified = time_of(info.ftLastWriteTime);
    return 0;
}

// Opens what stands at `path` only to look at it.
HANDLE open_to_look(const std::wstring& path, bool follow_link) {
    // Asking only for the attributes works even on a file another program has opened without
    // sharing. Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW opens no folder.
    return CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

int status_of_long_path(const std::wstring& path, FileStatus& out, bool follow_link) {
    // An empty path means that building it failed, and errno still holds the reason. The helpers
    // below that take a wide path rely on the same convention.
    if (path.empty()) {
        return errno;
    }
    const HANDLE h = open_to_look(path, follow_link);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A link to nothing opens neither followed nor, on some systems, at all.
        return fail_with(error);
    }
    const int rc = status_of_handle(h, out);
    CloseHandle(h);
    return rc;
}

// The path an open folder has now, in the "\\?\" form; empty with errno set.
std::wstring path_of(int fd) {
    // Asks the system at every call and keeps no copy, so a folder renamed while it is open is
    // still found.
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return {};
    }
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            fail_last();
            return {};
        }
        // The same size rule as in wide_long_path: a result smaller than the buffer is the final
        // length, a larger one is the size to try next.
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n);
    }
}

// The entry `name` of an open folder; empty with errno set. A name is one
// component: a separator in it is refused, as it cannot be on POSIX.
std::wstring path_at(int folder, const std::string& name) {
    // Without this test, an empty name would yield the path of the folder itself.
    if (name.empty()) {
        fail_with(ERROR_FILE_NOT_FOUND);
        return {};
    }
    if (name.find_first_of("/\\") != std::string::npos) {
        fail_with(ERROR_INVALID_NAME);
        return {};
    }
    std::wstring out = path_of(folder);
    if (out.empty()) {
        return out;
    }
    // The root of a drive, "\\?\C:\", already ends in a backslash; other folders do not.
    if (out.back() != L'\\') {
        out += L'\\';
    }
    out += utf16_of(name);
    return out;
}

// Opens a folder; refuses a link standing there unless `follow_link`, and
// anything that is not a folder.
UniqueFd open_folder_long(const std::wstring& path, bool follow_link) {
    if (path.empty()) {
        return UniqueFd();
    }
    // Without `follow_link` a link is opened as itself, so the type test below can see it and
    // refuse it.
    const HANDLE h = CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail_last();
        return UniqueFd();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        // Keeps the error across CloseHandle, so that the caller finds the reason for the failure
        // in errno.
        const int error = fail_last();
        CloseHandle(h);
        errno = error;
        return UniqueFd();
    }
    // The type comes from the open handle and not from the path, so the test and the descriptor
    // returned concern the same object even if the path changes meanwhile.
    const EntryType type =
        type_of_attributes(info.dwFileAttributes, reparse_tag_of(h, info.dwFileAttributes));
    if (type != EntryType::folder) {
        CloseHandle(h);
        // The values a POSIX open gives with O_NOFOLLOW and O_DIRECTORY.
        errno = type == EntryType::link ? ELOOP : ENOTDIR;
        return UniqueFd();
    }
    return adopt(h, _O_RDONLY);
}

bool is_dot_or_dot_dot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// One listing in progress: FindFirstFileExW's handle and the entry it gave
// last.
struct Listing {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool have_data = false;  // `data` holds an entry not yet handed out
    int error = 0;           // why the listing could not start or go on

    explicit Listing(const std::wstring& folder) {
        if (folder.empty()) {
            error = errno;
            return;
        }
        std::wstring pattern = folder;
        if (pattern.back() != L'\\') {
            pattern += L'\\';
        }
        // The search takes a pattern: the folder "\\?\C:\a" is listed as "\\?\C:\a\*".
        pattern += L'*';
        // FindExInfoBasic leaves out the short names, which are not used here. The call already
        // delivers the first entry, so next() must hand that one out before it asks for another.
        find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find != INVALID_HANDLE_VALUE) {
            have_data = true;
            return;
        }
        // Saved at once, because GetFileAttributesW below may replace the last error.
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // The pattern fails on a file with a code that does not say so plainly; the attributes
            // show that the path exists but is no folder.
            error = ENOTDIR;
        } else if (code == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES) {
            // With no handle and no error, opened() is true and next() returns null at once, which
            // is an empty listing.
            error = 0;  // a drive's root with nothing on it
        } else {
            error = errno_of_windows_error(code);
        }
    }
    ~Listing() {
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
        }
    }
    // A copy would hold the same search handle and close it a second time.
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // A missing handle alone is not a failure: an empty drive root has none either. Meant to be
    // asked before the first next(), which drops the handle at the end.
    bool opened() const { return find != INVALID_HANDLE_VALUE || error == 0; }

    // The next entry other than "." and ".."; null at the end or on a
    // failure, which `error` then holds.
    const WIN32_FIND_DATAW* next() {
        for (;;) {
            // Stays null on further calls once the end or a failure has been reached.
            if (find == INVALID_HANDLE_VALUE) {
                return nullptr;
            }
            if (!have_data) {
                if (!FindNextFileW(find, &data)) {
                    const DWORD code = GetLastError();
                    // Running out of entries is the normal end and leaves `error` at 0.
                    if (code != ERROR_NO_MORE_FILES) {
                        error = errno_of_windows_error(code);
                    }
                    FindClose(find);
                    // Marks the handle as gone, so that the destructor does not close it again.
                    find = INVALID_HANDLE_VALUE;
                    return nullptr;
                }
            }
            have_data = false;
            if (!is_dot_or_dot_dot(data.cFileName)) {
                // Points into `data`, which the next call overwrites, so the caller must be done
                // with the entry or have copied it by then.
                return &data;
            }
        }
    }
};

EntryType type_of_found(const WIN32_FIND_DATAW& data) {
    // For an entry with the reparse attribute, the listing puts its tag in dwReserved0, so a link
    // is recognised without opening it.
    return type_of_attributes(data.dwFileAttributes, data.dwReserved0);
}

// Paths wait in UTF-8 and become wide only when a call needs them. `relative` is empty for the
// root and otherwise ends in a slash.
struct PendingFolder {
    std::string path;
    std::string relative;
};

}  // namespace

// ---- Owners -----------------------------------------------------------------

void UniqueFd::reset(int fd) noexcept {
    // As on POSIX, a negative number is no descriptor. Closing the descriptor also closes the
    // Windows handle below it.
    if (fd_ >= 0) {
        ::_close(fd_);
    }
    fd_ = fd;
}

int UniqueFd::close_checked() noexcept {
    // Released first, so that a failed close is not followed by a second one on the same number.
    const int fd = release();
    return ::_close(fd) == 0 ? 0 : errno;
}

UniqueDir::UniqueDir(const char* folder) noexcept {
    // The constructor is noexcept, but building the path and the Listing can run out of memory. An
    // exception must not leave it, so it becomes an errno value like other failures.
    try {
        auto* listing = new Listing(long_path_utf8(folder));
        if (!listing->opened()) {
            // The error has to be read before the Listing that holds it is deleted.
            errno = listing->error;
            delete listing;
            return;
        }
        dir_ = listing;
    } catch (...) {
        errno = ENOMEM;
    }
}

UniqueDir& UniqueDir::operator=(UniqueDir&& other) noexcept {
    if (this != &other) {
        // reset() leaves dir_ null, so after the swap `other` owns nothing.
        reset();
        std::swap(dir_, other.dir_);
    }
    return *this;
}

void UniqueDir::reset() noexcept {
    // The pointer is untyped, so the cast is what makes the Listing's destructor run and close the
    // search. Deleting null does nothing.
    delete static_cast<Listing*>(dir_);
    dir_ = nullptr;
}

// ---- Listings ---------------------------------------------------------------

std::error_code for_each_folder_entry(const fs::path& folder,
                                      const std::function<void(const FolderEntry&)>& each) {
    Listing listing(long_path(folder));
    if (!listing.opened()) {
        return generic_error(listing.error);
    }
    FolderEntry current;
    // Entries reach the callback while the folder is still being read. `current` is reused, so a
    // callback that keeps an entry must copy it.
    while (const WIN32_FIND_DATAW* found = listing.next()) {
        current.name = utf8_of(found->cFileName);
        current.type = type_of_found(*found);
        each(current);
    }
    return listing.error != 0 ? generic_error(listing.error) : std::error_code();
}

std::error_code list_folder(const fs::path& folder, std::vector<FolderEntry>& out) {
    // Appends without clearing `out`; entries found before a failure stay in it.
    return for_each_folder_entry(folder,
                                 [&out](const FolderEntry& entry) { out.push_back(entry); });
}

std::error_code check_listable(const fs::path& folder) {
    Listing listing(long_path(folder));
    if (!listing.opened()) {
        return generic_error(listing.error);
    }
    // The entry does not matter, only whether asking for it sets an error. An empty folder passes.
    listing.next();
    return listing.error != 0 ? generic_error(listing.error) : std::error_code();
}

bool is_folder_following_links(const fs::path& folder, const FolderEntry& entry) {
    if (entry.type == EntryType::folder) {
        return true;
    }
    // What is neither folder, link nor unknown needs no look at the disk. A link is resolved
    // below, and one that leads nowhere gives false.
    if (entry.type != EntryType::link && entry.type != EntryType::unknown) {
        return false;
    }
    FileStatus status;
    return status_of_long_path(long_path_utf8(join_path(folder.string(), entry.name)), status,
                               true) == 0 &&
           status.type == EntryType::folder;
}

// ---- Files ------------------------------------------------------------------

UniqueFd open_for_reading(const fs::path& file, bool /*without_blocking*/) {
    // Nothing a path names here blocks on opening: pipes and devices have
    // names of their own ("\\.\"), which long_path refuses. A folder opens,
    // as on POSIX, for its status.
    const std::wstring path = long_path(file);
    if (path.empty()) {
        return UniqueFd();
    }
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder open here; the other flag tells the cache
    // to read ahead.
    return adopt(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                 _O_RDONLY);
}

UniqueFd open_folder(const fs::path& folder, bool follow_link) {
    return open_folder_long(long_path(folder), follow_link);
}

UniqueFd open_folder_at(int parent, const std::string& name) {
    return open_folder_long(path_at(parent, name), false);
}

namespace {

UniqueFd create_new_long(const std::wstring& path, bool also_read, bool follow_link) {
    // CREATE_NEW fails when the name is taken, as O_EXCL does, so an existing file is left as it
    // is. Without `follow_link`, a link standing at the name is not followed to its target.
    if (path.empty()) {
        return UniqueFd();
    }
    return adopt(
        CreateFileW(path.c_str(), GENERIC_WRITE | (also_read ? GENERIC_READ : 0), kShareAll,
                    nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                    nullptr),
        also_read ? _O_RDWR : _O_WRONLY);
}

}  // namespace

UniqueFd create_new_file(const fs::path& file, unsigned /*permissions*/, bool also_read) {
    return create_new_long(long_path(file), also_read, true);
}

UniqueFd create_new_file_at(int folder, const std::string& name, unsigned /*permissions*/) {
    return create_new_long(path_at(folder, name), false, false);
}

UniqueFd create_unique_file(std::string& path_template) {
    constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Index of the first of the six letters to replace. The size is unsigned, so a template
    // shorter than six would wrap round in the subtraction without this test.
    const std::size_t x = path_template.size() >= 6 ? path_template.size() - 6 : 0;
    if (path_template.size() < 6 || path_template.compare(x, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return UniqueFd();
    }
    // Made once for each thread, so no lock is needed. The process number and the clock are mixed
    // in so that programs running side by side are unlikely to try the same names.
    thread_local std::mt19937_64 random(std::random_device{}() ^
                                        (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                                        GetTickCount64());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (std::size_t i = x; i < path_template.size(); ++i) {
            // Writes the letter into the caller's string, which therefore holds the created name
            // when the call succeeds. There are 62 letters for each of the six places.
            path_template[i] = kLetters[random() % kLetters.size()];
        }
        // It is the exclusive creation that guarantees a new file; the random letters only make a
        // clash rare.
        UniqueFd fd = create_new_long(long_path_utf8(path_template), true, false);
        // Only a taken name is worth another try. Any other failure, such as a missing folder,
        // would come back each time and is returned with its errno.
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return UniqueFd();
}

int make_folder_at(int parent, const std::string& name) {
    const std::wstring path = path_at(parent, name);
    if (path.empty()) {
        return errno;
    }
    return CreateDirectoryW(path.c_str(), nullptr) ? 0 : fail_last();
}

int status_of(int fd, FileStatus& out) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        return errno = EBADF;
    }
    return status_of_handle(h, out);
}

int status_of(const fs::path& file, FileStatus& out, bool follow_link) {
    return status_of_long_path(long_path(file), out, follow_link);
}

int status_at(int folder, const std::string& name, FileStatus& out, bool follow_link) {
    const std::wstring path = path_at(folder, name);
    if (path.empty()) {
        return errno;
    }
    return status_of_long_path(path, out, follow_link);
}

int set_file_times(int fd, const FileTime& accessed, const FileTime& modified) {
    const FILETIME a = filetime_of(accessed);
    const FILETIME m = filetime_of(modified);
    // The null leaves the creation time as it is.
    return SetFileTime(handle_of(fd), nullptr, &a, &m) ? 0 : fail_last();
}

int set_permissions(int fd, unsigned permissions) {
    // Only the read-only mark has a meaning here: a file nobody may write.
    FILE_BASIC_INFO info{};
    const HANDLE h = handle_of(fd);
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
        return fail_last();
    }
    // Kept so that a call that changes nothing can return early; it then succeeds even on a handle
    // that may not write attributes.
    const DWORD before = info.FileAttributes;
    // Tests the three write bits: 0444 has none of them and sets the mark, 0644 has one and clears
    // it.
    if ((permissions & 0222) == 0) {
        info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    } else {
        info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    }
    if (info.FileAttributes == before) {
        return 0;
    }
    if (info.FileAttributes == 0) {
        // Attributes of 0 mean "leave them unchanged" to this call. If the read-only mark was the
        // only one, removing it would have no effect without a value that stands for no
        // attributes.
        info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    // The whole structure is written, so the times read above go back along with the attributes.
    return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : fail_last();
}

int make_blocking(int /*fd*/) {
    return 0;  // nothing opens without blocking here
}

int free_space(int fd, std::uint64_t& bytes) {
    std::wstring path = path_of(fd);
    if (path.empty()) {
        return errno;
    }
    FileStatus status;
    if (status_of(fd, status) == 0 && status.type != EntryType::folder &&
        path.rfind(L'\\') != std::wstring::npos) {
        // The space is asked for by folder, so a file's own name is cut off: "\\?\C:\a\f" becomes
        // "\\?\C:\a". The backslash added next is required for network shares.
        path.resize(path.rfind(L'\\'));
    }
    path += L'\\';
    ULARGE_INTEGER available{};
    // The first figure is what this user may still write, with quotas counted, as f_bavail is on
    // POSIX for ordinary users.
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
        return fail_last();
    }
    bytes = available.QuadPart;
    return 0;
}

long read_some(int fd, void* data, std::size_t size) {
    DWORD got = 0;
    // ReadFile takes a 32-bit count and `long` has 32 bits here, so one call asks for at most 1
    // GiB. A plain cast would turn a request of 4 GiB into 0, which would look like the end of the
    // file.
    const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(handle_of(fd), data, want, &got, nullptr)) {
        const DWORD error = GetLastError();
        // A pipe whose writer has gone is at its end, which read() reports as 0 and not as an
        // error.
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
            return 0;
        }
        FileStatus status;
        // A folder opens like a file but cannot be read; this gives the errno value that POSIX has
        // for it. `error` was saved above because these calls may replace the last error.
        if (status_of(fd, status) == 0 && status.type == EntryType::folder) {
            errno = EISDIR;
            return -1;
        }
        fail_with(error);
        return -1;
    }
    return static_cast<long>(got);
}

int rewind_file(int fd) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(handle_of(fd), zero, nullptr, FILE_BEGIN) ? 0 : fail_last();
}

long write_some_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000002 becomes 1 in OffsetHigh and 2 in Offset.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    // May write less than asked, 1 GiB at most, so the caller has to go on from the count
    // returned.
    if (!WriteFile(handle_of(fd), data, want, &written, &at)) {
        fail_last();
        return -1;
    }
    return static_cast<long>(written);
}

int write_all(int fd, const void* bytes, std::size_t size) {
    const char* data = static_cast<const char*>(bytes);
    const HANDLE h = handle_of(fd);
    // Each round writes at most 1 GiB and moves on by what was really written, so short writes and
    // very large buffers end complete.
    while (size > 0) {
        DWORD written = 0;
        const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!WriteFile(h, data, want, &written, nullptr)) {
            return fail_last();
        }
        // A success that wrote nothing would repeat forever; it is reported as a full disk, as on
        // POSIX.
        if (written == 0) {
            return ENOSPC;
        }
        data += written;
        size -= written;
    }
    return 0;
}

int truncate_to_empty(int fd) {
    // The end moves, the position does not (as ftruncate).
    FILE_END_OF_FILE_INFO end{};
    // The structure is all zero, so the new end is at byte 0.
    return SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : fail_last();
}

int sync_file(int fd) {
    const HANDLE h = handle_of(fd);
    if (FlushFileBuffers(h)) {
        return 0;
    }
    const DWORD error = GetLastError();
    // A handle opened for reading cannot be flushed, and has written nothing.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION) {
        return 0;
    }
    return fail_with(error);
}

int sync_file_system(int fd) {
    // Flushing a whole volume needs an administrator; for anyone else the
    // files written and renamed write-through are what reaches the disk.
    const std::wstring path = path_of(fd);
    if (path.empty()) {
        return errno;
    }
    std::wstring volume(MAX_PATH, L'\0');
    // From here on a failure returns 0: flushing the volume is an extra, and not being able to do
    // it is no error for the caller.
    if (!GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
        return 0;
    }
    // The buffer was filled to MAX_PATH; this cuts it at the terminator the call wrote.
    volume.resize(wcslen(volume.c_str()));
    if (volume.size() > 1 && volume.back() == L'\\') {
        // With the backslash the name would mean the root folder; without it, the volume itself,
        // which is what has to be opened.
        volume.pop_back();
    }
    if (starts_with(volume, L"\\\\?\\")) {
        // Turns "\\?\C:" into "\\.\C:", the form that names a device.
        volume.replace(2, 1, L".");
    }
    const HANDLE h =
        CreateFileW(volume.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The usual case for a user who is not an administrator.
        return 0;
    }
    FlushFileBuffers(h);
    CloseHandle(h);
    return 0;
}

int sync_folder(const fs::path& folder) {
    // A folder's entries are journaled, and renames are written through:
    // there is nothing to flush, only to check that the folder is there.
    const UniqueFd fd = open_folder(folder);
    return fd ? 0 : errno;
}

namespace {

// True when another program holds the file open without letting it be
// renamed or deleted.
bool held_by_another_program(const std::wstring& path) {
    // Asks for the right to delete while sharing everything, so the open clashes only with a
    // handle that does not share deletion. Nothing is changed, and a link is tested as itself.
    const HANDLE h =
        CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    // Any other failure, such as a missing file, does not count as being held.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Renames and, on failure, looks at both names to find the error that rename(2) would give or a
// more exact one than "access denied".
int rename_long(const std::wstring& from, const std::wstring& to) {
    if (from.empty() || to.empty()) {
        return errno;
    }
    // Replaces an existing file as rename(2) does, and returns only when the move is on disk,
    // which sync_folder counts on. Copying is not allowed, so a move to another volume fails.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    // Saved first, since the lookups below change the last error. It is what gets returned when
    // they find nothing more exact.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_ALREADY_EXISTS) {
        // As rename(2) says it: a folder stands where a file should go.
        const DWORD from_attributes = GetFileAttributesW(from.c_str());
        const DWORD to_attributes = GetFileAttributesW(to.c_str());
        if (from_attributes != INVALID_FILE_ATTRIBUTES &&
            to_attributes != INVALID_FILE_ATTRIBUTES &&
            (from_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            (to_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return errno = EISDIR;
        }
        // Some systems say only "access denied" when a file in the way is open.
        if (held_by_another_program(to) || held_by_another_program(from)) {
            return fail_with(ERROR_SHARING_VIOLATION);
        }
    }
    return fail_with(error);
}

// Tries the plain delete first and looks at the attributes only when that fails, so the usual case
// costs one call.
int remove_long(const std::wstring& path) {
    if (path.empty()) {
        return errno;
    }
    if (DeleteFileW(path.c_str())) {
        return 0;
    }
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Nothing can be seen at the path, so the first error stands.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail_with(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A link to a folder goes as unlink(2) takes a link; a folder stays.
        FileStatus status;
        // Looked at without following, so the type is that of the link and not of the folder
        // behind it.
        if (status_of_long_path(path, status, false) == 0 && status.type == EntryType::link) {
            // DeleteFileW does not take a link to a folder. RemoveDirectoryW removes the link and
            // leaves the target's contents alone.
            return RemoveDirectoryW(path.c_str()) ? 0 : fail_last();
        }
        return errno = EISDIR;
    }
    if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // unlink(2) asks nothing of the file itself, only of its folder.
        if (SetFileAttributesW(path.c_str(),
                               attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
            DeleteFileW(path.c_str())) {
            return 0;
        }
        // Read before the attributes are put back, as that call may replace it.
        const DWORD again = GetLastError();
        // The delete failed after all, so the file gets its read-only mark back.
        SetFileAttributesW(path.c_str(), attributes);
        return fail_with(again);
    }
    return fail_with(error);
}

}  // namespace

int rename_file(const fs::path& from, const fs::path& to) {
    return rename_long(long_path(from), long_path(to));
}

int rename_at(int folder, const std::string& from, const std::string& to) {
    // Both names are looked up in the same open folder, and a name with a separator is refused, so
    // a file cannot leave the folder this way.
    return rename_long(path_at(folder, from), path_at(folder, to));
}

int remove_file(const fs::path& file) {
    return remove_long(long_path(file));
}

int remove_file_at(int folder, const std::string& name) {
    return remove_long(path_at(folder, name));
}

std::error_code make_folders(const fs::path& folder) {
    const std::wstring path = long_path(folder);
    if (path.empty()) {
        return generic_error(errno);
    }
    // Up to the first folder that exists, then down again creating each.
    std::vector<std::size_t> ends;
    // Both passes work with lengths of `path`: the first notes where each missing folder's path
    // ends, the second cuts `path` there again.
    std::size_t end = path.size();
    // The root of "\\?\C:\" or "\\?\UNC\server\share\" is never created.
    const std::size_t root = starts_with(path, L"\\\\?\\UNC\\")
                                 ? path.find(L'\\', path.find(L'\\', 8) + 1)
                                 : path.find(L'\\', 4);
    // `root` is the index of the separator after the drive or share: 6 in "\\?\C:\a\b" and 20 in
    // "\\?\UNC\server\share\x". The search goes no higher than that.
    for (;;) {
        // Drops trailing or doubled separators, which would otherwise be taken for a folder with
        // an empty name.
        while (end > 0 && path[end - 1] == L'\\') {
            --end;
        }
        if (end == 0 || (root != std::wstring::npos && end <= root)) {
            break;
        }
        const std::wstring here = path.substr(0, end);
        const DWORD attributes = GetFileAttributesW(here.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // A file stands where a folder is needed, so nothing can be created below it.
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return generic_error(ENOTDIR);
            }
            break;
        }
        const DWORD error = GetLastError();
        // Both codes mean that nothing is there: the first when only the last part is missing, the
        // second when a folder above it is. Anything else, such as a refused access, ends the call
        // before a folder is created.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return generic_error(errno_of_windows_error(error));
        }
        // For "\\?\C:\a\b" on an empty drive this collects 10 and then 8; the loop stops at 6, the
        // root.
        ends.push_back(end);
        const std::size_t slash = path.rfind(L'\\', end - 1);
        if (slash == std::wstring::npos) {
            break;
        }
        end = slash;
    }
    // Shortest path first, since a folder can only be created inside one that exists: 8 makes "a",
    // then 10 makes "b". Folders already made stay if a later one fails.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        const std::wstring here = path.substr(0, *it);
        if (!CreateDirectoryW(here.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(here.c_str());
            if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                continue;  // made by someone else meanwhile
            }
            // The name exists but the test above found no folder there, so something else is in
            // the way.
            return generic_error(error == ERROR_ALREADY_EXISTS ? ENOTDIR
                                                               : errno_of_windows_error(error));
        }
    }
    return {};
}

namespace {

// `wide` in the ANSI code page; "" when some character has no place in it.
std::string ansi_of(const std::wstring& wide) {
    if (wide.empty()) {
        return "";
    }
    const int length = static_cast<int>(wide.size());
    // Has to come before the conversions below: they ask whether a character was lost, and
    // WideCharToMultiByte refuses that question for UTF-8.
    if (GetACP() == CP_UTF8) {
        return utf8_of(wide);  // a system set to UTF-8 reads it as it is
    }
    BOOL lossy = FALSE;
    // This first call only measures. WC_NO_BEST_FIT_CHARS keeps the system from putting a similar
    // letter in place of one the code page lacks, as the result could then name another file.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                      nullptr, &lossy);
    if (n <= 0 || lossy) {
        return "";
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), n, nullptr,
                        &lossy);
    return lossy ? "" : out;
}

// The path the C library reads: without the "\\?\" of the wide calls.
std::wstring without_long_prefix(const std::wstring& path) {
    // Tested first, because such a path also starts with the shorter prefix.
    // "\\?\UNC\server\share" from index 7 on is "\server\share", and the added backslash makes it
    // "\\server\share".
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        return L"\\" + path.substr(7);
    }
    if (starts_with(path, L"\\\\?\\")) {
        return path.substr(4);
    }
    return path;
}

}  // namespace

// Tries the full name first. If that is too long or does not fit the ANSI code page, it tries the
// short form the file system may keep. The result is empty when neither works, so callers must
// check for that.
std::string c_library_name(const fs::path& existing) {
    const std::wstring full = long_path(existing);
    if (full.empty()) {
        return "";
    }
    std::wstring plain = without_long_prefix(full);
    // MAX_PATH includes the terminator, so the text itself must be shorter.
    if (plain.size() < MAX_PATH) {
        if (std::string ansi = ansi_of(plain); !ansi.empty()) {
            return ansi;
        }
    }
    // The short form exists only for a file that exists, which is why the parameter asks for one.
    // The extra place is for the terminator.
    std::wstring short_form(full.size() + 1, L'\0');
    const DWORD n =
        GetShortPathNameW(full.c_str(), short_form.data(), static_cast<DWORD>(short_form.size()));
    // Zero is a failure, and a result not below the buffer size is only the size needed; in
    // neither case is there a name to use.
    if (n == 0 || n >= short_form.size()) {
        return "";
    }
    short_form.resize(n);
    plain = without_long_prefix(short_form);
    // A volume may keep no short names and give the long one back, so the length and the code page
    // are tested again.
    return plain.size() < MAX_PATH ? ansi_of(plain) : "";
}

std::string library_temporary_folder(const fs::path& folder) {
    return c_library_name(folder);
}

// The result has one of three forms: `open_error` set, a text in `refusal`, or an open `file`. The
// type is checked on the descriptor that becomes the stream, so the file checked is the file read.
RegularStream open_regular_stream(const fs::path& file) {
    RegularStream out;
    UniqueFd fd = open_for_reading(file, true);
    if (!fd) {
        out.open_error = errno;
        return out;
    }
    FileStatus status;
    if (const int error = status_of(fd.get(), status)) {
        out.refusal = os_error_text(error);
    } else if (status.type == EntryType::folder) {
        out.refusal = "é uma pasta";
    } else if (status.type != EntryType::file) {
        out.refusal = "não é um arquivo comum (pipe, dispositivo ou soquete)";
    }
    if (out.refusal.empty()) {
        out.file = ::_fdopen(fd.get(), "rb");
        if (out.file != nullptr) {
            // The stream now closes the descriptor, so `fd` must not. If _fdopen fails, `fd` keeps
            // it and closes it on return.
            fd.release();
        } else {
            out.refusal = os_error_text(errno);
        }
    }
    return out;
}

// ---- The walk ---------------------------------------------------------------

int WalkEntry::status(FileStatus& out) const {
    // The walk fills this in only where it had to look at a link's target. The pointer leads to a
    // local variable of walk_folder, so it holds only during the on_file call.
    if (known_ != nullptr) {
        out = *known_;
        return 0;
    }
    // There is no folder descriptor on this side, so the full path is opened again, with links
    // followed.
    return status_of_long_path(long_path_utf8(path()), out, true);
}

std::error_code walk_folder(const fs::path& root, const WalkPolicy& policy,
                            const WalkHooks& hooks) {
    std::error_code root_error;
    // Folders wait here rather than in nested calls, so the depth of the tree does not weigh on
    // the call stack. The top one is walked next.
    std::vector<PendingFolder> stack{{root.string(), {}}};
    std::vector<PendingFolder> subfolders;
    // Folders entered, by volume and file index, when links to folders are
    // followed: a link back up the tree must not loop.
    std::set<std::pair<std::uint64_t, std::uint64_t>> entered;
    bool root_folder = true;
    bool stopped = false;
    while (!stack.empty()) {
        const PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        subfolders.clear();
        bool pruned = false;
        std::error_code error;
        {
            // An empty result is not tested here: Listing takes the reason from errno, so nothing
            // may run between the two lines.
            const std::wstring folder_path = long_path_utf8(folder.path);
            Listing listing(folder_path);
            if (!listing.opened()) {
                error = generic_error(listing.error);
                if (root_folder) {
                    // Only the root's failure to open is returned to the caller; other folders
                    // report theirs through on_unlistable and the walk goes on.
                    root_error = error;
                }
            } else if (policy.follow_folder_links) {
                FileStatus st;
                // Links are followed, so a folder reached by two ways has the same volume and
                // index and is entered once. If the status cannot be had, the folder is walked all
                // the same.
                if (status_of_long_path(folder_path, st, true) == 0 &&
                    !entered.insert({st.device, st.inode}).second) {
                    continue;  // reached again through a link
                }
            }
            while (!stopped) {
                const WIN32_FIND_DATAW* found = listing.next();
                if (found == nullptr) {
                    break;
                }
                // Holds the UTF-8 text that `name` views. It lives for this round only, so a hook
                // that wants to keep the name must copy it.
                const std::string name_text = utf8_of(found->cFileName);
                const std::string_view name = name_text;
                EntryType type = type_of_found(*found);
                FileStatus st;
                bool have_stat = false;
                bool is_link = false;
                if (type == EntryType::link) {
                    is_link = true;
                    if (!policy.follow_folder_links && !name.ends_with(policy.extension)) {
                        continue;  // its target cannot matter
                    }
                    // The listing describes the link itself, so its target has to be opened to
                    // learn what it is.
                    if (status_of_long_path(long_path_utf8(join_path(folder.path, name)), st,
                                            true) == 0) {
                        type = st.type;
                        // Only a regular file's status is handed on in the WalkEntry.
                        have_stat = type == EntryType::file;
                    } else {
                        type = EntryType::unknown;  // dangling or looping
                    }
                    if (type == EntryType::folder && !policy.follow_folder_links) {
                        continue;  // neither entered nor a file
                    }
                }
                if (type == EntryType::folder) {
                    if (walk_prunes(policy, name)) {
                        // Noted once for the folder, however many of its subfolders are left out;
                        // on_pruned is then called a single time with the parent's path.
                        pruned = true;
                        continue;
                    }
                    // "a/" and the name "b" give "a/b/", with a slash on Windows too.
                    std::string relative = folder.relative;
                    relative.append(name);
                    relative += '/';
                    subfolders.push_back({join_path(folder.path, name), std::move(relative)});
                    continue;
                }
                // With `every_entry` set, a dangling link that has the right extension still
                // reaches on_file.
                if (type != EntryType::file && !policy.every_entry) {
                    continue;
                }
                if (!name.ends_with(policy.extension)) {
                    if (type == EntryType::file && !is_link && hooks.on_other_file) {
                        hooks.on_other_file(name);
                    }
                    continue;
                }
                if (!hooks.on_file) {
                    continue;
                }
                // The -1 says that no folder descriptor exists here; status() works from the path
                // instead.
                WalkEntry entry{folder.path, folder.relative, name, is_link, -1};
                entry.known_ = have_stat ? &st : nullptr;
                // A false from the hook ends the whole walk, and the hooks below are not called
                // for this folder.
                stopped = !hooks.on_file(entry);
            }
            // A failure to open was already stored above; this adds one that came up while
            // reading, after some entries had been handed out.
            if (!error && listing.error != 0) {
                error = generic_error(listing.error);
            }
        }
        // The Listing is closed by now, so the hooks that follow run without a handle on the
        // folder.
        if (stopped) {
            break;
        }
        if (pruned && hooks.on_pruned) {
            hooks.on_pruned(folder.path);
        }
        if (error && hooks.on_unlistable) {
            hooks.on_unlistable(folder.path, error);
        }
        root_folder = false;
        if (hooks.after_folder) {
            hooks.after_folder();
        }
        // Pushed in reverse so that they come off the stack in listing order.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            // With a, b and c listed, c is pushed first and a comes off first, and everything
            // below a is walked before b.
            stack.push_back(std::move(*it));
        }
    }
    return root_error;
}

}  // namespace conferexml
