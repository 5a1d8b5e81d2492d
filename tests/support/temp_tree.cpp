/*
 * Gives tests a temporary folder that cleans up after itself, file helpers, a sample XML note and
 * ways to run or kill a program and collect what it printed. The Windows and POSIX branches define
 * the same functions, so tests call them alike. On Windows, file paths go through long_form, and
 * program_for decides whether a command is started directly or handed to a Linux shell by
 * run_host_command. Elsewhere the command is spawned with two pipes that are drained together
 * before its exit status is collected.
 */
#include "support/temp_tree.hpp"

#ifdef _WIN32
#include <windows.h>
//
#include <random>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "sys/sys.hpp"
#include "sys/text.hpp"

#ifndef _WIN32
// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace conferexml::testing {

#ifdef _WIN32

namespace {

// The same file in the "\\?\" form, so that the C runtime's streams open
// paths longer than 260 characters too.
fs::path long_form(const fs::path& file) {
    // Windows takes a path in the long form literally, so dots and forward slashes have to be
    // resolved before the prefix goes on.
    std::wstring full = fs::absolute(file).lexically_normal().make_preferred().native();
    if (full.rfind(L"\\\\", 0) == 0) {
        // A share \\server\dir becomes \\?\UNC\server\dir, substr(2) dropping its two leading
        // backslashes. A path that already has the long form is returned unchanged, so applying
        // this twice does no harm.
        return full.rfind(L"\\\\?\\", 0) == 0 ? full : L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

}  // namespace

TempDir::TempDir() {
    // Static, so each new folder continues the same random sequence instead of seeding again. The
    // process id helps to keep test programs running side by side on different names.
    static std::mt19937_64 random(std::random_device{}() ^ GetCurrentProcessId());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "cxtest-";
        for (int i = 0; i < 6; ++i) {
            name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        }
        // False means the folder already existed, perhaps made by another test, so only a folder
        // made by this very call is taken over and later removed.
        if (fs::create_directory(base / name)) {
            path_ = base / name;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

#else

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real name.
    std::string templ = (fs::temp_directory_path() / "cxtest-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = templ;
}

#endif

TempDir::~TempDir() {
    // Errors go into this code all the way through, since an exception leaving a destructor would
    // end the test program.
    std::error_code ec;
    // Tests make folders unreadable; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator opens a subfolder only when it is advanced, so access granted here lets the
        // walk go into it. Links are left alone because permissions() follows them and would
        // change a target outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // If the top folder itself was unreadable, the walk above ended at once without visiting
    // anything. Opening it now lets the passes below go in.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // A second pass catches folders that were unreadable during the first.
    for (int pass = 0; pass < 3; ++pass) {
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        ec.clear();
    }
    fs::remove_all(path_, ec);
}

#ifdef _WIN32

bool remove_empty_folder(const fs::path& folder) {
    // The system refuses a folder that still has entries, so this returns false and leaves them in
    // place.
    return RemoveDirectoryW(long_form(folder).native().c_str()) != 0;
}

void write_file(const fs::path& file, const std::string& content) {
    if (file.has_parent_path()) {
        if (const std::error_code ec = make_folders(file.parent_path())) {
            throw std::runtime_error("cannot make the folder of " + file.string());
        }
    }
    // Binary mode keeps the content byte for byte; text mode would turn each \n into \r\n here.
    std::ofstream out(long_form(file).native().c_str(), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string read_file(const fs::path& file) {
    // A file that cannot be opened reads as an empty string, with no exception, so the result
    // alone does not tell a missing file from an empty one.
    std::ifstream in(long_form(file).native().c_str(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#else

bool remove_empty_folder(const fs::path& folder) {
    std::error_code ec;
    // A missing folder, or one that still has entries, gives false instead of an exception.
    return fs::remove(folder, ec);
}

void write_file(const fs::path& file, const std::string& content) {
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path());
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#endif

// An empty argument leaves its element out altogether: with "1", "25" and "" the note has serie 1
// and nNF 25 but no vNF. Values are put in without escaping, so they must already be valid XML
// text.
std::string note_xml(const std::string& serie, const std::string& nnf, const std::string& vnf) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
        "<NFe><infNFe Id=\"NFe1\" versao=\"4.00\"><ide><cUF>35</cUF>";
    if (!serie.empty()) {
        s += "<serie>" + serie + "</serie>";
    }
    if (!nnf.empty()) {
        s += "<nNF>" + nnf + "</nNF>";
    }
    s += "</ide><total><ICMSTot><vProd>1.00</vProd>";
    if (!vnf.empty()) {
        s += "<vNF>" + vnf + "</vNF>";
    }
    s += "</ICMSTot></total></infNFe></NFe></nfeProc>";
    return s;
}

// Errors end the walk quietly: a missing root gives an empty list, and a walk that fails midway
// gives what it had found. A link to a folder counts as a folder, so it is not listed, and the
// iterator does not go into it.
std::vector<std::string> list_files(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec)) {
            // Relative names with forward slashes let a test compare against the same list on
            // every system.
            out.push_back(fs::relative(it->path(), root).generic_string());
        }
    }
    // Folder iteration has no defined order, so sorting is what makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

#ifdef _WIN32

namespace {

// A command line argument as CommandLineToArgvW and the C runtime split it.
std::wstring quoted_argument(const std::wstring& argument) {
    // An empty argument must still be quoted, or it would disappear from the command line and
    // shift those after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    // Backslashes are special only in front of a quote, so they are counted and held back until
    // the next character is known.
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1: one backslash and a quote are written as
        // three backslashes and a quote. Before any other character the count stays as it was.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled; otherwise the last one
    // would escape it and the argument would run on into the next.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

using UnixNameOf = char*(__cdecl*)(const wchar_t*);

UnixNameOf wine_unix_name_function() {
    // Looked up once per process. Only wine's kernel32 exports this function, so a null result
    // means real Windows, which is what running_under_wine tests.
    static const UnixNameOf function = reinterpret_cast<UnixNameOf>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return function;
}

bool is_windows_absolute(const std::string& s) {
    // The slash is required: "C:file" is relative to the current folder of that drive. The cast
    // matters because isalpha is undefined for negative char values.
    return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
           (s[2] == '\\' || s[2] == '/');
}

// The program to start for argv[0], and whether it is one of this machine's
// own (Linux) programs, which wine starts from its Z: drive.
std::pair<std::wstring, bool> program_for(const std::string& name) {
    if (name.find_first_of("/\\") != std::string::npos) {
        if (name.front() == '/' && running_under_wine()) {
            // A path of this machine: a Windows program of ours (the build's
            // .exe) or one of this machine's own.
            std::string windows = "Z:" + name;
            std::replace(windows.begin(), windows.end(), '/', '\\');
            return {fs::path(windows).native(), !ends_with_any_case(name, ".exe")};
        }
        return {fs::path(name).native(), false};
    }
    wchar_t found[MAX_PATH];
    const std::wstring wide = fs::path(name).native();
    // The system appends .exe only when the name has no extension. This search comes first, so a
    // Windows program wins over a Linux one of the same name.
    if (SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, found, nullptr) != 0) {
        return {found, false};
    }
    if (running_under_wine()) {
        for (const char* folder : {"Z:\\usr\\bin\\", "Z:\\bin\\"}) {
            const std::wstring candidate = fs::path(folder + name).native();
            if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
                return {candidate, true};
            }
        }
    }
    // A name found nowhere is passed on as it is, and the failure shows when the caller tries to
    // start it.
    return {wide, false};
}

// The current environment with `extra` ("K=V") replacing entries of the
// same name, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::string>& extra) {
    std::vector<std::wstring> entries;
    wchar_t* current = GetEnvironmentStringsW();
    // The block is a row of null-terminated strings closed by an empty one, so each step skips an
    // entry and its terminator.
    for (const wchar_t* e = current; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
        entries.emplace_back(e);
    }
    FreeEnvironmentStringsW(current);
    for (const std::string& o : extra) {
        const std::wstring wide = fs::path(o).native();
        const std::size_t eq = wide.find(L'=');
        // The "=" stays in the compared prefix, so LANG=C replaces LANG but not LANGUAGE. Case is
        // ignored, as Windows does for variable names.
        const std::wstring name = wide.substr(0, eq + 1);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& entry) {
                                         return _wcsnicmp(entry.c_str(), name.c_str(),
                                                          name.size()) == 0;
                                     }),
                      entries.end());
        entries.push_back(wide);
    }
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A word for sh: single-quoted, a quote inside it closed and escaped.
std::string sh_quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        // The word it's comes out as 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The Linux path of one of this machine's programs found by program_for.
std::string unix_program(const std::wstring& program) {
    std::string name = fs::path(program).string();
    name.erase(0, 2);  // "Z:"
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// One of this machine's own programs, run from wine. wine starts a Linux
// program without handing it the standard handles and without a process
// to wait for: a shell runs it with its output in files and writes its exit
// status last, which is then waited for.
CommandResult run_host_command(const std::wstring& program, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
    CommandResult result;
    const TempDir dir;
    const std::string unix_dir = host_path(dir.path());
    // The program itself is named by its full path; this PATH serves the mv at the end of the
    // script and whatever the program starts.
    std::string script = "export PATH=/usr/local/bin:/usr/bin:/bin\n";
    for (const std::string& entry : env) {
        const std::size_t eq = entry.find('=');
        // Only the value is quoted, so the name has to be a valid shell variable name.
        script += "export " + entry.substr(0, eq) + "=" + sh_quoted(entry.substr(eq + 1)) + "\n";
    }
    script += sh_quoted(unix_program(program));
    for (std::size_t i = 1; i < argv.size(); ++i) {
        // A Linux program takes this machine's own paths.
        script += " " + sh_quoted(is_windows_absolute(argv[i]) ? host_path(argv[i]) : argv[i]);
    }
    // The echo must come straight after the program, since any other command in between would
    // replace $? with its own status.
    script += " </dev/null >" + sh_quoted(unix_dir + "/out") + " 2>" +
              sh_quoted(unix_dir + "/err") + "\necho $? >" + sh_quoted(unix_dir + "/status.part") +
              "\nmv " + sh_quoted(unix_dir + "/status.part") + " " +
              sh_quoted(unix_dir + "/status") + "\n";
    write_file(dir / "run.sh", script);
    std::wstring command_line = L"sh " + fs::path(unix_dir + "/run.sh").native();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        result.err =
            "cannot start sh for " + argv[0] + ": Windows error " + std::to_string(GetLastError());
        return result;
    }
    // Closing the handles does not stop the shell. They are not needed, as the end of the run is
    // learnt from the status file.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // The status file appears whole (renamed into place) once the program ended.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!fs::exists(dir / "status")) {
        if (std::chrono::steady_clock::now() > give_up) {
            result.err = argv[0] + " did not end within 10 minutes";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // stoi stops at the newline that echo adds. The outputs are complete by now, because the
    // status is written after the program has ended.
    result.exit_code = std::stoi(read_file(dir / "status"));
    result.out = read_file(dir / "out");
    result.err = read_file(dir / "err");
    return result;
}

std::string drain(HANDLE pipe) {
    std::string out;
    char buf[65536];
    DWORD n = 0;
    // ReadFile fails once the last write handle is closed and the pipe is empty; that is the
    // normal end of the output.
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
        out.append(buf, n);
    }
    return out;
}

}  // namespace

bool running_under_wine() {
    return wine_unix_name_function() != nullptr;
}

bool run_command_killed_after(const std::vector<std::string>& argv,
                              std::chrono::microseconds delay) {
    const auto [program, host_program] = program_for(argv.at(0));
    std::wstring command_line = quoted_argument(program);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        command_line += L' ';
        command_line += quoted_argument(fs::path(argv[i]).native());
    }
    // The child receives its standard handles by inheritance, so NUL has to be opened as
    // inheritable.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null_out =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_out;
    startup.hStdOutput = null_out;
    startup.hStdError = null_out;
    PROCESS_INFORMATION process{};
    // No console at all: wine keeps the console host of a terminated process
    // alive, and with it the test's own output pipe, which CTest then waits
    // on until its timeout.
    const BOOL started =
        CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
    CloseHandle(null_out);
    if (!started) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    std::this_thread::sleep_for(delay);
    // A wait of zero only asks for the state. A program that had already finished gives false,
    // which tells the caller that the kill interrupted nothing.
    const bool running = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    if (running) {
        TerminateProcess(process.hProcess, 137);
    }
    // TerminateProcess returns before the process is gone. Waiting means the caller looks at the
    // files it left only after it has ended.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return running;
}

std::string host_path(const fs::path& p) {
    const UnixNameOf unix_name = wine_unix_name_function();
    if (unix_name == nullptr) {
        return p.string();
    }
    char* name = unix_name(fs::absolute(p).native().c_str());
    if (name == nullptr) {
        return p.string();
    }
    std::string out = name;
    // The string was allocated on the process heap for the caller, so it is copied and then freed
    // here.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

CommandResult run_command(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
    CommandResult result;
    if (argv.empty()) {
        result.err = "no program";
        return result;
    }
    const auto [program, host_program] = program_for(argv[0]);
    if (host_program) {
        return run_host_command(program, argv, env);
    }
    std::wstring command_line = quoted_argument(program);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        command_line += L' ';
        command_line += quoted_argument(fs::path(argv[i]).native());
    }
    std::wstring environment = environment_block(env);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // CreatePipe made both ends inheritable, but the child should get only the write ends.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                        environment.data(), nullptr, &startup, &process);
    // Fetched before the CloseHandle calls, which may overwrite it.
    const DWORD start_error = GetLastError();
    // The child has its own copies. While this process kept a write end open, drain would never
    // see the end of the pipe and would block forever.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (null_in != INVALID_HANDLE_VALUE) {
        CloseHandle(null_in);
    }
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        result.err = "cannot start " + argv[0] + ": Windows error " + std::to_string(start_error);
        return result;
    }
    // Both pipes are read at the same time: a child blocked on a full error pipe would never close
    // its output, and reading one after the other would hang. Each thread fills its own field, and
    // the join comes before result is used.
    std::thread err_reader([&] { result.err = drain(err_read); });
    result.out = drain(out_read);
    err_reader.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    // A program may close its outputs before it exits, so the end of both pipes does not mean the
    // exit code is ready.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

