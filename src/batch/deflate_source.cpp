/*
 * Hands libzip file contents as raw deflate data, through a callback that libzip drives with open,
 * read, stat, close and free commands. A source takes one of two routes: it streams its file
 * through the DeflateStream it shares with other sources, or it serves a buffer that a pool thread
 * compressed beforehand. With a feed, opening a source takes the pool's next result, so sources
 * must be opened in the order of the feed's files. Both routes fill the same CRC, totals and
 * finished flag, from which stat answers once the data has been read.
 */
#include "batch/deflate_source.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "tasks/ordered_pool.hpp"

namespace conferexml {

// `ready` records that deflateInit2 succeeded, and `busy` that an open source holds the stream.
// `input` must stay untouched between reads, since `z.next_in` points into it while input is left
// over.
struct DeflateStream {
    z_stream z{};
    bool ready = false;
    bool busy = false;
    std::vector<unsigned char> input = std::vector<unsigned char>(256 * 1024);
};

void DeflateStreamDelete::operator()(DeflateStream* stream) const {
    // When make_deflate_stream throws, this runs on a stream zlib never set up, which deflateEnd
    // must not be given.
    if (stream->ready) {
        deflateEnd(&stream->z);
    }
    delete stream;
}

DeflateStreamPtr make_deflate_stream() {
    // Owned before the setup below, so the throw frees the structure too.
    DeflateStreamPtr stream(new DeflateStream);
    // Raw deflate (negative window bits): a ZIP entry holds no zlib header.
    if (deflateInit2(&stream->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    stream->ready = true;
    return stream;
}

namespace {

// Files up to this size are deflated ahead, in memory; larger ones stream.
constexpr zip_uint64_t kAheadLimit = zip_uint64_t{1} << 20;
// The same size as DeflateStream's input buffer, so both routes hand deflate the same pieces;
// change the two together.
constexpr std::size_t kReadChunk = 256 * 1024;

std::string read_failure_text(const std::string& path, int sys) {
    return "não foi possível ler o arquivo " + path + ": " + os_error_text(sys);
}

// One file deflated ahead, or why it could not be.
struct Deflated {
    bool streamed = false;  // too large: the shared stream deflates it when libzip reads
    std::vector<unsigned char> data;
    // Taken over the uncompressed bytes, as ZIP requires.
    uLong crc = 0;
    // Uncompressed bytes actually read, which may differ from the size the walk found.
    zip_uint64_t size = 0;
    int zip_code = 0;  // a failure when not 0
    // The errno of a failed open or read, or zlib's code when `zip_code` is ZIP_ER_ZLIB; otherwise
    // 0.
    int sys = 0;
    std::string error;
};

// Each worker thread keeps one stream for every file it deflates.
struct WorkerStream {
    z_stream z{};
    std::vector<unsigned char> input = std::vector<unsigned char>(kReadChunk);
    // If this throws, the destructor does not run, so deflateEnd never sees a stream that was not
    // set up.
    WorkerStream() {
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~WorkerStream() { deflateEnd(&z); }
    // A copy would share zlib's internal state and end it twice.
    WorkerStream(const WorkerStream&) = delete;
    WorkerStream& operator=(const WorkerStream&) = delete;
};

// Reads and deflates as the streaming source does (same chunks, same flush
// calls), so the bytes are the same.
Deflated deflate_ahead(const FeedFile& file) {
    Deflated d;
    // A file of exactly 1,048,576 bytes is still deflated here; one byte more leaves it to the
    // shared stream. Nothing is opened in that case, but the file keeps its place in the feed's
    // order.
    if (file.size > kAheadLimit) {
        d.streamed = true;
        return d;
    }
    // Drops partly compressed data, so a failed result carries just its codes and message until
    // its source is opened and open_fed reports them.
    auto fail = [&](int code, int sys, std::string message) {
        d.zip_code = code;
        d.sys = sys;
        d.error = std::move(message);
        d.data = {};
        return std::move(d);
    };
    thread_local WorkerStream stream;
    // Opened without blocking, as in open_file: a path that has become a fifo reaches the type
    // check below instead of holding up the worker.
    const UniqueFd owned = open_for_reading(file.path, true);
    if (!owned) {
        // Saved first, because building the message may overwrite errno.
        const int sys = errno;
        return fail(ZIP_ER_OPEN, sys, read_failure_text(file.path, sys));
    }
    const int fd = owned.get();
    FileStatus st;
    if (const int sys = status_of(fd, st)) {
        return fail(ZIP_ER_OPEN, sys, read_failure_text(file.path, sys));
    }
    if (st.type != EntryType::file) {
        return fail(ZIP_ER_OPEN, 0, "o arquivo " + file.path + " deixou de ser um arquivo comum");
    }
    z_stream& z = stream.z;
    // The previous file on this thread may have failed halfway. The reset discards its compression
    // state but not its unread input, hence the zeroed `avail_in`.
    deflateReset(&z);
    z.avail_in = 0;
    d.crc = crc32(0, Z_NULL, 0);
    // deflateBound gives the worst case for the size the walk found, so the buffer normally never
    // grows; the 4096 floor covers tiny files.
    d.data.resize(std::max<std::size_t>(4096, deflateBound(&z, file.size)));
    std::size_t used = 0;
    bool at_eof = false;
    for (;;) {
        // Reads again once deflate has used up its input. If reads fill the buffer, a 600 KiB file
        // arrives as 256, 256 and 88 KiB; the next read returns 0, and from then on deflate is
        // called with Z_FINISH until it reports the end.
        if (z.avail_in == 0 && !at_eof) {
            const long n = read_some(fd, stream.input.data(), stream.input.size());
            if (n < 0) {
                const int sys = errno;
                return fail(ZIP_ER_READ, sys, read_failure_text(file.path, sys));
            }
            if (n == 0) {
                at_eof = true;
            } else {
                d.crc = crc32(d.crc, stream.input.data(), static_cast<uInt>(n));
                d.size += static_cast<zip_uint64_t>(n);
                z.next_in = stream.input.data();
                z.avail_in = static_cast<uInt>(n);
            }
        }
        if (used == d.data.size()) {
            d.data.resize(d.data.size() * 2);  // the file grew since the walk
        }
        // `avail_out` is a 32-bit uInt, so one call is offered at most 1 GiB of a larger buffer.
        const std::size_t room = std::min<std::size_t>(d.data.size() - used, 1u << 30);
        z.next_out = d.data.data() + used;
        z.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&z, at_eof ? Z_FINISH : Z_NO_FLUSH);
        used += room - z.avail_out;
        if (rc == Z_STREAM_END) {
            break;
        }
        // Z_BUF_ERROR means that no progress was possible with the current buffers; the next round
        // brings more input or more room.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return fail(ZIP_ER_ZLIB, rc, "não foi possível compactar o arquivo " + file.path);
        }
    }
    // Cuts the worst-case slack, since the result may wait in memory until its source is opened.
    d.data.resize(used);
    d.data.shrink_to_fit();
    return d;
}

}  // namespace

// `files` must stay declared before `pool`: it is built first, because the pool takes its size and
// the workers read its elements, and destroyed last. The workers' function captures `this`, so the
// object must not move.
struct DeflateFeed {
    std::vector<FeedFile> files;
    OrderedPool<Deflated> pool;

    DeflateFeed(std::vector<FeedFile> list, unsigned threads)
        : files(std::move(list)),
          pool(files.size(), [this](std::size_t i) { return deflate_ahead(files[i]); },
               {threads, 0, {}}) {}
};

void DeflateFeedDelete::operator()(DeflateFeed* feed) const {
    delete feed;
}

DeflateFeedPtr make_deflate_feed(std::vector<FeedFile> files, unsigned threads) {
    return DeflateFeedPtr(new DeflateFeed(std::move(files), threads));
}

namespace {

// The state of one archive entry, deleted by the free command. `stream`, `failure` and `feed` are
// borrowed and must outlive it.
struct DeflateSource {
    std::string path;
    zip_uint64_t size = 0;
    time_t mtime = 0;
    DeflateStream* stream = nullptr;
    SourceFailure* failure = nullptr;
    DeflateFeed* feed = nullptr;
    bool fed = false;      // this source's turn in the feed has come
    bool serving = false;  // handing over `ahead`
    Deflated ahead;
    std::size_t ahead_at = 0;
    UniqueFd fd;
    bool holds_stream = false;
    bool at_eof = false;
    bool finished = false;
    uLong crc = 0;
    // Uncompressed bytes read, against the compressed bytes handed to libzip in `written_total`.
    zip_uint64_t read_total = 0;
    zip_uint64_t written_total = 0;
    zip_error_t error{};

    zip_int64_t fail(int code, int sys, std::string message) {
        // `failure` may be shared by several sources, and the first message is the one kept. The
        // code in `error` is set regardless, and -1 tells libzip to ask for it.
        if (failure->message.empty()) {
            failure->message = std::move(message);
        }
        zip_error_set(&error, code, sys);
        return -1;
    }
    zip_int64_t fail_os(int code, int sys) {
        return fail(code, sys,
                    "não foi possível ler o arquivo " + path + ": " + os_error_text(sys));
    }

    // Runs on close, on free and after a failed open, so it must bear being repeated. It clears
    // `busy` only if this source holds the stream; otherwise freeing an unopened source would
    // release a stream in use by another. The CRC, totals and `finished` stay for a later stat.
    void release() {
        if (serving) {
            serving = false;
            ahead = Deflated{};
        }
        fd.reset();
        if (holds_stream) {
            stream->busy = holds_stream = false;
        }
    }

    // The feed's next file: deflated data to hand over, or its failure.
    // Returns 1 when the file streams through the shared stream instead.
    zip_int64_t open_fed() {
        if (fed) {
            zip_error_set(&error, ZIP_ER_INUSE, 0);  // libzip reads a new entry once
            return -1;
        }
        // Set before taking the result, so a failed open cannot be retried and consume the next
        // file's data.
        fed = true;
        // An exception must not pass through libzip's C code, so whatever next() throws becomes an
        // error code here.
        try {
            ahead = feed->pool.next();
        } catch (...) {
            return fail(ZIP_ER_MEMORY, 0, "memória insuficiente para compactar " + path);
        }
        if (ahead.streamed) {
            return 1;
        }
        if (ahead.zip_code != 0) {
            const int code = ahead.zip_code, sys = ahead.sys;
            std::string message = std::move(ahead.error);
            ahead = Deflated{};
            return fail(code, sys, std::move(message));
        }
        serving = true;
        ahead_at = 0;
        // Even an empty file deflates to two bytes, so this is normally false until read_ahead
        // reaches the end.
        finished = ahead.data.empty();
        crc = ahead.crc;
        read_total = ahead.size;
        written_total = 0;
        return 0;
    }

    // Copies the next piece of the buffer. With 100,000 bytes ready and a capacity of 65,536, the
    // calls return 65,536, then 34,464 with `finished` set, then 0, which libzip takes as the end.
    zip_int64_t read_ahead(unsigned char* out, zip_uint64_t capacity) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<zip_uint64_t>(capacity, ahead.data.size() - ahead_at));
        std::memcpy(out, ahead.data.data() + ahead_at, n);
        ahead_at += n;
        written_total += n;
        finished = ahead_at == ahead.data.size();
        return static_cast<zip_int64_t>(n);
    }

    zip_int64_t open_file() {
        if (feed != nullptr) {
            const zip_int64_t rc = open_fed();
            // 0 means the data is ready and -1 a failure; 1 goes on to open the file for the
            // shared stream.
            if (rc <= 0) {
                return rc;
            }
        }
        // One zlib stream cannot interleave two files, so a second open is refused until the first
        // source is released.
        if (stream->busy) {
            zip_error_set(&error, ZIP_ER_INUSE, 0);
            return -1;
        }
        // O_NONBLOCK: a file swapped for a fifo after the walk must not hang us.
        fd = open_for_reading(path, true);
        if (!fd) {
            return fail_os(ZIP_ER_OPEN, errno);
        }
        FileStatus st;
        if (const int saved = status_of(fd.get(), st)) {
            release();
            return fail_os(ZIP_ER_OPEN, saved);
        }
        if (st.type != EntryType::file) {
            release();
            return fail(ZIP_ER_OPEN, 0, "o arquivo " + path + " deixou de ser um arquivo comum");
        }
        deflateReset(&stream->z);
        stream->busy = holds_stream = true;
        stream->z.avail_in = 0;
        at_eof = finished = false;
        crc = crc32(0, Z_NULL, 0);
        read_total = written_total = 0;
        return 0;
    }

    // Fills `out` until it is full or the deflate stream ends, so a short count occurs only at the
    // end and the read after that returns 0. Input left over when `out` fills up waits in the
    // shared buffer for the next call.
    zip_int64_t read_deflated(unsigned char* out, zip_uint64_t capacity) {
        z_stream& z = stream->z;
        const uInt limit = capacity > (1u << 30) ? (1u << 30) : static_cast<uInt>(capacity);
        z.next_out = out;
        z.avail_out = limit;
        while (z.avail_out > 0 && !finished) {
            if (z.avail_in == 0 && !at_eof) {
                const long n = read_some(fd.get(), stream->input.data(), stream->input.size());
                if (n < 0) {
                    return fail_os(ZIP_ER_READ, errno);
                }
                if (n == 0) {
                    at_eof = true;
                } else {
                    crc = crc32(crc, stream->input.data(), static_cast<uInt>(n));
                    read_total += static_cast<zip_uint64_t>(n);
                    z.next_in = stream->input.data();
                    z.avail_in = static_cast<uInt>(n);
                }
            }
            int rc = deflate(&z, at_eof ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                finished = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                zip_error_set(&error, ZIP_ER_ZLIB, rc);
                return -1;
            }
        }
        const zip_uint64_t produced = limit - z.avail_out;
        written_total += produced;
        return static_cast<zip_int64_t>(produced);
    }

    // Until `finished` is set this gives the size from the walk and no CRC. Afterwards the counted
    // values replace it: a file listed with 1000 bytes that grew to 1200 is reported as 1200.
    zip_int64_t stat(void* data, zip_uint64_t length) {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
        if (st == nullptr) {
            return -1;
        }
        zip_stat_init(st);
        st->valid =
            ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
        st->size = size;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->mtime = mtime;
        // libzip asks again once it has copied the data; only then are the
        // CRC and the sizes known.
        if (finished) {
            st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
            st->size = read_total;
            st->crc = static_cast<zip_uint32_t>(crc);
            st->comp_size = written_total;
        }
        return sizeof(*st);
    }
};

zip_int64_t deflate_source_callback(void* state, void* data, zip_uint64_t length,
                                    zip_source_cmd_t cmd) {
    auto* source = static_cast<DeflateSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            // Seeking is not offered, so libzip has to read a source from start to end. The -1
            // ends the argument list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_OPEN:
            return source->open_file();
        case ZIP_SOURCE_READ:
            if (source->serving) {
                return source->read_ahead(static_cast<unsigned char*>(data), length);
            }
            return source->read_deflated(static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            source->release();
            return 0;
        case ZIP_SOURCE_STAT:
            return source->stat(data, length);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            source->release();
            zip_error_fini(&source->error);
            // `source` is gone after this; libzip sends no further command for it.
            delete source;
            return 0;
        default:
            zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_source_t* make_deflate_source(zip_t* za, std::string path, zip_uint64_t size, time_t mtime,
                                  DeflateStream* stream, SourceFailure* failure,
                                  DeflateFeed* feed) {
    auto* state = new DeflateSource;
    state->feed = feed;
    state->path = std::move(path);
    state->size = size;
    state->mtime = mtime;
    state->stream = stream;
    state->failure = failure;
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(za, deflate_source_callback, state);
    // On success libzip owns the state and frees it through the callback. On failure the callback
    // never gets the free command, so the state is deleted here.
    if (source == nullptr) {
        zip_error_fini(&state->error);
        delete state;
    }
    return source;
}

}  // namespace conferexml
