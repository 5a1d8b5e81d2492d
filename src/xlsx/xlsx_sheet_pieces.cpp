#include "xlsx/xlsx_sheet_pieces.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "xlsx/xlsx_row_split.hpp"
#include "sys/zip_handle.hpp"

// Why a piece that parses cleanly gives what the one-pass parse gives for the
// same bytes. Every piece after the first is parsed inside a frame: the
// part's XML declaration, root and sheetData start tags as written, then the
// piece, then end tags for the two (the last piece has the real tail). A
// piece that parses cleanly there ends on a token boundary with every element
// it opened closed, and (the handler checks it) never leaves the sheetData
// element; the first piece, parsed from the real start with the same end
// tags, leaves the parse inside two elements whose names and namespace
// declarations the handler compares with the frame's. So at every cut the
// one-pass parse is inside the same namespaces and in the same handler
// state, and reads the next piece to the same events. What crosses rows is
// applied by the one consumer, in order. Anything else (a piece that fails,
// a refused row number, a read error, a piece with no cut in sight) sends
// the sheet back to the one-pass parse, which repeats the rows already given
// without delivering them again.

namespace conferexml {

namespace {

constexpr std::size_t kRead = 64 * 1024;
// The first bytes must show the sheetData start tag.
constexpr std::size_t kMaxHead = std::size_t{1} << 20;

std::mutex settings_mutex;
SheetSplitting settings;
thread_local PiecesReport report;

// A growing buffer never filled with zeros first.
class Bytes {
  public:
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    // Room for n more bytes at the end; commit() what was written there.
    char* room(std::size_t n) {
        if (size_ + n > capacity_) {
            const std::size_t capacity = std::max(size_ + n, 2 * capacity_);
            std::unique_ptr<char[]> data(new char[capacity]);
            if (size_ > 0) {
                std::memcpy(data.get(), data_.get(), size_);
            }
            data_ = std::move(data);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    void assign(const char* from, std::size_t n) {
        size_ = 0;
        std::memcpy(room(n), from, n);
        size_ = n;
    }
    void truncate(std::size_t n) { size_ = std::min(size_, n); }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct RecordedCell {
    std::uint32_t column;
    CellValue::Kind kind;
    std::uint32_t text_size;
    long long integer;
    double number;
};

struct RecordedRow {
    long long number;
    bool numbered;
    std::size_t cells_end;
};

// The sink of a piece's handler: keeps its rows for the consumer. The row
// numbers it counts are only for the messages of failures, and a failing
// piece's messages are never shown.
class ChunkRecorder {
  public:
    long long row_number() const { return local_number_; }
    void begin_row(bool numbered, long long number) {
        local_number_ = numbered ? number : local_number_ + 1;
        rows.push_back({number, numbered, cells.size()});
    }
    CellValue& slot(std::size_t column) {
        column_ = column;
        taken_ = true;
        return scratch_;
    }
    void cell_done() {
        if (taken_) {
            taken_ = false;
            cells.push_back({static_cast<std::uint32_t>(column_), scratch_.kind,
                             static_cast<std::uint32_t>(scratch_.text.size()), scratch_.integer,
                             scratch_.number});
            text += scratch_.text;
        }
    }
    void end_row() { rows.back().cells_end = cells.size(); }
    void clear() {
        rows.clear();
        cells.clear();
        text.clear();
        local_number_ = 0;
        taken_ = false;
    }

    std::vector<RecordedRow> rows;
    std::vector<RecordedCell> cells;
    std::string text;

  private:
    long long local_number_ = 0;
    std::size_t column_ = 0;
    bool taken_ = false;
    CellValue scratch_;
};

// Hands a piece's rows to the assembler; false when the assembler refuses a
// row number (the one-pass read then gives the message).
bool replay(const ChunkRecorder& recorded, RowAssembler& rows) {
    std::size_t cell = 0;
    std::size_t text = 0;
    for (const RecordedRow& row : recorded.rows) {
        try {
            rows.begin_row(row.numbered, row.number);
        } catch (const Failure&) {
            return false;
        }
        for (; cell < row.cells_end; ++cell) {
            const RecordedCell& c = recorded.cells[cell];
            CellValue& value = rows.slot(c.column);
            value.kind = c.kind;
            value.text.assign(recorded.text.data() + text, c.text_size);
            value.integer = c.integer;
            value.number = c.number;
            text += c.text_size;
        }
        rows.end_row();
    }
    return true;
}

struct Chunk {
    Bytes bytes;
    std::size_t start = 0;  // offset of the first byte in the part
    bool last = false;
    bool parsed = false;
    bool clean = false;
    std::string root_signature;  // the root's name, namespace and declarations
    std::string data_signature;  // the same for the element the rows sit in
    ChunkRecorder rows;
};

void sign(std::string& out, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
          int namespace_count, const xmlChar** namespaces) {
    out.clear();
    const auto add = [&](const xmlChar* text) {
        out += text != nullptr ? '+' : '-';
        if (text != nullptr) {
            out += reinterpret_cast<const char*>(text);
        }
        out += '\0';
    };
    add(localname);
    add(prefix);
    add(uri);
    for (int i = 0; i < 2 * namespace_count; ++i) {
        add(namespaces[i]);
    }
}

// The parser record of one piece: notes where the parse stands among the
// top two levels of elements, then hands everything to the sheet's handler.
struct ChunkParse {
    SheetHandler<ChunkRecorder>& handler;
    Chunk& chunk;
    bool framed;  // parsed inside the frame, not from the real start
    int depth = 0;
    int top_starts = 0;  // elements started at depth 1 or 2
    bool left_sheet_data = false;
    bool has_dtd = false;

    void element(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                 int namespace_count, const xmlChar** namespaces) {
        if (++depth > 2) {
            return;
        }
        ++top_starts;
        if (depth == 1) {
            sign(chunk.root_signature, localname, prefix, uri, namespace_count, namespaces);
        } else if (!framed || top_starts == 2) {
            // From the real start, the last one is the one open at the cut.
            sign(chunk.data_signature, localname, prefix, uri, namespace_count, namespaces);
        } else if (!chunk.last) {
            left_sheet_data = true;
        }
    }
    void start(const xmlChar* localname, const xmlChar* uri, int count,
               const xmlChar** attributes) {
        handler.start(localname, uri, count, attributes);
    }
    void end(const xmlChar* localname, const xmlChar* uri) {
        --depth;
        handler.end(localname, uri);
    }
    void text(const char* chars, std::size_t size) { handler.text(chars, size); }
};

xmlSAXHandler chunk_sax() {
    xmlSAXHandler sax = forwarding_sax<ChunkParse>();
    sax.internalSubset = [](void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
        static_cast<ChunkParse*>(static_cast<XmlParse*>(user)->handler)->has_dtd = true;
    };
    return sax;
}

class SheetPieces {
  public:
    SheetPieces(zip_file_t* file, Bytes first, std::size_t first_reads, bool first_is_all,
                SheetFrame frame, const std::string& part, const std::string& sheet_name,
                const SharedStrings& strings, unsigned threads, std::size_t piece_bytes)
        : file_(file),
          first_(std::move(first)),
          first_is_all_(first_is_all),
          frame_(std::move(frame)),
          part_(part),
          sheet_name_(sheet_name),
          strings_(strings),
          piece_bytes_(std::max<std::size_t>(piece_bytes, 1)),
          max_piece_(std::max(8 * piece_bytes_, std::size_t{8} << 20)),
          window_(2 * std::size_t{threads}),
          read_bytes_(first_.size()),
          reads_(first_reads) {
        inflater_ = std::thread([this] { inflate(); });
        for (unsigned i = 1; i < threads; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (...) {
                break;  // fewer helpers; the calling thread parses too
            }
        }
    }
    ~SheetPieces() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
        inflater_.join();
    }
    SheetPieces(const SheetPieces&) = delete;
    SheetPieces& operator=(const SheetPieces&) = delete;

    // Delivers the pieces in order; false as soon as one cannot be.
    bool run(RowAssembler& rows) {
        for (std::size_t number = 0;; ++number) {
            Chunk* ready = nullptr;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    if (first_number_ < produced_ && chunks_.front()->parsed &&
                        read_past(*chunks_.front())) {
                        ready = chunks_.front().get();
                        break;
                    }
                    if (first_number_ == produced_ && (input_done_ || input_failed_)) {
                        return input_done_;
                    }
                    if (input_failed_ && chunks_.front()->parsed) {
                        return false;  // read_past() will not change any more
                    }
                    if (!parse_one(lock)) {
                        changed_.wait(lock);
                    }
                }
            }
            if (!accept(*ready, number) || !replay(ready->rows, rows)) {
                return false;
            }
            ++report.delivered_pieces;
            {
                std::lock_guard lock(mutex_);
                ready->rows.clear();
                spare_.push_back(std::move(chunks_.front()));
                chunks_.pop_front();
                ++first_number_;
            }
            changed_.notify_all();
        }
    }

