/*
 * Decodes base64, hashes the signed element and checks RSA signatures against an X.509
 * certificate. A DigestPair is driven in the order start, update, finish, value, and can be
 * started again for the next element. A SignerCertificate is loaded first and then asked about its
 * dates, its holder and signatures; it remembers its last input and its verification contexts
 * until another certificate replaces them. Both classes own their OpenSSL objects. Failures come
 * back as false, nullopt, null or an empty string, not as exceptions of their own.
 */
#include "audit/signature_crypto.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace conferexml {
namespace {

// Fetched once: an implicit fetch on every use costs a lookup in the
// provider's tables.
const EVP_MD* message_digest(DigestAlgorithm algorithm) {
    // Static locals are initialised once even with several threads calling, and the two digests
    // are held until the process ends.
    static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm == DigestAlgorithm::sha1 ? sha1 : sha256;
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // An empty string has no digit to fail on, so it is refused here explicitly.
    return !s.empty();
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The CNPJ of ICP-Brasil's otherName 2.16.76.1.3.3 among the subject
// alternative names.
std::optional<std::string> cnpj_from_alternative_names(X509* certificate) {
    // The 1 makes OpenSSL read the text as a dotted number only, not as a name from its table. The
    // object is made once and kept.
    static const ASN1_OBJECT* const cnpj_oid = OBJ_txt2obj("2.16.76.1.3.3", 1);
    // Decodes the extension into a new structure that this function must free. Null means the
    // certificate has no such extension, or has one that cannot be decoded.
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    // Ends at the first usable CNPJ; an entry with the right identifier but other content lets the
    // search go on.
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_OTHERNAME || cnpj_oid == nullptr ||
            OBJ_cmp(name->d.otherName->type_id, cnpj_oid) != 0) {
            continue;
        }
        const ASN1_TYPE* value = name->d.otherName->value;
        // A missing value becomes -1, which matches no string type and falls to the default. The
        // types listed all keep their bytes in `asn1_string`.
        switch (value == nullptr ? -1 : value->type) {
            case V_ASN1_OCTET_STRING:
            case V_ASN1_UTF8STRING:
            case V_ASN1_PRINTABLESTRING:
            case V_ASN1_IA5STRING:
            case V_ASN1_VISIBLESTRING: {
                const ASN1_STRING* s = value->value.asn1_string;
                const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                            static_cast<std::size_t>(ASN1_STRING_length(s)));
                // Only the first 14 characters count, so digits followed by more text are still
                // accepted. The length is tested first because a shorter value could pass as all
                // digits.
                if (text.size() >= 14 && all_digits(text.substr(0, 14))) {
                    found = std::string(text.substr(0, 14));
                }
                break;
            }
            default:
                break;
        }
    }
    GENERAL_NAMES_free(names);
    return found;
}

// "NAME OF THE COMPANY:12345678000199"
std::optional<std::string> cnpj_from_common_name(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    // Starting from -1 searches from the first entry, so the first common name is the one used.
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) {
        return std::nullopt;
    }
    unsigned char* utf8 = nullptr;
    // The conversion allocates `utf8`, which is why the text is copied into `cn` before the buffer
    // is released.
    const int n =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (n < 0) {
        return std::nullopt;
    }
    const std::string cn(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    // The last colon is taken because the company name may contain one: "A:B:12345678000199" still
    // gives 12345678000199.
    const std::size_t colon = cn.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view tail = trimmed(std::string_view(cn).substr(colon + 1));
    // Stricter than the alternative name: the tail must be exactly 14 digits once blanks at its
    // ends are gone.
    if (tail.size() != 14 || !all_digits(tail)) {
        return std::nullopt;
    }
    return std::string(tail);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, std::size_t max_size) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Values are usually kept without their white space already.
    std::string without_blanks;
    // Views the caller's text directly unless white space has to be removed, so the usual case
    // makes no copy.
    std::string_view compact = text;
    if (std::any_of(text.begin(), text.end(), blank)) {
        without_blanks.reserve(text.size());
        for (char c : text) {
            if (!blank(c)) {
                without_blanks += c;
            }
        }
        compact = without_blanks;
    }
    const std::size_t n = compact.size();
    // Besides refusing incomplete groups, this guarantees at least four characters, so the look at
    // `compact[n - 2]` stays in range.
    if (n == 0 || n % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (compact[n - 1] == '=') {
        padding = compact[n - 2] == '=' ? 2 : 1;
    }
    // Covers everything before the padding, so a '=' in the middle is refused. In "T===" two signs
    // count as padding and the one at index 1 fails here.
    for (std::size_t i = 0; i < n - padding; ++i) {
        if (!is_base64_char(compact[i])) {
            return std::nullopt;
        }
    }
    // The exact decoded size is known before anything is allocated: "TQ==" has n = 4 and padding
    // 2, so 4 / 4 * 3 - 2 = 1 byte.
    const std::size_t size = n / 4 * 3 - padding;
    if (size > max_size) {
        return std::nullopt;
    }
    // EVP_DecodeBlock writes three bytes per group and counts the padding as zero bytes, so the
    // buffer takes full groups and is cut to `size` afterwards. "TQ==" fills three bytes and keeps
    // only "M".
    std::string out(n / 4 * 3, '\0');
    const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                    reinterpret_cast<const unsigned char*>(compact.data()),
                                    static_cast<int>(n));
    if (got < 0 || static_cast<std::size_t>(got) != n / 4 * 3) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

