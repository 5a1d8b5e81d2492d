/*
 * Turns a finished zip into plain values that tests can compare, and prepares the folders it is
 * written to. read_entries opens the archive with libzip and copies each entry out, and names_of
 * reduces that result to names. listing looks at the folder on disk instead, where stray temporary
 * files would show up.
 */
#pragma once
// Reading back what the archive writer wrote, for its tests.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace conferexml::testing {

inline constexpr const char* kFolder = "Comparacoes_Compactadas";

struct Entry {
    std::string name;         // as libzip guesses it (UTF-8)
    std::string strict_name;  // honouring only the entry's UTF-8 flag
    int method = -1;
    time_t mtime = 0;
    zip_uint64_t compressed_size = 0;
    std::string data;
};

// Every entry, read back to the end so libzip checks each CRC.
inline std::vector<Entry> read_entries(const fs::path& archive) {
    int error = 0;
    // ZIP_CHECKCONS makes the open fail when the archive's headers contradict each other, so a
    // malformed file is caught here.
    zip_t* za = zip_open(archive.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (za == nullptr) {
        throw std::runtime_error("zip_open failed: " + std::to_string(error));
    }
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(za, index, 0, &st);
        Entry e;
        // libzip owns the name's memory, so it is copied before zip_discard releases the archive.
        e.name = st.name;
        e.strict_name = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
        e.method = st.comp_method;
        e.mtime = st.mtime;
        e.compressed_size = st.comp_size;
        zip_file_t* file = zip_fopen_index(za, index, 0);
        char buffer[8192];
        zip_int64_t n = 0;
        // zip_fread gives 0 at the end and -1 on error. Both end the loop, and the check after it
        // tells them apart.
        while (file != nullptr && (n = zip_fread(file, buffer, sizeof buffer)) > 0) {
            e.data.append(buffer, static_cast<size_t>(n));
        }
        if (file == nullptr || n < 0) {
            throw std::runtime_error("cannot read entry " + e.name);
        }
        zip_fclose(file);
        entries.push_back(std::move(e));
    }
    // Closes the archive without writing anything back.
    zip_discard(za);
    return entries;
}

inline std::vector<std::string> names_of(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    return names;
}

// Names directly in `dir`, hidden ones included, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so sorting keeps comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

inline fs::path make_root(const TempDir& tmp, const std::string& name) {
    fs::path root = tmp / name;
    fs::create_directories(root / kFolder);
    return root;
}

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the calling
// test goes on.
inline void set_mtime(const fs::path& path, time_t when) {
    ASSERT_TRUE(set_file_mtime(path, when)) << path;
}

}  // namespace conferexml::testing