  private:
    // With the lock held. The one-pass read parses what it read before a
    // read that fails, except the very first read: so a piece is delivered
    // only once the reads went well a read's length past its end, and a
    // failing read later leaves the one-pass read delivering at least as much.
    bool read_past(const Chunk& chunk) const {
        return input_done_ ||
               (reads_ >= 2 && read_bytes_ >= chunk.start + chunk.bytes.size() + kRead);
    }

    bool accept(const Chunk& chunk, std::size_t number) {
        if (!chunk.clean) {
            return false;
        }
        if (number == 0) {
            root_signature_ = chunk.root_signature;
            data_signature_ = chunk.data_signature;
            return true;
        }
        return chunk.root_signature == root_signature_ && chunk.data_signature == data_signature_;
    }

    // With the lock held: parses the next piece nobody has taken, if any.
    bool parse_one(std::unique_lock<std::mutex>& lock) {
        if (claimed_ == produced_) {
            return false;
        }
        const std::size_t number = claimed_++;
        Chunk& chunk = *chunks_[number - first_number_];
        lock.unlock();
        parse(chunk, number);
        lock.lock();
        chunk.parsed = true;
        changed_.notify_all();
        return true;
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!parse_one(lock)) {
                if (input_done_ || input_failed_) {
                    return;
                }
                changed_.wait(lock);
            }
        }
    }

