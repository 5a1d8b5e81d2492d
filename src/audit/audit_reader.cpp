#include "audit/audit_reader.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "sys/os_error.hpp"
#include "xml/plain_xml.hpp"
#include "sys/sys.hpp"
#include "sys/text.hpp"
#include "xml/xml_library.hpp"

namespace conferexml {
namespace {

constexpr size_t kChunkSize = 256 * 1024;

std::atomic<bool> plain_reading{true};

// The element names the audit looks at; every other name is `other`.
enum Name : std::uint8_t {
    other,
    nfeProc,
    NFe,
    infNFe,
    emit,
    CNPJ,
    CPF,
    ide,
    mod,
    serie,
    nNF,
    tpAmb,
    protNFe,
    infProt,
    chNFe,
    cStat,
    retEvento,
    infEvento,
    tpEvento,
    procInutNFe,
    inutNFe,
    retInutNFe,
    infInut,
    nNFIni,
    nNFFin,
};

// Compares the name with candidates of its own length only.
Name pick(std::string_view s, std::initializer_list<std::pair<std::string_view, Name>> candidates) {
    for (const auto& [text, name] : candidates) {
        if (std::memcmp(s.data(), text.data(), text.size()) == 0) {
            return name;
        }
    }
    return other;
}

// Called for every element of every file: the length rules most names out
// before any characters are compared.
Name lookup(const xmlChar* localname) {
    const std::string_view s(reinterpret_cast<const char*>(localname));
    switch (s.size()) {
        case 3:
            return pick(s, {{"NFe", NFe}, {"nNF", nNF}, {"mod", mod}, {"ide", ide}, {"CPF", CPF}});
        case 4:
            return pick(s, {{"emit", emit}, {"CNPJ", CNPJ}});
        case 5:
            return pick(s,
                        {{"serie", serie}, {"tpAmb", tpAmb}, {"chNFe", chNFe}, {"cStat", cStat}});
        case 6:
            return pick(s, {{"infNFe", infNFe}, {"nNFIni", nNFIni}, {"nNFFin", nNFFin}});
        case 7:
            return pick(s, {{"nfeProc", nfeProc},
                            {"protNFe", protNFe},
                            {"infProt", infProt},
                            {"inutNFe", inutNFe},
                            {"infInut", infInut}});
        case 8:
            return pick(s, {{"tpEvento", tpEvento}});
        case 9:
            return pick(s, {{"retEvento", retEvento}, {"infEvento", infEvento}});
        case 10:
            return pick(s, {{"retInutNFe", retInutNFe}});
        case 11:
            return pick(s, {{"procInutNFe", procInutNFe}});
        default:
            return other;
    }
}

void ignore_generic_error(void*, const char*, ...) {}
void ignore_structured_error(void*, XmlErrorArg) {}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !s.empty();
}

// Values of one retEvento/infEvento, judged when it ends.
struct EventFacts {
    AuditText type;
    AuditText status;
    AuditText key;
};

// Issuer fields are read apart and combined at the end: CNPJ wins over CPF.
struct IssuerFacts {
    AuditText cnpj;
    AuditText cpf;
    AuditText take() { return cnpj ? std::move(cnpj) : std::move(cpf); }
};

// One per thread: the push parser context and the read buffer are reused for
// every file that thread reads.
class AuditReader {
  public:
    AuditReader() : buffer_(kChunkSize) {
        init_xml_library();
        xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
        xmlSetStructuredErrorFunc(nullptr, ignore_structured_error);
        std::memset(&sax_, 0, sizeof sax_);
        sax_.initialized = XML_SAX2_MAGIC;
        sax_.startElementNs = &AuditReader::on_start;
        sax_.endElementNs = &AuditReader::on_end;
        sax_.characters = &AuditReader::on_characters;
        sax_.cdataBlock = &AuditReader::on_characters;
        sax_.ignorableWhitespace = &AuditReader::on_characters;
        sax_.serror = &AuditReader::on_error;
        // No entity, DTD or external-subset handlers: nothing is ever loaded.
        ctx_ = xmlCreatePushParserCtxt(&sax_, this, nullptr, 0, nullptr);
        names_.reserve(64);
        text_.reserve(256);
    }
    ~AuditReader() { free_parser_context(ctx_); }
    AuditReader(const AuditReader&) = delete;
    AuditReader& operator=(const AuditReader&) = delete;

