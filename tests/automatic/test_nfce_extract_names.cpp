// Member names that Windows cannot hold as they stand: where names follow its
// rules the whole archive is refused and kept before anything is written;
// elsewhere they are ordinary names and land inside the target folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "automatic/nfce_extract.hpp"
#include "support/temp_tree.hpp"
#include "sys/path.hpp"

namespace {

namespace fs = conferexml::fs;
using conferexml::kWindowsFileNames;
using conferexml::unzip_nfce_archives;
using conferexml::testing::list_files;
using conferexml::testing::read_file;
using conferexml::testing::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Members = std::vector<std::pair<std::string, std::string>>;

// The buffers are passed with a free flag of 0, so libzip neither copies nor frees them and reads
// them in zip_close; the strings in members must stay alive until then. ZIP_TRUNCATE drops an
// older archive at the same path. Two equal names would make zip_file_add fail, since
// ZIP_FL_OVERWRITE is not given, but names that differ only in case are accepted.
void make_archive(const fs::path& out, const Members& members) {
    int error = 0;
    zip_t* za = zip_open(out.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const auto& [name, data] : members) {
        zip_source_t* source = zip_source_buffer(za, data.data(), data.size(), 0);
        if (zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(za) != 0) {
        throw std::runtime_error("zip_close failed");
    }
}

// Returns what the extraction printed, so an empty string stands for a run without complaints. The
// capture has to be ended as well as started, because gtest allows one stdout capture at a time.
std::string extract(const fs::path& root) {
    ::testing::internal::CaptureStdout();
    unzip_nfce_archives(root);
    return ::testing::internal::GetCapturedStdout();
}

TEST(extractMemberNames, NamesWindowsCannotHoldRefuseTheArchiveThere) {
    struct Case {
        const char* stored;
        const char* refusal;  // where names follow Windows' rules; "" when extracted there too
        const char* written;  // where they do not (and, with no refusal, everywhere)
    };
    // The refusal quotes just the offending component: "Lpt1/nota.xml" is refused for "Lpt1" and
    // "sub/aux" for "aux". Reserved names count in any case and with an extension, while COM0,
    // CONSOLE and nul-1 only resemble them and must pass. Two written names differ from the stored
    // ones: "C:nota.xml" loses its drive prefix, and "..\\..\\fora.xml" has its backslashes taken
    // as separators and its ".." parts dropped.
    const Case cases[] = {
        {"CON.xml", "tem o nome reservado \"CON.xml\"", "CON.xml"},
        {"sub/aux", "tem o nome reservado \"aux\"", "sub/aux"},
        {"Lpt1/nota.xml", "tem o nome reservado \"Lpt1\"", "Lpt1/nota.xml"},
        {"com9.txt", "tem o nome reservado \"com9.txt\"", "com9.txt"},
        {"nota.xml.", "tem o nome \"nota.xml.\" terminado em ponto ou espaço", "nota.xml."},
        {"nota.xml ", "tem o nome \"nota.xml \" terminado em ponto ou espaço", "nota.xml "},
        {"pasta./nota.xml", "tem o nome \"pasta.\" terminado em ponto ou espaço",
         "pasta./nota.xml"},
        {"nota.xml:oculto", "tem o caractere \":\" no nome", "nota.xml:oculto"},
        {"C:nota.xml", "tem o caractere \":\" no nome", "nota.xml"},
        {"a<b>.xml", "tem o caractere \"<\" no nome", "a<b>.xml"},
        {"a\"b.xml", "tem o caractere \"\"\" no nome", "a\"b.xml"},
        {"a|b.xml", "tem o caractere \"|\" no nome", "a|b.xml"},
        {"nota?.xml", "tem o caractere \"?\" no nome", "nota?.xml"},
        {"nota*.xml", "tem o caractere \"*\" no nome", "nota*.xml"},
        {"a\tb.xml", "tem um caractere de controle no nome", "a\tb.xml"},
        {"COM0.xml", "", "COM0.xml"},
        {"CONSOLE.xml", "", "CONSOLE.xml"},
        {"nul-1.xml", "", "nul-1.xml"},
        {"..\\..\\fora.xml", "", "fora.xml"},
        {"Série 1/Março/nota 1.xml", "", "Série 1/Março/nota 1.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TempDir root;
        const std::string archive = "Loja - NFCe - 1.zip";
        // boa.xml stands ahead of the odd member, so an extractor that checked names while writing
        // would already have left it in the target; the empty listing below rules that out.
        make_archive(root / archive, {{"boa.xml", "<boa/>"}, {c.stored, "<nota/>"}});
        const std::string log = extract(root.path());
        const fs::path target = root / "Loja - NFCe - 1";
        // A case with an empty refusal takes the extraction branch on Windows as well.
        if (kWindowsFileNames && *c.refusal != '\0') {
            EXPECT_THAT(log, HasSubstr("Erro ao descompactar " + (root / archive).string() +
                                       ": arquivo compactado recusado: o item \"" + c.stored +
                                       "\" " + c.refusal));
            EXPECT_TRUE(fs::exists(root / archive));
            EXPECT_THAT(list_files(target), IsEmpty());
        } else {
            EXPECT_EQ(log, "");
            EXPECT_FALSE(fs::exists(root / archive));
            // ElementsAreArray compares position by position, so the expected names are sorted
            // bytewise first: "COM0.xml" goes before "boa.xml", "nota.xml." after it.
            std::vector<std::string> expected = {"boa.xml", c.written};
            std::sort(expected.begin(), expected.end());
            EXPECT_THAT(list_files(target), ElementsAreArray(expected));
            EXPECT_EQ(read_file(target / fs::path(c.written)), "<nota/>");
        }
        // Nothing ever lands beside the target folder.
        EXPECT_THAT(list_files(root.path()),
                    ::testing::Each(::testing::AnyOf(::testing::StartsWith("Loja - NFCe - 1/"),
                                                     ::testing::Eq(archive))));
    }
}

// Names that differ only in case are one file where the file system does not
// tell them apart: the last member wins, as a repeated name does.
TEST(extractMemberNames, NamesDifferingInCaseKeepTheLastMemberWhereCaseIsIgnored) {
    TempDir root;
    // The order of the members matters: NOTA.XML follows Nota.xml, so "segunda" is the content
    // that must survive a clash.
    make_archive(root / "Loja - NFCe - 1.zip", {{"Nota.xml", "primeira"},
                                                {"pasta/x.xml", "x"},
                                                {"NOTA.XML", "segunda"},
                                                {"PASTA/y.xml", "y"}});
    EXPECT_EQ(extract(root.path()), "");
    const fs::path target = root / "Loja - NFCe - 1";
    const std::vector<std::string> files = list_files(target);
    // Whether this file system tells case apart, asked of the folder itself.
    const bool case_ignored = fs::exists(target / "nota.xml");
    // No member is spelled "nota.xml", so the probe finds a file only where case is ignored. There
    // the four members give three files: the two notes merge, and x.xml and y.xml share one
    // folder. Checking the count leaves open which spelling survives.
    if (case_ignored) {
        ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
        EXPECT_EQ(read_file(target / "nota.xml"), "segunda");
        EXPECT_EQ(read_file(target / "pasta" / "x.xml"), "x");
        EXPECT_EQ(read_file(target / "pasta" / "y.xml"), "y");
    } else {
        // Capitals sort first in byte order, so "NOTA.XML" precedes "Nota.xml" and the lower-case
        // "pasta" comes last.
        EXPECT_THAT(files,
                    ElementsAreArray({"NOTA.XML", "Nota.xml", "PASTA/y.xml", "pasta/x.xml"}));
        EXPECT_EQ(read_file(target / "Nota.xml"), "primeira");
        EXPECT_EQ(read_file(target / "NOTA.XML"), "segunda");
    }
}

}  // namespace
