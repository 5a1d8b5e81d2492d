#include "xml/xml_file_reader.hpp"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/text.hpp"
#include "xml/conversion_failure.hpp"
#include "xml/plain_xml.hpp"
#include "xml/text_limits.hpp"
#include "xml/xml_errors.hpp"
#include "xml/xml_library.hpp"

namespace conferexml {
namespace {

constexpr std::size_t kChunkSize = 256 * 1024;
// Content handed over may reach this many times the bytes read, plus this
// allowance, before entities count as an amplification attack.
constexpr std::size_t kExpansionFactor = 10;
constexpr std::size_t kExpansionAllowance = 1 << 20;

void ignore_generic_error(void*, const char*, ...) {}
void ignore_structured_error(void*, XmlErrorArg) {}

// The encoding a UTF-8 byte-order mark contradicts: the name declared by an
// XML declaration right after it when that name is not UTF-8, else "".
// libxml2 follows the declaration and turns every accent into garbage.
std::string encoding_contradicting_bom(const char* data, std::size_t size) {
    const std::string_view head(data, size);
    if (head.substr(0, 9) != "\xEF\xBB\xBF<?xml ") {
        return "";
    }
    const std::string_view decl = head.substr(3, head.find("?>") - 3);
    const std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) {
        return "";
    }
    const std::size_t open = decl.find_first_of("\"'", at);
    const std::size_t close =
        open == std::string_view::npos ? open : decl.find(decl[open], open + 1);
    if (close == std::string_view::npos) {
        return "";
    }
    std::string name(decl.substr(open + 1, close - open - 1));
    const std::string lower = ascii_lower(name);
    return lower == "utf-8" || lower == "utf8" ? "" : name;
}

}  // namespace

struct XmlFileReader::State {
    State();
    ~State() { free_parser_context(ctx); }

    static State* of(void* p) { return static_cast<State*>(p); }
    static void* context_of(void* p) { return of(p)->ctx; }

    static void on_start(void* p, const xmlChar* localname, const xmlChar* prefix,
                         const xmlChar* uri, int namespace_count, const xmlChar** namespaces,
                         int attribute_count, int, const xmlChar** attributes);
    static void on_end(void* p, const xmlChar* localname, const xmlChar* prefix,
                       const xmlChar* uri);
    static void on_characters(void* p, const xmlChar* chars, int length);
    static void on_error(void* p, XmlErrorArg error);
    // Errors raised without the parser context: a failed input conversion.
    static void on_context_free_error(void* p, XmlErrorArg error);

    // An entity whose text lies outside the file is never read: the file
    // fails instead of giving a value without it.
    xmlEntityPtr internal_only(xmlEntityPtr entity);
    // Content can outgrow the file only through entities; libxml2 does not
    // bound what a SAX reader is handed again at every later use of one.
    bool within_expansion_bound(std::size_t more);
    // Runs a handler call; what it throws is kept and stops the read.
    template <class Fn>
    void guarded(Fn&& fn) {
        try {
            fn();
        } catch (...) {
            handler_failure = std::current_exception();
            stop();
        }
    }
    void start_over();
    void stop();
    void fail(std::string message);
    // Reads up to `want` bytes into the buffer from `at` on.
    std::size_t read_chunk(std::size_t want, std::size_t at = 0);
    bool read_plain();
    void read_with_libxml2();
    // The failure a read with a conversion failure ends in: that one, or a
    // parse error met on an earlier line.
    [[noreturn]] void fail_conversion();

    using PlainEvents = Sax2Events<&State::on_start, &State::on_end, &State::on_characters>;
    // The same, keeping each event's bytes: for a file held whole.
    struct RawPlainEvents : PlainEvents {
        static constexpr bool kRawTokens = true;
    };

    xmlSAXHandler sax{};
    xmlParserCtxtPtr ctx = nullptr;
    std::vector<char> buffer;
    PlainEvents plain_events{this};
    PlainXmlStream<PlainEvents> plain_stream{plain_events};
    RawPlainEvents raw_events{{this}};
    // Made for the first file read whole: most readers never ask.
    std::unique_ptr<PlainXmlStream<RawPlainEvents>> raw_stream;

    // The file being read.
    const XmlFileHandler* handler = nullptr;
    const XmlFileOptions* options = nullptr;
    int fd = -1;
    bool plain_mode = false;
    bool plain_refused = false;
    // The event's bytes while the plain reader reads a file held whole in `buffer`.
    const std::string_view* raw = nullptr;
    int depth = 0;
    std::size_t bytes_read = 0;
    std::size_t delivered = 0;
    bool stopped = false;
    bool stopped_by_handler = false;
    bool terminating = false;  // the parser is told the input has ended
    std::exception_ptr handler_failure;
    std::string error;
    int error_line = 0;
    ConversionFailure conversion;
};

