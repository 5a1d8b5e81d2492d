// Each problem code of the integrity check, in every way a note gets it,
// with exactly its problems.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audit/integrity_checks.hpp"

namespace conferexml {
namespace {

using testing::Algorithm;
using testing::check;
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
using testing::text_of;
using testing::unsigned_note;
using testing::with_text;

// One document and all that the check must say of it. `codes` is compared as a single string, so
// two codes are parted by a space and their order counts, as in "certificate signature". The
// defaults below let a case leave out the fields and the certificate reasons, which then must be
// empty.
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
    // The source for changes made after signing, through replaced() and with_text(). Changes made
    // through a SignSpec are signed over instead, so an odd value inside SignedInfo leaves the
    // signature good and raises only its own problem.
    const std::string intact = signed_note();
    const std::string key = note_key({});
    // Signs the default note, or the one given, with one edit to the default SignSpec.
    auto sign = [](std::function<void(SignSpec&)> f, const NoteSpec& note = {}) {
        SignSpec s;
        f(s);
        return signed_note(note, s);
    };
    // Returns a pointer that the SignSpec keeps, while `s` ends with this call; the signer behind
    // it must belong to signer_with.
    auto signer = [](std::function<void(testing::SignerSpec&)> f) {
        testing::SignerSpec s;
        f(s);
        return &signer_with(s);
    };

