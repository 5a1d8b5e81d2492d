#include "xlsx/xlsx_package.hpp"

#include <libxml/xmlerror.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "sys/failure.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/zip_error.hpp"
#include "xml/xml_errors.hpp"
#include "xml/xml_library.hpp"

namespace conferexml {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

const std::string kDamaged = "o arquivo .xlsx está danificado";

struct ParserFree {
    void operator()(xmlParserCtxt* context) const { free_parser_context(context); }
};

// First bytes of the file, to tell an old .xls or an encrypted workbook (both
// OLE compound files) and a truncated ZIP from other files.
std::string file_head(const fs::path& path) {
    return read_file_head(path, 8);
}

std::string not_a_package_message(const fs::path& path) {
    const std::string head = file_head(path);
    if (head.empty()) {
        return "o arquivo não é uma planilha .xlsx (arquivo vazio)";
    }
    if (head == std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        return "o arquivo não é uma planilha .xlsx: é uma planilha do formato antigo .xls "
               "ou uma planilha protegida por senha";
    }
    if (head.compare(0, 4, "PK\x03\x04") == 0) {
        return kDamaged + " (pacote ZIP incompleto ou corrompido)";
    }
    return "o arquivo não é uma planilha .xlsx (formato antigo .xls, planilha protegida por "
           "senha ou outro tipo de arquivo)";
}

std::string zip_reason(zip_error_t* error) {
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_CRC:
            return "soma de verificação (CRC) não confere";
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            return "dados compactados corrompidos";
        case ZIP_ER_EOF:
            return "fim inesperado do arquivo";
        case ZIP_ER_COMPNOTSUPP:
            return "método de compressão não suportado";
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_ENCRNOTSUPP:
            return "conteúdo protegido por senha";
        default:
            return zip_failure_text(error);
    }
}

// Keeps the first error; warnings (a relative namespace URI, say) are not failures.
void on_xml_error(void* user, XmlErrorArg error) {
    auto& state = *static_cast<XmlParse*>(user);
    // A failed conversion halts the parser with no error of the parser's
    // own; stream_xml_part fails the part with it.
    if (state.conversion.record(error, state.context)) {
        return;
    }
    if (error == nullptr || error->level < XML_ERR_ERROR || !state.error.empty()) {
        return;
    }
    // Bytes the converter never took at the end of the part are the fault,
    // not the cut document libxml2 then sees.
    if (state.terminating && state.conversion.record_unconverted(state.context)) {
        return;
    }
    state.error = libxml2_error_text(error);
    state.error_line = error->line;
    // No xmlStopParser here: an error can come from inside the input's
    // encoding conversion, where halting the parser pulls the buffer away.
    // Fatal errors stop the parser anyway, the SAX callbacks ignore the rest,
    // and stream_xml_part throws as soon as xmlParseChunk returns.
}

// Errors raised without a parser context (input encoding conversion) go to the
// thread's structured handler; point it at this parse so nothing is printed.
struct ThreadErrorHandler {
    xmlStructuredErrorFunc saved_function = xmlStructuredError;
    void* saved_context = xmlStructuredErrorContext;

    explicit ThreadErrorHandler(XmlParse& state) {
        xmlSetStructuredErrorFunc(&state, on_xml_error);
    }
    ~ThreadErrorHandler() { xmlSetStructuredErrorFunc(saved_context, saved_function); }
    ThreadErrorHandler(const ThreadErrorHandler&) = delete;
    ThreadErrorHandler& operator=(const ThreadErrorHandler&) = delete;
};

void raise_if_stopped(const XmlParse& state, const std::string& part) {
    if (state.thrown) {
        std::rethrow_exception(state.thrown);
    }
    if (!state.error.empty()) {
        const std::string line =
            state.error_line > 0 ? ", linha " + std::to_string(state.error_line) : "";
        throw Failure(kDamaged + ": XML malformado em " + part + line + ": " + state.error);
    }
}

std::size_t read_chunk(zip_file_t* file, std::vector<char>& buffer, const std::string& part) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
        throw Failure(kDamaged + ": erro ao descompactar " + part + " (" +
                      zip_reason(zip_file_get_error(file)) + ")");
    }
    return static_cast<std::size_t>(n);
}

// Where the parser's chunks come from: read in place, or inflated ahead on a
// thread of its own through a few buffers, so that decompression and parsing
// overlap. Chunks (and a read failure, in its place after them) reach the
// parser in the same order either way.
class ChunkSource {
  public:
    // `kept` chunks stay valid at once: each until `kept` more calls (1 or 2).
    ChunkSource(zip_file_t* file, const std::string& part, bool ahead, std::size_t kept = 1)
        : file_(file),
          part_(part),
          kept_(kept),
          buffers_(ahead ? kSlots : kept, std::vector<char>(kChunkSize)),
          sizes_(buffers_.size()) {
        if (ahead) {
            try {
                inflater_ = std::thread([this] { inflate(); });
            } catch (...) {
                buffers_.resize(kept);  // no thread to be had: read in place
            }
        }
    }
    ~ChunkSource() {
        if (inflater_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            room_.notify_all();
            inflater_.join();
        }
    }
    ChunkSource(const ChunkSource&) = delete;
    ChunkSource& operator=(const ChunkSource&) = delete;

