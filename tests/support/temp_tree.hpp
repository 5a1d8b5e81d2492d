#pragma once
// Small helpers for tests that build folder trees and run the CLI.
#include <chrono>
#include <string>
#include <vector>

#include "sys/path.hpp"

namespace conferexml::testing {

namespace fs = conferexml::fs;

// A fresh folder under the system's temporary folder, removed with its
// contents (permissions restored first) when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

  private:
    fs::path path_;
};

// Removes an empty folder, however long its path; false when it cannot.
bool remove_empty_folder(const fs::path& folder);

// A path as the programs write it in messages: the parts joined here with
// the system's own separator (make_preferred; the path itself on Linux).
inline std::string shown(fs::path p) {
    return p.make_preferred().string();
}

// The file: URI of an absolute path ("file:///C:/..." on Windows).
inline std::string file_uri(const fs::path& p) {
    const std::string generic = p.generic_string();
    return generic.starts_with("/") ? "file://" + generic : "file:///" + generic;
}

// Writes `content` to `file`, creating missing parent folders.
void write_file(const fs::path& file, const std::string& content);
std::string read_file(const fs::path& file);

// A minimal note document: <NFe xmlns=portal><infNFe><ide><serie>..</serie><nNF>..</nNF></ide>
// <total><ICMSTot><vNF>..</vNF></ICMSTot></total></infNFe></NFe>. Empty strings
// leave the element out.
std::string note_xml(const std::string& serie, const std::string& nnf, const std::string& vnf);

// Every file below `root` (relative paths with "/"), sorted.
std::vector<std::string> list_files(const fs::path& root);

struct CommandResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv (no shell) with optional extra environment entries "K=V". Under
// wine a program not found as a Windows one is taken from this machine's own
// /usr/bin, and its arguments that are Windows absolute paths are given as
// this machine's paths (host_path).
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {});

// Starts argv with its output thrown away and kills it (SIGKILL, or
// TerminateProcess on Windows) after `delay` unless it ended before. True when
// the kill came first.
bool run_command_killed_after(const std::vector<std::string>& argv,
                              std::chrono::microseconds delay);

// True when the tests run under wine.
bool running_under_wine();
// The path as this machine's own programs name it: `p` itself except under
// wine, where it becomes the Linux path of the file.
std::string host_path(const fs::path& p);

// Path of the built command-line tool.
fs::path cli_path();
// Folder with committed test files.
fs::path test_data_dir();

}  // namespace conferexml::testing