    void read(const std::filesystem::path& file, FileFacts& facts);

  private:
    static void on_start(void* self, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                         const xmlChar**, int nb_attributes, int, const xmlChar** attributes);
    static void on_end(void* self, const xmlChar*, const xmlChar*, const xmlChar*);
    static void on_characters(void* self, const xmlChar* ch, int len);
    static void on_error(void* self, XmlErrorArg error);

    Name at(size_t depth) const { return depth < names_.size() ? names_[depth] : other; }
    AuditText* target_for(Name name);
    void take_id(int nb_attributes, const xmlChar** attributes);
    void judge_event();
    void fail(std::string message);

    // The plain reader's events go to the same handlers as libxml2's.
    using PlainEvents =
        Sax2Events<&AuditReader::on_start, &AuditReader::on_end, &AuditReader::on_characters>;
    void start_over(FileFacts& facts);
    void finish(FileFacts& facts);

    xmlSAXHandler sax_{};
    xmlParserCtxtPtr ctx_ = nullptr;
    std::vector<char> buffer_;
    PlainEvents plain_events_{this};
    PlainXmlStream<PlainEvents> plain_{plain_events_};
    bool plain_mode_ = false;
    bool plain_refused_ = false;

    FileFacts* facts_ = nullptr;
    std::vector<Name> names_;  // the open elements, root first
    IssuerFacts note_issuer_, request_issuer_, response_issuer_;
    EventFacts event_;
    bool id_seen_ = false;

    AuditText* capture_ = nullptr;  // the value being read, if any
    size_t capture_depth_ = 0;
    bool capture_open_ = false;  // no child has started yet
    std::string text_;

