/*
 * Gives libzip a write-only source that puts a new archive into an already open descriptor. libzip
 * drives it through one callback: begin empties the file, writes and seeks move a logical position
 * over a single memory window, and commit flushes what is left. Bytes reach the disk when a write
 * falls outside the window or at commit. The descriptor is never closed here, and it and the error
 * slot must outlive the source.
 */
#include "batch/archive_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "sys/sys.hpp"

namespace conferexml {
namespace {

// libzip writes each entry's local header, then its data, then seeks back to
// fix the header's sizes and CRC. With the tail of the file held in one large
// buffer that seek-back is a memory copy instead of a flush and an lseek.
constexpr zip_uint64_t kBufferSize = zip_uint64_t{1} << 20;

struct Sink {
    int fd = -1;
    int* os_error = nullptr;
    std::unique_ptr<char[]> buffer{new char[kBufferSize]};
    zip_uint64_t buffer_offset = 0;  // file offset of buffer[0]
    zip_uint64_t buffer_length = 0;
    zip_uint64_t position = 0;
    zip_uint64_t written_end = 0;  // end of what is already on disk
    zip_error_t error{};

    // The larger of the two ends, because after a seek back the window may lie well before bytes
    // already on disk.
    zip_uint64_t size() const { return std::max(written_end, buffer_offset + buffer_length); }

    // Keeps the first system error for the caller, while libzip gets the latest. Returns false so
    // that callers can return its result directly.
    bool fail(int code, int sys) {
        if (sys != 0 && *os_error == 0) {
            *os_error = sys;
        }
        zip_error_set(&error, code, sys);
        return false;
    }

    bool write_at(const char* data, zip_uint64_t length, zip_uint64_t offset) {
        while (length > 0) {
            const long n = write_some_at(fd, data, length, offset);
            if (n < 0) {
                return fail(ZIP_ER_WRITE, errno);
            }
            // A write that makes no progress would loop forever, so it is reported as a full disk.
            if (n == 0) {
                return fail(ZIP_ER_WRITE, ENOSPC);
            }
            data += n;
            length -= static_cast<zip_uint64_t>(n);
            offset += static_cast<zip_uint64_t>(n);
            written_end = std::max(written_end, offset);
        }
        return true;
    }

    // Leaves an empty window at the current position. On failure the buffered bytes stay in place.
    bool flush() {
        if (buffer_length > 0 && !write_at(buffer.get(), buffer_length, buffer_offset)) {
            return false;
        }
        buffer_length = 0;
        buffer_offset = position;
        return true;
    }

    zip_int64_t write(const char* data, zip_uint64_t length) {
        // The write must start inside or right at the end of the buffered bytes, as a gap would
        // expose stale memory, and must end within the window. With 600000 bytes buffered from
        // offset 0, another 600000 would end at 1200000, past 1048576, so the window is flushed
        // and restarts at 600000.
        bool fits = position >= buffer_offset && position <= buffer_offset + buffer_length &&
                    position + length <= buffer_offset + kBufferSize;
        if (fits) {
            std::memcpy(buffer.get() + (position - buffer_offset), data, length);
            // Patching an earlier header must not shorten the buffered data, hence the maximum.
            buffer_length = std::max(buffer_length, position + length - buffer_offset);
        } else {
            if (!flush()) {
                return -1;
            }
            // Data that would fill the whole window goes straight to disk, leaving the window
            // empty; the next write then moves it.
            if (length >= kBufferSize) {
                if (!write_at(data, length, position)) {
                    return -1;
                }
            } else {
                std::memcpy(buffer.get(), data, length);
                buffer_offset = position;
                buffer_length = length;
            }
        }
        position += length;
        return static_cast<zip_int64_t>(length);
    }
};

zip_int64_t sink_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* sink = static_cast<Sink*>(state);
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // Looks like a file that does not exist yet: libzip then starts a
            // new archive without trying to read one.
            zip_error_set(&sink->error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_REMOVE:
        // Rolling back undoes nothing: bytes already flushed remain in the file.
        case ZIP_SOURCE_ROLLBACK_WRITE:
            return 0;
        case ZIP_SOURCE_READ:
            return 0;
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
            return 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            sink->buffer_offset = sink->buffer_length = sink->position = sink->written_end = 0;
            if (const int failure = truncate_to_empty(sink->fd)) {
                sink->fail(ZIP_ER_WRITE, failure);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_WRITE:
            return sink->write(static_cast<const char*>(data), length);
        // Only the position moves; the next write decides whether the window still serves. The
        // current size lets libzip resolve offsets counted from the end.
        case ZIP_SOURCE_SEEK_WRITE: {
            zip_int64_t offset = zip_source_seek_compute_offset(sink->position, sink->size(), data,
                                                                length, &sink->error);
            if (offset < 0) {
                return -1;
            }
            sink->position = static_cast<zip_uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(sink->position);
        case ZIP_SOURCE_COMMIT_WRITE:
            // The tail of the archive may exist only in memory until this flush, so its failure
            // must fail the commit.
            return sink->flush() ? 0 : -1;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&sink->error, data, length);
        // libzip's last call for this source, which owns the sink from its creation on.
        case ZIP_SOURCE_FREE:
            zip_error_fini(&sink->error);
            delete sink;
            return 0;
        default:
            zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_source_t* make_archive_sink(int fd, int* os_error, zip_error_t* error) {
    auto* sink = new Sink;
    sink->fd = fd;
    sink->os_error = os_error;
    zip_error_init(&sink->error);
    zip_source_t* source = zip_source_function_create(sink_callback, sink, error);
    // No source exists to send the free command, so the sink is released here and null is
    // returned, with the reason in `error`.
    if (source == nullptr) {
        zip_error_fini(&sink->error);
        delete sink;
    }
    return source;
}

}  // namespace conferexml
