#include "batch/archive_writer.hpp"

#include <zip.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch/archive_sink.hpp"
#include "batch/deflate_source.hpp"
#include "sys/failure.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/temp_names.hpp"
#include "sys/zip_error.hpp"
#include "sys/zip_handle.hpp"
#include "tasks/ordered_pool.hpp"

namespace conferexml {
namespace {

constexpr const char* kArchiveFolder = "Comparacoes_Compactadas";

std::string os_message(int error) {
    return os_error_text(error);
}

struct SourceFile {
    std::string path;  // as opened at zip_close
    std::string name;  // entry name
    zip_uint64_t size = 0;
    time_t mtime = 0;
};

// Files of a folder first, then its subfolders depth-first, each in the order
// the file system lists them. Folders that cannot be listed are left out.
std::vector<SourceFile> collect_files(const std::string& top) {
    std::vector<SourceFile> out;
    WalkPolicy policy;
    policy.prune_names = {kArchiveFolder};
    WalkHooks hooks;
    // A link counts for what it points to: a file is taken, a folder is not
    // entered, a dangling or looping link is nothing.
    hooks.on_file = [&out](const WalkEntry& entry) {
        FileStatus status;
        if (const int error = entry.status(status)) {
            if (error == ENOENT) {
                return true;  // removed since it was listed
            }
            throw Failure("não foi possível ler o arquivo " + entry.path() + ": " +
                          os_message(error));
        }
        out.push_back({entry.path(), entry.relative + std::string(entry.name),
                       static_cast<zip_uint64_t>(status.size),
                       static_cast<time_t>(status.modified.seconds)});
        return true;
    };
    walk_folder(top, policy, hooks);
    return out;
}

// Loose check (lead and continuation bytes only): enough to tell UTF-8 from a
// legacy single-byte encoding.
bool is_non_ascii_utf8(const std::string& s) {
    bool non_ascii = false;
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra = c < 0x80             ? 0
                       : (c & 0xE0) == 0xC0 ? 1
                       : (c & 0xF0) == 0xE0 ? 2
                       : (c & 0xF8) == 0xF0 ? 3
                                            : 4;
        if (extra == 4 || extra >= s.size() - i) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        non_ascii = non_ascii || extra > 0;
        i += extra + 1;
    }
    return non_ascii;
}

// Names that are not plain ASCII are marked UTF-8 so other tools do not read
// them as CP437; bytes that are not UTF-8 are left for readers to guess.
zip_flags_t name_flags(const std::string& name) {
    return is_non_ascii_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
}

std::string archive_file_name(const fs::path& root) {
    fs::path p = absolute_path(root);
    if (p.filename().empty()) {
        p = p.parent_path();
    }
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") {
        throw Failure("não foi possível determinar o nome da pasta " + root.string());
    }
    return name + ".zip";
}

// Kind of the temporary names (temporary_name) of archives being written.
constexpr std::string_view kTempKind = "tmp";

// The new archive is written here and renamed over the old one only when it
// is complete; until then it is removed on every way out.
struct TempArchive {
    std::string path;
    UniqueFd fd;

    TempArchive(const fs::path& folder, const std::string& zip_name) {
        int error = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = (folder / temporary_name(zip_name, kTempKind)).string();
            fd = create_new_file(candidate, 0666, true);
            if (fd) {
                path = candidate;
                return;
            }
            error = errno;
            if (error != EEXIST) {
                break;
            }
        }
        throw Failure("não foi possível criar o arquivo compactado em " + folder.string() + ": " +
                      os_message(error));
    }
    ~TempArchive() {
        fd.reset();
        if (!path.empty()) {
            remove_file(path);
        }
    }
    TempArchive(const TempArchive&) = delete;
    TempArchive& operator=(const TempArchive&) = delete;

    // On the disk before it takes the older archive's place.
    void sync_and_close(const fs::path& target) {
        if (const int error = sync_file(fd.get())) {
            throw Failure("não foi possível gravar o arquivo compactado " + target.string() + ": " +
                          os_error_text(error));
        }
        if (const int error = fd.close_checked()) {
            throw Failure("não foi possível gravar o arquivo compactado " + target.string() + ": " +
                          os_message(error));
        }
    }
};

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Earlier versions named their temporary archives ".<name>.zip.tmp-<pid>-<n>";
// a run of one of them that was killed may have left one behind.
bool is_stale_older_temporary(std::string_view name) {
    constexpr std::string_view kTempMark = ".zip.tmp-";
    const std::size_t mark = name.rfind(kTempMark);
    if (name.empty() || name.front() != '.' || mark == std::string_view::npos || mark < 2) {
        return false;
    }
    const std::string_view numbers = name.substr(mark + kTempMark.size());
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos || dash > 9 || !all_digits(numbers.substr(0, dash)) ||
        !all_digits(numbers.substr(dash + 1))) {
        return false;
    }
    return process_has_ended(std::stol(std::string(numbers.substr(0, dash))));
}