    void parse(Chunk& chunk, std::size_t number) {
        chunk.rows.clear();
        chunk.root_signature.clear();
        chunk.data_signature.clear();
        chunk.clean = false;
        try {
            SheetHandler<ChunkRecorder> handler{sheet_name_, strings_, chunk.rows};
            ChunkParse parse{handler, chunk, number > 0};
            XmlParse state;
            state.handler = &parse;
            xmlSAXHandler sax = chunk_sax();
            const std::string_view body(chunk.bytes.data(), chunk.bytes.size());
            const std::string_view head = number > 0 ? frame_.head : std::string_view();
            const std::string_view tail = chunk.last ? std::string_view() : frame_.tail;
            const bool well_formed = parse_xml_pieces(sax, state, part_, {head, body, tail});
            chunk.clean = well_formed && !parse.left_sheet_data && !parse.has_dtd;
        } catch (...) {
            chunk.clean = false;
        }
    }

    std::unique_ptr<Chunk> spare() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) {
            return std::make_unique<Chunk>();
        }
        std::unique_ptr<Chunk> chunk = std::move(spare_.back());
        spare_.pop_back();
        return chunk;
    }

    // Waits for room in the window; false when the read is being stopped.
    bool hand_over(std::unique_ptr<Chunk> chunk) {
        std::unique_lock lock(mutex_);
        // Room when few pieces are held, or few bytes: tiny pieces must not
        // keep the reads from going past the first one (see read_past()).
        changed_.wait(lock, [&] {
            return stop_ || produced_ - first_number_ < window_ ||
                   read_bytes_ < chunks_.front()->start + chunks_.front()->bytes.size() + 2 * kRead;
        });
        if (stop_) {
            return false;
        }
        chunk->parsed = false;
        input_done_ = chunk->last;
        chunks_.push_back(std::move(chunk));
        ++produced_;
        changed_.notify_all();
        return true;
    }

    void inflate() {
        try {
            if (!inflate_pieces()) {
                std::lock_guard lock(mutex_);
                input_failed_ = true;
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            input_failed_ = true;
        }
        changed_.notify_all();
    }

    // Cuts the part into pieces at row start tags; false when it cannot.
    bool inflate_pieces() {
        Bytes buffer = std::move(first_);
        bool at_end = first_is_all_;
        std::size_t start = 0;
        RowSplitter splitter(frame_.row_tag);
        for (std::size_t number = 0;;) {
            const std::size_t from =
                number == 0 ? std::max(frame_.data_begin, piece_bytes_) : piece_bytes_;
            const std::size_t cut = splitter.find(buffer.data(), buffer.size(), from);
            if (cut != RowSplitter::npos || at_end) {
                std::unique_ptr<Chunk> chunk = spare();
                std::swap(chunk->bytes, buffer);
                chunk->start = start;
                chunk->last = cut == RowSplitter::npos;
                if (!chunk->last) {
                    buffer.assign(chunk->bytes.data() + cut, chunk->bytes.size() - cut);
                    chunk->bytes.truncate(cut);
                    splitter.drop(cut);
                    start += cut;
                }
                const bool last = chunk->last;
                if (!hand_over(std::move(chunk))) {
                    return true;
                }
                if (last) {
                    return true;
                }
                ++number;
                continue;
            }
            if (buffer.size() >= max_piece_) {
                return false;  // no row in sight: one pass reads it
            }
            const zip_int64_t n = zip_fread(file_, buffer.room(kRead), kRead);
            if (n < 0) {
                return false;  // the one-pass read reports it in its place
            }
            buffer.commit(static_cast<std::size_t>(n));
            at_end = n == 0;
            {
                std::lock_guard lock(mutex_);
                if (stop_) {
                    return true;
                }
                read_bytes_ += static_cast<std::size_t>(n);
                ++reads_;
            }
            changed_.notify_all();
        }
    }

    zip_file_t* file_;
    Bytes first_;
    bool first_is_all_;
    const SheetFrame frame_;
    const std::string& part_;
    const std::string& sheet_name_;
    const SharedStrings& strings_;
    const std::size_t piece_bytes_;
    const std::size_t max_piece_;
    const std::size_t window_;  // pieces read and not yet delivered

    std::string root_signature_;
    std::string data_signature_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Chunk>> chunks_;  // from number first_number_ on
    std::vector<std::unique_ptr<Chunk>> spare_;
    std::size_t first_number_ = 0;
    std::size_t produced_ = 0;
    std::size_t claimed_ = 0;
    std::size_t read_bytes_;  // of the part, read without a failure
    std::size_t reads_;
    bool input_done_ = false;
    bool input_failed_ = false;
    bool stop_ = false;
    std::thread inflater_;
    std::vector<std::thread> workers_;
};

}  // namespace

