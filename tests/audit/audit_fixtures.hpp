#pragma once
// Small documents for the audit tests: notes with or without protocol and
// appended events, cancellation events, voidings, and documents that only
// mention notes. Notes, events and voidings are signed as their issuer signs
// them (a throw-away key and a certificate naming the issuer's CNPJ), so a
// tree of them is intact unless a test makes it otherwise.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audit/signed_fixtures.hpp"

namespace conferexml::audit_testing {

inline constexpr const char* kIssuerA = "11111111000111";
inline constexpr const char* kIssuerB = "22222222000122";

inline std::string pad(const std::string& s, size_t width) {
    return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// The emission date the keys' month (2611) stands for.
inline constexpr const char* kEmission = "2026-11-10T10:00:00-03:00";

// The modulo-11 check digit of 43 digits; "0" for anything else (keys of
// notes whose number is not one).
inline std::string check_digit(const std::string& first_43) {
    int total = 0;
    for (size_t k = 0; k < first_43.size(); ++k) {
        const char c = first_43[first_43.size() - 1 - k];
        if (c < '0' || c > '9' || first_43.size() != 43) {
            return "0";
        }
        total += (c - '0') * static_cast<int>(2 + k % 8);
    }
    const int digit = 11 - total % 11;
    return std::to_string(digit >= 10 ? 0 : digit);
}

// A 44-digit key laid out as the real ones: state, month, issuer, model,
// series, number, emission type, code, check digit. `variant` changes the code.
inline std::string note_key(const std::string& issuer, const std::string& model,
                            const std::string& serie, const std::string& number, int variant = 0) {
    const std::string first = "352611" + pad(issuer, 14) + pad(model, 2) + pad(serie, 3) +
                              pad(number, 9) + "1" + pad(std::to_string(variant), 8);
    return first + check_digit(first);
}

// The issuer's certificate, valid from 2020 to 2035, on one shared key.
inline const testing::TestSigner& issuer_signer(const std::string& issuer) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<testing::TestSigner>> signers;
    const std::lock_guard<std::mutex> lock(mutex);
    auto& signer = signers[issuer];
    if (!signer) {
        testing::SignerSpec spec;
        spec.cnpj = pad(issuer, 14);
        spec.not_before = 1577836800;  // 2020-01-01
        spec.not_after = 2051222400;   // 2035-01-01
        signer = std::make_unique<testing::TestSigner>(spec, testing::default_signer().key());
    }
    return *signer;
}

// `document` with its signature at "<!--SIGNATURE-->" (and its digest at
// "@DIGVAL@"); the same document is signed once per test program.
inline std::string signed_by(const std::string& issuer, const std::string& document) {
    static std::mutex mutex;
    static std::map<std::string, std::string> done;
    const std::string id = issuer + "\n" + document;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto it = done.find(id); it != done.end()) {
            return it->second;
        }
    }
    testing::SignSpec spec;
    spec.signer = &issuer_signer(issuer);
    std::string out = testing::sign_document(document, spec);
    const std::lock_guard<std::mutex> lock(mutex);
    return done.emplace(id, std::move(out)).first->second;
}

struct NoteFields {
    std::string number;
    std::string serie = "1";
    std::string issuer = kIssuerA;
    std::string model = "55";
    std::string environment = "1";
    // The protocol's cStat; nullopt leaves the protocol out (and the
    // document is then a bare NFe).
    std::optional<std::string> cstat = "100";
    bool with_id = true;  // infNFe/@Id carries the key
    int variant = 0;      // another key for the same number
    bool issuer_as_cpf = false;
    bool without_serie = false;
    std::string after_protocol;  // appended inside nfeProc after protNFe
    bool signed_ = true;         // false: no Signature at all
};

inline std::string key_of(const NoteFields& n) {
    return note_key(n.issuer, n.model, n.serie, n.number, n.variant);
}