XmlFileReader::State::State() : buffer(kChunkSize) {
    init_xml_library();
    // The library must never print by itself on this thread.
    xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
    xmlSetStructuredErrorFunc(nullptr, ignore_structured_error);
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &State::on_start;
    sax.endElementNs = &State::on_end;
    sax.characters = &State::on_characters;
    sax.cdataBlock = &State::on_characters;
    sax.ignorableWhitespace = &State::on_characters;
    sax.serror = &State::on_error;
    // Internal entities (declared in the document itself) are taken as a
    // conforming parser takes them, with libxml2's limits and our own bound
    // on expansion. There is no external-subset or resolver handler, the
    // process's entity loader refuses everything, and an external entity
    // fails the file: nothing outside the file is read. libxml2's SAX2
    // handlers expect the parser context as user data; ours is the state, so
    // each one is forwarded with the context. The entities live in a document
    // made only for a file with a DTD: real notes have none and pay nothing.
    sax.internalSubset = [](void* p, const xmlChar* name, const xmlChar* external_id,
                            const xmlChar* system_id) {
        xmlParserCtxtPtr c = of(p)->ctx;
        if (c->myDoc == nullptr) {
            xmlSAX2StartDocument(c);
        }
        xmlSAX2InternalSubset(c, name, external_id, system_id);
    };
    sax.entityDecl = [](void* p, const xmlChar* name, int type, const xmlChar* public_id,
                        const xmlChar* system_id, xmlChar* content) {
        xmlSAX2EntityDecl(context_of(p), name, type, public_id, system_id, content);
    };
    sax.getEntity = [](void* p, const xmlChar* name) {
        return of(p)->internal_only(xmlSAX2GetEntity(context_of(p), name));
    };
    sax.getParameterEntity = [](void* p, const xmlChar* name) {
        return of(p)->internal_only(xmlSAX2GetParameterEntity(context_of(p), name));
    };
    // Called for an entity libxml2 leaves unexpanded: one declared nowhere in
    // the file (only a warning once the file names an outer DTD).
    sax.reference = [](void* p, const xmlChar* name) {
        State* self = of(p);
        if (!self->stopped && xmlSAX2GetEntity(context_of(p), name) == nullptr) {
            self->fail(std::string("XML mal formado: a entidade '") +
                       quoted_value(reinterpret_cast<const char*>(name)) +
                       "' não está declarada no próprio arquivo");
        }
    };
    ctx = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
}

xmlEntityPtr XmlFileReader::State::internal_only(xmlEntityPtr entity) {
    if (entity == nullptr || stopped ||
        (entity->etype != XML_EXTERNAL_GENERAL_PARSED_ENTITY &&
         entity->etype != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY &&
         entity->etype != XML_EXTERNAL_PARAMETER_ENTITY)) {
        return entity;
    }
    fail(std::string("XML mal formado: a entidade externa '") +
         quoted_value(reinterpret_cast<const char*>(entity->name)) + "' não é carregada");
    return nullptr;
}

bool XmlFileReader::State::within_expansion_bound(std::size_t more) {
    delivered += more;
    if (delivered <= kExpansionFactor * bytes_read + kExpansionAllowance) {
        return true;
    }
    fail("XML mal formado: as entidades do arquivo se expandem demais");
    return false;
}

void XmlFileReader::State::on_start(void* p, const xmlChar* localname, const xmlChar* prefix,
                                    const xmlChar* uri, int namespace_count,
                                    const xmlChar** namespaces, int attribute_count, int,
                                    const xmlChar** attributes) {
    State* self = of(p);
    if (self->stopped || !self->within_expansion_bound(1)) {
        return;
    }
    if (++self->depth > static_cast<int>(kMaxElementDepth)) {
        self->fail("XML mal formado: elementos aninhados demais (mais de " +
                   std::to_string(kMaxElementDepth) + " níveis)");
        return;
    }
    const XmlFileHandler& h = *self->handler;
    self->guarded([&] {
        h.start(h.user, localname, prefix, uri, namespace_count, namespaces, attribute_count,
                attributes);
    });
}

void XmlFileReader::State::on_end(void* p, const xmlChar* localname, const xmlChar* prefix,
                                  const xmlChar* uri) {
    State* self = of(p);
    if (self->stopped) {
        return;
    }
    const XmlFileHandler& h = *self->handler;
    self->guarded([&] { h.end(h.user, localname, prefix, uri); });
    --self->depth;
}

void XmlFileReader::State::on_characters(void* p, const xmlChar* chars, int length) {
    State* self = of(p);
    if (self->stopped || !self->within_expansion_bound(static_cast<std::size_t>(length))) {
        return;
    }
    const XmlFileHandler& h = *self->handler;
    self->guarded([&] { h.characters(h.user, chars, length); });
}