void set_sheet_splitting(const SheetSplitting& splitting) {
    std::lock_guard lock(settings_mutex);
    settings = splitting;
}

SheetSplitting sheet_splitting() {
    std::lock_guard lock(settings_mutex);
    return settings;
}

PiecesReport last_pieces_report() {
    return report;
}

bool stream_sheet_in_pieces(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                            const std::string& sheet_name, const SharedStrings& strings,
                            RowAssembler& rows) {
    report = PiecesReport{};
    const SheetSplitting options = sheet_splitting();
    unsigned threads = options.threads;
    if (threads == 0) {
        threads = std::min(std::thread::hardware_concurrency(), 8u);
        if (threads < 2) {
            return false;
        }
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (!options.enabled ||
        zip_stat_index(package.archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size < options.min_part_bytes) {
        return false;
    }
    ZipMember file(zip_fopen_index(package.archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        return false;
    }
    Bytes first;
    std::size_t reads = 0;
    bool at_end = false;
    std::optional<SheetFrame> frame;
    while (!frame && !at_end && first.size() < kMaxHead) {
        const zip_int64_t n = zip_fread(file.get(), first.room(kRead), kRead);
        if (n < 0) {
            return false;
        }
        first.commit(static_cast<std::size_t>(n));
        ++reads;
        at_end = n == 0;
        frame = frame_sheet(std::string_view(first.data(), first.size()));
    }
    if (!frame) {
        return false;
    }
    std::optional<SheetPieces> pieces;
    try {
        pieces.emplace(file.get(), std::move(first), reads, at_end, std::move(*frame), part,
                       sheet_name, strings, threads, options.piece_bytes);
    } catch (const std::system_error&) {
        return false;  // no thread to be had
    }
    report.tried = true;
    report.whole = pieces->run(rows);
    return report.whole;
}

}  // namespace conferexml
