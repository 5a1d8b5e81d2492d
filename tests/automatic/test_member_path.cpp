/*
 * Checks three functions that work on names stored in archives, by comparing their results with
 * tables of expected ones. safe_member_path turns a stored name into a relative path,
 * is_folder_member looks at how the name ends, and windows_name_problem returns a description of
 * what Windows refuses, or an empty string. The three are called on the stored name separately, so
 * one name can pass one check and be reported by another: "C:\win\x.xml" maps to "win/x.xml" and
 * still has a problem for Windows.
 */
#include "automatic/member_path.hpp"

#include <gtest/gtest.h>

namespace {

using conferexml::is_folder_member;
using conferexml::safe_member_path;
using conferexml::windows_name_problem;

// One row of the table: the name as the archive holds it, and the path expected below the
// extraction folder. An empty path means that no part of the name is left to write.
struct PathCase {
    const char* stored;
    const char* written;
};

TEST(extractMemberPath, KeepsEveryNameInsideTheExtractionFolder) {
    // Parts named ".." are dropped, not resolved against the part before: "../../x/../y.xml" gives
    // "x/y.xml", not "y.xml". Only a whole part counts, so "..a/b.." stays as it is. A drive
    // prefix is one letter and a colon, which is why "1:x.xml" keeps its start.
    const PathCase cases[] = {
        {"nota.xml", "nota.xml"},
        {"Série 1/Março/nota 1.xml", "Série 1/Março/nota 1.xml"},
        {"../evil.xml", "evil.xml"},
        {"../../x/../y.xml", "x/y.xml"},
        {"/abs/x.xml", "abs/x.xml"},
        {"//server/share/x.xml", "server/share/x.xml"},
        {"C:\\win\\x.xml", "win/x.xml"},
        {"c:/x.xml", "x.xml"},
        {"C:x.xml", "x.xml"},
        {"1:x.xml", "1:x.xml"},
        {"a\\b\\c.xml", "a/b/c.xml"},
        {"..\\..\\up.xml", "up.xml"},
        {"./ok/./n.xml", "ok/n.xml"},
        {"a//b///c.xml", "a/b/c.xml"},
        {"..a/b..", "..a/b.."},
        {"dir/", "dir"},
        {"../", ""},
        {"/", ""},
        {"..", ""},
        {"C:", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The rows have no label, so the stored name is streamed to tell which one failed; EXPECT
        // lets the remaining rows run.
        EXPECT_EQ(safe_member_path(c.stored), c.written) << "stored as " << c.stored;
    }
}

TEST(extractMemberPath, FolderMembersEndWithEitherSeparator) {
    EXPECT_TRUE(is_folder_member("dir/"));
    // Backslashes count here because safe_member_path splits names on them too.
    EXPECT_TRUE(is_folder_member("a\\dir\\"));
    EXPECT_FALSE(is_folder_member("dir"));
    EXPECT_FALSE(is_folder_member("dir/nota.xml"));
    // An empty name has no last character to look at and must still give an answer.
    EXPECT_FALSE(is_folder_member(""));
}

// The rules of Windows names, checked on the stored name whatever system
// runs the check.
TEST(extractMemberPath, NamesWindowsCannotHoldAreTold) {
    struct Case {
        const char* stored;
        // The text completes a sentence of the extraction log, after the member's name and the
        // word "tem".
        const char* problem;  // "" when Windows holds it as it is
    };
    // The reserved word is compared without regard to case and only up to the first dot:
    // "Aux.tar.gz" is refused, "CONSOLE.xml" is not. COM needs one digit from 1 to 9, so "COM0"
    // and "com10" pass, but a superscript one counts as a digit. Folder parts are checked like the
    // last one, while "." and ".." are not taken for names ending in a dot.
    const Case cases[] = {
        {"nota.xml", ""},
        {"Série 1/Março/nota 1.xml", ""},
        {"../a/./b.xml", ""},
        {"a\\b\\c.xml", ""},
        {"CONSOLE.xml", ""},
        {"nul-1.xml", ""},
        {"COM0.xml", ""},
        {"com10.xml", ""},
        {"LPT.xml", ""},
        {"a.b.c.xml", ""},
        {".oculto", ""},
        {"CON", "o nome reservado \"CON\", que o Windows não aceita"},
        {"con.xml", "o nome reservado \"con.xml\", que o Windows não aceita"},
        {"Aux.tar.gz", "o nome reservado \"Aux.tar.gz\", que o Windows não aceita"},
        {"pasta/NUL/nota.xml", "o nome reservado \"NUL\", que o Windows não aceita"},
        {"prn.", "o nome reservado \"prn.\", que o Windows não aceita"},
        {"COM1", "o nome reservado \"COM1\", que o Windows não aceita"},
        {"a\\com9.xml", "o nome reservado \"com9.xml\", que o Windows não aceita"},
        {"LpT5.txt", "o nome reservado \"LpT5.txt\", que o Windows não aceita"},
        {"COM\u00B9.xml", "o nome reservado \"COM\u00B9.xml\", que o Windows não aceita"},
        {"nota.xml.",
         "o nome \"nota.xml.\" terminado em ponto ou espaço, que o Windows não aceita"},
        {"nota.xml ",
         "o nome \"nota.xml \" terminado em ponto ou espaço, que o Windows não aceita"},
        {"pasta./nota.xml",
         "o nome \"pasta.\" terminado em ponto ou espaço, que o Windows não aceita"},
        {"pasta \\nota.xml",
         "o nome \"pasta \" terminado em ponto ou espaço, que o Windows não aceita"},
        {"nota.xml:oculto", "o caractere \":\" no nome, que o Windows não aceita"},
        {"C:nota.xml", "o caractere \":\" no nome, que o Windows não aceita"},
        {"C:\\win\\x.xml", "o caractere \":\" no nome, que o Windows não aceita"},
        {"a<b.xml", "o caractere \"<\" no nome, que o Windows não aceita"},
        {"a>b.xml", "o caractere \">\" no nome, que o Windows não aceita"},
        {"a\"b.xml", "o caractere \"\"\" no nome, que o Windows não aceita"},
        {"a|b.xml", "o caractere \"|\" no nome, que o Windows não aceita"},
        {"a?b.xml", "o caractere \"?\" no nome, que o Windows não aceita"},
        {"pasta/a*.xml", "o caractere \"*\" no nome, que o Windows não aceita"},
        {"a\tb.xml", "um caractere de controle no nome, que o Windows não aceita"},
        {"a\x1F.xml", "um caractere de controle no nome, que o Windows não aceita"},
        {"a\x7F.xml", "um caractere de controle no nome, que o Windows não aceita"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows_name_problem(c.stored), c.problem) << "stored as " << c.stored;
    }
}

}  // namespace