    bool stopped_ = false;
    std::string error_;
};

// Where the text of an element just opened (already on `names_`) goes, or
// nullptr. Values already read are kept: the first element wins.
AuditText* AuditReader::target_for(Name name) {
    const size_t d = names_.size();
    const Name root = names_[0];
    FileFacts& f = *facts_;
    // Any registered event response, wherever it stands.
    if (d >= 3 && at(d - 2) == infEvento && at(d - 3) == retEvento) {
        switch (name) {
            case tpEvento:
                return &event_.type;
            case cStat:
                return &event_.status;
            case chNFe:
                return &event_.key;
            default:
                return nullptr;
        }
    }
    if (f.kind == DocumentKind::note) {
        // infNFe is NFe/infNFe, under nfeProc or as the root's child.
        const size_t base = root == nfeProc ? 2 : 1;
        const bool in_infnfe = (root == NFe || at(1) == NFe) && at(base) == infNFe && d == base + 3;
        if (in_infnfe && at(base + 1) == ide) {
            switch (name) {
                case mod:
                    return &f.note.model;
                case serie:
                    return &f.note.serie;
                case nNF:
                    return &f.note.number;
                case tpAmb:
                    return &f.note.environment;
                default:
                    return nullptr;
            }
        }
        if (in_infnfe && at(base + 1) == emit) {
            switch (name) {
                case CNPJ:
                    return &note_issuer_.cnpj;
                case CPF:
                    return &note_issuer_.cpf;
                default:
                    return nullptr;
            }
        }
        if (root == nfeProc && d == 4 && at(1) == protNFe && at(2) == infProt) {
            switch (name) {
                case cStat:
                    return &f.note.protocol_status;
                case chNFe:
                    return &f.note.protocol_key;
                default:
                    return nullptr;
            }
        }
        return nullptr;
    }
    if (f.kind == DocumentKind::voiding && d >= 3 && at(d - 2) == infInut) {
        // infInut directly under the root, or under the root procInutNFe's
        // request or response.
        const Name holder = at(d - 3);
        const bool placed = d == 3 || (d == 4 && root == procInutNFe);
        if (!placed || (holder != inutNFe && holder != retInutNFe)) {
            return nullptr;
        }
        const bool response = holder == retInutNFe;
        VoidingFacts& v = response ? f.voiding_response : f.voiding_request;
        IssuerFacts& issuer = response ? response_issuer_ : request_issuer_;
        if (response) {
            f.has_voiding_response = true;
        }
        switch (name) {
            case CNPJ:
                return &issuer.cnpj;
            case CPF:
                return &issuer.cpf;
            case mod:
                return &v.model;
            case serie:
                return &v.serie;
            case nNFIni:
                return &v.first;
            case nNFFin:
                return &v.last;
            case cStat:
                return response ? &v.status : nullptr;
            default:
                return nullptr;
        }
    }
    return nullptr;
}

void AuditReader::take_id(int nb_attributes, const xmlChar** attributes) {
    id_seen_ = true;
    for (int i = 0; i < nb_attributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (a[1] != nullptr || std::strcmp(reinterpret_cast<const char*>(a[0]), "Id") != 0) {
            continue;
        }
        const std::string_view value(reinterpret_cast<const char*>(a[3]),
                                     static_cast<size_t>(a[4] - a[3]));
        // "NFe" and the 44 digits of the key; anything else gives no key.
        if (value.size() == 47 && value.substr(0, 3) == "NFe" && all_digits(value.substr(3))) {
            facts_->note.id_key = std::string(value.substr(3));
        }
        return;
    }
}

void AuditReader::on_start(void* p, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                           const xmlChar**, int nb_attributes, int, const xmlChar** attributes) {
    auto* self = static_cast<AuditReader*>(p);
    if (self->stopped_) {
        return;
    }
    // A child ends its parent's own text.
    self->capture_open_ = false;
    const Name name = lookup(localname);
    self->names_.push_back(name);
    const size_t d = self->names_.size();
    FileFacts& f = *self->facts_;
    if (d == 1) {
        if (name == nfeProc || name == NFe) {
            f.kind = DocumentKind::note;
        } else if (name == procInutNFe || name == inutNFe || name == retInutNFe) {
            f.kind = DocumentKind::voiding;
        }
        if (name == retInutNFe) {
            f.has_voiding_response = true;
        }
    }
    if (name == other) {
        return;
    }
    if (name == infEvento && d >= 2 && self->at(d - 2) == retEvento) {
        self->event_ = EventFacts{};
    }
    if (name == infNFe && f.kind == DocumentKind::note && !self->id_seen_ &&
        ((d == 2 && self->at(0) == NFe) || (d == 3 && self->at(1) == NFe))) {
        self->take_id(nb_attributes, attributes);
    }
    if (self->capture_ != nullptr) {
        return;  // only leaves are read; this is inside one
    }
    AuditText* target = self->target_for(name);
    if (target != nullptr && !target->has_value()) {
        self->capture_ = target;
        self->capture_depth_ = d;
        self->capture_open_ = true;
        self->text_.clear();
    }
}

void AuditReader::on_end(void* p, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* self = static_cast<AuditReader*>(p);
    if (self->stopped_ || self->names_.empty()) {
        return;
    }
    const size_t d = self->names_.size();
    const Name name = self->names_.back();
    if (self->capture_ != nullptr && self->capture_depth_ == d) {
        std::string_view t(self->text_);
        while (!t.empty() && is_xml_space(t.front())) {
            t.remove_prefix(1);
        }
        while (!t.empty() && is_xml_space(t.back())) {
            t.remove_suffix(1);
        }
        if (!t.empty()) {
            *self->capture_ = std::string(t);
        }
        self->capture_ = nullptr;
        self->capture_open_ = false;
    }
    if (name == infEvento && d >= 2 && self->at(d - 2) == retEvento) {
        self->judge_event();
    }
    self->names_.pop_back();
}

void AuditReader::judge_event() {
    const auto& e = event_;
    if (!e.type || !e.status || !e.key) {
        return;
    }
    const bool cancellation = *e.type == "110111" || *e.type == "110112";
    const bool registered = *e.status == "135" || *e.status == "136" || *e.status == "155";
    if (cancellation && registered) {
        facts_->cancelled_keys.push_back(*e.key);
    }
}

void AuditReader::on_characters(void* p, const xmlChar* ch, int len) {
    auto* self = static_cast<AuditReader*>(p);
    if (self->stopped_ || self->capture_ == nullptr || !self->capture_open_ ||
        self->capture_depth_ != self->names_.size()) {
        return;
    }
    if (self->text_.size() + static_cast<size_t>(len) > kAuditTextLimit) {
        self->fail("um valor tem mais de " + std::to_string(kAuditTextLimit) +
                   " caracteres (linha " + std::to_string(xmlSAX2GetLineNumber(self->ctx_)) + ")");
        return;
    }
    self->text_.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

void AuditReader::on_error(void* p, XmlErrorArg error) {
    auto* self = static_cast<AuditReader*>(p);
    if (self->stopped_ || error == nullptr || error->level < XML_ERR_ERROR) {
        return;
    }
    std::string msg = "XML mal formado";
    if (error->line > 0) {
        msg += " (linha " + std::to_string(error->line) + ")";
    }
    std::string detail = error->code == XML_ERR_DOCUMENT_END
                             ? "o documento termina antes de fechar seus elementos (arquivo "
                               "vazio ou cortado)"
                             : message_without_end_blanks(error->message);
    if (!detail.empty()) {
        msg += ": " + detail;
    }
    self->fail(std::move(msg));
}

void AuditReader::fail(std::string message) {
    error_ = std::move(message);
    stopped_ = true;
    if (plain_mode_) {
        // A plain read that would fail gives way to libxml2, which words it.
        plain_refused_ = true;
        plain_.reader().stop();
    } else {
        xmlStopParser(ctx_);
    }
}

void AuditReader::start_over(FileFacts& facts) {
    facts = FileFacts{};
    facts_ = &facts;
    names_.clear();
    note_issuer_ = {};
    request_issuer_ = {};
    response_issuer_ = {};
    event_ = {};
    id_seen_ = false;
    capture_ = nullptr;
    capture_open_ = false;
    stopped_ = false;
    error_.clear();
}

void AuditReader::finish(FileFacts& facts) {
    facts.note.issuer = note_issuer_.take();
    facts.voiding_request.issuer = request_issuer_.take();
    facts.voiding_response.issuer = response_issuer_.take();
}

void AuditReader::read(const std::filesystem::path& file, FileFacts& facts) {
    facts = FileFacts{};
    if (ctx_ == nullptr) {
        throw AuditReadError("não foi possível iniciar o leitor de XML");
    }
    const UniqueFd fd = open_for_reading(file);
    if (!fd) {
        throw AuditReadError("não foi possível abrir o arquivo: " + os_error_text(errno));
    }
    auto read_chunk = [&]() -> size_t {
        const long n = read_some(fd.get(), buffer_.data(), buffer_.size());
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno == EISDIR) {
            throw AuditReadError("não foi possível abrir o arquivo: é uma pasta");
        }
        throw AuditReadError("erro ao ler o arquivo: " + os_error_text(errno));
    };

    start_over(facts);
    struct Release {
        AuditReader& reader;
        ~Release() {
            reader.facts_ = nullptr;
            reader.plain_mode_ = false;
        }
    } release{*this};

    // Nearly every file is plain XML: read it fast. Anything else is read
    // again from the start by libxml2, which gives every value and message.
    if (plain_reading.load(std::memory_order_relaxed)) {
        plain_.reset();
        plain_mode_ = true;
        plain_refused_ = false;
        PlainXmlStatus status = PlainXmlStatus::more;
        try {
            while (status == PlainXmlStatus::more) {
                const size_t got = read_chunk();
                status = plain_.feed(buffer_.data(), got, got == 0);
            }
        } catch (const AuditReadError&) {
            status = PlainXmlStatus::refused;  // libxml2 meets it in its place
        }
        plain_mode_ = false;
        if (status == PlainXmlStatus::done && !plain_refused_) {
            finish(facts);
            return;
        }
        start_over(facts);
        if (const int error = rewind_file(fd.get())) {
            throw AuditReadError("erro ao ler o arquivo: " + os_error_text(error));
        }
    }

    // The first bytes go into the reset: that is where a byte-order mark or
    // UTF-16 is recognised.
    size_t n = read_chunk();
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
    // A file that declares an entity leaves a document in the context.
    release_parser_document(ctx_);
    facts_ = nullptr;
    if (!error_.empty()) {
        throw AuditReadError(error_);
    }
    if (!ctx_->wellFormed || !ctx_->nsWellFormed) {
        throw AuditReadError("XML mal formado");
    }
    finish(facts);
}

}  // namespace

void read_audit_facts(const std::filesystem::path& file, FileFacts& facts) {
    thread_local AuditReader reader;
    reader.read(file, facts);
}

void set_plain_audit_reading(bool enabled) {
    plain_reading.store(enabled, std::memory_order_relaxed);
}

}  // namespace conferexml
