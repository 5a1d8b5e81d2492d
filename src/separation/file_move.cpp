#include "separation/file_move.hpp"
#include "shell/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "shell/temp_names.hpp"

namespace conferexml {
namespace fs = std::filesystem;

namespace {

MoveFaultHook g_fault_hook;

int injected_fault(MoveStep step, const fs::path& source, const fs::path& target) {
    return g_fault_hook ? g_fault_hook(step, source, target) : 0;
}

std::string describe(int err) {
    return os_error_text(err);
}

[[noreturn]] void fail(const std::string& what, int err) {
    throw Failure(what + ": " + describe(err));
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // close() can report a failed write-back; the caller must hear of it.
    int close_checked() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

int rename_step(MoveStep step, const fs::path& from, const fs::path& to, const fs::path& source) {
    if (const int err = injected_fault(step, source, to)) {
        return err;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Reads up to `size` bytes; 0 only at the end of the file.
ssize_t read_some(int fd, char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// The copy holds exactly the original's bytes, read back from both files.
bool same_content(const fs::path& a, const fs::path& b, off_t expected_size) {
    Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sb {};
    if (fa.get() < 0 || fb.get() < 0 || ::fstat(fb.get(), &sb) != 0 ||
        sb.st_size != expected_size) {
        return false;
    }
    std::vector<char> ba(64 * 1024);
    std::vector<char> bb(64 * 1024);
    for (;;) {
        const ssize_t na = read_some(fa.get(), ba.data(), ba.size());
        if (na < 0) {
            return false;
        }
        size_t got = 0;
        while (got < static_cast<size_t>(na)) {
            const ssize_t nb = read_some(fb.get(), bb.data() + got, static_cast<size_t>(na) - got);
            if (nb <= 0) {
                return false;
            }
            got += static_cast<size_t>(nb);
        }
        if (na == 0) {
            char extra = 0;
            return read_some(fb.get(), &extra, 1) == 0;
        }
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
            return false;
        }
    }
}

// Beside the target, under a hidden name that no search takes for a note.
fs::path temporary_path(const fs::path& target, const char* kind) {
    return target.parent_path() / temporary_name(target.filename().string(), kind);
}

void sync_folder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

// Writes a checked copy of `source` beside `target` under a temporary name and
// returns that name. On failure nothing of the copy is left.
fs::path write_checked_copy(const fs::path& source, const fs::path& target) {
    const std::string where = "não foi possível copiar o arquivo para " + target.string();
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        fail(where, errno);
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        fail(where, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw Failure(where + ": não é um arquivo comum");
    }
    const fs::path temp = temporary_path(target, "part");
    int err = injected_fault(MoveStep::copy_create, source, temp);
    Fd out(err != 0
               ? -1
               : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (err == 0 && out.get() < 0) {
        err = errno;
    }
    if (err != 0) {
        fail(where, err);
    }
    auto discard = [&](const std::string& what, int code) {
        out.reset();
        ::unlink(temp.c_str());
        if (code != 0) {
            fail(what, code);
        }
        throw Failure(what);
    };
    if ((err = injected_fault(MoveStep::copy_write, source, temp)) != 0) {
        discard(where, err);
    }
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = read_some(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            discard(where, errno);
        }
        if (n == 0) {
            break;
        }
        if ((err = write_all(out.get(), buffer.data(), static_cast<size_t>(n))) != 0) {
            discard(where, err);
        }
    }
    // A move keeps the file's dates.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    err = injected_fault(MoveStep::copy_sync, source, temp);
    if (err == 0 && ::fsync(out.get()) != 0) {
        err = errno;
    }
    if (err == 0) {
        err = out.close_checked();
    }
    if (err != 0) {
        discard(where, err);
    }
    err = injected_fault(MoveStep::copy_verify, source, temp);
    if (err != 0) {
        discard(where, err);
    }
    if (!same_content(source, temp, st.st_size)) {
        discard("a cópia em " + target.parent_path().string() +
                    " não confere com o original; o original foi mantido",
                0);
    }
    return temp;
}

// Across devices: copy, check the copy, put it in place, and only then
// remove the original. A file already at `target` is kept aside until the
// original is gone, so a failure at any step can put everything back.
void move_across_devices(const fs::path& source, const fs::path& target) {
    struct stat existing {};
    const bool target_exists = ::lstat(target.c_str(), &existing) == 0;
    if (target_exists && S_ISDIR(existing.st_mode)) {
        throw Failure("já existe uma pasta chamada " + target.string());
    }
    const fs::path temp = write_checked_copy(source, target);
    fs::path backup;
    if (target_exists) {
        backup = temporary_path(target, "old");
        if (::rename(target.c_str(), backup.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            fail("não foi possível substituir " + target.string(), err);
        }
    }
    auto restore_target = [&] {
        if (!backup.empty()) {
            ::rename(backup.c_str(), target.c_str());
        }
    };
    if (const int err = rename_step(MoveStep::copy_place, temp, target, source)) {
        ::unlink(temp.c_str());
        restore_target();
        fail("não foi possível mover o arquivo para " + target.string(), err);
    }
    sync_folder(target.parent_path());
    int err = injected_fault(MoveStep::remove_source, source, source);
    if (err == 0 && ::unlink(source.c_str()) != 0) {
        err = errno;
    }
    // Removed meanwhile by another program: the checked copy is now the file.
    if (err != 0 && err != ENOENT) {
        if (backup.empty()) {
            ::unlink(target.c_str());
        } else {
            restore_target();
        }
        fail("o arquivo foi copiado para " + target.parent_path().string() +
                 ", mas o original não pôde ser removido e foi mantido (a cópia foi desfeita)",
             err);
    }
    if (!backup.empty()) {
        ::unlink(backup.c_str());
    }
}

// Makes sure the "Canceladas" folder exists and is a folder.
void ensure_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (fs::is_directory(status)) {
        return;
    }
    if (fs::exists(status)) {
        throw Failure("'" + folder.filename().string() + "' em " + folder.parent_path().string() +
                      " é um arquivo, não uma pasta");
    }
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        throw Failure("não foi possível criar a pasta " + folder.string() + ": " +
                      (ec ? os_error_text(ec) : std::string("não é uma pasta")));
    }
}

}  // namespace

std::vector<std::string> settle_canceladas_folder(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string target;
        if (is_stale_temporary(name, "part")) {
            ::unlink(it->path().c_str());
        } else if (is_stale_temporary(name, "old", &target)) {
            // Put back when its replacement never arrived, dropped otherwise.
            const fs::path original = folder / target;
            struct stat st {};
            if (::lstat(original.c_str(), &st) == 0) {
                ::unlink(it->path().c_str());
            } else if (::rename(it->path().c_str(), original.c_str()) == 0 &&
                       target.ends_with(".xml")) {
                names.push_back(target);
            }
        } else if (name.ends_with(".xml")) {
            names.push_back(name);
        }
    }
    return names;
}

fs::path canceladas_folder_for(const fs::path& file) {
    return file.parent_path() / kCanceladasFolder;
}

void move_to_canceladas(const fs::path& file) {
    const fs::path folder = canceladas_folder_for(file);
    const fs::path target = folder / file.filename();
    // The folder usually exists already: try the rename first and look at the
    // folder only when the rename says it is missing or not a folder.
    int err = rename_step(MoveStep::rename, file, target, file);
    if (err == ENOENT || err == ENOTDIR) {
        ensure_folder(folder);
        err = rename_step(MoveStep::rename, file, target, file);
    }
    if (err == EXDEV) {
        ensure_folder(folder);
        move_across_devices(file, target);
        return;
    }
    if (err != 0) {
        fail("não foi possível mover para " + target.string(), err);
    }
    // Two links to one file: rename(2) succeeds and leaves both names. The
    // file is safe under the target name, so the old name can go.
    struct stat left {};
    struct stat moved {};
    if (::lstat(file.c_str(), &left) == 0 && ::lstat(target.c_str(), &moved) == 0 &&
        left.st_dev == moved.st_dev && left.st_ino == moved.st_ino) {
        if (::unlink(file.c_str()) != 0) {
            fail("não foi possível remover " + file.string(), errno);
        }
    }
}

void set_move_fault_hook(MoveFaultHook hook) {
    g_fault_hook = std::move(hook);
}

}  // namespace conferexml