// Temporary archives that killed runs left in the archive folder: our own
// names only, and only when the process that wrote them is gone.
void remove_stale_temporaries(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    list_folder(folder, entries);  // what cannot be listed is left
    std::vector<std::string> stale;
    for (const FolderEntry& entry : entries) {
        if (is_stale_temporary(entry.name, kTempKind) || is_stale_older_temporary(entry.name)) {
            stale.push_back(entry.name);
        }
    }
    for (const std::string& name : stale) {
        remove_file(folder / name);
    }
}

// What libzip writes for an archive with no entries: just the end record.
void write_empty_archive(int fd, const fs::path& target) {
    const char record[22] = {'P', 'K', 5, 6};
    if (const int error = write_all(fd, record, sizeof record)) {
        throw Failure("não foi possível gravar o arquivo compactado " + target.string() + ": " +
                      os_message(error));
    }
}

void write_entries(int fd, std::vector<SourceFile>& files, const fs::path& target,
                   unsigned threads) {
    // Declared before the archive: its sources refer to them until it is gone.
    SourceFailure read_failure;
    DeflateStreamPtr stream = make_deflate_stream();
    // The other cores deflate the files ahead; libzip still writes them in order.
    DeflateFeedPtr feed;
    if (pool_thread_count(threads) > 1 && files.size() > 1) {
        std::vector<FeedFile> ahead;
        ahead.reserve(files.size());
        for (const auto& file : files) {
            ahead.push_back({file.path, file.size});
        }
        feed = make_deflate_feed(std::move(ahead), threads);
    }
    int write_errno = 0;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* sink = make_archive_sink(fd, &write_errno, &error);
    zip_t* raw =
        sink == nullptr ? nullptr : zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (raw == nullptr) {
        std::string why = zip_failure_text(&error);
        zip_error_fini(&error);
        zip_source_free(sink);
        throw Failure("não foi possível criar o arquivo compactado " + target.string() + ": " +
                      why);
    }
    zip_error_fini(&error);
    ZipArchive za(raw);

    auto library_failure = [&](const std::string& what) {
        return Failure(what + ": " + zip_failure_text(zip_get_error(za.get())));
    };
    for (auto& file : files) {
        zip_source_t* source =
            make_deflate_source(za.get(), std::move(file.path), file.size, file.mtime, stream.get(),
                                &read_failure, feed.get());
        if (source == nullptr) {
            throw library_failure("não foi possível incluir " + file.name);
        }
        zip_int64_t index =
            zip_file_add(za.get(), file.name.c_str(), source, name_flags(file.name));
        if (index < 0) {
            zip_source_free(source);
            throw library_failure("não foi possível incluir " + file.name);
        }
        auto entry = static_cast<zip_uint64_t>(index);
        // The data arrives deflated; DEFLATE here makes libzip copy it as is.
        if (zip_set_file_compression(za.get(), entry, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(za.get(), entry, file.mtime, 0) != 0) {
            throw library_failure("não foi possível incluir " + file.name);
        }
    }
    if (zip_close(za.get()) != 0) {
        if (!read_failure.message.empty()) {
            throw Failure(read_failure.message);
        }
        if (write_errno != 0) {
            throw Failure("não foi possível gravar o arquivo compactado " + target.string() + ": " +
                          os_message(write_errno));
        }
        throw library_failure("não foi possível gravar o arquivo compactado " + target.string());
    }
    za.release();  // zip_close freed it
}

}  // namespace

fs::path write_root_archive(const fs::path& root, unsigned threads) {
    const std::string zip_name = archive_file_name(root);
    const fs::path folder = root / kArchiveFolder;
    const fs::path target = folder / zip_name;

    remove_stale_temporaries(folder);
    TempArchive temp(folder, zip_name);
    std::string top = root.string();
    while (top.size() > 1 && is_path_separator(top.back())) {
        top.pop_back();
    }
    std::vector<SourceFile> files = collect_files(top);
    if (files.empty()) {
        write_empty_archive(temp.fd.get(), target);
    } else {
        write_entries(temp.fd.get(), files, target, threads);
    }
    temp.sync_and_close(target);
    if (const int error = rename_file(temp.path, target)) {
        throw Failure("não foi possível substituir o arquivo compactado " + target.string() + ": " +
                      os_message(error));
    }
    temp.path.clear();
    if (const int error = sync_folder(folder)) {
        throw Failure(
            "o arquivo compactado " + target.string() +
            " foi gravado, mas a pasta não pôde ser gravada no disco: " + os_error_text(error));
    }
    return target;
}

}  // namespace conferexml