inline std::string note_doc(const NoteFields& n) {
    const std::string key = key_of(n);
    std::string infnfe =
        "<infNFe versao=\"4.00\"" + (n.with_id ? " Id=\"NFe" + key + "\"" : std::string()) +
        "><ide><cUF>35</cUF><cNF>" + pad(std::to_string(n.variant), 8) + "</cNF><mod>" + n.model +
        "</mod>" + (n.without_serie ? std::string() : "<serie>" + n.serie + "</serie>") + "<nNF>" +
        n.number + "</nNF><dhEmi>" + kEmission + "</dhEmi><tpEmis>1</tpEmis><cDV>" +
        key.substr(key.size() - 1) + "</cDV><tpAmb>" + n.environment + "</tpAmb></ide><emit>" +
        (n.issuer_as_cpf ? "<CPF>" + n.issuer + "</CPF>" : "<CNPJ>" + n.issuer + "</CNPJ>") +
        "<xNome>LOJA</xNome></emit><total><ICMSTot><vNF>10.00</vNF></ICMSTot>"
        "</total></infNFe>";
    const std::string nfe = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + infnfe +
                            (n.signed_ ? "<!--SIGNATURE-->" : "") + "</NFe>";
    std::string doc;
    if (!n.cstat) {
        doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nfe + n.after_protocol;
    } else {
        doc =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
            "xmlns=\"http://www.portalfiscal.inf.br/nfe\">" +
            nfe + "<protNFe versao=\"4.00\"><infProt><tpAmb>" + n.environment + "</tpAmb><chNFe>" +
            key + "</chNFe><nProt>135260000000001</nProt>" +
            (n.signed_ ? "<digVal>@DIGVAL@</digVal>" : "") + "<cStat>" + *n.cstat +
            "</cStat><xMotivo>x</xMotivo></infProt></protNFe>" + n.after_protocol + "</nfeProc>";
    }
    return n.signed_ ? signed_by(n.issuer, doc) : doc;
}

// The authority's answer to an event.
inline std::string event_response(const std::string& key, const std::string& type = "110111",
                                  const std::string& cstat = "135") {
    return "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><cStat>" + cstat +
           "</cStat><xMotivo>Evento registrado</xMotivo><chNFe>" + key + "</chNFe><tpEvento>" +
           type + "</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></retEvento>";
}

// An event file: the request, and the response when `response` is given.
inline std::string event_doc(const std::string& key, const std::string& type = "110111",
                             const std::optional<std::string>& response_cstat = "135") {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe versao=\"1.00\" "
        "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento versao=\"1.00\"><infEvento "
        "Id=\"ID" +
        type + key + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><chNFe>" + key +
        "</chNFe><tpEvento>" + type +
        "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento><descEvento>Cancelamento</descEvento>"
        "</detEvento></infEvento><!--SIGNATURE--></evento>";
    if (response_cstat) {
        doc += event_response(key, type, *response_cstat);
    }
    return signed_by(kIssuerA, doc + "</procEventoNFe>");
}

// A voiding of [from, to]; `cstat` is the response's, nullopt for a request alone.
inline std::string voiding_doc(const std::string& issuer, const std::string& model,
                               const std::string& serie, const std::string& from,
                               const std::string& to,
                               const std::optional<std::string>& cstat = "102") {
    const std::string fields = "<ano>26</ano><CNPJ>" + issuer + "</CNPJ><mod>" + model +
                               "</mod><serie>" + serie + "</serie><nNFIni>" + from +
                               "</nNFIni><nNFFin>" + to + "</nNFFin>";
    std::string doc =
        "<?xml version=\"1.0\"?><procInutNFe versao=\"4.00\" "
        "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><inutNFe versao=\"4.00\"><infInut "
        "Id=\"ID1\"><tpAmb>1</tpAmb><xServ>INUTILIZAR</xServ><cUF>35</cUF>" +
        fields + "<xJust>Falha no sistema emissor</xJust></infInut><!--SIGNATURE--></inutNFe>";
    if (cstat) {
        doc += "<retInutNFe versao=\"4.00\"><infInut><tpAmb>1</tpAmb><cStat>" + *cstat +
               "</cStat><xMotivo>x</xMotivo><cUF>35</cUF>" + fields +
               "<nProt>135260000000009</nProt></infInut></retInutNFe>";
    }
    return signed_by(issuer, doc + "</procInutNFe>");
}

// A CT-e and an MDF-e: both carry NF-e references with infNFe and chave.
inline std::string cte_doc(const std::string& key) {
    return "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\"><CTe><infCte Id=\"CTe1\"><ide>"
           "<mod>57</mod><serie>1</serie><nCT>5</nCT></ide><infCTeNorm><infDoc><infNFe><chave>" +
           key +
           "</chave></infNFe></infDoc></infCTeNorm></infCte></CTe><protCTe><infProt><cStat>100"
           "</cStat></infProt></protCTe></cteProc>";
}

inline std::string mdfe_doc(const std::string& key) {
    return "<mdfeProc xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><MDFe><infMDFe><ide><mod>58"
           "</mod><serie>1</serie><nMDF>9</nMDF></ide><infDoc><infMunDescarga><infNFe><chNFe>" +
           key + "</chNFe></infNFe></infMunDescarga></infDoc></infMDFe></MDFe></mdfeProc>";
}

}  // namespace conferexml::audit_testing