#else

namespace {

// Reads both pipes as data arrives, so that neither fills up and stalls the child. Returns
// standard output and appends standard error to err.
std::string drain_to_string(int fd_out, int fd_err, std::string& err) {
    std::string out;
    pollfd fds[2] = {{fd_out, POLLIN, 0}, {fd_err, POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, because data may still be waiting in the pipe; only
            // a read of zero bytes marks the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe drops out while index 0
                // still means output and 1 still means errors.
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    return out;
}

}  // namespace

bool running_under_wine() {
    return false;
}

bool run_command_killed_after(const std::vector<std::string>& argv,
                              std::chrono::microseconds delay) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::freopen("/dev/null", "w", stdout);
        ::freopen("/dev/null", "w", stderr);
        // execv does not search PATH, so argv[0] must be a path here, unlike in run_command. It
        // also wants non-const pointers, hence the copy.
        std::vector<std::string> args = argv;
        std::vector<char*> raw;
        for (auto& a : args) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    // The delay runs from the fork, so it includes the time the program needs to load.
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Until waitpid collects it, an ended child keeps its process id, so the signal cannot hit
    // another process. A child that exited by itself first gives false.
    return WIFSIGNALED(status);
}

std::string host_path(const fs::path& p) {
    return p.string();
}

CommandResult run_command(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    // Reading standard input gives end of file at once, so a program that asks for input does not
    // hang the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // An extra entry replaces the inherited one of the same name: the C
    // library reads the first, and ctest sets LC_ALL for every test.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto same_name = [&](const std::string& extra) {
            const auto eq = extra.find('=');
            // With the "=" included, an extra LANG=C drops the inherited LANG but keeps LANGUAGE.
            // An extra without "=" replaces nothing.
            return eq != std::string::npos && entry.substr(0, eq + 1) == extra.substr(0, eq + 1);
        };
        if (std::none_of(env.begin(), env.end(), same_name)) {
            env_strings.emplace_back(entry);
        }
    }
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    // These pointers go into the strings of env_strings, which must not change from here until the
    // spawn.
    std::vector<char*> envp;
    for (auto& s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    pid_t pid = 0;
    // The error number is the return value and errno is not set, which is why strerror gets rc
    // below.
    int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // As long as this process held the write ends, the pipes would never report their end and the
    // draining below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    CommandResult result;
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = std::strerror(rc);
        return result;
    }
    result.out = drain_to_string(out_pipe[0], err_pipe[0], result.err);
    int status = 0;
    // Waiting comes after draining: a child with more output than a pipe holds would otherwise
    // never exit.
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way a shell does it: signal 9 gives 128 + 9 = 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

#endif

fs::path cli_path() {
    return CONFEREXML_CLI_PATH;
}
fs::path test_data_dir() {
    return CONFEREXML_TEST_DATA;
}

}  // namespace conferexml::testing
