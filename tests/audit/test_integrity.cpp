// Signed notes, events and voidings through the integrity check, read by
// libxml2 and by the plain reader in pieces of several sizes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "audit/integrity_checks.hpp"
#include "audit/signature_crypto.hpp"

namespace conferexml {
namespace {

using testing::Algorithm;
using testing::check;
using testing::check_with_libxml2;
using testing::check_with_plain_reader;
using testing::Checked;
using testing::codes;
using testing::describe;
using testing::note_document;
using testing::note_key;
using testing::NoteSpec;
using testing::replaced;
using testing::sign_document;
using testing::signed_note;
using testing::signer_with;
using testing::SignSpec;

TEST(Integrity, IntactNotes) {
    NoteSpec no_protocol;
    no_protocol.with_protocol = false;
    NoteSpec old_date;
    old_date.date_as_dEmi = true;
    NoteSpec cpf;
    cpf.cpf = "12345678909";
    SignSpec sha256;
    // Sets both algorithms. `mixed` below sets only the digest, so its signature keeps the default
    // that the case names call SHA-1.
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
    // Empty braces stand for the default note or signature, so each case departs from the plain
    // one in a single respect.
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
        // Comparing the whole description, not just the codes, also catches a wrong document kind,
        // a wrong key or a stray certificate reason in a result without problems.
        EXPECT_EQ(describe(got.result),
                  describe({SignedDocument::note, note_key(c.note), {}, {}, false, false, false}))
            << c.name;
        // Every one of these has to be within the plain reader's reach; a refusal would leave the
        // verdict right but still fail here.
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
    // Builds a NoteSpec from the defaults with one edit applied, so a case in the table names only
    // what it changes.
    auto spec = [](std::function<void(NoteSpec&)> f) {
        NoteSpec s;
        f(s);
        return s;
    };
    // The last member says whether the plain reader is expected to take the note. Those marked
    // false must come out just as intact.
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
        // An empty string means no problem at all. The document is printed on failure because its
        // shape is what the case is about.
        EXPECT_EQ(codes(got.result), "") << c.name << "\n" << doc;
        EXPECT_EQ(got.plain, c.plain) << c.name;
    }
}

// The signed element's bytes are kept until the signature names the digest;
// one larger than what is kept is hashed both ways as it streams. Either way
// the digest is the same, and an edit past the point of the switch shows.
TEST(Integrity, Base64AsSignaturesWriteIt) {
    // An empty `decoded` means the text is refused. The cap in the middle counts decoded bytes,
    // not letters.
    const struct {
        const char* text;
        std::size_t max_size;
        std::optional<std::string> decoded;
    } cases[] = {
        {"TWFu", 64, "Man"},        {"TWE=", 64, "Ma"},
        {"TQ==", 64, "M"},          {" TW\nFu\r\n\tTQ ==\n", 64, "ManM"},  // white space anywhere
        {"TWFu", 3, "Man"},         {"TWFu", 2, std::nullopt},             // more than the cap
        {"", 64, std::nullopt},     {" \n", 64, std::nullopt},
        {"TWF", 64, std::nullopt},   // not a multiple of four
        {"TW=u", 64, std::nullopt},  // padding inside
        {"TW*u", 64, std::nullopt}, {"T===", 64, std::nullopt},
    };
    for (const auto& c : cases) {
        // Four letters give three bytes, so "TWFu" passes with a cap of 3 and fails with 2. Once
        // its white space is dropped, the broken-up text is two groups, TWFu and TQ==, giving
        // "Man" and "M". Text with no letters is refused instead of decoding to nothing, and
        // "T===" fails because one letter holds only 6 bits, less than a byte.
        EXPECT_EQ(decode_base64(c.text, c.max_size), c.decoded) << '"' << c.text << '"';
    }
}

TEST(Integrity, SignedElementLargerThanWhatIsKept) {
    std::string observations;
    // Grows past the limit by at least 4096 bytes, so the change from keeping to hashing falls
    // inside the observations, well before their end.
    while (observations.size() <= DigestPair::kKeptLimit + 4096) {
        observations += "<obsCont xCampo=\"c\"><xTexto>texto de observação</xTexto></obsCont>";
    }
    NoteSpec large;
    // The marker "fim" comes after all the observations, so the edit made below lies beyond the
    // point of the switch.
    large.extra = observations + "<infAdic><infCpl>fim</infCpl></infAdic>";
    SignSpec sha256;
    sha256.digest = sha256.signature = Algorithm::sha256;
    // Both algorithms are needed: bytes beyond the limit are hashed before the one in use is
    // known, and each of the two running digests has to prove right.
    for (const SignSpec& sign : {SignSpec{}, sha256}) {
        const std::string doc = signed_note(large, sign);
        EXPECT_EQ(codes(check(doc).result), "");
        // The edit keeps the length, so only the content can give it away.
        const std::string edited = replaced(doc, "<infCpl>fim</infCpl>", "<infCpl>FIM</infCpl>");
        // SignedInfo is untouched and its signature still holds, so the digest is the only
        // problem.
        EXPECT_EQ(codes(check(edited).result), "digest");
    }
}

TEST(Integrity, WhiteSpaceCountsInsideTheSignedPartsOnly) {
    const std::string doc = signed_note();
    // Around and between everything outside infNFe and SignedInfo.
    std::string outside = doc;
    // Several of these carry a trailing space to match one tag only: "<Signature " does not match
    // <SignatureValue> or <SignatureMethod>.
    for (const char* at : {"<NFe ", "<protNFe", "</nfeProc>", "<Signature ", "<SignatureValue>",
                           "<KeyInfo>", "<X509Data>", "<infProt>", "<chNFe>"}) {
        outside = replaced(outside, at, std::string("\n  \t") + at);
    }
    // Placed after the end tag and so no longer part of the signed element; the same goes for
    // SignedInfo on the next line.
    outside = replaced(outside, "</infNFe>", "</infNFe>\n  ");
    outside = replaced(outside, "</SignedInfo>", "</SignedInfo>\r\n");
    outside += "\n";
    EXPECT_EQ(codes(check(outside).result), "");

    // Inside a start tag the canonical form does not see it either.
    const std::string tag =
        replaced(doc, "<infNFe versao=\"4.00\" Id=", "<infNFe\n  versao = '4.00'\tId=");
    // The canonical form writes one space between attributes, none around the equals sign, and
    // double quotes, so both spellings of the tag give the same digest.
    EXPECT_EQ(codes(check(tag).result), "");

    // Between elements of infNFe it is content.
    std::string indented = doc;
    // Even the white space before </infNFe> is still inside the element, so it is hashed with the
    // rest.
    for (const char* at : {"<ide>", "<emit>", "<det ", "<total>", "</infNFe>"}) {
        indented = replaced(indented, at, std::string("\n    ") + at);
    }
    EXPECT_EQ(codes(check(indented).result), "digest");

    // This break falls inside SignedInfo, which the signature covers. The digest is taken over
    // infNFe alone, so only the signature fails.
    const std::string signed_info = replaced(doc, "<SignatureMethod", "\n<SignatureMethod");
    EXPECT_EQ(codes(check(signed_info).result), "signature");
}

TEST(Integrity, EventsAndVoidings) {
    using testing::event_document;
    using testing::voiding_document;
    // The key of an event or a voiding is its whole Id with the "ID" in front, whereas a note's
    // key comes without its "NFe". This one is 2 + 6 + 44 + 2 = 54 characters: ID, the event type,
    // the note's key and a sequence number.
    const std::string event_id = "ID110111" + note_key({}) + "01";
    const std::string voiding_id = "ID35241234567800019555001000000001000000002";
    SignSpec sha256;
    sha256.digest = sha256.signature = Algorithm::sha256;
    SignSpec other_key;
    // Only the signing key changes; the certificate in the document stays the default signer's, so
    // the signature cannot be verified with it.
    other_key.signing_key = testing::other_key();
    SignSpec garbage_certificate;
    // Valid base64 whose bytes are no certificate. On an event this gives only "signature", while
    // a note gets "certificate" as well.
    garbage_certificate.certificate = testing::base64("garbage");
    SignSpec other_company;
    // The address is kept past this statement while the SignerSpec is a temporary, so signer_with
    // must return a reference to a signer that lives on by itself.
    other_company.signer = &signer_with([] {
        testing::SignerSpec s;
        s.cnpj = "98765432000198";
        s.not_after = 1704067200;  // before the event, too: not checked there
        return s;
    }());
    const std::string event = sign_document(event_document());
    const std::string voiding = sign_document(voiding_document());
    // `key` and `codes` are separate expectations because the key must be reported even when the
    // document is changed or unsigned.
    struct Case {
        const char* name;
        std::string doc;
        SignedDocument document;
        std::string key;
        std::string codes;
    };
    // The authority's reply lies outside infEvento, so changing it breaks nothing that the company
    // signed. With the other company's expired certificate the expected codes are empty as well:
    // an event's certificate is not held against issuer or date.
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
        // Problems must not push a document off the plain reader: broken ones are read by it just
        // like intact ones.
        EXPECT_TRUE(got.plain) << c.name;
    }
}

