/*
 * Streams one XML file through callbacks that keep a stack of open element names and copy the few
 * values the audit needs into a FileFacts. The root element settles the document kind, and the
 * kind selects the paths that are matched. on_start picks the destination of an element's text,
 * on_characters gathers it, and on_end trims and stores it. The same events go to the integrity
 * checker, so one pass serves both. Issuer fields and event values wait in side structures until
 * they can be judged, which is why the facts are complete only once finish() has run.
 */
#include "audit/audit_reader.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "audit/integrity.hpp"
#include "xml/reader_pool.hpp"
#include "xml/xml_file_reader.hpp"

namespace conferexml {
namespace {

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

// The name is `literal`, its length already known to be the literal's: a
// comparison of constant length, done inline.
template <std::size_t N>
bool is(std::string_view s, const char (&literal)[N]) {
    // N counts the terminating zero: "NFe" has N = 4, so 3 bytes are compared. Called under the
    // wrong case of lookup, this could read past the end of a shorter name.
    return std::memcmp(s.data(), literal, N - 1) == 0;
}

// Called for every element of every file: the length rules most names out
// before any characters are compared.
Name lookup(const xmlChar* localname) {
    // Needs a zero-terminated name. Matching is case-sensitive and ignores the namespace. A new
    // name needs an enumerator and an entry under the case of its own length: "nNFIni" listed
    // anywhere but under 6 would never match.
    const std::string_view s(reinterpret_cast<const char*>(localname));
    switch (s.size()) {
        case 3:
            return is(s, "NFe")   ? NFe
                   : is(s, "nNF") ? nNF
                   : is(s, "mod") ? mod
                   : is(s, "ide") ? ide
                   : is(s, "CPF") ? CPF
                                  : other;
        case 4:
            return is(s, "emit") ? emit : is(s, "CNPJ") ? CNPJ : other;
        case 5:
            return is(s, "serie")   ? serie
                   : is(s, "tpAmb") ? tpAmb
                   : is(s, "chNFe") ? chNFe
                   : is(s, "cStat") ? cStat
                                    : other;
        case 6:
            return is(s, "infNFe")   ? infNFe
                   : is(s, "nNFIni") ? nNFIni
                   : is(s, "nNFFin") ? nNFFin
                                     : other;
        case 7:
            return is(s, "nfeProc")   ? nfeProc
                   : is(s, "protNFe") ? protNFe
                   : is(s, "infProt") ? infProt
                   : is(s, "inutNFe") ? inutNFe
                   : is(s, "infInut") ? infInut
                                      : other;
        case 8:
            return is(s, "tpEvento") ? tpEvento : other;
        case 9:
            return is(s, "retEvento") ? retEvento : is(s, "infEvento") ? infEvento : other;
        case 10:
            return is(s, "retInutNFe") ? retInutNFe : other;
        case 11:
            return is(s, "procInutNFe") ? procInutNFe : other;
        default:
            return other;
    }
}

// The four characters XML itself counts as white space; std::isspace would depend on the locale
// and accept others.
bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // The loop finds nothing wrong with an empty string, so that case is turned down here.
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
    // Moving out of an optional leaves it engaged, so a second call could return a moved-from
    // string. finish() calls this once for each issuer, and on_start_over empties the fields.
    AuditText take() { return cnpj ? std::move(cnpj) : std::move(cpf); }
};

// One per thread: the file reader (its parser and buffer) is reused for every
// file that thread reads.
class AuditReader {
  public:
    AuditReader() {
        // clear() keeps the capacity of both containers, so the memory serves later files too.
        names_.reserve(64);
        text_.reserve(256);
        // The checker is handed the address of this object's own reader_. A copied or moved
        // AuditReader would leave it pointing at the old one.
        integrity_.set_raw_tokens(
            {[](const void* reader) {
                 return static_cast<const XmlFileReader*>(reader)->raw_token();
             },
             &reader_});
    }

    void read(const fs::path& file, FileFacts& facts, XmlReading reading);

  private:
    // The callbacks are static functions, so they get their object back from the pointer that
    // read() puts in handler.user.
    static AuditReader* of(void* p) { return static_cast<AuditReader*>(p); }
    static void on_start_over(void* self);
    static void on_start(void* self, const xmlChar* localname, const xmlChar* prefix,
                         const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                         int nb_attributes, const xmlChar** attributes);
    static void on_end(void* self, const xmlChar* localname, const xmlChar* prefix,
                       const xmlChar* uri);
    static void on_characters(void* self, const xmlChar* ch, int len);