void XmlFileReader::State::on_error(void* p, XmlErrorArg e) {
    State* self = of(p);
    if (self->stopped || e == nullptr || e->level < XML_ERR_ERROR) {
        return;
    }
    // The input ended with bytes the converter never took: that character,
    // not the cut document libxml2 then sees, is the fault.
    if (self->terminating && self->conversion.record_unconverted(self->ctx)) {
        return;
    }
    // Namespace errors (a prefix never declared) are plain errors to libxml2
    // but make the document not well-formed for us, like any other error.
    std::string message = "XML mal formado";
    if (e->line > 0) {
        message += " (linha " + std::to_string(e->line) + ")";
    }
    message += ": " + libxml2_error_text(e);
    self->fail(std::move(message));
}

void XmlFileReader::State::on_context_free_error(void* p, XmlErrorArg e) {
    State* self = of(p);
    self->conversion.record(e, self->ctx);
}

void XmlFileReader::State::start_over() {
    depth = 0;
    bytes_read = 0;
    delivered = 0;
    stopped = false;
    stopped_by_handler = false;
    terminating = false;
    handler_failure = nullptr;
    error.clear();
    error_line = 0;
    conversion = {};
    handler->start_over(handler->user);
}

void XmlFileReader::State::stop() {
    stopped = true;
    if (plain_mode && raw != nullptr) {
        raw_stream->reader().stop();
    } else if (plain_mode) {
        plain_stream.reader().stop();
    } else {
        xmlStopParser(ctx);
    }
}

void XmlFileReader::State::fail(std::string message) {
    // A plain read that would fail gives way to libxml2, which words it.
    plain_refused = plain_mode;
    error = std::move(message);
    error_line = plain_mode ? 0 : xmlSAX2GetLineNumber(ctx);
    stop();
}

std::size_t XmlFileReader::State::read_chunk(std::size_t want, std::size_t at) {
    const long n = read_some(fd, buffer.data() + at, std::min(want, buffer.size() - at));
    if (n >= 0) {
        bytes_read += static_cast<std::size_t>(n);
        return static_cast<std::size_t>(n);
    }
    if (errno == EISDIR) {
        // A folder named like a file opens fine but cannot be read.
        throw XmlFileOpenError("não foi possível abrir o arquivo: é uma pasta");
    }
    throw XmlFileOpenError("erro ao ler o arquivo: " + os_error_text(errno));
}

// The fast read of a plain file: true when it read the whole file, or up to
// where the handler stopped it.
bool XmlFileReader::State::read_plain() {
    plain_mode = true;
    plain_refused = false;
    PlainXmlStatus status = PlainXmlStatus::more;
    std::size_t want = options->first_read;
    try {
        std::size_t n = read_chunk(want);
        // Up to the end of the file, when it fits: then every byte stays put
        // while the file is read.
        bool whole_in_memory = false;
        for (std::size_t more = n; options->whole_file && more > 0 && n < buffer.size();) {
            more = read_chunk(buffer.size() - n, n);
            n += more;
            whole_in_memory = more == 0;
        }
        if (whole_in_memory) {
            if (!raw_stream) {
                raw_stream = std::make_unique<PlainXmlStream<RawPlainEvents>>(raw_events);
            }
            raw_stream->reset();
            raw = &raw_stream->reader().raw_token();
            status = raw_stream->feed(buffer.data(), n, true);
        } else {
            plain_stream.reset();
            status = plain_stream.feed(buffer.data(), n, n == 0);
            while (status == PlainXmlStatus::more) {
                n = read_chunk(buffer.size());
                status = plain_stream.feed(buffer.data(), n, n == 0);
            }
        }
    } catch (const XmlFileOpenError&) {
        // libxml2 reads from the start and meets the failure in its place.
        status = PlainXmlStatus::refused;
    }
    plain_mode = false;
    raw = nullptr;
    if (handler_failure) {
        std::rethrow_exception(handler_failure);
    }
    return !plain_refused && (status == PlainXmlStatus::done ||
                              (status == PlainXmlStatus::stopped && stopped_by_handler));
}

void XmlFileReader::State::fail_conversion() {
    // The line comes from converting the file again from its first byte:
    // libxml2 converts ahead of what it parses, so its own line may lie
    // lines before the character.
    int line = conversion.parser_line;
    if (rewind_file(fd) == 0) {
        line = conversion.line([this](char* data, std::size_t size) {
            const long n = read_some(fd, data, size);
            return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
        });
    }
    if (!error.empty() && error_line > 0 && error_line < line) {
        throw XmlFileParseError(error);
    }
    throw XmlFileParseError(invalid_character_text(conversion.encoding, line));
}