DigestPair::DigestPair() : sha1_(EVP_MD_CTX_new()), sha256_(EVP_MD_CTX_new()) {}

DigestPair::~DigestPair() {
    EVP_MD_CTX_free(sha1_);
    EVP_MD_CTX_free(sha256_);
}

// Makes the object ready for another element while keeping the allocated contexts. If either
// context could not be allocated, `ok_` stays false and every later call does nothing or returns
// an empty digest.
void DigestPair::start() {
    kept_.clear();
    ok_ = sha1_ != nullptr && sha256_ != nullptr;
    finished_ = false;
    streaming_ = false;
    for (int i = 0; i < 2; ++i) {
        known_[i] = false;
        values_[i].clear();
    }
}

bool DigestPair::stream(const char* data, std::size_t size) {
    return EVP_DigestUpdate(sha1_, data, size) == 1 && EVP_DigestUpdate(sha256_, data, size) == 1;
}

void DigestPair::update(const char* data, std::size_t size) {
    if (!ok_ || finished_) {
        return;
    }
    // Comparing with the room left avoids an overflowing sum; `kept_` never exceeds the limit, so
    // the subtraction cannot wrap. With 1048000 bytes kept, 576 more still fit and 577 switch to
    // streaming.
    if (!streaming_ && size <= kKeptLimit - kept_.size()) {
        kept_.append(data, size);
        return;
    }
    if (!streaming_) {
        // Too large to keep: both digests from here on.
        streaming_ = true;
        // The bytes kept so far go into both digests before the new ones, or the order of the
        // element would be lost.
        ok_ = EVP_DigestInit_ex2(sha1_, message_digest(DigestAlgorithm::sha1), nullptr) == 1 &&
              EVP_DigestInit_ex2(sha256_, message_digest(DigestAlgorithm::sha256), nullptr) == 1 &&
              stream(kept_.data(), kept_.size());
        kept_.clear();
    }
    ok_ = ok_ && stream(data, size);
}

void DigestPair::finish() {
    if (!ok_ || finished_) {
        return;
    }
    finished_ = true;
    // A kept element is not hashed here: `kept_` stays as it is until value() knows which
    // algorithm is wanted.
    if (!streaming_) {
        return;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto [context, i] : {std::pair{sha1_, 0}, std::pair{sha256_, 1}}) {
        // Set even if finalising fails. Otherwise value() would hash `kept_`, emptied when
        // streaming began, and return the digest of no data instead of an empty string.
        known_[i] = true;
        if (EVP_DigestFinal_ex(context, out, &n) == 1) {
            values_[i].assign(reinterpret_cast<const char*>(out), n);
        }
    }
}

// The reference points into this object, so its content changes at the next start().
const std::string& DigestPair::value(DigestAlgorithm algorithm) {
    static const std::string none;
    if (!ok_ || !finished_) {
        return none;
    }
    const int i = algorithm == DigestAlgorithm::sha1 ? 0 : 1;
    if (!known_[i]) {
        // Marked before hashing, so a failure is not tried again and keeps giving an empty string.
        known_[i] = true;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_Digest(kept_.data(), kept_.size(), out, &n, message_digest(algorithm), nullptr) ==
            1) {
            values_[i].assign(reinterpret_cast<const char*>(out), n);
        }
    }
    return values_[i];
}

SignerCertificate::SignerCertificate() = default;

SignerCertificate::~SignerCertificate() {
    clear();
}

