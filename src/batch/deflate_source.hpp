#pragma once
// libzip sources that hand over file contents already deflated. libzip would
// set up (and tear down) a zlib stream for every entry; with many small files
// that allocation churn costs more than the compression itself, so one stream
// is reset and reused for the whole archive instead.
#include <zip.h>

#include <ctime>
#include <memory>
#include <string>

namespace conferexml {

// The first failure among the sources: libzip reports only a bare code
// without the file's name.
struct SourceFailure {
    std::string message;
};

struct DeflateStream;
struct DeflateStreamDelete {
    void operator()(DeflateStream* stream) const;
};
using DeflateStreamPtr = std::unique_ptr<DeflateStream, DeflateStreamDelete>;

// One zlib stream at zlib's default level (6) plus the read buffer, shared by
// the sources of one archive (libzip reads them one after the other).
DeflateStreamPtr make_deflate_stream();

// A source for the file at `path` (size and mtime as found by the walk). It
// opens the file only while libzip reads it, so a tree of any size holds one
// descriptor at a time. The entry must use ZIP_CM_DEFLATE so libzip copies the
// data as is. Returns nullptr with za's error set on failure.
zip_source_t* make_deflate_source(zip_t* za, std::string path, zip_uint64_t size, time_t mtime,
                                  DeflateStream* stream, SourceFailure* failure);

}  // namespace conferexml
