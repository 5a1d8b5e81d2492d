#pragma once
// libzip sources that hand over file contents already deflated. libzip would
// set up (and tear down) a zlib stream for every entry; with many small files
// that allocation churn costs more than the compression itself, so one stream
// is reset and reused for the whole archive instead.
#include <zip.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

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

// Files deflated ahead on a few threads (each with its own stream), handed to
// their sources in entry order; libzip writes the entries one after the other,
// so the archive comes out byte for byte as from a single stream. Large files
// are left to the shared stream, so memory stays bounded by the files in flight.
struct DeflateFeed;
struct DeflateFeedDelete {
    void operator()(DeflateFeed* feed) const;
};
using DeflateFeedPtr = std::unique_ptr<DeflateFeed, DeflateFeedDelete>;

struct FeedFile {
    std::string path;
    zip_uint64_t size = 0;  // as found by the walk
};

// Starts deflating `files` on up to `threads` threads (0: one per core). The
// feed must outlive every source made with it.
DeflateFeedPtr make_deflate_feed(std::vector<FeedFile> files, unsigned threads);

// A source for the file at `path` (size and mtime as found by the walk). It
// opens the file only while libzip reads it, so a tree of any size holds one
// descriptor at a time. The entry must use ZIP_CM_DEFLATE so libzip copies the
// data as is. Returns nullptr with za's error set on failure.
// With a `feed`, the source is the feed's next file (sources must be opened
// in the feed's order) and takes its data already deflated.
zip_source_t* make_deflate_source(zip_t* za, std::string path, zip_uint64_t size, time_t mtime,
                                  DeflateStream* stream, SourceFailure* failure,
                                  DeflateFeed* feed = nullptr);

}  // namespace conferexml