    // digest
    cases.push_back({"a value changed after signing",
                     replaced(intact, "<vProd>15.00</vProd></prod>", "<vProd>16.00</vProd></prod>"),
                     "digest"});
    // Has the form of a note's Id, 44 digits after "NFe", but names no element of this document.
    cases.push_back({"Reference to another element",
                     sign([&](SignSpec& s) { s.reference_uri = "#NFe" + std::string(44, '1'); }),
                     "digest"});
    // In XML signatures an empty URI stands for the whole document. A digest over anything but the
    // signed element is not accepted.
    cases.push_back({"Reference to the whole document",
                     sign([](SignSpec& s) { s.reference_uri = ""; }), "digest"});
    // The extra Reference follows the right one. A good first Reference is not enough: exactly one
    // is expected.
    cases.push_back({"two References", sign([](SignSpec& s) {
                         s.after_reference =
                             "<Reference URI=\"#x\"><DigestMethod "
                             "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/"
                             "><DigestValue>AAAA</DigestValue>"
                             "</Reference>";
                     }),
                     "digest"});
    // The method's name is itself signed, so the signature holds; with no known algorithm the
    // digest cannot be confirmed and counts as wrong.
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
    // Only the last character is outside the base64 alphabet, so the value must be looked at to
    // its end.
    cases.push_back(
        {"DigestValue base64 with a bad end",
         sign([](SignSpec& s) { s.digest_value = "AAAAAAAAAAAAAAAAAAAAAAAAAAA-"; }, alone),
         "digest"});
    cases.push_back(
        {"DigestValue empty", sign([](SignSpec& s) { s.digest_value = ""; }, alone), "digest"});
    // Twenty bytes is the length of a SHA-1 digest: form and size are right and only the value
    // differs.
    cases.push_back(
        {"DigestValue of other bytes",
         sign([](SignSpec& s) { s.digest_value = testing::base64(std::string(20, 'x')); }, alone),
         "digest"});
    // The value is still computed with the default algorithm and only the declared method changes,
    // so the check must go by what SignedInfo declares.
    cases.push_back(
        {"digest of the other algorithm",
         sign([](SignSpec& s) { s.digest_method = "http://www.w3.org/2001/04/xmlenc#sha256"; },
              alone),
         "digest"});
    // signature
    {
        // Swapping one letter for another keeps the value valid base64 of the same length, so the
        // failure comes from verifying it and not from decoding it.
        std::string value = text_of(intact, "SignatureValue");
        value[10] = value[10] == 'A' ? 'B' : 'A';
        cases.push_back(
            {"SignatureValue altered", with_text(intact, "SignatureValue", value), "signature"});
    }
    // The certificate stays the default signer's, so its public key does not match the key that
    // signed.
    cases.push_back({"signed with another key",
                     sign([](SignSpec& s) { s.signing_key = testing::other_key(); }), "signature"});
    cases.push_back({"unknown signature method", sign([](SignSpec& s) {
                         s.signature_method = "http://www.w3.org/2001/04/xmldsig-more#rsa-md5";
                     }),
                     "signature"});
    // The signature is still made with the default digest while SignedInfo names SHA-256, so
    // verifying as declared fails.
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
    // A missing value is "signature", not "unsigned": the Signature element is there, it just
    // proves nothing.
    cases.push_back(
        {"SignatureValue missing",
         replaced(intact,
                  "<SignatureValue>" + text_of(intact, "SignatureValue") + "</SignatureValue>", ""),
         "signature"});
    // certificate
    cases.push_back({"certificate of another company",
                     sign([&](SignSpec& s) {
                         // The signature itself is good, made with this signer's own key, so only
                         // the holder of the certificate is wrong.
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.cnpj = "98765432000198"; });
                     }),
                     "certificate",
                     {},
                     " other-company"});
    // The first eight digits of a CNPJ name the company and the next four the branch.
    // 12345678000276 shares the issuer's eight and passes, while 98765432000198 above does not.
    cases.push_back({"certificate of a branch", sign([&](SignSpec& s) {
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.cnpj = "12345678000276"; });
                     }),
                     ""});
    // Together with the next case: either place in the certificate is enough to name the company.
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
    // Naming nobody is treated like naming somebody else, so silence does not pass as a match.
    cases.push_back({"certificate naming no CNPJ",
                     sign([&](SignSpec& s) {
                         s.signer = signer([](testing::SignerSpec& c) {
                             c.cnpj_in_common_name = c.cnpj_in_alternative_name = false;
                         });
                     }),
                     "certificate",
                     {},
                     " other-company"});
    // Validity is judged at the note's emission, not at the time of the check.
    cases.push_back({"certificate expired before the emission",
                     sign([&](SignSpec& s) {
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.not_after = 1704067200; });
                     }),
                     "certificate",
                     {},
                     " expired"});
    // The reason is "expired" here too: it stands for any emission outside the validity period,
    // before it as well as after.
    cases.push_back({"certificate not yet valid at the emission",
                     sign([&](SignSpec& s) {
                         s.signer =
                             signer([](testing::SignerSpec& c) { c.not_before = 1717200000; });
                     }),
                     "certificate",
                     {},
                     " expired"});
    // Two codes, because without a readable certificate there is no public key to verify the
    // signature with either.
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
    // The added letters alone decode to 92,160 / 4 * 3 = 69,120 bytes, already over the 65,536 of
    // 64 KiB.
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
        // Index 43 is the last of the key's 44 digits, the check digit. It moves up by one, with 9
        // going round to 0, so it is sure to be wrong while the other digits stay.
        bad[43] = bad[43] == '9' ? '0' : static_cast<char>(bad[43] + 1);
        wrong.id = "NFe" + bad;
        // The protocol gets the same wrong key; otherwise "protocol" would be reported too.
        wrong.protocol_key = bad;
        cases.push_back({"check digit wrong", signed_note(wrong), "check_digit"});
        // Built without a protocol, so there is no second key for this Id to disagree with.
        NoteSpec short_id = alone;
        short_id.id = "NFe123";
        cases.push_back({"Id that holds no key", signed_note(short_id), "check_digit"});
        NoteSpec no_id = alone;
        no_id.id = "";
        // With no Id there is no key to test and nothing for the Reference "#" to point at, hence
        // both codes.
        cases.push_back({"no Id at all", sign([](SignSpec& s) { s.reference_uri = "#"; }, no_id),
                         "check_digit digest"});
    }
    // key_fields
    {
        NoteSpec other = {};
        other.nNF = "124";
        // Id, cDV and the protocol are held to the original key, whose last digit is its check
        // digit, so nNF is the only thing out of step.
        other.id = "NFe" + key;
        other.cDV = key.substr(43);
        other.protocol_key = key;
        cases.push_back({"nNF not the key's", signed_note(other), "key_fields", {"nNF"}});
        NoteSpec two = {};
        two.cnpj = "12345678000276";
        // A key holds only the year and month of emission, so the date has to move to another
        // month to disagree with it.
        two.dhEmi = "2024-04-01T08:00:00-03:00";
        two.id = "NFe" + key;
        two.cDV = key.substr(43);
        two.protocol_key = key;
        // The mismatched fields are compared as a list, so dhEmi has to be reported before CNPJ.
        cases.push_back(
            {"date and CNPJ not the key's", signed_note(two), "key_fields", {"dhEmi", "CNPJ"}});
    }
    // protocol
    {
        // Valid base64 of the right length for SHA-1, so only the comparison with the note's
        // digest can tell.
        NoteSpec digest = {};
        digest.protocol_digest = testing::base64(std::string(20, 'x'));
        cases.push_back({"protocol of another digest", signed_note(digest), "protocol"});
        // A protocol that gives no digest vouches for nothing and is a problem just like a wrong
        // one.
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
    // The absent protocol adds no code of its own.
    cases.push_back({"no signature, no protocol", unsigned_note(alone), "unsigned"});
    {
        // A missing signature does not end the check: the protocol's key is still compared with
        // the note's.
        NoteSpec other_key = {};
        other_key.protocol_key = "35240312345678000195550010000001241876543210";
        cases.push_back({"no signature, protocol of another key", unsigned_note(other_key),
                         "protocol unsigned"});
    }
    // NFe is closed before the Signature and its later end tag dropped, so the document stays well
    // formed and the Signature becomes NFe's sibling. Only a signature inside NFe counts.
    cases.push_back({"the signature outside NFe",
                     replaced(replaced(intact, "<Signature ", "</NFe><Signature "),
                              "</Signature></NFe>", "</Signature>"),
                     "unsigned"});
    return cases;
}

TEST(IntegrityProblems, EachProblemAlone) {
    for (const ProblemCase& c : problem_cases()) {
        // Every case runs to the end with its name in the message, since EXPECT does not stop the
        // loop.
        const Checked got = check(c.doc);
        EXPECT_EQ(codes(got.result), c.codes) << c.name;
        EXPECT_EQ(got.result.key_mismatches, c.fields) << c.name;
        const std::string all = describe(got.result);
        // Cuts off all of the description up to the bracket that closes the field list. From "...
        // fields [ nNF ] expired" it leaves " expired", which is why the expected reasons begin
        // with a space. It relies on describe() writing the reasons right after that list.
        const std::string reasons = all.substr(all.find(" ]", all.find(" fields [")) + 2);
        EXPECT_EQ(reasons, c.certificate) << c.name;
    }
}

}  // namespace
}  // namespace conferexml
