// Signed notes, events and voidings through the integrity check, read by
// libxml2 and by the plain reader in pieces of several sizes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audit/integrity_readers.hpp"
#include "audit/signed_fixtures.hpp"

namespace conferexml {
namespace {

using testing::Algorithm;
using testing::check_with_libxml2;
using testing::check_with_plain_reader;
using testing::codes;
using testing::describe;
using testing::note_document;
using testing::note_key;
using testing::NoteSpec;
using testing::replaced;
using testing::sign_document;
using testing::SignSpec;

struct Checked {
    IntegrityResult result;
    bool plain = false;  // the plain reader took the document
};

// Every reading must say the same; the plain reader may refuse.
Checked check(const std::string& doc) {
    Checked out;
    const auto whole = check_with_libxml2(doc, 1 << 20);
    EXPECT_TRUE(whole.has_value()) << "not well-formed:\n" << doc;
    if (!whole) {
        return out;
    }
    out.result = *whole;
    for (std::size_t chunk : {std::size_t{7}, std::size_t{4096}}) {
        const auto pieces = check_with_libxml2(doc, chunk);
        EXPECT_TRUE(pieces && describe(*pieces) == describe(*whole)) << "libxml2, chunk " << chunk;
    }
    for (std::size_t chunk : {std::size_t{0}, std::size_t{7}}) {
        const auto plain = check_with_plain_reader(doc, chunk);
        if (chunk == 0) {
            out.plain = plain.has_value();
        }
        EXPECT_EQ(plain.has_value(), out.plain) << "plain, chunk " << chunk;
        if (plain) {
            EXPECT_EQ(describe(*plain), describe(*whole)) << "plain, chunk " << chunk;
        }
    }
    return out;
}

std::string signed_note(const NoteSpec& note = {}, const SignSpec& sign = {}) {
    return sign_document(note_document(note), sign);
}

// A note without its signature: the protocol still names the digest.
std::string unsigned_note(const NoteSpec& note = {}) {
    std::string doc = replaced(note_document(note), "<!--SIGNATURE-->", "");
    if (doc.find("@DIGVAL@") != std::string::npos) {
        doc = replaced(doc, "@DIGVAL@", testing::canonical_digest(doc, Algorithm::sha1));
    }
    return doc;
}

// Replaces the text of the first <name> element.
std::string with_text(std::string doc, const std::string& name, const std::string& text) {
    const std::size_t open = doc.find("<" + name + ">");
    const std::size_t close = doc.find("</" + name + ">", open);
    EXPECT_NE(open, std::string::npos) << name;
    const std::size_t from = open + name.size() + 2;
    return doc.replace(from, close - from, text);
}

std::string text_of(const std::string& doc, const std::string& name) {
    const std::size_t from = doc.find("<" + name + ">") + name.size() + 2;
    return doc.substr(from, doc.find("</" + name + ">", from) - from);
}

const testing::TestSigner& signer_with(const testing::SignerSpec& spec) {
    // Signers live for the whole program: tests made in a loop share them.
    static std::vector<std::unique_ptr<testing::TestSigner>> made;
    made.push_back(std::make_unique<testing::TestSigner>(spec, testing::default_signer().key()));
    return *made.back();
}

TEST(Integrity, IntactNotes) {
    NoteSpec no_protocol;
    no_protocol.with_protocol = false;
    NoteSpec old_date;
    old_date.date_as_dEmi = true;
    NoteSpec cpf;
    cpf.cpf = "12345678909";
    SignSpec sha256;
    sha256.digest = sha256.signature = Algorithm::sha256;
    SignSpec mixed;
    mixed.digest = Algorithm::sha256;
    SignSpec prefixed;
    prefixed.prefixed = true;
    SignSpec lines;
    lines.wrapped_signature_value = true;
    struct Case {
        const char* name;
        NoteSpec note;
        SignSpec sign;
    };
    const Case cases[] = {
        {"SHA-1", {}, {}},
        {"SHA-256", {}, sha256},
        {"SHA-256 digest, SHA-1 signature", {}, mixed},
        {"NFe without nfeProc", no_protocol, {}},
        {"dEmi", old_date, {}},
        {"issuer with a CPF", cpf, {}},
        {"ds: prefix", {}, prefixed},
        {"signature value in lines", {}, lines},
    };
    for (const Case& c : cases) {
        const Checked got = check(signed_note(c.note, c.sign));
        EXPECT_EQ(describe(got.result),
                  describe({SignedDocument::note, note_key(c.note), {}, {}, false, false, false}))
            << c.name;
        EXPECT_TRUE(got.plain) << c.name;
    }
}

// Shapes a note may take that change nothing of what was signed.
TEST(Integrity, AwkwardNotesStayIntact) {
    struct Case {
        const char* name;
        NoteSpec note;
        bool plain;
    };
    auto spec = [](std::function<void(NoteSpec&)> f) {
        NoteSpec s;
        f(s);
        return s;
    };
    const Case cases[] = {
        {"escaped text", spec([](NoteSpec& s) {
             s.extra =
                 "<infAdic><infCpl>A &amp; B &lt;C&gt; \"D\" 'E' &#13; &#38; &#x3E;"
                 "</infCpl></infAdic>";
         }),
         true},
        {"escaped attribute values", spec([](NoteSpec& s) {
             s.extra =
                 "<obsCont xCampo=\"a&amp;b &lt;c&gt; &quot;d&quot; 'e'&#9;&#10;\">"
                 "<xTexto>x</xTexto></obsCont>";
         }),
         false},
        {"unsorted attributes",
         spec([](NoteSpec& s) { s.extra = "<autXML zeta=\"1\" Id=\"2\" alfa='3' versao=\"4\"/>"; }),
         true},
        {"CDATA in infNFeSupl", spec([](NoteSpec& s) {
             s.supplement =
                 "<qrCode><![CDATA[https://nfce.fazenda.sp.gov.br/qrcode?p=3524|2|1"
                 "&x=<y>]]></qrCode><urlChave>https://nfce.fazenda.sp.gov.br</urlChave>";
         }),
         true},
        {"CDATA in infNFe", spec([](NoteSpec& s) {
             s.extra = "<infAdic><infCpl><![CDATA[a & b < c]]></infCpl></infAdic>";
         }),
         true},
        {"byte-order mark", spec([](NoteSpec& s) { s.bom = true; }), true},
        {"a comment inside infNFe",
         spec([](NoteSpec& s) { s.extra = "<infAdic><!-- nada --><infCpl>x</infCpl></infAdic>"; }),
         true},
        {"a prefix declared on nfeProc", spec([](NoteSpec& s) {
             s.nfe_proc_attributes = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
         }),
         true},
        {"xml:lang on nfeProc",
         spec([](NoteSpec& s) { s.nfe_proc_attributes = " xml:lang=\"pt-BR\""; }), false},
        {"accented text", spec([](NoteSpec& s) {
             s.extra = "<infAdic><infCpl>Operação não tributável €</infCpl></infAdic>";
         }),
         true},
        {"everything at once", spec([](NoteSpec& s) {
             s.bom = true;
             s.nfe_proc_attributes = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
             s.extra = "<obsCont xCampo=\"a&amp;b\"><xTexto>&lt;&amp;&gt;</xTexto></obsCont>";
             s.supplement = "<qrCode><![CDATA[x&y]]></qrCode>";
         }),
         false},
    };
    for (const Case& c : cases) {
        const std::string doc = signed_note(c.note);
        const Checked got = check(doc);
        EXPECT_EQ(codes(got.result), "") << c.name << "\n" << doc;
        EXPECT_EQ(got.plain, c.plain) << c.name;
    }
}

TEST(Integrity, WhiteSpaceCountsInsideTheSignedPartsOnly) {
    const std::string doc = signed_note();
    // Around and between everything outside infNFe and SignedInfo.
    std::string outside = doc;
    for (const char* at : {"<NFe ", "<protNFe", "</nfeProc>", "<Signature ", "<SignatureValue>",
                           "<KeyInfo>", "<X509Data>", "<infProt>", "<chNFe>"}) {
        outside = replaced(outside, at, std::string("\n  \t") + at);
    }
    outside = replaced(outside, "</infNFe>", "</infNFe>\n  ");
    outside = replaced(outside, "</SignedInfo>", "</SignedInfo>\r\n");
    outside += "\n";
    EXPECT_EQ(codes(check(outside).result), "");

    // Inside a start tag the canonical form does not see it either.
    const std::string tag =
        replaced(doc, "<infNFe versao=\"4.00\" Id=", "<infNFe\n  versao = '4.00'\tId=");
    EXPECT_EQ(codes(check(tag).result), "");

    // Between elements of infNFe it is content.
    std::string indented = doc;
    for (const char* at : {"<ide>", "<emit>", "<det ", "<total>", "</infNFe>"}) {
        indented = replaced(indented, at, std::string("\n    ") + at);
    }
    EXPECT_EQ(codes(check(indented).result), "digest");

    const std::string signed_info = replaced(doc, "<SignatureMethod", "\n<SignatureMethod");
    EXPECT_EQ(codes(check(signed_info).result), "signature");
}

struct ProblemCase {
    std::string name;
    std::string doc;
    std::string codes;
    std::vector<std::string> fields = {};
    std::string certificate = "";  // the reasons describe() gives
};

// One per code and per way of getting it, each with exactly its problems.
std::vector<ProblemCase> problem_cases() {
    std::vector<ProblemCase> cases;
    NoteSpec alone;  // no protocol: a changed DigestValue is only the digest's problem
    alone.with_protocol = false;
    const std::string intact = signed_note();
    const std::string key = note_key({});
    auto sign = [](std::function<void(SignSpec&)> f, const NoteSpec& note = {}) {
        SignSpec s;
        f(s);
        return signed_note(note, s);
    };
    auto signer = [](std::function<void(testing::SignerSpec&)> f) {
        testing::SignerSpec s;
        f(s);
        return &signer_with(s);
    };

    // digest
    cases.push_back({"a value changed after signing",
                     replaced(intact, "<vProd>15.00</vProd></prod>", "<vProd>16.00</vProd></prod>"),
                     "digest"});
    cases.push_back({"Reference to another element",
                     sign([&](SignSpec& s) { s.reference_uri = "#NFe" + std::string(44, '1'); }),
                     "digest"});
    cases.push_back({"Reference to the whole document",
                     sign([](SignSpec& s) { s.reference_uri = ""; }), "digest"});
    cases.push_back({"two References", sign([](SignSpec& s) {
                         s.after_reference =
                             "<Reference URI=\"#x\"><DigestMethod "
                             "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/"
                             "><DigestValue>AAAA</DigestValue>"
                             "</Reference>";
                     }),
                     "digest"});
    cases.push_back({"unknown digest method", sign([](SignSpec& s) {
                         s.digest_method = "http://www.w3.org/2001/04/xmldsig-more#md5";
                     }),
                     "digest"});
    cases.push_back({"unknown transform", sign([](SignSpec& s) {
                         s.transforms =
                             "<Transforms><Transform "
                             "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
                             "</Transforms>";
                     }),
                     "digest"});
    cases.push_back({"DigestValue not base64",
                     sign([](SignSpec& s) { s.digest_value = "não é base64!"; }, alone), "digest"});
    cases.push_back(
        {"DigestValue base64 with a bad end",
         sign([](SignSpec& s) { s.digest_value = "AAAAAAAAAAAAAAAAAAAAAAAAAAA-"; }, alone),
         "digest"});
    cases.push_back(
        {"DigestValue empty", sign([](SignSpec& s) { s.digest_value = ""; }, alone), "digest"});
    cases.push_back(
        {"DigestValue of other bytes",
         sign([](SignSpec& s) { s.digest_value = testing::base64(std::string(20, 'x')); }, alone),
         "digest"});
    cases.push_back(
        {"digest of the other algorithm",
         sign([](SignSpec& s) { s.digest_method = "http://www.w3.org/2001/04/xmlenc#sha256"; },
              alone),
         "digest"});
    // signature
    {
        std::string value = text_of(intact, "SignatureValue");
        value[10] = value[10] == 'A' ? 'B' : 'A';
        cases.push_back(
            {"SignatureValue altered", with_text(intact, "SignatureValue", value), "signature"});
    }
    cases.push_back({"signed with another key",
                     sign([](SignSpec& s) { s.signing_key = testing::other_key(); }), "signature"});
    cases.push_back({"unknown signature method", sign([](SignSpec& s) {
                         s.signature_method = "http://www.w3.org/2001/04/xmldsig-more#rsa-md5";
                     }),
                     "signature"});
    cases.push_back({"signature method of the other digest", sign([](SignSpec& s) {
                         s.signature_method = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
                     }),
                     "signature"});
    cases.push_back({"unknown canonicalization", sign([](SignSpec& s) {
                         s.c14n_method =
                             "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
                     }),
                     "signature"});
    cases.push_back(
        {"SignatureValue not base64", with_text(intact, "SignatureValue", "***"), "signature"});
    cases.push_back({"SignatureValue empty", with_text(intact, "SignatureValue", ""), "signature"});
    cases.push_back(
        {"SignatureValue missing",
         replaced(intact,
                  "<SignatureValue>" + text_of(intact, "SignatureValue") + "</SignatureValue>", ""),
         "signature"});
    // certificate
    cases.push_back({"certificate of another company",
                     sign([&](SignSpec& s) {
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.cnpj = "98765432000198"; });
                     }),
                     "certificate",
                     {},
                     " other-company"});
    cases.push_back({"certificate of a branch", sign([&](SignSpec& s) {
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.cnpj = "12345678000276"; });
                     }),
                     ""});
    cases.push_back({"CNPJ in the common name only", sign([&](SignSpec& s) {
                         s.signer = signer(
                             [](testing::SignerSpec& c) { c.cnpj_in_alternative_name = false; });
                     }),
                     ""});
    cases.push_back({"CNPJ in the alternative name only", sign([&](SignSpec& s) {
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.cnpj_in_common_name = false; });
                     }),
                     ""});
    cases.push_back({"certificate naming no CNPJ",
                     sign([&](SignSpec& s) {
                         s.signer = signer([](testing::SignerSpec& c) {
                             c.cnpj_in_common_name = c.cnpj_in_alternative_name = false;
                         });
                     }),
                     "certificate",
                     {},
                     " other-company"});
    cases.push_back({"certificate expired before the emission",
                     sign([&](SignSpec& s) {
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.not_after = 1704067200; });
                     }),
                     "certificate",
                     {},
                     " expired"});
    cases.push_back({"certificate not yet valid at the emission",
                     sign([&](SignSpec& s) {
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.not_before = 1717200000; });
                     }),
                     "certificate",
                     {},
                     " expired"});
    cases.push_back(
        {"certificate that is no certificate",
         sign([](SignSpec& s) { s.certificate = testing::base64("not a certificate"); }),
         "certificate signature",
         {},
         " unreadable"});
    cases.push_back({"certificate not base64",
                     sign([](SignSpec& s) { s.certificate = "%%%%"; }),
                     "certificate signature",
                     {},
                     " unreadable"});
    cases.push_back({"certificate empty",
                     sign([](SignSpec& s) { s.certificate = ""; }),
                     "certificate signature",
                     {},
                     " unreadable"});
    cases.push_back({"certificate over 64 KiB",
                     sign([](SignSpec& s) {
                         s.certificate = testing::default_signer().certificate_base64() +
                                         std::string(90 * 1024, 'A');
                     }),
                     "certificate signature",
                     {},
                     " unreadable"});
    // check_digit: the key's fields are not compared then
    {
        NoteSpec wrong;
        std::string bad = key;
        bad[43] = bad[43] == '9' ? '0' : static_cast<char>(bad[43] + 1);
        wrong.id = "NFe" + bad;
        wrong.protocol_key = bad;
        cases.push_back({"check digit wrong", signed_note(wrong), "check_digit"});
        NoteSpec short_id = alone;
        short_id.id = "NFe123";
        cases.push_back({"Id that holds no key", signed_note(short_id), "check_digit"});
        NoteSpec no_id = alone;
        no_id.id = "";
        cases.push_back({"no Id at all", sign([](SignSpec& s) { s.reference_uri = "#"; }, no_id),
                         "check_digit digest"});
    }
    // key_fields
    {
        NoteSpec other = {};
        other.nNF = "124";
        other.id = "NFe" + key;
        other.cDV = key.substr(43);
        other.protocol_key = key;
        cases.push_back({"nNF not the key's", signed_note(other), "key_fields", {"nNF"}});
        NoteSpec two = {};
        two.cnpj = "12345678000276";
        two.dhEmi = "2024-04-01T08:00:00-03:00";
        two.id = "NFe" + key;
        two.cDV = key.substr(43);
        two.protocol_key = key;
        cases.push_back(
            {"date and CNPJ not the key's", signed_note(two), "key_fields", {"dhEmi", "CNPJ"}});
    }
    // protocol
    {
        NoteSpec digest = {};
        digest.protocol_digest = testing::base64(std::string(20, 'x'));
        cases.push_back({"protocol of another digest", signed_note(digest), "protocol"});
        NoteSpec no_digest = {};
        no_digest.protocol_digest = "";
        cases.push_back({"protocol without digVal", signed_note(no_digest), "protocol"});
        NoteSpec other_key = {};
        other_key.protocol_key = "35240312345678000195550010000001241876543210";
        cases.push_back({"protocol of another key", signed_note(other_key), "protocol"});
        // The same digest in other white space is the same digest.
        cases.push_back(
            {"protocol's digVal in other white space",
             with_text(intact, "digVal", "\n " + text_of(intact, "DigestValue") + " \n"), ""});
    }
    // unsigned
    cases.push_back({"no signature", unsigned_note(), "unsigned"});
    cases.push_back({"no signature, no protocol", unsigned_note(alone), "unsigned"});
    {
        NoteSpec other_key = {};
        other_key.protocol_key = "35240312345678000195550010000001241876543210";
        cases.push_back({"no signature, protocol of another key", unsigned_note(other_key),
                         "protocol unsigned"});
    }
    cases.push_back({"the signature outside NFe",
                     replaced(replaced(intact, "<Signature ", "</NFe><Signature "),
                              "</Signature></NFe>", "</Signature>"),
                     "unsigned"});
    return cases;
}

