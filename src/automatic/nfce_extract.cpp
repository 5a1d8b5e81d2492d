#include "automatic/nfce_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "automatic/member_path.hpp"
#include "shell/failure.hpp"
#include "shell/log.hpp"
#include "shell/os_error.hpp"
#include "shell/temp_names.hpp"
#include "shell/text.hpp"
#include "shell/zip_error.hpp"

namespace conferexml {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkSize = 256 * 1024;
// Free space kept on the disk beyond what an archive declares it holds.
constexpr zip_uint64_t kSpaceMargin = 16u << 20;
// Members past this size must not be compressed more than kMaxRatio to one:
// notes compress about 10:1; only a bomb goes past a thousand.
constexpr zip_uint64_t kRatioCheckedFrom = 1u << 20;
constexpr zip_uint64_t kMaxRatio = 1000;

std::string os_message(int error) {
    return os_error_text(error);
}

// libzip's error in Portuguese, followed by the OS message when there is one.
std::string zip_error_text(zip_error_t* error) {
    std::string text;
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_NOZIP:
            text = "não é um arquivo ZIP válido";
            break;
        case ZIP_ER_INCONS:
            text = "arquivo ZIP inconsistente ou danificado";
            break;
        case ZIP_ER_MULTIDISK:
            text = "arquivo ZIP dividido em partes não é suportado";
            break;
        case ZIP_ER_CRC:
            text = "dados corrompidos (CRC não confere)";
            break;
        case ZIP_ER_EOF:
            text = "fim inesperado dos dados";
            break;
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            text = "arquivo protegido por senha";
            break;
        case ZIP_ER_ENCRNOTSUPP:
            text = "criptografia não suportada";
            break;
        case ZIP_ER_COMPNOTSUPP:
            text = "método de compressão não suportado";
            break;
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            text = "dados compactados inválidos";
            break;
        case ZIP_ER_MEMORY:
            text = "memória insuficiente";
            break;
        case ZIP_ER_OPEN:
            text = "não foi possível abrir";
            break;
        case ZIP_ER_READ:
            text = "erro de leitura";
            break;
        case ZIP_ER_SEEK:
            text = "erro de posicionamento";
            break;
        default:
            return std::string("erro da biblioteca ZIP: ") + zip_failure_text(error);
    }
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
        text += ": " + os_message(zip_error_code_system(error));
    }
    return text;
}

struct ZipDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value = -1) : fd(value) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int value = -1) {
        if (fd >= 0) {
            close(fd);
        }
        fd = value;
    }
};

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
        if (cached_.fd >= 0 && rel == cached_rel_) {
            return cached_.fd;
        }
        cached_.reset();
        Descriptor current;
        size_t start = 0;
        while (start < rel.size()) {
            size_t end = rel.find('/', start);
            if (end == std::string::npos) {
                end = rel.size();
            }
            const std::string part = rel.substr(start, end - start);
            const std::string so_far = rel.substr(0, end);
            int parent = current.fd >= 0 ? current.fd : root_fd_;
            int next = open_folder(parent, part);
            if (next < 0 && errno == ENOENT) {
                if (mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST) {
                    const int error = errno;
                    throw Failure("não foi possível criar a pasta " + so_far + ": " +
                                  os_message(error));
                }
                next = open_folder(parent, part);
            }
            if (next < 0) {
                throw refusal(parent, part, so_far, errno);
            }
            current.reset(next);
            start = end + 1;
        }
        cached_rel_ = rel;
        std::swap(cached_.fd, current.fd);
        return cached_.fd;
    }

  private:
    static int open_folder(int parent, const std::string& name) {
        return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    static Failure refusal(int parent, const std::string& name, const std::string& shown,
                           int error) {
        struct stat st {};
        if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                return Failure("o caminho " + shown + " é um link, que não é seguido");
            }
            if (!S_ISDIR(st.st_mode)) {
                return Failure("o caminho " + shown + " já existe e não é uma pasta");
            }
        }
        return Failure("não foi possível abrir a pasta " + shown + ": " + os_message(error));
    }

    int root_fd_;
    std::string cached_rel_;
    Descriptor cached_;
};

