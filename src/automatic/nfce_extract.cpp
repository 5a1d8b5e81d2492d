#include "automatic/nfce_extract.hpp"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "automatic/member_path.hpp"
#include "sys/failure.hpp"
#include "sys/log.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/temp_names.hpp"
#include "sys/text.hpp"
#include "sys/zip_error.hpp"
#include "sys/zip_handle.hpp"

namespace conferexml {
namespace {

constexpr size_t kChunkSize = 256 * 1024;
// Free space kept on the disk beyond what an archive declares it holds.
constexpr zip_uint64_t kSpaceMargin = 16u << 20;
constexpr const char* kSpaceMarginText = "16 MiB";
// Members past this size must not be compressed more than kMaxRatio to one:
// notes compress about 10:1; only a bomb goes past a thousand.
constexpr zip_uint64_t kRatioCheckedFrom = 1u << 20;
constexpr zip_uint64_t kMaxRatio = 1000;
// No note comes near this size; a member past it is refused whatever its
// ratio (zeros at a low compression level expand only a few hundred times).
constexpr zip_uint64_t kMaxMemberSize = 64u << 20;
constexpr const char* kMaxMemberSizeText = "64 MiB";

// A member named in a message: quoted, as names may hold spaces or a lone "-".
std::string item(const std::string& name) {
    return "o item \"" + name + "\"";
}

std::string os_message(int error) {
    return os_error_text(error);
}

// Folders below the extraction folder, opened one component at a time with
// O_NOFOLLOW: a link planted on the path stops the archive instead of leading
// the write elsewhere. The last folder used stays open, as members usually
// come folder by folder.
class FolderCursor {
  public:
    explicit FolderCursor(int root_fd) : root_fd_(root_fd) {}

    int open(const std::string& rel) {
        if (rel.empty()) {
            return root_fd_;
        }
        if (cached_ && rel == cached_rel_) {
            return cached_.get();
        }
        cached_.reset();
        UniqueFd current;
        size_t start = 0;
        while (start < rel.size()) {
            size_t end = rel.find('/', start);
            if (end == std::string::npos) {
                end = rel.size();
            }
            const std::string part = rel.substr(start, end - start);
            const std::string so_far = rel.substr(0, end);
            const int parent = current ? current.get() : root_fd_;
            UniqueFd next = open_folder_at(parent, part);
            if (!next && errno == ENOENT) {
                const int made = make_folder_at(parent, part);
                if (made != 0 && made != EEXIST) {
                    throw Failure("não foi possível criar a pasta \"" + so_far +
                                  "\": " + os_message(made));
                }
                next = open_folder_at(parent, part);
            }
            if (!next) {
                throw refusal(parent, part, so_far, errno);
            }
            current = std::move(next);
            start = end + 1;
        }
        cached_rel_ = rel;
        cached_ = std::move(current);
        return cached_.get();
    }

  private:
    static Failure refusal(int parent, const std::string& name, const std::string& shown,
                           int error) {
        FileStatus st;
        if (status_at(parent, name, st, false) == 0) {
            if (st.type == EntryType::link) {
                return Failure("o caminho \"" + shown + "\" é um link, que não é seguido");
            }
            if (st.type != EntryType::folder) {
                return Failure("o caminho \"" + shown + "\" já existe e não é uma pasta");
            }
        }
        return Failure("não foi possível abrir a pasta \"" + shown + "\": " + os_message(error));
    }

    int root_fd_;
    std::string cached_rel_;
    UniqueFd cached_;
};

// Writes one member, streaming it through `buffer` to the end so libzip checks
// its CRC. A member that fails is removed again: the folder only keeps whole
// files.
void extract_member(zip_t* za, zip_uint64_t index, const std::string& rel, FolderCursor& folders,
                    std::vector<char>& buffer) {
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0) {
        throw Failure(item(rel) + ": " + zip_extraction_failure_text(zip_get_error(za)));
    }
    const ZipMember member(zip_fopen_index(za, index, 0));
    if (!member) {
        throw Failure(item(rel) + ": " + zip_extraction_failure_text(zip_get_error(za)));
    }
    const size_t slash = rel.rfind('/');
    const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const int dir_fd = folders.open(slash == std::string::npos ? "" : rel.substr(0, slash));

