// windows-1252 read by the program's own converter where libxml2 has none
// (a libxml2 without iconv), and libxml2 finding a converter for it on every
// system that agrees with that table byte by byte.
#include "xml/cp1252.hpp"

#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <string>

#include "xml/xml_library.hpp"

namespace conferexml {
namespace {

// What one conversion reported: its return value, the input bytes consumed and the output bytes
// produced.
struct Converted {
    int result = 0;
    int taken = 0;
    std::string out;
};

// Both lengths go in as what is available and come back as what was used. For "\x80\x80" with room
// for 4 bytes, the input length goes from 2 to 1 and the output length from 4 to 3, because a
// second three-byte euro does not fit. The zero-filled buffer is then cut to the reported length.
Converted convert(const std::string& in, int room = 64) {
    Converted c;
    c.out.assign(static_cast<std::size_t>(room), '\0');
    int in_length = static_cast<int>(in.size());
    int out_length = room;
    c.result = cp1252_to_utf8(reinterpret_cast<unsigned char*>(c.out.data()), &out_length,
                              reinterpret_cast<const unsigned char*>(in.data()), &in_length);
    c.taken = in_length;
    c.out.resize(static_cast<std::size_t>(out_length));
    return c;
}

TEST(Cp1252, ConvertsAsTheTableSaysAndStopsAtUndefinedBytes) {
    struct Case {
        const char* what;
        std::string in;
        int room;
        int result;
        int taken;
        std::string out;
    };
    // A result of zero or more is the number of bytes written, and -2 marks an undefined byte.
    // Even with -2, the part before that byte counts as converted: "ok\x81zz" gives 2 bytes taken
    // and "ok" written. When adding cases, remember that a hex escape swallows any hex digits that
    // follow it.
    const Case cases[] = {
        {"ASCII", "<a>1</a>", 64, 8, 8, "<a>1</a>"},
        {"Portuguese letters", "\xE7\xE3o \xC9", 64, 8, 5, "\xC3\xA7\xC3\xA3o \xC3\x89"},
        {"the euro", "\x80", 64, 3, 1, "\xE2\x82\xAC"},
        {"the rest of 0x80-0x9F", "\x8A\x8C\x8E\x91\x93\x96\x99\x9F", 64, 20, 8,
         "\xC5\xA0\xC5\x92\xC5\xBD\xE2\x80\x98\xE2\x80\x9C\xE2\x80\x93\xE2\x84\xA2\xC5\xB8"},
        {"Latin-1 above", "\xA0\xFF", 64, 4, 2, "\xC2\xA0\xC3\xBF"},
        {"0x81 after text", "ok\x81zz", 64, -2, 2, "ok"},
        {"0x8D first", "\x8D", 64, -2, 0, ""},
        {"0x8F", "a\x8F", 64, -2, 1, "a"},
        {"0x90", "\x90z", 64, -2, 0, ""},
        {"0x9D", "\xE7\x9D", 64, -2, 1, "\xC3\xA7"},
        {"no room for the whole euro", "\x80\x80", 4, 3, 1, "\xE2\x82\xAC"},
        {"no room at all", "a", 0, 0, 0, ""},
        {"nothing to convert", "", 8, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const Converted got = convert(c.in, c.room);
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.taken, c.taken) << c.what;
        EXPECT_EQ(got.out, c.out) << c.what;
    }
}

// Keeps libxml2 from printing an error for each undefined byte that the next test feeds on
// purpose.
void quiet(void*, XmlErrorArg) {}

TEST(Cp1252, LibxmlFindsAConverterThatAgreesOnEveryByte) {
    init_xml_library();
    xmlSetStructuredErrorFunc(nullptr, quiet);
    for (const char* name : {"windows-1252", "WINDOWS-1252", "cp1252"}) {
        xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(name);
        ASSERT_NE(handler, nullptr) << name;
        for (int byte = 0; byte < 256; ++byte) {
            // Built with an explicit length so that byte 0 is a one-character input rather than an
            // empty string.
            const std::string in(1, static_cast<char>(byte));
            const Converted ours = convert(in);
            // Fresh buffers for each byte, so input left over from a refused byte cannot reach the
            // next one.
            xmlBuffer* from = xmlBufferCreate();
            xmlBuffer* to = xmlBufferCreate();
            xmlBufferAdd(from, reinterpret_cast<const xmlChar*>(in.data()), 1);
            const int result = xmlCharEncInFunc(handler, to, from);
            const std::string theirs(reinterpret_cast<const char*>(xmlBufferContent(to)),
                                     static_cast<std::size_t>(xmlBufferLength(to)));
            // Where our converter refuses a byte, libxml2's must fail too and write nothing;
            // everywhere else only the bytes written are compared.
            if (ours.result == -2) {
                EXPECT_LT(result, 0) << name << " byte " << byte;
                EXPECT_EQ(theirs, "") << name << " byte " << byte;
            } else {
                EXPECT_EQ(theirs, ours.out) << name << " byte " << byte;
            }
            xmlBufferFree(from);
            xmlBufferFree(to);
        }
        xmlCharEncCloseFunc(handler);
    }
    // The error function outlives the test, so the default is put back for the tests that follow.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

}  // namespace
}  // namespace conferexml