void write_all(int fd, const char* data, size_t length, const std::string& rel) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            throw Failure("não foi possível gravar " + rel + ": " + os_message(error));
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// Writes one member, streaming it through `buffer` to the end so libzip checks
// its CRC. A member that fails is removed again: the folder only keeps whole
// files.
void extract_member(zip_t* za, zip_uint64_t index, const std::string& rel, FolderCursor& folders,
                    std::vector<char>& buffer) {
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0) {
        throw Failure(rel + ": " + zip_error_text(zip_get_error(za)));
    }
    std::unique_ptr<zip_file_t, ZipFileClose> member(zip_fopen_index(za, index, 0));
    if (!member) {
        throw Failure(rel + ": " + zip_error_text(zip_get_error(za)));
    }
    const size_t slash = rel.rfind('/');
    const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const int dir_fd = folders.open(slash == std::string::npos ? "" : rel.substr(0, slash));

    // Written under a hidden name and renamed over the real one only when
    // complete: a kill never leaves a cut file under a note's name, and the
    // rename replaces an old file, or a link standing there, without ever
    // writing through it.
    const std::string temp = temporary_name(leaf, "part");
    Descriptor out(
        openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.fd < 0) {
        const int error = errno;
        throw Failure("não foi possível criar " + rel + ": " + os_error_text(error));
    }
    try {
        zip_uint64_t total = 0;
        const bool declared = (st.valid & ZIP_STAT_SIZE) != 0;
        for (;;) {
            zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
            if (n < 0) {
                throw Failure(rel + ": " + zip_error_text(zip_file_get_error(member.get())));
            }
            if (n == 0) {
                break;
            }
            total += static_cast<zip_uint64_t>(n);
            // Stopped at once, before the excess reaches the disk.
            if (declared && total > st.size) {
                throw Failure(rel + ": o item passa do tamanho registrado no arquivo compactado");
            }
            write_all(out.fd, buffer.data(), static_cast<size_t>(n), rel);
        }
        if (declared && total != st.size) {
            throw Failure(rel + ": tamanho extraído não confere com o registrado");
        }
        if ((st.valid & ZIP_STAT_MTIME) != 0) {
            // Best effort: some file systems refuse times, the content still counts.
            const timespec times[2] = {{st.mtime, 0}, {st.mtime, 0}};
            (void)futimens(out.fd, times);
        }
        const int fd = out.fd;
        out.fd = -1;
        if (close(fd) != 0) {
            const int error = errno;
            throw Failure("não foi possível gravar " + rel + ": " + os_error_text(error));
        }
        if (renameat(dir_fd, temp.c_str(), dir_fd, leaf.c_str()) != 0) {
            const int error = errno;
            throw Failure(error == EISDIR || error == ENOTEMPTY || error == EEXIST
                              ? "já existe uma pasta chamada " + rel
                              : "não foi possível substituir " + rel + ": " + os_error_text(error));
        }
    } catch (...) {
        out.reset();
        unlinkat(dir_fd, temp.c_str(), 0);
        throw;
    }
}

// A member stored as a Unix symbolic link.
bool is_link_member(zip_t* za, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX) {
        return false;
    }
    return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Hidden copies that a killed extraction left in the target folder.
void remove_stale_parts(const fs::path& target) {
    std::error_code ec;
    std::vector<fs::path> stale;
    fs::recursive_directory_iterator it(target, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (is_stale_temporary(it->path().filename().string(), "part")) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& file : stale) {
        unlink(file.c_str());
    }
}

