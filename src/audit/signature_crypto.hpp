#pragma once
// The cryptography of a signed XML document, all of it OpenSSL's libcrypto:
// base64 values, the digests of the signed element, the signer's
// certificate and the RSA signature.
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace conferexml {

enum class DigestAlgorithm { sha1, sha256 };

// A base64 value as XML signatures write it (white space anywhere, padding
// at the end only); nullopt when empty, not base64, or decoding to more than
// `max_size` bytes.
std::optional<std::string> decode_base64(std::string_view text, std::size_t max_size);

// The digest of the signed element, whose method is only named after it,
// in SignedInfo. Its canonical bytes are kept (up to kKeptLimit) and hashed
// once, by the method asked for; a larger element is hashed both ways as it
// streams, so memory stays bounded.
class DigestPair {
  public:
    static constexpr std::size_t kKeptLimit = 1024 * 1024;

    DigestPair();
    ~DigestPair();
    DigestPair(const DigestPair&) = delete;
    DigestPair& operator=(const DigestPair&) = delete;

    void start();
    void update(const char* data, std::size_t size);
    void finish();
    // After finish(): the digest by `algorithm` (hashed on the first ask);
    // empty when something failed or the element never ended.
    const std::string& value(DigestAlgorithm algorithm);

  private:
    bool stream(const char* data, std::size_t size);

    EVP_MD_CTX* sha1_ = nullptr;
    EVP_MD_CTX* sha256_ = nullptr;
    std::string kept_;
    bool ok_ = false;
    bool finished_ = false;
    bool streaming_ = false;
    bool known_[2] = {};
    std::string values_[2];  // by DigestAlgorithm
};

// The signer's certificate. The one read last is kept: an issuer signs note
// after note with the same one.
class SignerCertificate {
  public:
    SignerCertificate();
    ~SignerCertificate();
    SignerCertificate(const SignerCertificate&) = delete;
    SignerCertificate& operator=(const SignerCertificate&) = delete;

    // Reads a DER certificate; false when it is not one.
    bool load(std::string_view der);
    // Reads a certificate as X509Certificate holds it (base64 of DER, at most
    // `max_size` bytes decoded); the same text as last time is not decoded again.
    bool load_base64(std::string_view text, std::size_t max_size);
    // Valid at some moment of [first, last] (seconds since 1970, UTC).
    bool valid_during(std::int64_t first, std::int64_t last) const;
    // The holder's CNPJ (14 digits): the subject alternative name of
    // ICP-Brasil (otherName 2.16.76.1.3.3), else the end of the common name
    // after ':'; nullopt when neither has one.
    const std::optional<std::string>& holder_cnpj() const { return holder_cnpj_; }
    // RSA PKCS#1 v1.5 with the certificate's public key.
    bool verify(DigestAlgorithm algorithm, std::string_view data, std::string_view signature) const;

  private:
    void clear();

    // The verification context of the certificate's key, by DigestAlgorithm,
    // made at its first use: setting one up costs more than a verification.
    EVP_PKEY_CTX* verifier(DigestAlgorithm algorithm) const;

    std::string der_;
    std::string text_;  // the base64 last given to load_base64
    bool text_loaded_ = false;
    X509* certificate_ = nullptr;
    mutable EVP_PKEY_CTX* verifiers_[2] = {};
    mutable bool verifier_failed_[2] = {};
    std::optional<std::string> holder_cnpj_;
};

}  // namespace conferexml
