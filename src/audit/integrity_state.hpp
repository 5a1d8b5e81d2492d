#pragma once
// What the integrity check gathers from the events of one read; the
// verdict is drawn from it in integrity.cpp. Internal to the check.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/c14n.hpp"
#include "audit/integrity.hpp"
#include "audit/signature_crypto.hpp"

namespace conferexml::integrity_detail {

// The element names the check looks at; every other name is `other`.
enum Name : std::uint8_t {
    other,
    nfeProc,
    NFe,
    infNFe,
    ide,
    emit,
    cUF,
    mod,
    serie,
    nNF,
    dhEmi,
    dEmi,
    tpEmis,
    cNF,
    cDV,
    CNPJ,
    CPF,
    protNFe,
    infProt,
    digVal,
    chNFe,
    procEventoNFe,
    evento,
    infEvento,
    procInutNFe,
    inutNFe,
    infInut,
    Signature,
    SignedInfo,
    CanonicalizationMethod,
    SignatureMethod,
    Reference,
    Transforms,
    Transform,
    DigestMethod,
    DigestValue,
    SignatureValue,
    KeyInfo,
    X509Data,
    X509Certificate,
};

Name lookup(const xmlChar* localname);

// The text of one element: the first such element wins.
struct Value {
    std::string text;
    bool present = false;
    bool overflow = false;  // longer than its limit: never a good value
};

// Longest kept values. A certificate's base64 beyond what 64 KiB encode to
// is refused as it comes, so a huge one is never held.
inline constexpr std::size_t kFieldLimit = 256;
inline constexpr std::size_t kSignatureValueLimit = 8192;
inline constexpr std::size_t kCertificateLimit = 64 * 1024;
inline constexpr std::size_t kCertificateTextLimit = (kCertificateLimit + 2) / 3 * 4;
inline constexpr std::size_t kSignedInfoLimit = 64 * 1024;

// Algorithm URIs of XML signatures.
inline constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
inline constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

struct NoteFields {
    Value cUF, mod, serie, nNF, dhEmi, dEmi, tpEmis, cNF, cDV, cnpj, cpf;
};

// Depths count from 1 (the root); 0 means the element is not open.
struct IntegrityState {
    CanonicalWriter canonical;
    DigestPair digests;
    SignerCertificate certificate;

    std::vector<Name> names;  // the open elements, root first
    SignedDocument document = SignedDocument::none;

    // NFe, evento or inutNFe: holds the signed element and its signature.
    bool holder_seen = false;
    std::size_t holder_depth = 0;

    // infNFe, infEvento or infInut.
    bool signed_seen = false;
    bool signed_done = false;  // its digests are final
    std::size_t signed_depth = 0;
    std::optional<std::string> id;

    bool signature_seen = false;
    std::size_t signature_depth = 0;
    bool signed_info_seen = false;
    bool signed_info_done = false;
    bool signed_info_overflow = false;
    std::size_t signed_info_depth = 0;
    std::string signed_info;  // its canonical form
    std::optional<std::string> c14n_method, signature_method, digest_method, reference_uri;
    int references = 0;
    std::size_t reference_depth = 0;  // the first Reference only
    bool transforms_known = true;
    Value digest_value, signature_value, certificate_text;

    NoteFields note;
    bool protocol_seen = false;
    Value protocol_digest, protocol_key;

    Value* capture = nullptr;  // the value being read
    std::size_t capture_depth = 0;
    std::size_t capture_limit = 0;
    bool capture_base64 = false;  // white space dropped as it comes

    void reset();
    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
               int namespace_count, const xmlChar** namespaces, int attribute_count,
               const xmlChar** attributes);
    void end(const xmlChar* localname, const xmlChar* prefix);
    void characters(const xmlChar* ch, int len);

  private:
    Name at(std::size_t depth) const {
        return depth >= 1 && depth <= names.size() ? names[depth - 1] : other;
    }
    void open(Name name, std::size_t d, int attribute_count, const xmlChar** attributes);
    void open_in_signature(Name name, std::size_t d, int attribute_count,
                           const xmlChar** attributes);
    void read_value(Value& value, std::size_t d, std::size_t limit, bool base64);
};

IntegrityResult verdict(IntegrityState& state);

}  // namespace conferexml::integrity_detail