TEST(Integrity, OtherDocumentsAreNotChecked) {
    // Two of these hold a Signature, and retInutNFe even has the infInut of a voiding. What is
    // checked hangs on the kind of document, not on finding such elements.
    for (const char* doc :
         {"<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><chNFe>1</chNFe></resNFe>",
          "<cteProc><CTe><infCte Id=\"CTe1\"/><Signature/></CTe></cteProc>",
          "<retInutNFe><infInut Id=\"ID1\"/><Signature/></retInutNFe>", "<a/>"}) {
        const Checked got = check(doc);
        EXPECT_EQ(got.result.document, SignedDocument::none) << doc;
        // Not even "unsigned" may be reported for a document that is outside the check.
        EXPECT_TRUE(got.result.problems.empty()) << doc;
        EXPECT_EQ(got.result.key, "") << doc;
    }
}

// A reader that gives up hands the same events again from the first byte:
// nothing of the abandoned read may remain.
TEST(Integrity, StartingOverForgetsTheAbandonedRead) {
    const std::string intact = signed_note();
    const std::string tampered = replaced(intact, "<xProd>CANETA", "<xProd>LAPIS");
    // One checker serves every read below, on purpose: a fresh one each time would have nothing
    // left over to forget.
    IntegrityChecker checker;
    // The pairs run both ways. A trace of the tampered note must not spoil the intact one, and a
    // trace of the intact one must not hide the tampering.
    for (const auto& [first, second, expected] :
         {std::tuple{&tampered, &intact, ""}, std::tuple{&intact, &tampered, "digest"}}) {
        // Half of one document, then the other one whole.
        const std::string half = first->substr(0, first->find("</infNFe>") + 3);
        // The half ends three characters into "</infNFe>", at "</i", so the signed element is
        // still open and its digest unfinished. The plain reader can give no result for it.
        EXPECT_FALSE(check_with_plain_reader(half, 0, checker).has_value());
        // Nothing here resets the checker between reads, so each read has to begin afresh by
        // itself: this one after an abandoned read, the next after a complete one.
        EXPECT_EQ(codes(*check_with_libxml2(*second, 4096, checker)), expected);
        EXPECT_EQ(codes(*check_with_plain_reader(*second, 0, checker)), expected);
    }
}

}  // namespace
}  // namespace conferexml
