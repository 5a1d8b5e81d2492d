#pragma once
// Owners of libzip's handles. An archive that is not closed on purpose is
// discarded: nothing of it is written.
#include <zip.h>

#include <memory>
#include <string>

#include "sys/path.hpp"

namespace conferexml {

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipMemberClose {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using ZipMember = std::unique_ptr<zip_file_t, ZipMemberClose>;

// An archive opened read-only from a regular file. The file is opened
// without blocking and refused when it is a folder, a pipe, a device or a
// socket, so that nothing named like an archive can hold a reader up; libzip
// owns the stream from the start, whatever happens.
struct ZipOpening {
    ZipArchive archive;       // set when the archive opened
    int open_error = 0;       // opening the file failed with this errno value
    std::string refusal;      // or the file is no regular file (Portuguese)
    int zip_code = 0;         // or libzip refused it: its ZIP_ER_* code,
    std::string zip_text;     // zip_failure_text of its error,
    std::string damage_text;  // and zip_extraction_failure_text of it
};
// No ZIP_CHECKCONS: it rejects archives that other programs accept, and
// damage inside members still shows as CRC or inflate errors while reading.
ZipOpening open_zip_for_reading(const fs::path& file);

}  // namespace conferexml
