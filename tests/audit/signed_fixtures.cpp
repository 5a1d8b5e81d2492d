/*
 * Builds XML notes, events and voidings as text and signs them with RSA keys and certificates made
 * at run time. The document functions leave a marker after the signed element. sign_document
 * parses that text, digests the signed element, puts a Signature with a placeholder value at the
 * marker, parses the result again to canonicalise SignedInfo where it stands, and then writes the
 * real value. Canonical bytes come from libxml2; keys, hashes and signatures come from OpenSSL.
 * The default signer and the second key are made on first use and then shared by the callers.
 */
#include "audit/signed_fixtures.hpp"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <stdexcept>

namespace conferexml::testing {
namespace {

// A failed check becomes a std::runtime_error starting with "fixture: ", so a broken fixture can
// be told from a wrong result of the code being tested.
void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("fixture: ") + what);
    }
}

// Whatever is not sha1 gets SHA-256, so a new Algorithm value needs its own branch here.
const EVP_MD* md(Algorithm a) {
    return a == Algorithm::sha1 ? EVP_sha1() : EVP_sha256();
}

// Pads on the left: "1" at width 3 gives "001". A value already as wide or wider comes back whole,
// never cut, and the size test keeps the unsigned subtraction from wrapping around.
std::string padded(const std::string& value, std::size_t width) {
    return value.size() >= width ? value : std::string(width - value.size(), '0') + value;
}

// Written apart from the code under test on purpose.
char check_digit(const std::string& first_43) {
    // The weights start at the last digit and go leftwards, beginning again at 2 after 9. For
    // 3524031234567800019555001000000123187654321 the products add up to 713, which leaves 9 when
    // divided by 11, so the digit is 11 - 9 = 2.
    static const int weights[8] = {2, 3, 4, 5, 6, 7, 8, 9};
    int total = 0;
    for (std::size_t k = 0; k < first_43.size(); ++k) {
        total += (first_43[first_43.size() - 1 - k] - '0') * weights[k % 8];
    }
    const int r = total % 11;
    // Remainders 0 and 1 would give 11 and 10, which are not single digits, so both become '0'.
    return r < 2 ? '0' : static_cast<char>('0' + 11 - r);
}

// Searches depth first in document order, over this node, its later siblings and their
// descendants, and returns the first match. libxml2 keeps the prefix out of node->name, so
// "SignedInfo" also finds ds:SignedInfo. A null start gives null.
xmlNodePtr find_element(xmlNodePtr node, const char* name) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0) {
            return node;
        }
        if (xmlNodePtr inner = find_element(node->children, name)) {
            return inner;
        }
    }
    return nullptr;
}

// Visibility callback for xmlC14NExecute: a node is written when the apex is the node itself or
// one of its ancestors. Returning 0 for the rest limits the output to the subtree, while the tree
// stays whole so that namespaces declared above the apex are still in scope.
int inside_apex(void* apex, xmlNodePtr node, xmlNodePtr parent) {
    // Namespace nodes are not xmlNodes: their element is `parent`.
    xmlNodePtr n = node == nullptr || node->type == XML_NAMESPACE_DECL ? parent : node;
    for (; n != nullptr; n = n->parent) {
        if (n == apex) {
            return 1;
        }
    }
    return 0;
}

// Owns the parsed tree for one scope. Nodes found in it die with it, so what is needed later must
// be copied out first. Copying is deleted because two owners would free the same tree twice.
struct ParsedDocument {
    xmlDocPtr doc = nullptr;
    explicit ParsedDocument(const std::string& text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "fixture.xml", nullptr,
                            XML_PARSE_NONET)) {
        // When this throws, the destructor does not run, and there is no tree to free.
        require(doc != nullptr, "document does not parse");
    }
    ~ParsedDocument() { xmlFreeDoc(doc); }
    ParsedDocument(const ParsedDocument&) = delete;
    ParsedDocument& operator=(const ParsedDocument&) = delete;
};