void XmlFileReader::State::read_with_libxml2() {
    // A failed conversion halts the parser with no error of its own: it is
    // told only to the thread's handler, pointed here while this file reads.
    struct ThreadErrors {
        xmlStructuredErrorFunc saved_function = xmlStructuredError;
        void* saved_context = xmlStructuredErrorContext;
        explicit ThreadErrors(State* s) {
            xmlSetStructuredErrorFunc(s, &State::on_context_free_error);
        }
        ~ThreadErrors() { xmlSetStructuredErrorFunc(saved_context, saved_function); }
        ThreadErrors(const ThreadErrors&) = delete;
        ThreadErrors& operator=(const ThreadErrors&) = delete;
    } thread_errors(this);
    // The first bytes go into the reset: that is where a byte-order mark or
    // UTF-16 is recognised.
    std::size_t n = read_chunk(options->first_read);
    if (const std::string declared = encoding_contradicting_bom(buffer.data(), n);
        !declared.empty()) {
        throw XmlFileParseError(
            "XML mal formado: o arquivo começa com a marca de UTF-8, mas declara "
            "a codificação " +
            quoted_value(declared));
    }
    xmlCtxtResetPush(ctx, buffer.data(), static_cast<int>(n), nullptr, nullptr);
    xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    bool at_end = n == 0;
    if (!at_end) {
        xmlParseChunk(ctx, nullptr, 0, 0);
    }
    while (!stopped && !at_end) {
        n = read_chunk(buffer.size());
        at_end = n == 0;
        if (!at_end) {
            xmlParseChunk(ctx, buffer.data(), static_cast<int>(n), 0);
        }
    }
    if (!stopped) {
        terminating = true;
        xmlParseChunk(ctx, nullptr, 0, 1);
        terminating = false;
    }
    if (handler_failure) {
        std::rethrow_exception(handler_failure);
    }
    if (stopped_by_handler) {
        return;
    }
    if (conversion.failed) {
        fail_conversion();
    }
    if (!error.empty()) {
        throw XmlFileParseError(error);
    }
    if (!ctx->wellFormed || !ctx->nsWellFormed) {
        throw XmlFileParseError("XML mal formado");
    }
}

XmlFileReader::XmlFileReader() : state_(std::make_unique<State>()) {}
XmlFileReader::~XmlFileReader() = default;

void XmlFileReader::read(const fs::path& file, const XmlFileHandler& handler,
                         const XmlFileOptions& options) {
    State& s = *state_;
    if (s.ctx == nullptr) {
        throw XmlFileOpenError("não foi possível iniciar o leitor de XML");
    }
    // Without blocking: a pipe or a device named like a note must never hold
    // the read up. What was opened is checked before a byte is read.
    const UniqueFd fd = open_for_reading(file, true);
    if (!fd) {
        throw XmlFileOpenError("não foi possível abrir o arquivo: " + os_error_text(errno));
    }
    FileStatus status;
    if (const int error = status_of(fd.get(), status)) {
        throw XmlFileOpenError("não foi possível abrir o arquivo: " + os_error_text(error));
    }
    if (status.type == EntryType::folder) {
        throw XmlFileOpenError("não foi possível abrir o arquivo: é uma pasta");
    }
    if (status.type != EntryType::file) {
        throw XmlFileOpenError(
            "não foi possível abrir o arquivo: não é um arquivo comum (pipe, dispositivo ou "
            "soquete)");
    }

    // Whatever ends the read (a read error included), the parser lets go of
    // the file's document and the caller's handler.
    struct Release {
        State& s;
        ~Release() {
            release_parser_document(s.ctx);
            s.handler = nullptr;
            s.options = nullptr;
            s.fd = -1;
            s.plain_mode = false;
            s.raw = nullptr;
        }
    } release{s};
    s.handler = &handler;
    s.options = &options;
    s.fd = fd.get();
    s.start_over();

    // Nearly every file is plain XML: read it fast. Anything else is read
    // again from the start by libxml2, which gives every value and every
    // message as always.
    if (options.reading == XmlReading::plain_first) {
        if (s.read_plain()) {
            return;
        }
        if (const int error = rewind_file(fd.get())) {
            throw XmlFileOpenError("erro ao ler o arquivo: " + os_error_text(error));
        }
        s.start_over();
    }
    s.read_with_libxml2();
}

void XmlFileReader::fail(std::string message) {
    state_->fail(std::move(message));
}

void XmlFileReader::stop() {
    state_->stopped_by_handler = true;
    state_->stop();
}

int XmlFileReader::line() const {
    return state_->plain_mode ? 0 : xmlSAX2GetLineNumber(state_->ctx);
}

bool XmlFileReader::plain() const {
    return state_->plain_mode;
}

std::string_view XmlFileReader::raw_token() const {
    const std::string_view* raw = state_->raw;
    return raw != nullptr ? *raw : std::string_view();
}

}  // namespace conferexml
