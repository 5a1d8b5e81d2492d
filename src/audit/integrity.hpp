#pragma once
// Is this the document that was signed and authorised? Checks a note's
// access key against its check digit and its content, the digest of infNFe,
// the issuer's signature and certificate and the authorisation protocol;
// and the digest and signature of an event or a voiding request. Fed the
// SAX2 events of the one read of the file, in the same pass as the rest of
// the audit: the signed element is canonicalised as it streams by and
// digested once the signature names the method (see DigestPair), and the
// small SignedInfo is kept.
//
// The certificate is not checked against the ICP-Brasil roots nor for
// revocation: no roots ship with the program.
#include <libxml/xmlstring.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audit/c14n.hpp"

namespace conferexml {

// In the order of their codes.
enum class IntegrityProblem : std::uint8_t {
    certificate,  // unreadable, not valid on the emission date, or another company's
    check_digit,  // the access key's check digit is wrong (or the Id holds no key)
    digest,       // the signed element is not the one whose digest was signed
    key_fields,   // the access key does not match the note's fields
    protocol,     // the protocol authorised another digest or another key
    signature,    // SignedInfo's signature does not verify
    unsigned_,    // no Signature
};

// "certificate", "check_digit", ..., "unsigned".
const char* integrity_code(IntegrityProblem problem);

enum class SignedDocument : std::uint8_t {
    none,     // not a note, an event or a voiding: nothing to check
    note,     // nfeProc or NFe
    event,    // procEventoNFe or evento
    voiding,  // procInutNFe or inutNFe
};

struct IntegrityResult {
    SignedDocument document = SignedDocument::none;
    // A note's 44 digits; else the signed element's Id as found ("" when absent).
    std::string key;
    std::vector<IntegrityProblem> problems;  // sorted, each once
    // With key_fields: the fields that disagree ("cUF", "dhEmi", "CNPJ", "nNF"...).
    std::vector<std::string> key_mismatches;
    // With certificate, why.
    bool certificate_unreadable = false;
    bool certificate_expired = false;        // not valid at the emission
    bool certificate_other_company = false;  // the holder's CNPJ root is not the issuer's

    bool intact() const { return problems.empty(); }
    bool has(IntegrityProblem p) const;
};

namespace integrity_detail {
struct IntegrityState;
}

// Handles the events of one read at a time; start_over() before each. One
// per thread: buffers and OpenSSL contexts are reused from file to file.
class IntegrityChecker {
  public:
    IntegrityChecker();
    ~IntegrityChecker();
    IntegrityChecker(const IntegrityChecker&) = delete;
    IntegrityChecker& operator=(const IntegrityChecker&) = delete;

    // A read of a file begins (again, when a reader gives up and another
    // starts over from the first byte): forget everything.
    void start_over();
    // Where the bytes of each event can be asked for, when the reader holds
    // the whole document (XmlFileReader::raw_token): the canonical form is
    // then mostly taken from them. Kept across documents.
    void set_raw_tokens(RawTokens source);
    // libxml2's startElementNs: (prefix, URI) pairs of the namespaces the
    // element declares; attribute quintets (localname, prefix, URI, value,
    // value end).
    void on_start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI,
                  int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                  int nb_defaulted, const xmlChar** attributes);
    void on_end(const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI);
    // Text, CDATA and ignorable white space alike, in any number of pieces.
    void on_characters(const xmlChar* ch, int len);

    // After the read ended well: the verdict on the document.
    IntegrityResult finish();

  private:
    std::unique_ptr<integrity_detail::IntegrityState> state_;
};

}  // namespace conferexml
