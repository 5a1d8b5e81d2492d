/*
 * Forwards the reader's events to a shared IntegrityState and, once the read is over, turns what
 * that state holds into a verdict. The events only collect values, digests and the canonical
 * SignedInfo; comparing them waits for finish(), since the signature and the protocol can come
 * after the element they speak of. The verdict first settles the key, because the protocol is
 * compared with it, then loads the certificate, because both the signature and the certificate
 * checks need it. A value that is absent or too long counts as a disagreement in the digest and
 * signature checks.
 */
#include "audit/integrity.hpp"

#include <algorithm>

#include "audit/access_key.hpp"
#include "audit/integrity_state.hpp"

namespace conferexml {
namespace integrity_detail {
namespace {

// The result is a view into the caller's characters, so it must not outlive them. Text of nothing
// but white space comes back empty, which field() then treats as absent.
std::string_view trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A note field as the key compares it: nullopt when absent or blank.
std::optional<std::string> field(const Value& v) {
    // An overflowed value holds only part of its text, so it is treated as absent rather than
    // compared cut short.
    if (!v.present || v.overflow || trimmed(v.text).empty()) {
        return std::nullopt;
    }
    return std::string(trimmed(v.text));
}

// The empty string is refused explicitly, since all_of is true for an empty range.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives the bytes of a base64 value, or nullopt when there is no complete text to decode. Callers
// must test the result before using it.
std::optional<std::string> decoded(const Value& v, std::size_t max_size) {
    if (!v.present || v.overflow) {
        return std::nullopt;
    }
    return decode_base64(v.text, max_size);
}

// An absent Algorithm attribute arrives as nullopt, equals neither constant and so ends as
// nullopt, the same as an unsupported method.
std::optional<DigestAlgorithm> digest_algorithm(const std::optional<std::string>& uri) {
    if (uri == kSha1) {
        return DigestAlgorithm::sha1;
    }
    if (uri == kSha256) {
        return DigestAlgorithm::sha256;
    }
    return std::nullopt;
}

// Names the hash under the RSA signature, which is what the certificate's verify() is given. It is
// independent of the Reference's digest method: one may be SHA-1 while the other is SHA-256.
std::optional<DigestAlgorithm> signature_algorithm(const std::optional<std::string>& uri) {
    if (uri == kRsaSha1) {
        return DigestAlgorithm::sha1;
    }
    if (uri == kRsaSha256) {
        return DigestAlgorithm::sha256;
    }
    return std::nullopt;
}

// The signed element is the one the single Reference points at, and its
// digest is the one signed.
bool digest_agrees(IntegrityState& s) {
    // The limit of 64 bytes leaves room for both supported digests, 20 bytes for SHA-1 and 32 for
    // SHA-256.
    const auto algorithm = digest_algorithm(s.digest_method);
    const auto signed_digest = decoded(s.digest_value, 64);
    // The order of the tests matters: signed_done shows that the digests were finished before
    // value() is asked for one, and algorithm and signed_digest are tested before they are
    // dereferenced. With the Id "NFe123" the Reference must read "#NFe123"; an empty URI or a
    // second Reference fails.
    return s.signed_done && s.id && !s.id->empty() && s.references == 1 &&
           s.reference_uri == "#" + *s.id && s.transforms_known && algorithm && signed_digest &&
           *signed_digest == s.digests.value(*algorithm);
}

bool signature_verifies(IntegrityState& s, bool certificate_loaded) {
    const auto algorithm = signature_algorithm(s.signature_method);
    const auto signature = decoded(s.signature_value, kSignatureValueLimit);
    // What is verified is the canonical SignedInfo collected during the read, so its declared
    // method must be the one form the writer produces. An overflowed SignedInfo is incomplete and
    // is refused before verify() sees it, as is a certificate that did not load.
    return certificate_loaded && s.signed_info_done && !s.signed_info_overflow &&
           s.c14n_method == kC14n && algorithm && signature &&
           s.certificate.verify(*algorithm, s.signed_info, *signature);
}

// The note's own DigestValue and the protocol's digVal: the same bytes.
bool same_digest(const Value& protocol, const Value& note) {
    const auto a = decoded(protocol, 64);
    const auto b = decoded(note, 64);
    // Decoded bytes are compared when both sides decode, so differences in base64 layout do not
    // count. Otherwise the collected texts must be identical, and both must be present and
    // complete.
    if (a && b) {
        return *a == *b;
    }
    return protocol.present && note.present && !protocol.overflow && !note.overflow &&
           protocol.text == note.text;
}

void check_key(IntegrityState& s, IntegrityResult& r) {
    const std::string_view id = s.id ? std::string_view(*s.id) : std::string_view();
    // 47 characters are the prefix "NFe" and the 44 digits of the key. Any other Id is kept whole
    // as the key, so that the result still shows what was found.
    if (id.size() == 47 && id.starts_with("NFe") && all_digits(id.substr(3))) {
        r.key = std::string(id.substr(3));
    } else {
        r.key = std::string(id);
    }
    if (!access_key_check_digit_ok(r.key)) {
        r.problems.push_back(IntegrityProblem::check_digit);
        // A key whose check digit fails is not compared with the fields, so key_mismatches stays
        // empty and check_digit and key_fields are not reported together.
        return;
    }
    const NoteFields& f = s.note;
    KeyContent content;
    content.cUF = field(f.cUF);
    content.dhEmi = field(f.dhEmi);
    // dhEmi wins when both dates are there; dEmi is used only when dhEmi is absent or blank, and
    // the flag tells the comparison which of them it was given.
    if (!content.dhEmi && field(f.dEmi)) {
        content.dhEmi = field(f.dEmi);
        content.date_is_dEmi = true;
    }
    content.cnpj = field(f.cnpj);
    content.cpf = field(f.cpf);
    content.mod = field(f.mod);
    content.serie = field(f.serie);
    content.nNF = field(f.nNF);
    content.tpEmis = field(f.tpEmis);
    content.cNF = field(f.cNF);
    content.cDV = field(f.cDV);
    r.key_mismatches = access_key_mismatches(r.key, content);
    if (!r.key_mismatches.empty()) {
        r.problems.push_back(IntegrityProblem::key_fields);
    }
}

void check_certificate(IntegrityState& s, bool loaded, IntegrityResult& r) {
    if (!loaded) {
        r.certificate_unreadable = true;
    } else {
        auto date = field(s.note.dhEmi);
        if (!date) {
            date = field(s.note.dEmi);
        }
        // Without a readable date the validity cannot be shown.
        const auto when = date ? emission_time(*date) : std::nullopt;
        // The date becomes a first and a last moment, and the certificate is tested against that
        // whole span.
        r.certificate_expired = !when || !s.certificate.valid_during(when->first, when->last);
        // Only a company's certificate names a CNPJ: an issuer with a CPF
        // is not compared.
        const auto issuer = field(s.note.cnpj);
        const auto& holder = s.certificate.holder_cnpj();
        // The first eight digits are the company's root, so branches agree: 12345678000195 and
        // 12345678000276 both give 12345678. An issuer with neither CNPJ nor CPF enters here too
        // and is reported, because there is nothing to match the holder with.
        if (issuer || !field(s.note.cpf)) {
            r.certificate_other_company = !issuer || issuer->size() < 8 || !holder ||
                                          holder->compare(0, 8, *issuer, 0, 8) != 0;
        }
    }
    if (r.certificate_unreadable || r.certificate_expired || r.certificate_other_company) {
        r.problems.push_back(IntegrityProblem::certificate);
    }
}

}  // namespace

// Needs the state of a read that has ended. It also loads the certificate into the state, which is
// why the state is not const.
IntegrityResult verdict(IntegrityState& s) {
    IntegrityResult r;
    r.document = s.document;
    if (s.document == SignedDocument::none) {
        return r;
    }
    const bool note = s.document == SignedDocument::note;
    if (note) {
        check_key(s, r);
    } else {
        r.key = s.id.value_or("");
    }
    // Must follow the settling of r.key. A protocol whose key is missing or blank disagrees, while
    // a document without a protocol passes.
    const bool protocol_key_agrees =
        !s.protocol_seen || (field(s.protocol_key) && *field(s.protocol_key) == r.key);
    // Without a signature only its absence and, for a note, the key checks are reported; digest,
    // signature and certificate problems would merely repeat it.
    if (!s.signature_seen) {
        r.problems.push_back(IntegrityProblem::unsigned_);
        if (note && !protocol_key_agrees) {
            r.problems.push_back(IntegrityProblem::protocol);
        }
    } else {
        const Value& c = s.certificate_text;
        const bool loaded =
            c.present && !c.overflow && s.certificate.load_base64(c.text, kCertificateLimit);
        if (!digest_agrees(s)) {
            r.problems.push_back(IntegrityProblem::digest);
        }
        if (!signature_verifies(s, loaded)) {
            r.problems.push_back(IntegrityProblem::signature);
        }
        if (note) {
            check_certificate(s, loaded, r);
            if (!protocol_key_agrees ||
                (s.protocol_seen && !same_digest(s.protocol_digest, s.digest_value))) {
                r.problems.push_back(IntegrityProblem::protocol);
            }
        }
    }
    // Problems are added in the order of the checks, for instance digest before certificate;
    // sorting by enum value gives the order the header promises.
    std::sort(r.problems.begin(), r.problems.end());
    r.problems.erase(std::unique(r.problems.begin(), r.problems.end()), r.problems.end());
    return r;
}

}  // namespace integrity_detail

const char* integrity_code(IntegrityProblem problem) {
    switch (problem) {
        case IntegrityProblem::certificate:
            return "certificate";
        case IntegrityProblem::check_digit:
            return "check_digit";
        case IntegrityProblem::digest:
            return "digest";
        case IntegrityProblem::key_fields:
            return "key_fields";
        case IntegrityProblem::protocol:
            return "protocol";
        case IntegrityProblem::signature:
            return "signature";
        case IntegrityProblem::unsigned_:
            return "unsigned";
    }
    // Reached only by a value outside the enumeration. A new problem needs its own case above, or
    // its code would be empty.
    return "";
}

bool IntegrityResult::has(IntegrityProblem p) const {
    return std::find(problems.begin(), problems.end(), p) != problems.end();
}

IntegrityChecker::IntegrityChecker()
    : state_(std::make_unique<integrity_detail::IntegrityState>()) {}
// Defined here because unique_ptr must see the complete IntegrityState to delete it, and the
// header only declares that type.
IntegrityChecker::~IntegrityChecker() = default;

void IntegrityChecker::start_over() {
    state_->reset();
}

void IntegrityChecker::set_raw_tokens(RawTokens source) {
    state_->canonical.set_raw_tokens(source);
}

void IntegrityChecker::on_start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI,
                                int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                                int, const xmlChar** attributes) {
    // The count of defaulted attributes is dropped, as the state has no use for it.
    state_->start(localname, prefix, URI, nb_namespaces, namespaces, nb_attributes, attributes);
}

void IntegrityChecker::on_end(const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
    state_->end(localname, prefix);
}

void IntegrityChecker::on_characters(const xmlChar* ch, int len) {
    state_->characters(ch, len);
}

IntegrityResult IntegrityChecker::finish() {
    // Leaves the state as it is, so start_over() is still needed before the next document.
    return integrity_detail::verdict(*state_);
}

}  // namespace conferexml
