#pragma once
// Signed notes, events and voidings made at test time: a throw-away RSA key
// and a self-signed certificate from OpenSSL, canonical forms from
// libxml2's own C14N on a parsed document (not from the code under test).
#include <openssl/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace conferexml::testing {

struct SignerSpec {
    std::string cnpj = "12345678000195";
    bool cnpj_in_alternative_name = true;
    bool cnpj_in_common_name = true;
    std::time_t not_before = 1672531200;  // 2023-01-01
    std::time_t not_after = 1767225600;   // 2026-01-01
};

// A key and its certificate. Keys are slow to make: tests share them.
class TestSigner {
  public:
    explicit TestSigner(const SignerSpec& spec, EVP_PKEY* key = nullptr);
    ~TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    EVP_PKEY* key() const { return key_; }
    const std::string& certificate_base64() const { return certificate_base64_; }
    std::string certificate_pem() const;

  private:
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
    std::string certificate_base64_;
};

// The default signer (CNPJ 12345678000195, valid 2023 to 2025) and a second
// key with the same certificate data.
const TestSigner& default_signer();
EVP_PKEY* other_key();

// The fields of a note; the key is made of them unless `id` is given.
struct NoteSpec {
    std::string cUF = "35";
    std::string dhEmi = "2024-03-15T10:20:30-03:00";
    bool date_as_dEmi = false;
    std::string cnpj = "12345678000195";
    std::string cpf;  // used instead of the CNPJ when not empty
    std::string mod = "55";
    std::string serie = "1";
    std::string nNF = "123";
    std::string tpEmis = "1";
    std::string cNF = "87654321";
    std::optional<std::string> cDV;  // the field's value; the key's check digit when absent
    std::optional<std::string> id;   // infNFe/@Id instead of "NFe" + the key
    std::string extra;               // more content at the end of infNFe
    std::string supplement;          // infNFeSupl, when not empty
    bool with_protocol = true;       // nfeProc with protNFe; else NFe alone
    std::optional<std::string> protocol_key;     // chNFe instead of the key
    std::optional<std::string> protocol_digest;  // digVal instead of the signed digest
    std::string nfe_proc_attributes;             // more attributes (or declarations) on nfeProc
    bool bom = false;
};

// The 44 digits the spec's fields make, with their check digit.
std::string note_key(const NoteSpec& spec);

// An unsigned document: "<!--SIGNATURE-->" marks where the signature goes,
// "@DIGVAL@" the protocol's digest.
std::string note_document(const NoteSpec& spec);
// Ids made of the default note's fields when empty.
std::string event_document(std::string id = "");
std::string voiding_document(std::string id = "");

enum class Algorithm { sha1, sha256 };

struct SignSpec {
    Algorithm digest = Algorithm::sha1;
    Algorithm signature = Algorithm::sha1;
    const TestSigner* signer = nullptr;  // default_signer() when null
    EVP_PKEY* signing_key = nullptr;     // the signer's key when null
    // Written as they are in place of the usual ones, when given.
    std::optional<std::string> reference_uri;
    std::optional<std::string> digest_method;
    std::optional<std::string> signature_method;
    std::optional<std::string> c14n_method;
    std::optional<std::string> transforms;
    std::optional<std::string> digest_value;
    std::optional<std::string> certificate;  // the X509Certificate text
    std::string after_reference;             // e.g. a second Reference
    bool prefixed = false;                   // ds:Signature instead of a default namespace
    bool wrapped_signature_value = false;    // base64 in lines of 64
};

// The document signed: the signature put at the marker, "@DIGVAL@" replaced
// by the digest signed. The signed element is the one the marker follows.
std::string sign_document(const std::string& document, const SignSpec& spec = {});

// The base64 digest `document`'s signed element (infNFe, infEvento or
// infInut) has by libxml2's canonical form.
std::string canonical_digest(const std::string& document, Algorithm algorithm);

// libxml2's canonical form of the first element named `element`.
std::string libxml2_canonical_form(const std::string& document, const char* element);

std::string base64(const std::string& bytes);

// Replaces the first `from` (which must be there) by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace conferexml::testing