    // The next chunk, valid until `kept` more calls; empty at the end of the part.
    std::pair<const char*, std::size_t> next() {
        if (!inflater_.joinable()) {
            std::vector<char>& buffer = buffers_[calls_++ % kept_];
            const std::size_t n = read_chunk(file_, buffer, part_);
            return {buffer.data(), n};
        }
        std::unique_lock lock(mutex_);
        if (holding_ == kept_) {
            --holding_;
            ++released_;
            // The inflater sleeps until several slots are free: one wake-up
            // then fills them all, instead of one per chunk.
            if (inflater_waiting_ && released_ >= wake_at_) {
                room_.notify_all();
            }
        }
        if (filled_ == taken_ && !failure_) {
            parser_waiting_ = true;
            arrived_.wait(lock, [&] { return filled_ > taken_ || failure_; });
            parser_waiting_ = false;
        }
        if (filled_ == taken_) {
            std::rethrow_exception(failure_);
        }
        const std::size_t slot = taken_++ % kSlots;
        ++holding_;
        return {buffers_[slot].data(), sizes_[slot]};
    }

  private:
    static constexpr std::size_t kSlots = 6;

    void inflate() {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock lock(mutex_);
                if (!stop_ && k - released_ >= kSlots) {
                    wake_at_ = k - kSlots / 2;
                    inflater_waiting_ = true;
                    room_.wait(lock, [&] { return stop_ || released_ >= wake_at_; });
                    inflater_waiting_ = false;
                }
                if (stop_) {
                    return;
                }
            }
            // Slot k % kSlots is ours alone until the count below lets the
            // parser see it.
            std::size_t n = 0;
            std::exception_ptr failure;
            try {
                n = read_chunk(file_, buffers_[k % kSlots], part_);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            if (failure) {
                failure_ = failure;
            } else {
                sizes_[k % kSlots] = n;
                ++filled_;
            }
            if (parser_waiting_) {
                arrived_.notify_all();
            }
            if (failure || n == 0) {
                return;
            }
        }
    }

    zip_file_t* file_;
    const std::string& part_;
    std::size_t kept_;
    std::vector<std::vector<char>> buffers_;
    std::vector<std::size_t> sizes_;
    std::mutex mutex_;
    std::condition_variable room_;     // for the inflater: slots were released
    std::condition_variable arrived_;  // for the parser: a chunk or a failure came
    std::size_t filled_ = 0;
    std::size_t taken_ = 0;
    std::size_t released_ = 0;
    std::size_t holding_ = 0;  // chunks handed out and not yet released
    std::size_t wake_at_ = 0;  // the inflater waits for released_ to reach this
    bool inflater_waiting_ = false;
    bool parser_waiting_ = false;
    std::size_t calls_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread inflater_;  // last: started once everything above exists
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// The workbook is opened without blocking and must be a regular file: a pipe
// or a device named like a spreadsheet must never hold the reader up.
XlsxPackage open_xlsx_package(const fs::path& path) {
    ZipOpening opened = open_zip_for_reading(path);
    if (opened.open_error == ENOENT || opened.zip_code == ZIP_ER_NOENT) {
        throw Failure("arquivo não encontrado: " + path.string());
    }
    if (opened.open_error != 0) {
        throw Failure("não foi possível abrir o arquivo " + path.string() + ": " +
                      os_error_text(opened.open_error));
    }
    if (!opened.refusal.empty()) {
        throw Failure("não foi possível abrir o arquivo " + path.string() + ": " + opened.refusal);
    }
    if (!opened.archive) {
        if (opened.zip_code == ZIP_ER_NOZIP || opened.zip_code == ZIP_ER_INCONS) {
            throw Failure(not_a_package_message(path));
        }
        throw Failure("não foi possível abrir o arquivo " + path.string() + ": " + opened.zip_text);
    }
    return XlsxPackage{path, std::move(opened.archive)};
}

zip_int64_t find_part(const XlsxPackage& package, const std::string& part) {
    zip_int64_t index = zip_name_locate(package.archive.get(), part.c_str(), 0);
    if (index < 0) {
        index = zip_name_locate(package.archive.get(), part.c_str(), ZIP_FL_NOCASE);
    }
    return index;
}

std::string relationships_part(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    std::string result(part.substr(0, name_at));
    result += "_rels/";
    result += part.substr(name_at);
    result += ".rels";
    return result;
}

std::string resolve_target(std::string_view source_part, std::string_view target) {
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && hex_digit(target[i + 1]) >= 0 &&
            hex_digit(target[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit(target[i + 1]) * 16 + hex_digit(target[i + 2]));
            i += 2;
        } else {
            decoded += target[i];
        }
    }
    std::string joined;
    if (!decoded.empty() && decoded.front() == '/') {
        joined = decoded.substr(1);
    } else {
        const std::size_t slash = source_part.rfind('/');
        if (slash != std::string_view::npos) {
            joined = std::string(source_part.substr(0, slash + 1));
        }
        joined += decoded;
    }
    std::vector<std::string> segments;
    std::size_t begin = 0;
    while (begin <= joined.size()) {
        std::size_t end = joined.find('/', begin);
        if (end == std::string::npos) {
            end = joined.size();
        }
        const std::string segment = joined.substr(begin, end - begin);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        begin = end + 1;
    }
    std::string result;
    for (const std::string& segment : segments) {
        if (!result.empty()) {
            result += '/';
        }
        result += segment;
    }
    return result;
}

