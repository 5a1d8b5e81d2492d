#include "separation/file_move.hpp"
#include "sys/os_error.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "sys/sys.hpp"
#include "sys/temp_names.hpp"

namespace conferexml {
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

int rename_step(MoveStep step, const fs::path& from, const fs::path& to, const fs::path& source) {
    if (const int err = injected_fault(step, source, to)) {
        return err;
    }
    return rename_file(from, to);
}

// The copy holds exactly the original's bytes, read back from both files.
bool same_content(const fs::path& a, const fs::path& b, std::uint64_t expected_size) {
    const UniqueFd fa = open_for_reading(a);
    const UniqueFd fb = open_for_reading(b);
    FileStatus sb;
    if (!fa || !fb || status_of(fb.get(), sb) != 0 || sb.size != expected_size) {
        return false;
    }
    std::vector<char> ba(64 * 1024);
    std::vector<char> bb(64 * 1024);
    for (;;) {
        const long na = read_some(fa.get(), ba.data(), ba.size());
        if (na < 0) {
            return false;
        }
        size_t got = 0;
        while (got < static_cast<size_t>(na)) {
            const long nb = read_some(fb.get(), bb.data() + got, static_cast<size_t>(na) - got);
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

// Writes a checked copy of `source` beside `target` under a temporary name and
// returns that name. On failure nothing of the copy is left.
fs::path write_checked_copy(const fs::path& source, const fs::path& target) {
    const std::string where = "não foi possível copiar o arquivo para " + target.string();
    const UniqueFd in = open_for_reading(source);
    if (!in) {
        fail(where, errno);
    }
    FileStatus st;
    if (const int error = status_of(in.get(), st)) {
        fail(where, error);
    }
    if (st.type != EntryType::file) {
        throw Failure(where + ": não é um arquivo comum");
    }
    const fs::path temp = temporary_path(target, "part");
    int err = injected_fault(MoveStep::copy_create, source, temp);
    UniqueFd out = err != 0 ? UniqueFd() : create_new_file(temp, st.permissions);
    if (err == 0 && !out) {
        err = errno;
    }
    if (err != 0) {
        fail(where, err);
    }
    auto discard = [&](const std::string& what, int code) {
        out.reset();
        remove_file(temp);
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
        const long n = read_some(in.get(), buffer.data(), buffer.size());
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
    set_file_times(out.get(), st.accessed, st.modified);
    err = injected_fault(MoveStep::copy_sync, source, temp);
    if (err == 0) {
        err = sync_file(out.get());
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
    if (!same_content(source, temp, st.size)) {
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
    FileStatus existing;
    const bool target_exists = status_of(target, existing, false) == 0;
    if (target_exists && existing.type == EntryType::folder) {
        throw Failure("já existe uma pasta chamada " + target.string());
    }
    const fs::path temp = write_checked_copy(source, target);
    fs::path backup;
    if (target_exists) {
        backup = temporary_path(target, "old");
        if (const int err = rename_file(target, backup)) {
            remove_file(temp);
            fail("não foi possível substituir " + target.string(), err);
        }
    }
    auto restore_target = [&] {
        if (!backup.empty()) {
            rename_file(backup, target);
        }
    };
    if (const int err = rename_step(MoveStep::copy_place, temp, target, source)) {
        remove_file(temp);
        restore_target();
        fail("não foi possível mover o arquivo para " + target.string(), err);
    }
    sync_folder(target.parent_path());
    int err = injected_fault(MoveStep::remove_source, source, source);
    if (err == 0) {
        err = remove_file(source);
    }
    // Removed meanwhile by another program: the checked copy is now the file.
    if (err != 0 && err != ENOENT) {
        if (backup.empty()) {
            remove_file(target);
        } else {
            restore_target();
        }
        fail("o arquivo foi copiado para " + target.parent_path().string() +
                 ", mas o original não pôde ser removido e foi mantido (a cópia foi desfeita)",
             err);
    }
    if (!backup.empty()) {
        remove_file(backup);
    }
}

// Makes sure the "Canceladas" folder exists and is a folder.
void ensure_folder(const fs::path& folder) {
    FileStatus status;
    if (status_of(folder, status, true) == 0) {
        if (status.type == EntryType::folder) {
            return;
        }
        throw Failure("'" + folder.filename().string() + "' em " + folder.parent_path().string() +
                      " é um arquivo, não uma pasta");
    }
    if (const std::error_code ec = make_folders(folder)) {
        throw Failure("não foi possível criar a pasta " + folder.string() + ": " +
                      (ec == std::errc::not_a_directory ? std::string("não é uma pasta")
                                                        : os_error_text(ec)));
    }
}

}  // namespace

std::vector<std::string> settle_canceladas_folder(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that cannot be listed (wholly or from some entry on) gives
    // what was listed.
    for_each_folder_entry(folder, [&](const FolderEntry& entry) {
        const std::string& name = entry.name;
        const fs::path path = folder / name;
        std::string target;
        if (is_stale_temporary(name, "part")) {
            remove_file(path);
        } else if (is_stale_temporary(name, "old", &target)) {
            // Put back when its replacement never arrived, dropped otherwise.
            const fs::path original = folder / target;
            FileStatus st;
            if (status_of(original, st, false) == 0) {
                remove_file(path);
            } else if (rename_file(path, original) == 0 && target.ends_with(".xml")) {
                names.push_back(target);
            }
        } else if (name.ends_with(".xml")) {
            names.push_back(name);
        }
    });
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
    FileStatus left;
    FileStatus moved;
    if (status_of(file, left, false) == 0 && status_of(target, moved, false) == 0 &&
        left.device == moved.device && left.inode == moved.inode) {
        if (const int error = remove_file(file)) {
            fail("não foi possível remover " + file.string(), error);
        }
    }
}

void set_move_fault_hook(MoveFaultHook hook) {
    g_fault_hook = std::move(hook);
}

}  // namespace conferexml
