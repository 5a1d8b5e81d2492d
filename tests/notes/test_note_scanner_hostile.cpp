// Hostile note files: entities, huge texts, deep nesting, pipes and devices.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <string>
#include <vector>

#include "notes/note_scanner.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "xml/text_limits.hpp"

namespace conferexml {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

// What one scan left behind. Values delivered before a failure stay beside it, so a test can check
// both. The two flags are never both true; an empty failure with both false means the scan
// returned normally.
struct Outcome {
    std::vector<std::pair<NoteElement, std::string>> values;  // "<none>" for a missing value
    std::string failure;
    bool parse_failure = false;
    bool open_failure = false;
};

// Turns the two expected exceptions into fields. Values already collected survive the throw
// because the callback writes straight into out. An exception of another type is not caught here
// and fails the calling test.
Outcome scan(const fs::path& file, ScanProfile profile) {
    Outcome out;
    try {
        scan_note_file(file, profile, [&](NoteElement e, std::optional<std::string_view> t) {
            out.values.emplace_back(e, t ? std::string(*t) : "<none>");
        });
    } catch (const NoteParseError& e) {
        out.failure = e.what();
        out.parse_failure = true;
    } catch (const NoteOpenError& e) {
        out.failure = e.what();
        out.open_failure = true;
    }
    return out;
}

// A new ScanProfile value has to be added here by hand before the loops below cover it.
const ScanProfile kProfiles[] = {ScanProfile::totals, ScanProfile::numbers,
                                 ScanProfile::series_lookup};

// One document is read under three profiles, and each must report just its own elements, in
// document order. The nNF element exists only in the replacement text of entity n, so the numbers
// profile finds it only if markup from an entity is treated like markup in the file.
TEST(NoteScannerHostile, InternalEntitiesAreExpandedInEveryProfile) {
    TempDir dir;
    write_file(dir / "n.xml",
               "<?xml version=\"1.0\"?>\n"
               "<!DOCTYPE NFe [<!ENTITY v \"4.75\"><!ENTITY s \"1\">"
               "<!ENTITY n \"<nNF>77</nNF>\">]>\n"
               "<NFe><serie>&s;</serie>&n;<vNF>&v;</vNF><vNF>1&v;0</vNF></NFe>");
    const auto totals = scan(dir / "n.xml", ScanProfile::totals);
    EXPECT_EQ(totals.failure, "");
    // The last vNF is written as 1, the entity, then 0, and must arrive as one value: 1, 4.75 and
    // 0 give 14.750.
    EXPECT_EQ(totals.values, (decltype(totals.values){{NoteElement::serie, "1"},
                                                      {NoteElement::vnf, "4.75"},
                                                      {NoteElement::vnf, "14.750"}}));
    const auto numbers = scan(dir / "n.xml", ScanProfile::numbers);
    EXPECT_EQ(numbers.failure, "");
    EXPECT_EQ(numbers.values,
              (decltype(numbers.values){{NoteElement::serie, "1"}, {NoteElement::nnf, "77"}}));
    EXPECT_EQ(scan(dir / "n.xml", ScanProfile::series_lookup).values,
              (decltype(numbers.values){{NoteElement::serie, "1"}}));
    // An entity used but never declared is still a failure, and the parser
    // is fit for the next file afterwards.
    write_file(dir / "undefined.xml", "<NFe><vNF>&v;</vNF></NFe>");
    // Each profile scans the broken file and then the good one again, so no error state may carry
    // over from one scan to the next.
    for (auto profile : kProfiles) {
        const auto got = scan(dir / "undefined.xml", profile);
        EXPECT_TRUE(got.parse_failure) << got.failure;
        EXPECT_NE(got.failure.find("'v'"), std::string::npos) << got.failure;
        EXPECT_EQ(scan(dir / "n.xml", profile).failure, "");
    }
}

// Both documents must fail with the malformed XML message, not the one for an overlong value. In
// flat.xml the text sits in x, which is not an element these tests capture, so a limit on captured
// text alone would not stop it.
TEST(NoteScannerHostile, EntityAmplificationFailsWithAReason) {
    TempDir dir;
    // The classic exponential one, and a flat one: a 10 KB entity used a
    // hundred thousand times.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY l0 \"ha\">";
    // Each level repeats the one before four times: l0 has 2 bytes, l1 has 8, l2 has 32, and l30
    // would have 2 * 4^30, about 2.3 * 10^18. The failure has to come long before the expansion is
    // complete.
    for (int i = 1; i <= 30; ++i) {
        const std::string prev = "&l" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + prev + prev + prev + prev + "\">";
    }
    laughs += "]><a><serie>&l30;</serie><vNF>&l30;</vNF></a>";
    write_file(dir / "laughs.xml", laughs);
    std::string flat = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY big \"" +
                       std::string(10000, 'x') + "\">]><a><x>";
    // 100,000 references of 5 bytes take 500 KB in the file and would expand to about 1 GB.
    // Nothing is nested, so a limit on entity depth would not catch it.
    for (int i = 0; i < 100000; ++i) {
        flat += "&big;";
    }
    flat += "</x></a>";
    write_file(dir / "flat.xml", flat);
    for (const char* name : {"laughs.xml", "flat.xml"}) {
        for (auto profile : kProfiles) {
            const auto got = scan(dir / name, profile);
            EXPECT_TRUE(got.parse_failure)
                << name << ": " << got.failure << " " << got.values.size();
            EXPECT_NE(got.failure.find("XML mal formado"), std::string::npos) << got.failure;
        }
    }
}

// Whether a document parses or fails is left open; the rule is that no outside content reaches a
// value or a message. Loading the pipe would show as a hang, because opening a fifo for reading
// waits for a writer.
TEST(NoteScannerHostile, NothingOutsideTheFileIsEverRead) {
    TempDir dir;
    write_file(dir / "secret.txt", "SEGREDO");
    write_file(dir / "secret.dtd", "<!ENTITY v \"SEGREDO\">");
    // Where there are no fifos the name stays free: nothing may load it either.
    if (testing::make_fifo_possible()) {
        ASSERT_TRUE(testing::make_fifo(dir / "pipe"));
    }
    const std::string secret = (dir / "secret.txt").string();
    const std::string dtd = (dir / "secret.dtd").string();
    const std::string pipe = (dir / "pipe").string();
    // Each would read the secret (or block on the pipe) if anything were loaded.
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ENTITY v SYSTEM \"" + testing::file_uri(secret) +
            "\">]><a><vNF>&v;</vNF></a>",
        "<!DOCTYPE a [<!ENTITY v SYSTEM \"" + secret + "\">]><a><vNF>&v;</vNF></a>",
        "<!DOCTYPE a [<!ENTITY v SYSTEM \"" + pipe + "\">]><a><vNF>&v;</vNF></a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><a><vNF>&v;</vNF></a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + pipe + "\"> %p;]><a><vNF>&v;</vNF></a>",
        "<!DOCTYPE a SYSTEM \"" + dtd + "\"><a><vNF>&v;</vNF></a>",
        "<!DOCTYPE a SYSTEM \"" + pipe + "\"><a><vNF>&v;</vNF></a>",
        "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/x.dtd\"><a><vNF>&v;</vNF></a>",
        "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><vNF><xi:include href=\"" + secret +
            "\" parse=\"text\"/></vNF></a>",
    };
    for (std::size_t i = 0; i < documents.size(); ++i) {
        write_file(dir / "x.xml", documents[i]);
        for (auto profile : kProfiles) {
            const auto got = scan(dir / "x.xml", profile);
            for (const auto& [element, text] : got.values) {
                EXPECT_EQ(text.find("SEGREDO"), std::string::npos) << documents[i];
            }
            EXPECT_EQ(got.failure.find("SEGREDO"), std::string::npos) << got.failure;
        }
    }
}

