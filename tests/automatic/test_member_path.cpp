#include "automatic/member_path.hpp"

#include <gtest/gtest.h>

namespace {

using conferexml::is_folder_member;
using conferexml::safe_member_path;

struct PathCase {
    const char* stored;
    const char* written;
};

TEST(extractMemberPath, KeepsEveryNameInsideTheExtractionFolder) {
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
        EXPECT_EQ(safe_member_path(c.stored), c.written) << "stored as " << c.stored;
    }
}

TEST(extractMemberPath, FolderMembersEndWithEitherSeparator) {
    EXPECT_TRUE(is_folder_member("dir/"));
    EXPECT_TRUE(is_folder_member("a\\dir\\"));
    EXPECT_FALSE(is_folder_member("dir"));
    EXPECT_FALSE(is_folder_member("dir/nota.xml"));
    EXPECT_FALSE(is_folder_member(""));
}

}  // namespace