// What an archive says it holds, checked before anything is written: it must
// fit on the disk with a margin, and no large member may be compressed beyond
// what a note ever is.
void check_declared_sizes(zip_t* za, int target_fd) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0) {
            continue;  // the member fails on its own when extracted
        }
        const char* name = (st.valid & ZIP_STAT_NAME) != 0 ? st.name : "?";
        if (st.size > kRatioCheckedFrom && (st.valid & ZIP_STAT_COMP_SIZE) != 0 &&
            st.size / kMaxRatio > st.comp_size) {
            throw Failure("arquivo compactado recusado: o item " + std::string(name) +
                          " se expande mais de " + std::to_string(kMaxRatio) + " vezes (" +
                          std::to_string(st.comp_size) + " bytes viram " + std::to_string(st.size) +
                          "), o que nenhuma nota faz");
        }
        total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
    }
    struct statvfs disk {};
    if (fstatvfs(target_fd, &disk) != 0) {
        return;  // unknown: the writes report a full disk themselves
    }
    const zip_uint64_t free_bytes = static_cast<zip_uint64_t>(disk.f_bavail) * disk.f_frsize;
    const zip_uint64_t needed =
        total > UINT64_MAX - kSpaceMargin ? UINT64_MAX : total + kSpaceMargin;
    if (needed > free_bytes) {
        throw Failure("arquivo compactado recusado: o conteúdo declarado (" +
                      std::to_string(total) + " bytes) não cabe no espaço livre do disco (" +
                      std::to_string(free_bytes) + " bytes)");
    }
}

// Opens the archive without blocking: a pipe or a device named like an
// archive is refused instead of holding the task up.
zip_t* open_archive(const fs::path& zip_path) {
    const int fd = ::open(zip_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        throw Failure("não foi possível abrir o arquivo compactado: " + os_error_text(error));
    }
    struct stat st {};
    std::string refused;
    if (fstat(fd, &st) != 0) {
        refused = os_error_text(errno);
    } else if (!S_ISREG(st.st_mode)) {
        refused = S_ISDIR(st.st_mode) ? "é uma pasta"
                                      : "não é um arquivo comum (pipe, dispositivo ou soquete)";
    } else if (fcntl(fd, F_SETFL, 0) != 0) {
        refused = os_error_text(errno);
    }
    std::FILE* file = refused.empty() ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (refused.empty()) {
            refused = os_error_text(errno);
        }
        close(fd);
        throw Failure("não foi possível abrir o arquivo compactado: " + refused);
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (source == nullptr) {
        std::fclose(file);
    }
    zip_t* raw = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
    if (raw == nullptr) {
        std::string why = zip_error_text(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        throw Failure("não foi possível abrir o arquivo compactado: " + why);
    }
    zip_error_fini(&error);
    return raw;
}

void extract_archive(const fs::path& zip_path, const fs::path& target, std::vector<char>& buffer) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) {
        throw Failure("não foi possível criar a pasta " + target.string() + ": " +
                      os_error_text(ec));
    }
    Descriptor target_fd(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (target_fd.fd < 0) {
        const int error = errno;
        struct stat st {};
        if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            throw Failure("a pasta " + target.string() + " é um link, que não é seguido");
        }
        throw Failure("não foi possível abrir a pasta " + target.string() + ": " +
                      os_message(error));
    }

    std::unique_ptr<zip_t, ZipDiscard> za(open_archive(zip_path));
    check_declared_sizes(za.get(), target_fd.fd);
    remove_stale_parts(target);

    FolderCursor folders(target_fd.fd);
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
                          zip_error_text(zip_get_error(za.get())));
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
    if (syncfs(target_fd.fd) != 0) {
        const int error = errno;
        throw Failure("não foi possível gravar os arquivos extraídos no disco: " +
                      os_error_text(error));
    }
}

void sync_folder(const fs::path& folder) {
    Descriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd >= 0) {
        (void)fsync(fd.fd);
    }
}

bool is_nfce_archive(const std::string& name) {
    const std::string lower = ascii_lower(name);
    return lower.ends_with(".zip") && lower.find(" - nfce - ") != std::string::npos;
}

// Names in the order the file system lists them; never sorted.
std::vector<std::string> list_nfce_archives(const fs::path& root_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(root_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_nfce_archive(name)) {
            names.push_back(std::move(name));
        }
    }
    if (ec) {
        throw Failure("não foi possível listar a pasta " + root_dir.string() + ": " +
                      os_error_text(ec));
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
            if (unlink(zip_path.c_str()) != 0) {
                const int error = errno;
                throw Failure("não foi possível apagar o arquivo compactado: " + os_message(error));
            }
            sync_folder(root_dir);
        } catch (const std::exception& e) {
            log_line("Erro ao descompactar " + zip_path.string() + ": " + e.what());
            failures.push_back({zip_path, name.substr(0, name.size() - 4), e.what()});
        }
    }
    return failures;
}

}  // namespace conferexml