// Drops everything derived from the certificate along with it, including the remembered base64, so
// no cached answer outlives the certificate it came from. The free functions accept null.
void SignerCertificate::clear() {
    for (int i = 0; i < 2; ++i) {
        EVP_PKEY_CTX_free(verifiers_[i]);
        verifiers_[i] = nullptr;
        verifier_failed_[i] = false;
    }
    X509_free(certificate_);
    certificate_ = nullptr;
    der_.clear();
    text_.clear();
    text_loaded_ = false;
    holder_cnpj_.reset();
}

bool SignerCertificate::load(std::string_view der) {
    // The same bytes keep the parsed certificate and the verification contexts already built for
    // it.
    if (certificate_ != nullptr && der == der_) {
        return true;
    }
    clear();
    // d2i_X509 moves `p` past what it read, which is how trailing bytes are noticed below.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // Bytes after the certificate make it another value.
    if (certificate == nullptr ||
        p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        X509_free(certificate);
        ERR_clear_error();
        return false;
    }
    certificate_ = certificate;
    der_ = der;
    holder_cnpj_ = cnpj_from_alternative_names(certificate_);
    if (!holder_cnpj_) {
        holder_cnpj_ = cnpj_from_common_name(certificate_);
    }
    ERR_clear_error();
    return true;
}

bool SignerCertificate::load_base64(std::string_view text, std::size_t max_size) {
    // A refused text is remembered too and answers false without decoding. An empty `text_` means
    // nothing is remembered.
    if (!text_.empty() && text == text_) {
        return text_loaded_;
    }
    const auto der = decode_base64(text, max_size);
    const bool ok = der && load(*der);
    // When decoding fails load() never runs, so the previous certificate has to be dropped here or
    // it would answer for this text.
    if (!ok) {
        clear();
    }
    // Must come after load() and clear(), since both can wipe the remembered text.
    text_ = text;
    text_loaded_ = ok;
    return ok;
}

bool SignerCertificate::valid_during(std::int64_t first, std::int64_t last) const {
    if (certificate_ == nullptr) {
        return false;
    }
    // X509_cmp_time: -1 when the certificate's time is at or before the one given.
    time_t until = static_cast<time_t>(last);
    // Equality counts as "before", so the end is compared with one second earlier. With first =
    // 1000, an end of 1000 is compared with 999 and still counts, while an end of 999 does not. An
    // unreadable time gives 0, which fails both tests.
    time_t before_first = static_cast<time_t>(first - 1);
    const bool started = X509_cmp_time(X509_get0_notBefore(certificate_), &until) == -1;
    const bool not_ended = X509_cmp_time(X509_get0_notAfter(certificate_), &before_first) == 1;
    return started && not_ended;
}

EVP_PKEY_CTX* SignerCertificate::verifier(DigestAlgorithm algorithm) const {
    const int i = algorithm == DigestAlgorithm::sha1 ? 0 : 1;
    // A failed setup is remembered as well, so a key that cannot be used is not tried again for
    // each signature.
    if (verifiers_[i] != nullptr || verifier_failed_[i]) {
        return verifiers_[i];
    }
    // The key is borrowed from the certificate and not freed here. A key that is not RSA leaves
    // the context null and counts as a failure.
    EVP_PKEY* key = certificate_ != nullptr ? X509_get0_pubkey(certificate_) : nullptr;
    EVP_PKEY_CTX* context = key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA
                                ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr)
                                : nullptr;
    // PKCS#1 v1.5, and the DigestInfo must name the algorithm asked for.
    if (context == nullptr || EVP_PKEY_verify_init(context) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context, message_digest(algorithm)) != 1) {
        EVP_PKEY_CTX_free(context);
        context = nullptr;
        verifier_failed_[i] = true;
    }
    ERR_clear_error();
    verifiers_[i] = context;
    return context;
}

// Hashes `data` itself and checks the signature over that digest. Without a certificate or a
// usable key the context is null and the answer is false; so is any result of EVP_PKEY_verify
// other than 1.
bool SignerCertificate::verify(DigestAlgorithm algorithm, std::string_view data,
                               std::string_view signature) const {
    EVP_PKEY_CTX* context = verifier(algorithm);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The context only verifies: the same one serves every note signed
    // with this certificate.
    const bool ok =
        context != nullptr &&
        EVP_Digest(data.data(), data.size(), digest, &size, message_digest(algorithm), nullptr) ==
            1 &&
        EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                        signature.size(), digest, size) == 1;
    // A refused signature leaves entries in the thread's error queue, which would otherwise be
    // taken for errors of a later call.
    ERR_clear_error();
    return ok;
}

}  // namespace conferexml
