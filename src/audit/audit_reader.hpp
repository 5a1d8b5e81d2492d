#pragma once
// Reads one XML file for the audit: what kind of document it is, the few
// values the audit needs, matched by local name and position, and the
// integrity of its signature, all in one streaming pass.
#include <optional>
#include <string>
#include <vector>

#include "audit/integrity.hpp"
#include "sys/failure.hpp"
#include "sys/path.hpp"
#include "xml/xml_reading.hpp"

namespace conferexml {

// Longest text kept from one element; a longer one fails the file.
inline constexpr std::size_t kAuditTextLimit = 4096;

enum class DocumentKind { note, voiding, other };

// A value read from the file: nullopt when the element is absent or has no
// text. Surrounding white space is removed.
using AuditText = std::optional<std::string>;

// Values of NFe/infNFe and of the note's own protocol.
struct NoteFacts {
    AuditText issuer;           // emit/CNPJ, else emit/CPF
    AuditText model;            // ide/mod
    AuditText serie;            // ide/serie
    AuditText number;           // ide/nNF
    AuditText environment;      // ide/tpAmb
    AuditText id_key;           // the 44 digits of infNFe/@Id after "NFe"
    AuditText protocol_key;     // protNFe/infProt/chNFe
    AuditText protocol_status;  // protNFe/infProt/cStat
};

// The request's and the response's infInut of a voiding.
struct VoidingFacts {
    AuditText issuer;  // CNPJ, else CPF
    AuditText model;
    AuditText serie;
    AuditText first;   // nNFIni
    AuditText last;    // nNFFin
    AuditText status;  // cStat (response only)
};

struct FileFacts {
    DocumentKind kind = DocumentKind::other;
    NoteFacts note;
    VoidingFacts voiding_request;
    VoidingFacts voiding_response;
    bool has_voiding_response = false;
    // chNFe of every registered cancellation the file holds.
    std::vector<std::string> cancelled_keys;
    // Is the signed document (note, event or voiding) the one that was signed?
    IntegrityResult integrity;
};

// A file that could not be opened or read, is not well-formed, or holds a
// value longer than kAuditTextLimit.
struct AuditReadError : Failure {
    using Failure::Failure;
};

// Reads `file` into `facts` (cleared first). Throws AuditReadError. Each
// thread reuses one parser and one buffer. Plain files (nearly all) are read
// by a fast reader first and only the rest by libxml2; the facts and
// messages are the same either way.
void read_audit_facts(const fs::path& file, FileFacts& facts,
                      XmlReading reading = XmlReading::plain_first);

}  // namespace conferexml
