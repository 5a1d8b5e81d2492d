#pragma once
// What the integrity tests share: a document checked by every reading, and
// small edits of signed fixtures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audit/integrity_readers.hpp"
#include "audit/signed_fixtures.hpp"

namespace conferexml::testing {

struct Checked {
    IntegrityResult result;
    bool plain = false;  // the plain reader took the document
};

// Every reading must say the same; the plain reader may refuse.
inline Checked check(const std::string& doc) {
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

inline std::string signed_note(const NoteSpec& note = {}, const SignSpec& sign = {}) {
    return sign_document(note_document(note), sign);
}

// A note without its signature: the protocol still names the digest.
inline std::string unsigned_note(const NoteSpec& note = {}) {
    std::string doc = replaced(note_document(note), "<!--SIGNATURE-->", "");
    if (doc.find("@DIGVAL@") != std::string::npos) {
        doc = replaced(doc, "@DIGVAL@", canonical_digest(doc, Algorithm::sha1));
    }
    return doc;
}

// Replaces the text of the first <name> element.
inline std::string with_text(std::string doc, const std::string& name, const std::string& text) {
    const std::size_t open = doc.find("<" + name + ">");
    const std::size_t close = doc.find("</" + name + ">", open);
    EXPECT_NE(open, std::string::npos) << name;
    const std::size_t from = open + name.size() + 2;
    return doc.replace(from, close - from, text);
}

inline std::string text_of(const std::string& doc, const std::string& name) {
    const std::size_t from = doc.find("<" + name + ">") + name.size() + 2;
    return doc.substr(from, doc.find("</" + name + ">", from) - from);
}

inline const TestSigner& signer_with(const SignerSpec& spec) {
    // Signers live for the whole program: tests made in a loop share them.
    static std::vector<std::unique_ptr<TestSigner>> made;
    made.push_back(std::make_unique<TestSigner>(spec, default_signer().key()));
    return *made.back();
}

}  // namespace conferexml::testing