    // Depth 0 is the root. A depth beyond the stack gives `other`, so target_for can ask for at(1)
    // or at(base) while fewer elements are open.
    Name at(size_t depth) const { return depth < names_.size() ? names_[depth] : other; }
    AuditText* target_for(Name name);
    void take_id(int nb_attributes, const xmlChar** attributes);
    void judge_event();
    void finish(FileFacts& facts);

    XmlFileReader reader_;
    // Sees every event of the same read: the signature is checked in this pass.
    IntegrityChecker integrity_;
    // The caller's object, set only while read() runs.
    FileFacts* facts_ = nullptr;
    // Unknown elements are held as `other`, so an index here is the real depth in the document.
    std::vector<Name> names_;  // the open elements, root first
    IssuerFacts note_issuer_, request_issuer_, response_issuer_;
    EventFacts event_;
    bool id_seen_ = false;

    AuditText* capture_ = nullptr;  // the value being read, if any
    // Size of names_ with the captured element on top; it has a meaning only while capture_ is
    // set.
    size_t capture_depth_ = 0;
    bool capture_open_ = false;  // no child has started yet
    std::string text_;
};

// Where the text of an element just opened (already on `names_`) goes, or
// nullptr. Values already read are kept: the first element wins.
AuditText* AuditReader::target_for(Name name) {
    // The element itself is at index d - 1, its parent at d - 2 and its grandparent at d - 3.
    // These are unsigned, so d is checked before subtracting. For nfeProc/NFe/infNFe/ide/mod, d is
    // 5 and at(3) is ide.
    const size_t d = names_.size();
    const Name root = names_[0];
    FileFacts& f = *facts_;
    // Any registered event response, wherever it stands.
    if (d >= 3 && at(d - 2) == infEvento && at(d - 3) == retEvento) {
        // This comes before the tests of the document kind, so events are read under any root,
        // even one that is neither a note nor a voiding.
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
        // nfeProc/NFe/infNFe/ide/serie has base 2 and d = 5; NFe/infNFe/ide/serie has base 1 and d
        // = 4. The exact depth keeps out an element of the same name nested deeper inside ide or
        // emit.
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
        // Matches nfeProc/protNFe/infProt/cStat, whose depth is 4. A bare NFe root has no protocol
        // read.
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
        // In inutNFe/infInut/serie, d is 3 and the holder is the root. In
        // procInutNFe/retInutNFe/infInut/serie, d is 4 and the holder is at(1).
        const bool placed = d == 3 || (d == 4 && root == procInutNFe);
        if (!placed || (holder != inutNFe && holder != retInutNFe)) {
            return nullptr;
        }
        const bool response = holder == retInutNFe;
        VoidingFacts& v = response ? f.voiding_response : f.voiding_request;
        IssuerFacts& issuer = response ? response_issuer_ : request_issuer_;
        // Set before the switch, so the response counts as present even if the child that led here
        // is not one whose value is kept.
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
    // Set before the attributes are looked at: a first infNFe without a usable Id still keeps a
    // later one from supplying the key.
    id_seen_ = true;
    for (int i = 0; i < nb_attributes; ++i) {
        // libxml2's SAX2 layout has five pointers per attribute: local name, prefix, namespace,
        // start of value and end of value. The value is not zero-terminated, so its length comes
        // from the last two.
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

void AuditReader::on_start(void* p, const xmlChar* localname, const xmlChar* prefix,
                           const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                           int nb_attributes, const xmlChar** attributes) {
    auto* self = of(p);
    // Forwarded ahead of the early returns below, so elements the audit ignores still reach the
    // signature check.
    self->integrity_.on_start(localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, 0,
                              attributes);
    // A child ends its parent's own text.
    self->capture_open_ = false;
    const Name name = lookup(localname);
    // Pushed even when the name is `other`, because on_end pops once for each end and the depths
    // would drift otherwise.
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
    // Each event starts empty. Without this the next one would inherit the type, status or key of
    // the one before, as values already present are kept.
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
    // An element with blank text leaves its target empty, so a later one at the same place can
    // still fill it.
    if (target != nullptr && !target->has_value()) {
        self->capture_ = target;
        self->capture_depth_ = d;
        self->capture_open_ = true;
        self->text_.clear();
    }
}

void AuditReader::on_end(void* p, const xmlChar* localname, const xmlChar* prefix,
                         const xmlChar* uri) {
    auto* self = of(p);
    self->integrity_.on_end(localname, prefix, uri);
    // back() and pop_back() need an open element, so an end without one stops here.
    if (self->names_.empty()) {
        return;
    }
    const size_t d = self->names_.size();
    const Name name = self->names_.back();
    // Children of the captured element end at a greater depth: with a capture at 5, a child ends
    // at 6 and leaves it running.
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
    // Judged before the pop, while infEvento is still on the stack and its parent can be found at
    // d - 2.
    if (name == infEvento && d >= 2 && self->at(d - 2) == retEvento) {
        self->judge_event();
    }
    self->names_.pop_back();
}

// Needs all three values. Type "110111" with status "135" adds the key; the same type with a
// status not listed adds nothing. Keys are not compared with those already held, so two matching
// events for one note add its key twice.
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
    auto* self = of(p);
    self->integrity_.on_characters(ch, len);
    // Text counts only directly inside the captured element and before its first child:
    // "12<x>3</x>4" yields "12".
    if (self->capture_ == nullptr || !self->capture_open_ ||
        self->capture_depth_ != self->names_.size()) {
        return;
    }
    // Tested before appending, so text_ never grows past the limit: with 4000 held, 96 more fit
    // and 97 fail. White space that on_end would trim counts too.
    if (self->text_.size() + static_cast<size_t>(len) > kAuditTextLimit) {
        self->reader_.fail("um valor tem mais de " + std::to_string(kAuditTextLimit) +
                           " caracteres (linha " + std::to_string(self->reader_.line()) + ")");
        return;
    }
    self->text_.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

// Drops what an earlier attempt gathered; as the first value wins, leftovers would block those of
// the new one. A new per-file member must be cleared here as well, since read() itself resets only
// the facts. capture_depth_ and text_ need no reset because on_start sets both when a capture
// begins.
void AuditReader::on_start_over(void* p) {
    auto* self = of(p);
    *self->facts_ = FileFacts{};
    self->integrity_.start_over();
    self->names_.clear();
    self->note_issuer_ = {};
    self->request_issuer_ = {};
    self->response_issuer_ = {};
    self->event_ = {};
    self->id_seen_ = false;
    self->capture_ = nullptr;
    self->capture_open_ = false;
}

// Reached only when the parse did not throw. Until then the three issuers and the integrity result
// are still at their defaults.
void AuditReader::finish(FileFacts& facts) {
    facts.note.issuer = note_issuer_.take();
    facts.voiding_request.issuer = request_issuer_.take();
    facts.voiding_response.issuer = response_issuer_.take();
    facts.integrity = integrity_.finish();
}

void AuditReader::read(const fs::path& file, FileFacts& facts, XmlReading reading) {
    facts = FileFacts{};
    facts_ = &facts;
    // Clears the pointer on every way out, exceptions included: this object outlives the call,
    // while the facts belong to the caller.
    struct Release {
        AuditReader& reader;
        ~Release() { reader.facts_ = nullptr; }
    } release{*this};
    XmlFileHandler handler;
    handler.user = this;
    handler.start_over = &AuditReader::on_start_over;
    handler.start = &AuditReader::on_start;
    handler.end = &AuditReader::on_end;
    handler.characters = &AuditReader::on_characters;
    XmlFileOptions options;
    options.reading = reading;
    // The signed element's canonical form is mostly its bytes as they stand.
    options.whole_file = true;
    try {
        reader_.read(file, handler, options);
    } catch (const XmlFileOpenError& e) {
        throw AuditReadError(e.what());
    } catch (const XmlFileParseError& e) {
        throw AuditReadError(e.what());
    }
    finish(facts);
}

}  // namespace

// The facts are cleared first and filled during the pass, so after an exception they may hold part
// of a file. Use them only after a normal return.
void read_audit_facts(const fs::path& file, FileFacts& facts, XmlReading reading) {
    const LentReader<AuditReader> reader;
    reader->read(file, facts, reading);
}

}  // namespace conferexml
