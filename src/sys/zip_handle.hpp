#pragma once
// Owners of libzip's handles. An archive that is not closed on purpose is
// discarded: nothing of it is written.
#include <zip.h>

#include <memory>

namespace conferexml {

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipMemberClose {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using ZipMember = std::unique_ptr<zip_file_t, ZipMemberClose>;

}  // namespace conferexml
