// Debian's xmlsec1, an implementation of XML signatures that shares no code
// with ours, must agree with the check on every fixture's digest and
// signature: our canonical form is only right if it says so.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audit/integrity_readers.hpp"
#include "audit/signed_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace conferexml {
namespace {

using testing::Algorithm;
using testing::note_document;
using testing::NoteSpec;
using testing::replaced;
using testing::sign_document;
using testing::SignSpec;

// With ran false the two verdict flags mean nothing, so the test checks ran before it compares
// them. reference_ok can hold while signature_ok does not, when just SignedInfo or the key is
// wrong.
struct XmlsecVerdict {
    bool ran = false;
    bool signature_ok = false;  // the whole signature verified, its reference included
    bool reference_ok = false;  // the reference's digest matched
    std::string output;
};

XmlsecVerdict xmlsec_verify(const testing::TempDir& dir, const std::string& name,
                            const std::string& doc) {
    const auto file = dir / (name + ".xml");
    testing::write_file(file, doc);
    // The trailing colon belongs to the value, as --id-attr takes the element as namespace:name.
    // The options declare Id an ID attribute on these elements; without them xmlsec1 cannot
    // resolve a reference to an Id that no DTD declares.
    const std::string portal = "http://www.portalfiscal.inf.br/nfe:";
    // Certificates are not checked against a root here (there is none), as in the program.
    const testing::CommandResult r = testing::run_command(
        {"xmlsec1", "--verify", "--insecure", "--print-debug", "--id-attr:Id", portal + "infNFe",
         "--id-attr:Id", portal + "infEvento", "--id-attr:Id", portal + "infInut", file.string()});
    XmlsecVerdict v;
    v.output = r.out + r.err;
    // Exit 0 is a verified signature and 1 a rejected one. Any other code counts as not run, so
    // that a missing tool is not read as a rejection.
    v.ran = r.exit_code == 0 || r.exit_code == 1;
    v.signature_ok = r.exit_code == 0;
    // --print-debug lists each Reference with its status.
    const std::size_t reference = v.output.find("= REFERENCE VERIFICATION CONTEXT");
    // The search starts at the heading because a status printed before it belongs to the signature
    // as a whole. With no heading the answer is false.
    v.reference_ok = reference != std::string::npos &&
                     v.output.find("== Status: succeeded", reference) != std::string::npos;
    return v;
}

TEST(IntegrityXmlsec, AgreesOnDigestAndSignature) {
    testing::TempDir dir;
    auto note = [](std::function<void(NoteSpec&)> f) {
        NoteSpec s;
        f(s);
        return note_document(s);
    };
    SignSpec sha256;
    sha256.digest = sha256.signature = Algorithm::sha256;
    SignSpec other_key;
    other_key.signing_key = testing::other_key();
    const std::string intact = sign_document(note_document({}));
    const std::string awkward = sign_document(note([](NoteSpec& s) {
        s.bom = true;
        // Inclusive canonicalization carries namespace declarations and xml: attributes from
        // ancestors down to the signed element, so what stands on an outer element can change the
        // digest.
        s.nfe_proc_attributes =
            " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xml:lang=\"pt-BR\"";
        // Canonical XML sorts these attributes to aa, xCampo, zz, keeps the tab and line feed in
        // the value and the carriage return in the text as character references, and turns a CDATA
        // section into escaped text.
        s.extra =
            "<obsCont xCampo=\"a&amp;b &lt;c&gt; &quot;d&quot;&#9;&#10;\" zz=\"1\" aa=\"2\">"
            "<xTexto>A &amp; B &lt;C&gt; \"D\" 'E' &#13; ção</xTexto></obsCont>"
            "<infAdic><infCpl><![CDATA[a & b < c]]></infCpl></infAdic>";
        s.supplement = "<qrCode><![CDATA[https://x?p=1&q=<2>]]></qrCode>";
    }));
    struct Case {
        const char* name;
        std::string doc;
    };
    const std::vector<Case> cases = {
        {"intact", intact},
        {"intact-sha256", sign_document(note_document({}), sha256)},
        {"intact-awkward", awkward},
        {"intact-prefixed", sign_document(note_document({}),
                                          [] {
                                              SignSpec s;
                                              s.prefixed = true;
                                              return s;
                                          }())},
        {"value-changed",
         replaced(intact, "<vProd>15.00</vProd></prod>", "<vProd>16.00</vProd></prod>")},
        {"awkward-changed", replaced(awkward, "ção", "cao")},
        {"reindented", replaced(replaced(intact, "<emit>", "\n  <emit>"), "<det ", "\n  <det ")},
        {"outside-whitespace",
         replaced(replaced(intact, "<protNFe", "\n<protNFe"), "<KeyInfo>", "\n <KeyInfo>")},
        {"signedinfo-changed", replaced(intact, "<SignatureMethod", "\n<SignatureMethod")},
        {"other-key", sign_document(note_document({}), other_key)},
        {"digest-method-unknown",
         sign_document(note_document({}),
                       [] {
                           SignSpec s;
                           s.digest_method = "http://www.w3.org/2001/04/xmldsig-more#md5";
                           return s;
                       }())},
        {"event", sign_document(testing::event_document())},
        {"event-changed",
         replaced(sign_document(testing::event_document()), "<xJust>Erro", "<xJust>Engano")},
        {"voiding", sign_document(testing::voiding_document())},
        {"voiding-changed",
         replaced(sign_document(testing::voiding_document()), "<nNFFin>2", "<nNFFin>3")},
    };
    // Seven of the fifteen documents verify: the four named intact, outside-whitespace, event and
    // voiding. A new case that verifies raises the number expected after the loop.
    int verified = 0;
    for (const Case& c : cases) {
        const XmlsecVerdict x = xmlsec_verify(dir, c.name, c.doc);
        ASSERT_TRUE(x.ran) << "xmlsec1 did not run (scripts/install-deps installs it):\n"
                           << x.output;
        const auto ours = testing::check_with_libxml2(c.doc);
        ASSERT_TRUE(ours.has_value()) << c.name;
        // The digest is compared on its own first, so that a disagreement about the signed element
        // shows apart from one about SignedInfo. In signedinfo-changed the digest still matches
        // and just the signature fails.
        EXPECT_EQ(!ours->has(IntegrityProblem::digest), x.reference_ok) << c.name << "\n"
                                                                        << x.output;
        // The exit code of xmlsec1 covers the reference too, while ours reports two separate
        // problems, so both must be absent to match it.
        EXPECT_EQ(!ours->has(IntegrityProblem::digest) && !ours->has(IntegrityProblem::signature),
                  x.signature_ok)
            << c.name << "\n"
            << x.output;
        verified += x.signature_ok ? 1 : 0;
    }
    // Both outcomes occur: neither side may simply always say yes or no.
    EXPECT_EQ(verified, 7);
}

}  // namespace
}  // namespace conferexml