    // Written under a hidden name and renamed over the real one only when
    // complete: a kill never leaves a cut file under a note's name, and the
    // rename replaces an old file, or a link standing there, without ever
    // writing through it.
    const std::string temp = temporary_name(leaf, "part");
    UniqueFd out = create_new_file_at(dir_fd, temp, 0666);
    if (!out) {
        const int error = errno;
        throw Failure("não foi possível criar " + item(rel) + ": " + os_error_text(error));
    }
    try {
        zip_uint64_t total = 0;
        const bool declared = (st.valid & ZIP_STAT_SIZE) != 0;
        for (;;) {
            zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
            if (n < 0) {
                throw Failure(item(rel) + ": " +
                              zip_extraction_failure_text(zip_file_get_error(member.get())));
            }
            if (n == 0) {
                break;
            }
            total += static_cast<zip_uint64_t>(n);
            // Stopped at once, before the excess reaches the disk.
            if (declared && total > st.size) {
                throw Failure(item(rel) + " passa do tamanho registrado no arquivo compactado");
            }
            if (total > kMaxMemberSize) {
                throw Failure("arquivo compactado recusado: " + item(rel) + " passa de " +
                              kMaxMemberSizeText + ", o que nenhuma nota faz");
            }
            if (const int error = write_all(out.get(), buffer.data(), static_cast<size_t>(n))) {
                throw Failure("não foi possível gravar " + item(rel) + ": " + os_message(error));
            }
        }
        if (declared && total != st.size) {
            throw Failure(item(rel) + ": tamanho extraído não confere com o registrado");
        }
        if ((st.valid & ZIP_STAT_MTIME) != 0) {
            // Best effort: some file systems refuse times, the content still counts.
            const FileTime when{static_cast<std::int64_t>(st.mtime), 0};
            (void)set_file_times(out.get(), when, when);
        }
        if (const int error = out.close_checked()) {
            throw Failure("não foi possível gravar " + item(rel) + ": " + os_error_text(error));
        }
        if (const int error = rename_at(dir_fd, temp, leaf)) {
            throw Failure(error == EISDIR || error == ENOTEMPTY || error == EEXIST
                              ? "já existe uma pasta chamada \"" + rel + "\""
                              : "não foi possível substituir " + item(rel) + ": " +
                                    os_error_text(error));
        }
    } catch (...) {
        out.reset();
        remove_file_at(dir_fd, temp);
        throw;
    }
}

// A member stored as a Unix symbolic link: the file type in the high half of
// its external attributes, as Info-ZIP stores a Unix mode.
bool is_link_member(zip_t* za, zip_uint64_t index) {
    constexpr zip_uint32_t kTypeMask = 0170000;
    constexpr zip_uint32_t kLink = 0120000;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX) {
        return false;
    }
    return ((attributes >> 16) & kTypeMask) == kLink;
}

// Hidden copies that a killed extraction left in the target folder.
void remove_stale_parts(const fs::path& target) {
    std::vector<std::string> stale;
    WalkPolicy policy;
    policy.every_entry = true;
    WalkHooks hooks;
    hooks.on_file = [&stale](const WalkEntry& entry) {
        if (is_stale_temporary(std::string(entry.name), "part")) {
            stale.push_back(entry.path());
        }
        return true;
    };
    walk_folder(target, policy, hooks);
    for (const std::string& file : stale) {
        remove_file(file);
    }
}

// What an archive says it holds, checked before anything is written: it must
// fit on the disk with a margin, no member may be larger than a note ever is,
// and no large member may be compressed beyond what a note ever is.
void check_declared_sizes(zip_t* za, int target_fd) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0) {
            continue;  // the member fails on its own when extracted
        }
        const std::string name = (st.valid & ZIP_STAT_NAME) != 0 ? st.name : "?";
        if (st.size > kMaxMemberSize) {
            throw Failure("arquivo compactado recusado: " + item(name) + " tem " +
                          std::to_string(st.size) + " bytes, mais que " + kMaxMemberSizeText +
                          ", o que nenhuma nota tem");
        }
        if (st.size > kRatioCheckedFrom && (st.valid & ZIP_STAT_COMP_SIZE) != 0 &&
            st.size / kMaxRatio > st.comp_size) {
            throw Failure("arquivo compactado recusado: " + item(name) + " se expande mais de " +
                          std::to_string(kMaxRatio) + " vezes (" + std::to_string(st.comp_size) +
                          " bytes viram " + std::to_string(st.size) + "), o que nenhuma nota faz");
        }
        total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
    }
    std::uint64_t free_bytes = 0;
    if (free_space(target_fd, free_bytes) != 0) {
        return;  // unknown: the writes report a full disk themselves
    }
    const zip_uint64_t needed =
        total > UINT64_MAX - kSpaceMargin ? UINT64_MAX : total + kSpaceMargin;
    if (needed > free_bytes) {
        // The margin is part of what must fit: without it the free space
        // named would look larger than what does not fit.
        throw Failure("arquivo compactado recusado: o conteúdo declarado (" +
                      std::to_string(total) + " bytes) mais uma margem de " + kSpaceMarginText +
                      " não cabe no espaço livre do disco (" + std::to_string(free_bytes) +
                      " bytes)");
    }
}