// libxml2's inclusive C14N 1.0 of the subtree at `apex`.
std::string libxml2_canonical(xmlDocPtr doc, xmlNodePtr apex) {
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
    require(out != nullptr, "output buffer");
    // The null and 0 before the buffer mean no list of inclusive prefixes and no comments in the
    // output. Inclusive canonicalisation writes the namespaces in scope on the apex, so
    // declarations on nfeProc or NFe change the bytes of infNFe.
    const int ok = xmlC14NExecute(doc, &inside_apex, apex, XML_C14N_1_0, nullptr, 0, out);
    // The content belongs to the output buffer, so it is copied before the close frees it. The
    // result of the C14N call is checked after the close, so a failure does not leave the buffer
    // behind.
    std::string text(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)),
                     xmlOutputBufferGetSize(out));
    xmlOutputBufferClose(out);
    require(ok >= 0, "C14N");
    return text;
}

// The responses in event and voiding documents hold an infEvento or infInut too. The request comes
// first in the document, so the first match is the element to sign.
xmlNodePtr signed_element(xmlDocPtr doc) {
    for (const char* name : {"infNFe", "infEvento", "infInut"}) {
        if (xmlNodePtr n = find_element(xmlDocGetRootElement(doc), name)) {
            return n;
        }
    }
    require(false, "no signed element");
    return nullptr;
}

// Returns the raw digest, 20 bytes for SHA-1 or 32 for SHA-256, not hex text; the callers turn it
// into base64.
std::string digest_bytes(const std::string& data, Algorithm a) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    require(EVP_Digest(data.data(), data.size(), out, &n, md(a), nullptr) == 1, "digest");
    return std::string(reinterpret_cast<const char*>(out), n);
}

// The caller holds the one reference to the new key: a TestSigner frees its own, and other_key
// keeps its key for good.
EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    require(key != nullptr, "RSA key");
    return key;
}

}  // namespace

std::string base64(const std::string& bytes) {
    // EVP_EncodeBlock writes four characters for each three bytes begun, and then a NUL. A 20-byte
    // digest needs 4 * 7 + 1 = 29 places; the call returns 28, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // A marker that is not there throws, so a document cannot pass for signed when nothing was put
    // into it.
    require(at != std::string::npos, ("missing " + from).c_str());
    return text.replace(at, from.size(), to);
}