// The limit is inclusive: a text of exactly kMaxCapturedText characters is delivered whole, and
// one more fails the file with a message that names the element.
TEST(NoteScannerHostile, CapturedTextIsBoundedAndTheFileFailsWithItsName) {
    TempDir dir;
    const std::string at_limit(kMaxCapturedText, '7');
    // long.xml rebuilds this length from pieces. With the limit of 4096 they are 10 digits, one
    // ampersand and 4086 digits, together 4097. A count that restarted at each piece would let it
    // pass.
    const std::string beyond(kMaxCapturedText + 1, '7');
    struct Case {
        ScanProfile profile;
        const char* element;
        NoteElement taken;
    };
    const Case cases[] = {{ScanProfile::totals, "vNF", NoteElement::vnf},
                          {ScanProfile::numbers, "nNF", NoteElement::nnf},
                          {ScanProfile::series_lookup, "serie", NoteElement::serie}};
    for (const Case& c : cases) {
        const std::string open = std::string("<") + c.element + ">";
        const std::string close = std::string("</") + c.element + ">";
        write_file(dir / "ok.xml", "<a>" + open + at_limit + close + "</a>");
        // Split by entities and a CDATA section, the text still adds up.
        write_file(dir / "long.xml", "<a><serie>1</serie>" + open + beyond.substr(0, 10) +
                                         "&amp;<![CDATA[" + beyond.substr(11) + "]]>" + close +
                                         "</a>");
        const auto ok = scan(dir / "ok.xml", c.profile);
        EXPECT_EQ(ok.failure, "") << c.element;
        ASSERT_EQ(ok.values.size(), 1u) << c.element;
        EXPECT_EQ(ok.values[0].second, at_limit);
        const auto got = scan(dir / "long.xml", c.profile);
        // For this profile the long element is a second serie. The lookup already has its answer
        // from the first and must not fail on text it does not need.
        if (c.profile == ScanProfile::series_lookup) {
            // The first element ending with "serie" is taken before the long one.
            EXPECT_EQ(got.failure, "");
            continue;
        }
        EXPECT_TRUE(got.parse_failure) << c.element;
        // The 4096 is spelled out here and in the last check, so both must follow a change of the
        // limit.
        EXPECT_EQ(got.failure,
                  std::string("valor de ") + c.element + " longo demais (mais de 4096 caracteres)");
        ASSERT_EQ(got.values.size(), 1u);  // the series before it stays taken
        EXPECT_EQ(got.values[0].first, NoteElement::serie);
    }
    write_file(dir / "serie.xml", "<a><serie>" + beyond + "</serie></a>");
    EXPECT_EQ(scan(dir / "serie.xml", ScanProfile::series_lookup).failure,
              "valor de serie longo demais (mais de 4096 caracteres)");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// Peak memory of a child process that scans `file` with every profile.
[[maybe_unused]] long child_peak_kib(const fs::path& file) {
    // The child leaves through _exit, so it does not flush output buffers copied from the parent,
    // which could print test output twice.
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (auto profile : kProfiles) {
            scan(file, profile);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only children already waited for are counted, so waitpid has to come first. With
    // RUSAGE_CHILDREN the peak is that of the largest child so far, not the last one, so the
    // result never goes down between calls.
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}
#endif

TEST(NoteScannerHostile, AHugeTextOrDeepNestingStaysInBoundedMemory) {
#if defined(_WIN32)
    GTEST_SKIP() << "the peak memory of a scan is measured in a fork()ed child, and Windows has "
                    "no fork()";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memória medida só sem o AddressSanitizer (ele reserva a sua própria)";
#else
    TempDir dir;
    // Measured first, on a file that does not exist, to get the cost of a forked test process
    // without a document. Taken after a large scan, it would already include that scan's peak and
    // hide it in the difference below.
    const long baseline = child_peak_kib(dir / "missing.xml");
    {
        std::ofstream out(dir / "huge.xml", std::ios::binary);
        out << "<a><serie>1</serie><vNF>";
        // 96 blocks of 1 MiB make one vNF of 96 MiB, more than the 64 MiB allowed below, so a
        // scanner that kept the whole text could not pass.
        const std::string block(1 << 20, '9');
        for (int i = 0; i < 96; ++i) {
            out << block;
        }
        out << "</vNF></a>";
    }
    {
        std::ofstream out(dir / "deep.xml", std::ios::binary);
        // Two million tags of 7 bytes make 14 MB, and none is closed, so the scan must fail. The
        // memory check shows that open elements do not pile up without bound on the way.
        for (int i = 0; i < 2'000'000; ++i) {
            out << "<serie>";
        }
    }
    for (const char* name : {"huge.xml", "deep.xml"}) {
        const auto got = scan(dir / name, ScanProfile::totals);
        EXPECT_TRUE(got.parse_failure) << name;
        // A message that quoted the input could carry megabytes, hence the cap on its length.
        EXPECT_LT(got.failure.size(), 200u) << name;
        EXPECT_LT(child_peak_kib(dir / name) - baseline, 64 * 1024) << name;
    }
#endif
}

// Each name must end in an open failure, not a parse failure. A plain open of a pipe without a
// writer would wait and /dev/zero never ends, so the kind of file has to be known before any
// reading.
TEST(NoteScannerHostile, PipesAndDevicesNamedLikeNotesFailWithoutBlocking) {
    TempDir dir;
#ifdef _WIN32
    // No fifos and no device files in a folder; names Windows gives to
    // devices are never opened as one.
    for (const char* name : {"nul.xml", "con.xml", "com1.xml"}) {
        for (auto profile : kProfiles) {
            const auto got = scan(dir / name, profile);
            EXPECT_TRUE(got.open_failure) << name;
            EXPECT_NE(got.failure, "") << name;
        }
    }
#else
    ASSERT_EQ(::mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.xml");
    fs::create_symlink("/dev/null", dir / "null.xml");
    for (const char* name : {"pipe.xml", "zero.xml", "null.xml"}) {
        for (auto profile : kProfiles) {
            const auto got = scan(dir / name, profile);
            EXPECT_TRUE(got.open_failure) << name;
            EXPECT_NE(got.failure.find("não é um arquivo comum"), std::string::npos) << got.failure;
        }
    }
#endif
    fs::create_directory(dir / "folder.xml");
    EXPECT_NE(scan(dir / "folder.xml", ScanProfile::totals).failure.find("é uma pasta"),
              std::string::npos);
}

// Widens ASCII text by adding a zero byte to each character, in front for big endian and behind
// for little: the sign < (3C) becomes 00 3C or 3C 00. Text beyond ASCII would come out wrong.
std::string utf16(const std::string& ascii, bool big_endian, bool bom) {
    std::string out = bom ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) {
        // The braces build the string from a list of two characters, which keeps the zero byte;
        // converting a literal would stop at it.
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// A UTF-8 mark against another declared encoding fails, while a UTF-16 mark wins over a
// declaration of UTF-8. Big-endian UTF-16 is also read without a mark.
TEST(NoteScannerHostile, EncodingsThatContradictOrAreUnknown) {
    TempDir dir;
    const std::string decl16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a><vNF>5</vNF></a>";
    const std::string decl8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><vNF>4</vNF></a>";
    struct Case {
        const char* name;
        std::string bytes;
        std::string value;    // "" when the file must fail
        std::string failure;  // part of the reason
    };
    // The cut file keeps 61 bytes: 2 of the mark and 59 of text, that is 29 whole characters and
    // half of the next, still inside the XML declaration.
    const Case cases[] = {
        {"unknown.xml", "<?xml version=\"1.0\" encoding=\"x-nada\"?><a><vNF>1</vNF></a>", "",
         "codificação de caracteres não suportada: x-nada"},
        {"bom8_decl16.xml", "\xEF\xBB\xBF" + decl16, "", "mas declara a codificação UTF-16"},
        // Read as the declaration says, every accent would turn into garbage.
        {"bom8_decl_latin1.xml",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><vNF>\xC3\xA7</vNF></a>",
         "", "começa com a marca de UTF-8, mas declara a codificação ISO-8859-1"},
        {"bom8_decl_utf8.xml",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><a><vNF>\xC3\xA7</vNF></a>", "\xC3\xA7",
         ""},
        {"bom16_decl8.xml", utf16(decl8, false, true), "4", ""},
        {"utf16be_without_bom.xml", utf16(decl16, true, false), "5", ""},
        {"utf16_cut_in_a_character.xml", utf16(decl16, false, true).substr(0, 61), "", "XML"},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, c.bytes);
        // The readable files hold a vNF and no serie, so their value is checked under totals
        // alone; failures are checked under both.
        for (auto profile : {ScanProfile::totals, ScanProfile::series_lookup}) {
            const auto got = scan(dir / c.name, profile);
            if (c.value.empty()) {
                EXPECT_TRUE(got.parse_failure) << c.name;
                EXPECT_NE(got.failure.find(c.failure), std::string::npos)
                    << c.name << ": " << got.failure;
            } else if (profile == ScanProfile::totals) {
                EXPECT_EQ(got.failure, "") << c.name;
                EXPECT_EQ(got.values, (decltype(got.values){{NoteElement::vnf, c.value}}))
                    << c.name;
            }
        }
    }
}

// The limit is 60 characters and the dots come on top: 60 pass unchanged, 61 become 60 plus the
// dots.
TEST(NoteScannerHostile, QuotedValuesAreCutToAReadableLength) {
    EXPECT_EQ(quoted_value("12.50"), "12.50");
    EXPECT_EQ(quoted_value(std::string(60, 'x')), std::string(60, 'x'));
    EXPECT_EQ(quoted_value(std::string(61, 'x')), std::string(60, 'x') + "...");
    // Characters, not bytes: an accented letter is never split.
    std::string accented;
    // Each letter is 2 bytes in UTF-8, so this is 140 bytes and the cut keeps 120. Counting bytes
    // would keep only 30 letters.
    for (int i = 0; i < 70; ++i) {
        accented += "\xC3\xA7";
    }
    std::string cut;
    for (int i = 0; i < 60; ++i) {
        cut += "\xC3\xA7";
    }
    EXPECT_EQ(quoted_value(accented), cut + "...");
}

}  // namespace
}  // namespace conferexml