TEST(Integrity, EachProblemAlone) {
    for (const ProblemCase& c : problem_cases()) {
        const Checked got = check(c.doc);
        EXPECT_EQ(codes(got.result), c.codes) << c.name;
        EXPECT_EQ(got.result.key_mismatches, c.fields) << c.name;
        const std::string all = describe(got.result);
        const std::string reasons = all.substr(all.find(" ]", all.find(" fields [")) + 2);
        EXPECT_EQ(reasons, c.certificate) << c.name;
    }
}

TEST(Integrity, EventsAndVoidings) {
    using testing::event_document;
    using testing::voiding_document;
    const std::string event_id = "ID110111" + note_key({}) + "01";
    const std::string voiding_id = "ID35241234567800019555001000000001000000002";
    SignSpec sha256;
    sha256.digest = sha256.signature = Algorithm::sha256;
    SignSpec other_key;
    other_key.signing_key = testing::other_key();
    SignSpec garbage_certificate;
    garbage_certificate.certificate = testing::base64("garbage");
    SignSpec other_company;
    other_company.signer = &signer_with([] {
        testing::SignerSpec s;
        s.cnpj = "98765432000198";
        s.not_after = 1704067200;  // before the event, too: not checked there
        return s;
    }());
    const std::string event = sign_document(event_document());
    const std::string voiding = sign_document(voiding_document());
    struct Case {
        const char* name;
        std::string doc;
        SignedDocument document;
        std::string key;
        std::string codes;
    };
    const Case cases[] = {
        {"event", event, SignedDocument::event, event_id, ""},
        {"event, SHA-256", sign_document(event_document(), sha256), SignedDocument::event, event_id,
         ""},
        {"event as the root",
         sign_document("<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
                       "<infEvento Id=\"ID1\"><tpEvento>110111</tpEvento></infEvento>"
                       "<!--SIGNATURE--></evento>"),
         SignedDocument::event, "ID1", ""},
        {"event changed", replaced(event, "<xJust>Erro", "<xJust>Engano"), SignedDocument::event,
         event_id, "digest"},
        {"event signed with another key", sign_document(event_document(), other_key),
         SignedDocument::event, event_id, "signature"},
        {"event with an unreadable certificate",
         sign_document(event_document(), garbage_certificate), SignedDocument::event, event_id,
         "signature"},
        {"event by another company's expired certificate",
         sign_document(event_document(), other_company), SignedDocument::event, event_id, ""},
        {"event unsigned", replaced(event_document(), "<!--SIGNATURE-->", ""),
         SignedDocument::event, event_id, "unsigned"},
        {"event whose authority's reply changed", replaced(event, "<cStat>135", "<cStat>136"),
         SignedDocument::event, event_id, ""},
        {"voiding", voiding, SignedDocument::voiding, voiding_id, ""},
        {"voiding as the root",
         sign_document("<inutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                       "<infInut Id=\"ID2\"><xServ>INUTILIZAR</xServ></infInut><!--SIGNATURE-->"
                       "</inutNFe>"),
         SignedDocument::voiding, "ID2", ""},
        {"voiding changed", replaced(voiding, "<nNFFin>2", "<nNFFin>3"), SignedDocument::voiding,
         voiding_id, "digest"},
        {"voiding unsigned", replaced(voiding_document(), "<!--SIGNATURE-->", ""),
         SignedDocument::voiding, voiding_id, "unsigned"},
        {"voiding with the Reference elsewhere",
         sign_document(voiding_document(),
                       [] {
                           SignSpec s;
                           s.reference_uri = "#ID0";
                           return s;
                       }()),
         SignedDocument::voiding, voiding_id, "digest"},
    };
    for (const Case& c : cases) {
        const Checked got = check(c.doc);
        EXPECT_EQ(got.result.document, c.document) << c.name;
        EXPECT_EQ(got.result.key, c.key) << c.name;
        EXPECT_EQ(codes(got.result), c.codes) << c.name;
        EXPECT_TRUE(got.plain) << c.name;
    }
}