// Where names follow the rules of Windows, a member it could not hold under
// its own name refuses the whole archive before anything is written: written
// anyway, "CON.xml" would go to a device, "nota.xml:x" to a hidden stream of
// another file, "nota.xml." to a name Explorer cannot open.
void check_member_names(zip_t* za) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (name == nullptr) {
            continue;  // fails with its own text when extracted
        }
        const std::string problem = windows_name_problem(name);
        if (!problem.empty()) {
            throw Failure("arquivo compactado recusado: " + item(name) + " tem " + problem);
        }
    }
}

// Opens the archive without blocking: a pipe or a device named like an
// archive is refused instead of holding the task up.
ZipArchive open_archive(const fs::path& zip_path) {
    ZipOpening opened = open_zip_for_reading(zip_path);
    if (opened.open_error != 0) {
        throw Failure("não foi possível abrir o arquivo compactado: " +
                      os_error_text(opened.open_error));
    }
    if (!opened.refusal.empty()) {
        throw Failure("não foi possível abrir o arquivo compactado: " + opened.refusal);
    }
    if (!opened.archive) {
        throw Failure("não foi possível abrir o arquivo compactado: " + opened.damage_text);
    }
    return std::move(opened.archive);
}

void extract_archive(const fs::path& zip_path, const fs::path& target, std::vector<char>& buffer) {
    if (const std::error_code ec = make_folders(target)) {
        throw Failure("não foi possível criar a pasta " + target.string() + ": " +
                      os_error_text(ec));
    }
    const UniqueFd target_fd = open_folder(target, false);
    if (!target_fd) {
        const int error = errno;
        FileStatus st;
        if (status_of(target, st, false) == 0 && st.type == EntryType::link) {
            throw Failure("a pasta " + target.string() + " é um link, que não é seguido");
        }
        throw Failure("não foi possível abrir a pasta " + target.string() + ": " +
                      os_message(error));
    }

    const ZipArchive za(open_archive(zip_path));
    if (kWindowsFileNames) {
        check_member_names(za.get());
    }
    check_declared_sizes(za.get(), target_fd.get());
    remove_stale_parts(target);

    FolderCursor folders(target_fd.get());
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    // An archive that gives no note a folder could hold must not pass as a
    // month extracted: its empty folder would look like a series of
    // cancelled notes only.
    zip_int64_t files = 0;
    zip_int64_t links = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
        if (name == nullptr) {
            throw Failure("não foi possível ler o nome do item " + std::to_string(i) + ": " +
                          zip_extraction_failure_text(zip_get_error(za.get())));
        }
        const std::string rel = safe_member_path(name);
        if (rel.empty()) {
            continue;
        }
        if (is_folder_member(name)) {
            folders.open(rel);
            continue;
        }
        // A stored link (Unix S_IFLNK) goes the same way as any member: a
        // plain file holding the link's target text, never a link.
        extract_member(za.get(), index, rel, folders, buffer);
        ++(is_link_member(za.get(), index) ? links : files);
    }
    if (files == 0) {
        throw Failure(links > 0 ? "o arquivo compactado contém apenas links, nenhum arquivo"
                                : "o arquivo compactado não contém nenhum arquivo");
    }
    // Everything extracted is on the disk before the archive may go.
    if (const int error = sync_file_system(target_fd.get())) {
        throw Failure("não foi possível gravar os arquivos extraídos no disco: " +
                      os_error_text(error));
    }
}

bool is_nfce_archive(const std::string& name) {
    const std::string lower = ascii_lower(name);
    return lower.ends_with(".zip") && lower.find(" - nfce - ") != std::string::npos;
}

// Names in the order the file system lists them; never sorted.
std::vector<std::string> list_nfce_archives(const fs::path& root_dir) {
    std::vector<std::string> names;
    for (FolderEntry& entry : list_folder(root_dir)) {
        if (is_nfce_archive(entry.name)) {
            names.push_back(std::move(entry.name));
        }
    }
    return names;
}

}  // namespace

std::vector<ExtractionFailure> unzip_nfce_archives(const fs::path& root_dir) {
    std::vector<ExtractionFailure> failures;
    const std::vector<std::string> archives = list_nfce_archives(root_dir);
    if (archives.empty()) {
        return failures;
    }
    std::vector<char> buffer(kChunkSize);
    for (const auto& name : archives) {
        const fs::path zip_path = root_dir / name;
        try {
            extract_archive(zip_path, root_dir / name.substr(0, name.size() - 4), buffer);
            if (const int error = remove_file(zip_path)) {
                throw Failure("não foi possível apagar o arquivo compactado: " + os_message(error));
            }
            (void)sync_folder(root_dir);
        } catch (const std::exception& e) {
            log_line("Erro ao descompactar " + zip_path.string() + ": " + e.what());
            failures.push_back({zip_path, name.substr(0, name.size() - 4), e.what()});
        }
    }
    return failures;
}

}  // namespace conferexml