TestSigner::TestSigner(const SignerSpec& spec, EVP_PKEY* key) {
    if (key != nullptr) {
        // The destructor frees key_ in either case, so a key passed in gets a reference of its own
        // and the caller's stays valid.
        EVP_PKEY_up_ref(key);
        key_ = key;
    } else {
        key_ = new_key();
    }
    certificate_ = X509_new();
    X509* x = certificate_;
    // X.509 counts versions from zero: 2 means version 3, the one that allows the extension added
    // below.
    require(x != nullptr && X509_set_version(x, 2) == 1, "certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(x), 4242);
    ASN1_TIME_set(X509_getm_notBefore(x), spec.not_before);
    ASN1_TIME_set(X509_getm_notAfter(x), spec.not_after);
    X509_set_pubkey(x, key_);
    X509_NAME* name = X509_get_subject_name(x);
    const std::string cn =
        "EMPRESA TESTE LTDA" + (spec.cnpj_in_common_name ? ":" + spec.cnpj : std::string());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("ICP-Brasil"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // The issuer name is a copy of the subject, which makes the certificate self-signed. The copy
    // is taken here, so the entries must be added before this line.
    X509_set_issuer_name(x, name);
    if (spec.cnpj_in_alternative_name) {
        // As ICP-Brasil writes them: the person responsible first, then the CNPJ.
        const std::string names =
            "otherName:2.16.76.1.3.4;OCTETSTRING:01011980123456789010000000000000000000000000,"
            "otherName:2.16.76.1.3.3;OCTETSTRING:" +
            spec.cnpj;
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.c_str());
        require(ext != nullptr, "alternative name");
        // X509_add_ext stores a copy, so the extension made above still has to be freed.
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers the fields set above, so a change to the certificate belongs before
    // this line. It uses SHA-256 whatever algorithms a SignSpec asks for.
    require(X509_sign(x, key_, EVP_sha256()) > 0, "certificate signature");
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the DER buffer itself, so it is released with
    // OPENSSL_free once encoded.
    const int n = i2d_X509(x, &der);
    require(n > 0, "certificate DER");
    certificate_base64_ =
        base64(std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
    OPENSSL_free(der);
}

TestSigner::~TestSigner() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

std::string TestSigner::certificate_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate_);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own memory, so the text is copied before BIO_free.
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

// Made on the first call and shared afterwards, which saves a key generation per test. Callers get
// a reference and must not free its key.
const TestSigner& default_signer() {
    static const TestSigner signer{SignerSpec{}};
    return signer;
}

EVP_PKEY* other_key() {
    static EVP_PKEY* const key = new_key();
    return key;
}

// Joins 2 + 4 + 14 + 2 + 3 + 9 + 1 + 8 = 43 digits and adds the check digit. The year and month
// are cut from dhEmi by position, "2024-03..." giving 2403, so it must start as YYYY-MM. An
// 11-digit CPF gets three zeros in front. A field longer than its width makes the whole key longer
// than 44.
std::string note_key(const NoteSpec& s) {
    const std::string issuer = s.cpf.empty() ? s.cnpj : s.cpf;
    const std::string first = padded(s.cUF, 2) + s.dhEmi.substr(2, 2) + s.dhEmi.substr(5, 2) +
                              padded(issuer, 14) + padded(s.mod, 2) + padded(s.serie, 3) +
                              padded(s.nNF, 9) + s.tpEmis + padded(s.cNF, 8);
    return first + check_digit(first);
}

// Values go in as they are, without XML escaping, so extra, supplement and nfe_proc_attributes can
// carry markup. The supplement and the marker come after infNFe closes, outside the signed
// element.
std::string note_document(const NoteSpec& s) {
    const std::string key = note_key(s);
    const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
    const std::string date = s.date_as_dEmi ? "<dEmi>" + s.dhEmi.substr(0, 10) + "</dEmi>"
                                            : "<dhEmi>" + s.dhEmi + "</dhEmi>";
    const std::string issuer =
        s.cpf.empty() ? "<CNPJ>" + s.cnpj + "</CNPJ>" : "<CPF>" + s.cpf + "</CPF>";
    const std::string nfe =
        "<NFe" + ns + "><infNFe versao=\"4.00\" Id=\"" + s.id.value_or("NFe" + key) +
        "\"><ide><cUF>" + s.cUF + "</cUF><cNF>" + s.cNF +
        "</cNF><natOp>VENDA DE MERCADORIA</natOp><mod>" + s.mod + "</mod><serie>" + s.serie +
        "</serie><nNF>" + s.nNF + "</nNF>" + date +
        "<tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG><tpImp>1</tpImp><tpEmis>" +
        s.tpEmis + "</tpEmis><cDV>" + s.cDV.value_or(key.substr(43)) +
        "</cDV><tpAmb>1</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres>"
        "<procEmi>0</procEmi><verProc>1.0</verProc></ide><emit>" +
        issuer +
        "<xNome>EMPRESA TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>10</nro>"
        "<xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF>"
        "</enderEmit><IE>123456789012</IE><CRT>3</CRT></emit><det nItem=\"1\"><prod>"
        "<cProd>001</cProd><xProd>CANETA AZUL</xProd><NCM>96081000</NCM><CFOP>5102</CFOP>"
        "<qCom>10.0000</qCom><vUnCom>1.50</vUnCom><vProd>15.00</vProd></prod></det><total>"
        "<ICMSTot><vProd>15.00</vProd><vNF>15.00</vNF></ICMSTot></total>" +
        s.extra + "</infNFe>" +
        (s.supplement.empty() ? "" : "<infNFeSupl>" + s.supplement + "</infNFeSupl>") +
        "<!--SIGNATURE--></NFe>";
    std::string doc = s.bom ? "\xEF\xBB\xBF" : "";
    doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (!s.with_protocol) {
        return doc + nfe;
    }
    return doc + "<nfeProc versao=\"4.00\"" + ns + s.nfe_proc_attributes + ">" + nfe +
           "<protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb><verAplic>SP_NFE_PL_009_V4</verAplic>"
           "<chNFe>" +
           s.protocol_key.value_or(key) +
           "</chNFe><dhRecbto>2024-03-15T10:21:00-03:00</dhRecbto><nProt>135240000000001</nProt>"
           "<digVal>" +
           s.protocol_digest.value_or("@DIGVAL@") +
           "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt>"
           "</protNFe></nfeProc>";
}

// The default Id is "ID", the event type 110111, the 44-digit key and the sequence 01, agreeing
// with tpEvento, chNFe and nSeqEvento in the body. An id passed in changes the attribute alone.
std::string event_document(std::string id) {
    const std::string key = note_key({});
    if (id.empty()) {
        id = "ID110111" + key + "01";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe versao=\"1.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento versao=\"1.00\"><infEvento Id=\"" +
           id + "\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>12345678000195</CNPJ><chNFe>" + key +
           "</chNFe><dhEvento>2024-03-16T09:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
           "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
           "<descEvento>Cancelamento</descEvento><nProt>135240000000001</nProt>"
           "<xJust>Erro na emissao da nota fiscal</xJust></detEvento></infEvento><!--SIGNATURE-->"
           "</evento><retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><cStat>135</cStat>"
           "<chNFe>" +
           key + "</chNFe><tpEvento>110111</tpEvento></infEvento></retEvento></procEventoNFe>";
}

std::string voiding_document(std::string id) {
    if (id.empty()) {
        // The parts are 35, 24, 12345678000195, 55, 001, 000000001 and 000000002, which match cUF,
        // ano, CNPJ, mod, serie, nNFIni and nNFFin below.
        id = "ID35241234567800019555001000000001000000002";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procInutNFe versao=\"4.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><inutNFe versao=\"4.00\"><infInut Id=\"" +
           id +
           "\"><tpAmb>1</tpAmb><xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>24</ano>"
           "<CNPJ>12345678000195</CNPJ><mod>55</mod><serie>1</serie><nNFIni>1</nNFIni>"
           "<nNFFin>2</nNFFin><xJust>Falha no sistema de emissao</xJust></infInut><!--SIGNATURE-->"
           "</inutNFe><retInutNFe versao=\"4.00\"><infInut><tpAmb>1</tpAmb><cStat>102</cStat>"
           "<xMotivo>Inutilizacao de numero homologado</xMotivo></infInut></retInutNFe>"
           "</procInutNFe>";
}

std::string libxml2_canonical_form(const std::string& document, const char* element) {
    ParsedDocument parsed(document);
    xmlNodePtr apex = find_element(xmlDocGetRootElement(parsed.doc), element);
    require(apex != nullptr, "no such element");
    return libxml2_canonical(parsed.doc, apex);
}

// Gives the same digest before and after sign_document, because the signature goes outside the
// signed element.
std::string canonical_digest(const std::string& document, Algorithm algorithm) {
    ParsedDocument parsed(document);
    return base64(
        digest_bytes(libxml2_canonical(parsed.doc, signed_element(parsed.doc)), algorithm));
}

std::string sign_document(const std::string& document, const SignSpec& spec) {
    const TestSigner& signer = spec.signer != nullptr ? *spec.signer : default_signer();
    std::string digest;
    std::string id;
    {
        ParsedDocument parsed(document);
        xmlNodePtr apex = signed_element(parsed.doc);
        // xmlGetProp returns an allocated copy, freed here once taken. Without an Id attribute id
        // stays empty, and the default reference becomes a bare "#".
        if (xmlChar* value = xmlGetProp(apex, reinterpret_cast<const xmlChar*>("Id"))) {
            id = reinterpret_cast<const char*>(value);
            xmlFree(value);
        }
        // Taken before the signature exists, which is sound because the marker stands outside the
        // signed element.
        digest = base64(digest_bytes(libxml2_canonical(parsed.doc, apex), spec.digest));
    }
    const std::string p = spec.prefixed ? "ds:" : "";
    const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
    auto element = [&](const std::string& name, const std::string& attributes,
                       const std::string& content) {
        // Empty ones as real signers write them: the canonical form expands them.
        return content.empty()
                   ? "<" + p + name + attributes + "/>"
                   : "<" + p + name + attributes + ">" + content + "</" + p + name + ">";
    };
    auto algorithm = [](const std::string& uri) { return " Algorithm=\"" + uri + "\""; };
    const std::string c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    // An override replaces the whole Transforms element, tags and prefix included, whereas the
    // method overrides replace just an Algorithm URI.
    const std::string transforms = spec.transforms.value_or(
        element("Transforms", "",
                element("Transform", algorithm(dsig + "enveloped-signature"), "") +
                    element("Transform", algorithm(c14n), "")));
    const std::string signed_info =
        element("SignedInfo", "",
                element("CanonicalizationMethod", algorithm(spec.c14n_method.value_or(c14n)), "") +
                    element("SignatureMethod",
                            algorithm(spec.signature_method.value_or(
                                spec.signature == Algorithm::sha1
                                    ? dsig + "rsa-sha1"
                                    : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")),
                            "") +
                    element("Reference", " URI=\"" + spec.reference_uri.value_or("#" + id) + "\"",
                            transforms +
                                element("DigestMethod",
                                        algorithm(spec.digest_method.value_or(
                                            spec.digest == Algorithm::sha1
                                                ? dsig + "sha1"
                                                : "http://www.w3.org/2001/04/xmlenc#sha256")),
                                        "") +
                                element("DigestValue", "", spec.digest_value.value_or(digest))) +
                    spec.after_reference);
    const std::string declaration =
        spec.prefixed ? " xmlns:ds=\"" + dsig + "\"" : " xmlns=\"" + dsig + "\"";
    // SignedInfo inherits namespaces from Signature and the elements above it, so it must stand in
    // the document before it is canonicalised. The placeholder lies outside SignedInfo, and
    // swapping it later leaves the signed bytes alone.
    const std::string signature = element(
        "Signature", declaration,
        signed_info + element("SignatureValue", "", "@SIG@") +
            element("KeyInfo", "",
                    element("X509Data", "",
                            element("X509Certificate", "",
                                    spec.certificate.value_or(signer.certificate_base64())))));
    std::string out = replaced(document, "<!--SIGNATURE-->", signature);
    if (out.find("@DIGVAL@") != std::string::npos) {
        // Takes the digest computed above, even when spec.digest_value put another one in the
        // signature.
        out = replaced(out, "@DIGVAL@", digest);
    }
    std::string canonical_signed_info;
    {
        ParsedDocument parsed(out);
        canonical_signed_info = libxml2_canonical(
            parsed.doc, find_element(xmlDocGetRootElement(parsed.doc), "SignedInfo"));
    }
    // A signing_key other than the signer's gives a signature that the embedded certificate does
    // not match.
    EVP_PKEY* key = spec.signing_key != nullptr ? spec.signing_key : signer.key();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(canonical_signed_info.data());
    // The first EVP_DigestSign call has no output buffer and just reports the size needed; the
    // second one signs and sets the size written.
    require(EVP_DigestSignInit(ctx, nullptr, md(spec.signature), nullptr, key) == 1 &&
                EVP_DigestSign(ctx, nullptr, &size, data, canonical_signed_info.size()) == 1,
            "sign");
    std::string value(size, '\0');
    require(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(value.data()), &size, data,
                           canonical_signed_info.size()) == 1,
            "sign");
    EVP_MD_CTX_free(ctx);
    value.resize(size);
    std::string text = base64(value);
    if (spec.wrapped_signature_value) {
        // Each step is 64 characters plus the newline just put in. The 344 characters of a
        // 2048-bit signature get newlines at 64, 129, 194, 259 and 324, leaving a last line of 24.
        // An exact multiple of 64 gets none at its end.
        for (std::size_t at = 64; at < text.size(); at += 65) {
            text.insert(at, "\n");
        }
    }
    return replaced(out, "@SIG@", text);
}

}  // namespace conferexml::testing