TEST(Integrity, OtherDocumentsAreNotChecked) {
    for (const char* doc :
         {"<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><chNFe>1</chNFe></resNFe>",
          "<cteProc><CTe><infCte Id=\"CTe1\"/><Signature/></CTe></cteProc>",
          "<retInutNFe><infInut Id=\"ID1\"/><Signature/></retInutNFe>", "<a/>"}) {
        const Checked got = check(doc);
        EXPECT_EQ(got.result.document, SignedDocument::none) << doc;
        EXPECT_TRUE(got.result.problems.empty()) << doc;
        EXPECT_EQ(got.result.key, "") << doc;
    }
}

// A reader that gives up hands the same events again from the first byte:
// nothing of the abandoned read may remain.
TEST(Integrity, StartingOverForgetsTheAbandonedRead) {
    const std::string intact = signed_note();
    const std::string tampered = replaced(intact, "<xProd>CANETA", "<xProd>LAPIS");
    IntegrityChecker checker;
    for (const auto& [first, second, expected] :
         {std::tuple{&tampered, &intact, ""}, std::tuple{&intact, &tampered, "digest"}}) {
        // Half of one document, then the other one whole.
        const std::string half = first->substr(0, first->find("</infNFe>") + 3);
        EXPECT_FALSE(check_with_plain_reader(half, 0, checker).has_value());
        EXPECT_EQ(codes(*check_with_libxml2(*second, 4096, checker)), expected);
        EXPECT_EQ(codes(*check_with_plain_reader(*second, 0, checker)), expected);
    }
}

}  // namespace
}  // namespace conferexml