bool MainNamespace::first_match(const xmlChar* uri) {
    if (uri == nullptr) {
        return false;
    }
    if (name_is(uri, "http://schemas.openxmlformats.org/spreadsheetml/2006/main") ||
        name_is(uri, "http://purl.oclc.org/ooxml/spreadsheetml/main")) {
        seen = uri;
        return true;
    }
    return false;
}

void stop_with(XmlParse& part, std::exception_ptr thrown) {
    if (!part.thrown) {
        part.thrown = std::move(thrown);
    }
    if (part.context != nullptr) {
        xmlStopParser(part.context);
    }
}

// A part with a byte its encoding cannot convert, or a parse error met on an
// earlier line. The line comes from converting the part again from its first
// byte: libxml2 converts ahead of what it parses.
[[noreturn]] void fail_conversion(const XlsxPackage& package, zip_int64_t index,
                                  const std::string& part, const XmlParse& state) {
    int line = state.conversion.parser_line;
    if (const ZipMember again(
            zip_fopen_index(package.archive.get(), static_cast<zip_uint64_t>(index), 0));
        again) {
        line = state.conversion.line([&again](char* data, std::size_t size) {
            const zip_int64_t n = zip_fread(again.get(), data, size);
            return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
        });
    }
    if (state.error.empty() || state.error_line <= 0 || state.error_line >= line) {
        throw Failure(kDamaged + ": " + part + ": " +
                      invalid_character_text(state.conversion.encoding, line));
    }
    raise_if_stopped(state, part);
    throw Failure(kDamaged + ": XML malformado em " + part);
}

void stream_xml_part(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                     xmlSAXHandler& sax, XmlParse& state, bool read_ahead) {
    init_xml_library();
    ZipMember file(zip_fopen_index(package.archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        throw Failure(kDamaged + ": não foi possível abrir " + part + " (" +
                      zip_reason(zip_get_error(package.archive.get())) + ")");
    }
    ChunkSource chunks(file.get(), part, read_ahead);
    auto [data, n] = chunks.next();
    if (n == 0) {
        throw Failure(kDamaged + ": a parte " + part + " está vazia");
    }

    sax.serror = on_xml_error;
    ThreadErrorHandler thread_errors(state);
    // The first bytes go in at creation: that is where a byte-order mark or
    // UTF-16 is detected.
    std::unique_ptr<xmlParserCtxt, ParserFree> context(
        xmlCreatePushParserCtxt(&sax, &state, data, static_cast<int>(n), part.c_str()));
    if (!context) {
        raise_if_stopped(state, part);
        throw Failure("memória insuficiente para ler " + part);
    }
    state.context = context.get();
    // No network, no DTD loading, no entity substitution: xlsx parts need none.
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);
    const auto check = [&] {
        if (state.conversion.failed && !state.thrown) {
            fail_conversion(package, index, part, state);
        }
        raise_if_stopped(state, part);
    };
    check();

    bool last = false;
    while (!last) {
        std::tie(data, n) = chunks.next();
        last = n == 0;
        state.terminating = last;
        xmlParseChunk(context.get(), data, static_cast<int>(n), last ? 1 : 0);
        state.terminating = false;
        check();
    }
    if (context->wellFormed == 0 || context->nsWellFormed == 0) {
        throw Failure(kDamaged + ": XML malformado em " + part);
    }
}

bool stream_plain_part(const XlsxPackage& package, zip_int64_t index,
                       const std::function<PlainXmlStatus(const char*, std::size_t, bool)>& feed,
                       bool read_ahead) {
    ZipMember file(zip_fopen_index(package.archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        return false;
    }
    const std::string part;  // only for messages, and read failures are never shown here
    // A chunk goes to the reader only once the next one was read: libxml2
    // parses a chunk only when the next arrives, so when a read fails (a
    // damaged member shows only at its end) the rows given out here are
    // never more than its own read gives before that failure. So two chunks
    // are held at once.
    ChunkSource chunks(file.get(), part, read_ahead, 2);
    std::pair<const char*, std::size_t> held{nullptr, 0};
    for (;;) {
        std::pair<const char*, std::size_t> chunk;
        try {
            chunk = chunks.next();
        } catch (const Failure&) {
            return false;
        }
        const bool last = chunk.second == 0;
        if (held.first == nullptr && last) {
            return false;  // an empty part: libxml2's read says so
        }
        if (held.first != nullptr) {
            const PlainXmlStatus status = feed(held.first, held.second, last);
            if (status != PlainXmlStatus::more) {
                return status == PlainXmlStatus::done;
            }
            if (last) {
                return false;
            }
        }
        held = chunk;
    }
}

}  // namespace conferexml
