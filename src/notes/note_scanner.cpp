#include "notes/note_scanner.hpp"
#include "sys/os_error.hpp"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "sys/os_error.hpp"
#include "xml/plain_xml.hpp"
#include "sys/sys.hpp"
#include "sys/text.hpp"
#include "xml/text_limits.hpp"
#include "xml/xml_library.hpp"

namespace conferexml {
namespace {

constexpr size_t kChunkSize = 256 * 1024;
// Content handed over may reach this many times the bytes read, plus this
// allowance, before entities count as an amplification attack.
constexpr size_t kExpansionFactor = 10;
constexpr size_t kExpansionAllowance = 1 << 20;
// Values a plain read keeps until the file is known to be whole; a file with
// more is left to libxml2, which hands them over as it goes.
constexpr size_t kMaxRecorded = 1000;

std::atomic<bool> plain_reading{true};

void ignore_generic_error(void*, const char*, ...) {}
void ignore_structured_error(void*, XmlErrorArg) {}

const char* element_name(NoteElement element) {
    switch (element) {
        case NoteElement::vnf:
            return "vNF";
        case NoteElement::nnf:
            return "nNF";
        case NoteElement::serie:
            break;
    }
    return "serie";
}

bool equals(const xmlChar* a, const char* b) {
    // Most names differ at their first letter: no call for those.
    return a[0] == static_cast<unsigned char>(b[0]) &&
           std::strcmp(reinterpret_cast<const char*>(a), b) == 0;
}

bool ends_with_serie(const xmlChar* name) {
    return std::string_view(reinterpret_cast<const char*>(name)).ends_with("serie");
}

// The encoding a UTF-8 byte-order mark contradicts: the name declared by an
// XML declaration right after it when that name is not UTF-8, else "".
// libxml2 follows the declaration and turns every accent into garbage.
std::string encoding_contradicting_bom(const char* data, size_t size) {
    const std::string_view head(data, size);
    if (head.substr(0, 9) != "\xEF\xBB\xBF<?xml ") {
        return "";
    }
    const std::string_view decl = head.substr(3, head.find("?>") - 3);
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos) {
        return "";
    }
    const size_t open = decl.find_first_of("\"'", at);
    const size_t close = open == std::string_view::npos ? open : decl.find(decl[open], open + 1);
    if (close == std::string_view::npos) {
        return "";
    }
    std::string name(decl.substr(open + 1, close - open - 1));
    const std::string lower = ascii_lower(name);
    return lower == "utf-8" || lower == "utf8" ? "" : name;
}

// One per thread: the push parser context and the read buffer are reused for
// every file that thread scans.
class Scanner {
  public:
    Scanner() : buffer_(kChunkSize) {
        init_xml_library();
        // The library must never print by itself on this thread.
        xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
        xmlSetStructuredErrorFunc(nullptr, ignore_structured_error);
        std::memset(&sax_, 0, sizeof sax_);
        sax_.initialized = XML_SAX2_MAGIC;
        sax_.startElementNs = &Scanner::on_start;
        sax_.endElementNs = &Scanner::on_end;
        sax_.characters = &Scanner::on_characters;
        sax_.cdataBlock = &Scanner::on_characters;
        sax_.ignorableWhitespace = &Scanner::on_characters;
        sax_.serror = &Scanner::on_error;
        // Internal entities (declared in the document itself) are taken as a
        // conforming parser takes them, with libxml2's limits and our own
        // bound on expansion. There is no external-subset or resolver
        // handler, the process's entity loader refuses everything, and an
        // external entity fails the file: nothing outside the file is read.
        // libxml2's SAX2 handlers expect the parser context as user data;
        // ours is the scanner, so each one is forwarded with the context.
        // The entities live in a document made only for a file with a DTD:
        // real notes have none and pay nothing for it.
        sax_.internalSubset = [](void* p, const xmlChar* name, const xmlChar* external_id,
                                 const xmlChar* system_id) {
            xmlParserCtxtPtr ctx = static_cast<Scanner*>(p)->ctx_;
            if (ctx->myDoc == nullptr) {
                xmlSAX2StartDocument(ctx);
            }
            xmlSAX2InternalSubset(ctx, name, external_id, system_id);
        };
        sax_.entityDecl = [](void* p, const xmlChar* name, int type, const xmlChar* public_id,
                             const xmlChar* system_id, xmlChar* content) {
            xmlSAX2EntityDecl(context_of(p), name, type, public_id, system_id, content);
        };
        sax_.getEntity = [](void* p, const xmlChar* name) {
            return static_cast<Scanner*>(p)->internal_only(xmlSAX2GetEntity(context_of(p), name));
        };
        sax_.getParameterEntity = [](void* p, const xmlChar* name) {
            return static_cast<Scanner*>(p)->internal_only(
                xmlSAX2GetParameterEntity(context_of(p), name));
        };
        // Called for an entity libxml2 leaves unexpanded: one declared nowhere
        // in the file (only a warning once the file names an outer DTD).
        sax_.reference = [](void* p, const xmlChar* name) {
            auto* self = static_cast<Scanner*>(p);
            if (!self->stopped_ && xmlSAX2GetEntity(context_of(p), name) == nullptr) {
                self->fail(std::string("XML mal formado: a entidade '") +
                           quoted_value(reinterpret_cast<const char*>(name)) +
                           "' não está declarada no próprio arquivo");
            }
        };
        ctx_ = xmlCreatePushParserCtxt(&sax_, this, nullptr, 0, nullptr);
    }
    ~Scanner() { free_parser_context(ctx_); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    void scan(const std::filesystem::path& file, ScanProfile profile,
              const NoteValueHandler& on_value);

  private:
    struct Capture {
        int depth = 0;
        NoteElement element = NoteElement::vnf;
        bool open = false;
        bool has_text = false;
        std::string text;
    };

    static void on_start(void* self, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                         const xmlChar**, int, int, const xmlChar**);
    static void on_end(void* self, const xmlChar* localname, const xmlChar*, const xmlChar*);
    static void on_characters(void* self, const xmlChar* ch, int len);
    static void on_error(void* self, XmlErrorArg error);
    static void* context_of(void* self) { return static_cast<Scanner*>(self)->ctx_; }
    // An entity whose text lies outside the file is never read: the file
    // fails instead of giving a value without it.
    xmlEntityPtr internal_only(xmlEntityPtr entity) {
        if (entity == nullptr || stopped_ ||
            (entity->etype != XML_EXTERNAL_GENERAL_PARSED_ENTITY &&
             entity->etype != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY &&
             entity->etype != XML_EXTERNAL_PARAMETER_ENTITY)) {
            return entity;
        }
        fail(std::string("XML mal formado: a entidade externa '") +
             quoted_value(reinterpret_cast<const char*>(entity->name)) + "' não é carregada");
        return nullptr;
    }

    std::optional<NoteElement> match(const xmlChar* localname) const;
    // Content can outgrow the file only through entities; libxml2 does not
    // bound what a SAX reader is handed again at every later use of one.
    bool within_expansion_bound(size_t more) {
        delivered_ += more;
        if (delivered_ <= kExpansionFactor * bytes_read_ + kExpansionAllowance) {
            return true;
        }
        fail("XML mal formado: as entidades do arquivo se expandem demais");
        return false;
    }
    void deliver(Capture& capture);
    void stop();
    void fail(std::string message);
    // The document the SAX2 handlers start to hold the DTD's entities; never
    // kept past a scan, whichever way the scan ended.
    void release_document();

    // The plain reader's events go to the same handlers as libxml2's.
    using PlainEvents = Sax2Events<&Scanner::on_start, &Scanner::on_end, &Scanner::on_characters>;
    struct Recorded {
        NoteElement element = NoteElement::vnf;
        bool has_text = false;
        std::string text;
    };
    // The fast read of a plain file: true when it read the whole file (or
    // up to the series it looked for) and its values are in recorded_.
    bool read_plain(const std::function<size_t()>& read_chunk);
    void hand_over_recorded();

    xmlSAXHandler sax_{};
    xmlParserCtxtPtr ctx_ = nullptr;
    PlainEvents plain_events_{this};
    PlainXmlStream<PlainEvents> plain_{plain_events_};
    bool plain_mode_ = false;
    bool plain_refused_ = false;
    std::vector<Recorded> recorded_;
    size_t recorded_count_ = 0;
    std::vector<char> buffer_;
    std::vector<Capture> captures_;
    size_t capture_count_ = 0;

    ScanProfile profile_ = ScanProfile::totals;
    const NoteValueHandler* on_value_ = nullptr;
    int depth_ = 0;
    size_t bytes_read_ = 0;
    size_t delivered_ = 0;
    bool stopped_ = false;
    bool matched_ = false;
    std::exception_ptr handler_failure_;
    std::string parse_error_;
};

std::optional<NoteElement> Scanner::match(const xmlChar* localname) const {
    switch (profile_) {
        case ScanProfile::series_lookup:
            // The qualified name "{namespace}local" ends as the local name does.
            if (ends_with_serie(localname)) {
                return NoteElement::serie;
            }
            return std::nullopt;
        case ScanProfile::totals:
            if (equals(localname, "vNF")) {
                return NoteElement::vnf;
            }
            break;
        case ScanProfile::numbers:
            if (equals(localname, "nNF")) {
                return NoteElement::nnf;
            }
            break;
    }
    if (equals(localname, "serie")) {
        return NoteElement::serie;
    }
    return std::nullopt;
}

void Scanner::on_start(void* p, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                       const xmlChar**, int, int, const xmlChar**) {
    auto* self = static_cast<Scanner*>(p);
    if (self->stopped_) {
        return;
    }
    if (!self->within_expansion_bound(1)) {
        return;
    }
    if (++self->depth_ > static_cast<int>(kMaxElementDepth)) {
        self->fail("XML mal formado: elementos aninhados demais (mais de " +
                   std::to_string(kMaxElementDepth) + " níveis)");
        return;
    }
    // A child ends its parent's own text.
    if (self->capture_count_ > 0) {
        self->captures_[self->capture_count_ - 1].open = false;
    }
    if (auto element = self->match(localname)) {
        if (self->capture_count_ == self->captures_.size()) {
            self->captures_.emplace_back();
        }
        Capture& c = self->captures_[self->capture_count_++];
        c.depth = self->depth_;
        c.element = *element;
        c.open = true;
        c.has_text = false;
        c.text.clear();
    }
}

void Scanner::on_end(void* p, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* self = static_cast<Scanner*>(p);
    if (self->stopped_) {
        return;
    }
    if (self->capture_count_ > 0 &&
        self->captures_[self->capture_count_ - 1].depth == self->depth_) {
        Capture& c = self->captures_[--self->capture_count_];
        self->deliver(c);
    }
    --self->depth_;
}

void Scanner::on_characters(void* p, const xmlChar* ch, int len) {
    auto* self = static_cast<Scanner*>(p);
    if (self->stopped_ || !self->within_expansion_bound(static_cast<size_t>(len))) {
        return;
    }
    if (self->capture_count_ == 0) {
        return;
    }
    Capture& c = self->captures_[self->capture_count_ - 1];
    if (c.open && c.depth == self->depth_) {
        c.has_text = true;
        const auto size = static_cast<size_t>(len);
        if (c.text.size() + size > kMaxCapturedText) {
            self->fail(std::string("valor de ") + element_name(c.element) +
                       " longo demais (mais de " + std::to_string(kMaxCapturedText) +
                       " caracteres)");
            return;
        }
        c.text.append(reinterpret_cast<const char*>(ch), size);
    }
}

void Scanner::on_error(void* p, XmlErrorArg error) {
    auto* self = static_cast<Scanner*>(p);
    if (self->stopped_ || error == nullptr || error->level < XML_ERR_ERROR) {
        return;
    }
    // Namespace errors (a prefix never declared) are plain errors to libxml2
    // but make the document not well-formed for us, like any other error.
    std::string msg = "XML mal formado";
    if (error->line > 0) {
        msg += " (linha " + std::to_string(error->line) + ")";
    }
    // libxml2 words a document that stops early as "extra content"; say it plainly.
    std::string detail = error->code == XML_ERR_DOCUMENT_END
                             ? "o documento termina antes de fechar seus elementos (arquivo "
                               "vazio ou cortado)"
                             : message_without_end_blanks(error->message);
    if (!detail.empty()) {
        msg += ": " + detail;
    }
    self->fail(std::move(msg));
}

void Scanner::stop() {
    stopped_ = true;
    if (plain_mode_) {
        plain_.reader().stop();
    } else {
        xmlStopParser(ctx_);
    }
}

void Scanner::fail(std::string message) {
    // A plain read that would fail gives way to libxml2, which words it.
    plain_refused_ = plain_mode_;
    parse_error_ = std::move(message);
    stop();
}

void Scanner::release_document() {
    release_parser_document(ctx_);
}

void Scanner::deliver(Capture& c) {
    if (plain_mode_) {
        if (recorded_count_ == kMaxRecorded) {
            fail("");
            return;
        }
        if (recorded_count_ == recorded_.size()) {
            recorded_.emplace_back();
        }
        Recorded& r = recorded_[recorded_count_++];
        r.element = c.element;
        r.has_text = c.has_text;
        r.text.assign(c.text);
        if (profile_ == ScanProfile::series_lookup) {
            matched_ = true;
            stop();
        }
        return;
    }
    try {
        std::optional<std::string_view> text;
        if (c.has_text) {
            text = std::string_view(c.text);
        }
        (*on_value_)(c.element, text);
    } catch (...) {
        // Never unwind through the C parser: keep it and rethrow afterwards.
        handler_failure_ = std::current_exception();
        stop();
        return;
    }
    if (profile_ == ScanProfile::series_lookup) {
        matched_ = true;
        stop();
    }
}

bool Scanner::read_plain(const std::function<size_t()>& read_chunk) {
    plain_.reset();
    plain_mode_ = true;
    plain_refused_ = false;
    recorded_count_ = 0;
    PlainXmlStatus status = PlainXmlStatus::more;
    try {
        while (status == PlainXmlStatus::more) {
            const size_t n = read_chunk();
            status = plain_.feed(buffer_.data(), n, n == 0);
        }
    } catch (const NoteOpenError&) {
        // libxml2 reads from the start and meets the failure in its place.
        status = PlainXmlStatus::refused;
    }
    plain_mode_ = false;
    return !plain_refused_ &&
           (status == PlainXmlStatus::done || (status == PlainXmlStatus::stopped && matched_));
}

void Scanner::hand_over_recorded() {
    for (size_t i = 0; i < recorded_count_; ++i) {
        const Recorded& r = recorded_[i];
        std::optional<std::string_view> text;
        if (r.has_text) {
            text = std::string_view(r.text);
        }
        (*on_value_)(r.element, text);
    }
}

void Scanner::scan(const std::filesystem::path& file, ScanProfile profile,
                   const NoteValueHandler& on_value) {
    if (ctx_ == nullptr) {
        throw NoteOpenError("não foi possível iniciar o leitor de XML");
    }
    // Without blocking: a pipe or a device named like a note must never hold
    // the scan up. What was opened is checked before a byte is read.
    const UniqueFd fd = open_for_reading(file, true);
    if (!fd) {
        throw NoteOpenError("não foi possível abrir o arquivo: " + os_error_text(errno));
    }
    FileStatus status;
    if (const int error = status_of(fd.get(), status)) {
        throw NoteOpenError("não foi possível abrir o arquivo: " + os_error_text(error));
    }
    if (status.type == EntryType::folder) {
        throw NoteOpenError("não foi possível abrir o arquivo: é uma pasta");
    }
    if (status.type != EntryType::file) {
        throw NoteOpenError(
            "não foi possível abrir o arquivo: não é um arquivo comum (pipe, dispositivo ou "
            "soquete)");
    }
    // The series lookup usually stops within the first few hundred bytes, so
    // it starts with a small read.
    size_t want = profile == ScanProfile::series_lookup ? 4096 : buffer_.size();
    auto read_chunk = [&]() -> size_t {
        const long n = read_some(fd.get(), buffer_.data(), want);
        want = buffer_.size();
        if (n >= 0) {
            bytes_read_ += static_cast<size_t>(n);
            return static_cast<size_t>(n);
        }
        if (errno == EISDIR) {
            // A folder named like a note opens fine but cannot be read.
            throw NoteOpenError("não foi possível abrir o arquivo: é uma pasta");
        }
        throw NoteOpenError("erro ao ler o arquivo: " + os_error_text(errno));
    };

    profile_ = profile;
    on_value_ = &on_value;
    auto start_over = [&] {
        depth_ = 0;
        bytes_read_ = 0;
        delivered_ = 0;
        capture_count_ = 0;
        stopped_ = false;
        matched_ = false;
        handler_failure_ = nullptr;
        parse_error_.clear();
    };
    start_over();

    // Whatever ends the scan (a read error included), the parser lets go of
    // the file's document and the caller's handler.
    struct Release {
        Scanner& scanner;
        ~Release() {
            scanner.release_document();
            scanner.on_value_ = nullptr;
            scanner.plain_mode_ = false;
        }
    } release{*this};

    // Nearly every note is plain XML: read it fast, and hand its values over
    // once it is known to be whole. Anything else is read again from the
    // start by libxml2, which gives every value and every message as always.
    if (plain_reading.load(std::memory_order_relaxed)) {
        if (read_plain(read_chunk)) {
            hand_over_recorded();
            return;
        }
        start_over();
        want = profile == ScanProfile::series_lookup ? 4096 : buffer_.size();
        if (const int error = rewind_file(fd.get())) {
            throw NoteOpenError("erro ao ler o arquivo: " + os_error_text(error));
        }
    }

    // The first bytes go into the reset: that is where a byte-order mark or
    // UTF-16 is recognised.
    size_t n = read_chunk();
    if (const std::string declared = encoding_contradicting_bom(buffer_.data(), n);
        !declared.empty()) {
        throw NoteParseError(
            "XML mal formado: o arquivo começa com a marca de UTF-8, mas declara "
            "a codificação " +
            quoted_value(declared));
    }
    xmlCtxtResetPush(ctx_, buffer_.data(), static_cast<int>(n), nullptr, nullptr);
    xmlCtxtUseOptions(ctx_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    bool at_end = n == 0;
    if (!at_end) {
        xmlParseChunk(ctx_, nullptr, 0, 0);
    }
    while (!stopped_ && !at_end) {
        n = read_chunk();
        at_end = n == 0;
        if (!at_end) {
            xmlParseChunk(ctx_, buffer_.data(), static_cast<int>(n), 0);
        }
    }
    if (!stopped_) {
        xmlParseChunk(ctx_, nullptr, 0, 1);
    }
    if (handler_failure_) {
        std::rethrow_exception(handler_failure_);
    }
    if (matched_) {
        return;
    }
    if (!parse_error_.empty()) {
        throw NoteParseError(parse_error_);
    }
    if (!ctx_->wellFormed || !ctx_->nsWellFormed) {
        throw NoteParseError("XML mal formado");
    }
}

}  // namespace

void scan_note_file(const std::filesystem::path& file, ScanProfile profile,
                    const NoteValueHandler& on_value) {
    thread_local Scanner scanner;
    scanner.scan(file, profile, on_value);
}

void set_plain_note_reading(bool enabled) {
    plain_reading.store(enabled, std::memory_order_relaxed);
}

}  // namespace conferexml
