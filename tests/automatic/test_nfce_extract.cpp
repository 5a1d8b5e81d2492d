/*
 * Builds small ZIP archives in temporary folders, runs unzip_nfce_archives on them and compares
 * the log, the returned failures and the files on disk with what is expected. Archives come from
 * libzip, from the zip command or from stored test data. After a success the archive is gone and
 * its files stand in a folder named like it without the extension; after a failure the archive
 * stays and one line is logged. Each test has its own TempDir, but the capture of stdout belongs
 * to the whole process and must end before another begins.
 */
#include "automatic/nfce_extract.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "batch/archive_writer.hpp"
#include "support/permission_guard.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"

namespace {

namespace fs = conferexml::fs;
using conferexml::Failure;
using conferexml::kWindowsFileNames;
using conferexml::unzip_nfce_archives;
using conferexml::testing::list_files;
using conferexml::testing::make_symlink;
using conferexml::testing::mtime_of;
using conferexml::testing::note_case_not_run;
using conferexml::testing::PermissionGuard;
using conferexml::testing::permissions_skip_reason;
using conferexml::testing::read_file;
using conferexml::testing::run_command;
using conferexml::testing::TempDir;
using conferexml::testing::test_data_dir;
using conferexml::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Members = std::vector<std::pair<std::string, std::string>>;

// An archive written by libzip; names ending in "/" become folder members.
void make_libzip_archive(const fs::path& out, const Members& members) {
    // Lets callers name an archive in a folder that does not exist yet, such as "sub/loja - nfce -
    // 8.zip".
    fs::create_directories(out.parent_path());
    int error = 0;
    // ZIP_TRUNCATE discards an archive already at that path, so the result holds the given members
    // and no older ones.
    zip_t* za = zip_open(out.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const auto& [name, data] : members) {
        // The empty check comes first because back() on an empty string is undefined.
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // With a last argument of 0 libzip neither copies nor frees the buffer. It reads the bytes
        // in zip_close, so members must stay alive and unchanged until then; the loop binds
        // references, not copies, for that reason.
        zip_source_t* source = zip_source_buffer(za, data.data(), data.size(), 0);
        if (zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("zip_file_add failed");
        }
    }
    // libzip writes the archive here, so a full disk or an unwritable folder shows up at this call
    // and not at the adds above.
    if (zip_close(za) != 0) {
        throw std::runtime_error("zip_close failed");
    }
}

// An archive of everything in `folder` made by Info-ZIP's zip.
void make_info_zip_archive(const fs::path& folder, const fs::path& out,
                           const std::vector<std::string>& options = {}) {
    // Made before the shell starts, since zip does not create the folder of its output.
    fs::create_directories(out.parent_path());
    // The second "sh" becomes $0 of the script, the folder $1 and the archive $2. After shift 2
    // only the options remain in "$@", placed before the archive name as zip wants them. Paths
    // travel as arguments, not inside the script text, so spaces and accents need no quoting. The
    // archive path is used after the cd: a relative one would be taken from inside the folder.
    std::vector<std::string> argv = {"sh",
                                     "-c",
                                     "cd \"$1\" && out=\"$2\" && shift 2 && "
                                     "zip -q -r \"$@\" \"$out\" .",
                                     "sh",
                                     folder.string(),
                                     out.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto made = run_command(argv);
    if (made.exit_code != 0) {
        throw std::runtime_error("zip failed: " + made.out + made.err);
    }
}

// Returns what the extraction printed and drops the list of failures; tests that need that list
// call unzip_nfce_archives themselves.
std::string run_extraction(const fs::path& root) {
    ::testing::internal::CaptureStdout();
    // Google Test allows one stdout capture at a time. Without closing it on the way out, an
    // exception would leave it open and the next CaptureStdout would abort the run.
    try {
        unzip_nfce_archives(root);
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    return ::testing::internal::GetCapturedStdout();
}

// Builds the whole log line for one failed archive. Tests compare it with the full output, so an
// extra line fails them too.
std::string error_line(const fs::path& root_as_passed, const std::string& archive,
                       const std::string& description) {
    // The root is joined just as the caller gave it, without making it absolute or normal, because
    // the log is expected to show the path in that form.
    return "Erro ao descompactar " + (root_as_passed / archive).string() + ": " + description +
           "\n";
}

void set_mtime(const fs::path& path, time_t when) {
    // ASSERT macros need a function returning void, and a failure here leaves this helper, not the
    // test that called it.
    ASSERT_TRUE(conferexml::testing::set_file_mtime(path, when)) << path;
}

TEST(extractNfceArchives, TakesOnlyNfceArchivesDirectlyInTheRootAndASecondRunFindsNothing) {
    TempDir tmp;
    const fs::path root = tmp.path();
    // Case does not matter, but the name needs "nfce" between hyphens that have a space on both
    // sides.
    const std::vector<std::string> taken = {"LOJA - NFCE - SERIE 2.ZIP",
                                            "loja - nfce - serie 1.zip", "Loja - NfCe - 3.Zip"};
    // Each name misses the pattern in its own way: no spaces, a space missing on one side, another
    // word, another extension, or a place in a subfolder.
    const std::vector<std::string> left = {"loja-nfce-serie3.zip",    "loja - nfce -serie4.zip",
                                           "loja -nfce - 5.zip",      "loja - nfe - 5.zip",
                                           "loja - nfce - 6.zip.bak", "loja - nfce - 7.rar",
                                           "sub/loja - nfce - 8.zip"};
    std::vector<std::string> expected;
    for (const auto& name : taken) {
        // The note holds the name of its own archive, so reading it back tells which archive
        // filled a folder.
        make_libzip_archive(root / name, {{"nota.xml", name}});
        // Cuts the four characters of ".zip", whatever their case: "Loja - NfCe - 3.Zip" should
        // leave "Loja - NfCe - 3/nota.xml". The archive itself is not in the list, as a successful
        // one is deleted.
        expected.push_back(name.substr(0, name.size() - 4) + "/nota.xml");
    }
    for (const auto& name : left) {
        make_libzip_archive(root / name, {{"nota.xml", name}});
        expected.push_back(name);
    }
    // Sorted by bytes, which puts "LOJA" before "Loja" and "loja", to match the order list_files
    // gives.
    std::sort(expected.begin(), expected.end());

    EXPECT_EQ(run_extraction(root), "");
    EXPECT_EQ(list_files(root), expected);
    EXPECT_EQ(read_file(root / "LOJA - NFCE - SERIE 2" / "nota.xml"), "LOJA - NFCE - SERIE 2.ZIP");

    // The folders made by the first run have matching names but no ".zip", so nothing is taken
    // again and nothing changes.
    EXPECT_EQ(run_extraction(root), "");
    EXPECT_EQ(list_files(root), expected);
}

TEST(extractNfceArchives, ExtractsAnInfoZipArchiveKeepingFoldersAndTimesAndReplacingFiles) {
    TempDir tmp;
    const fs::path source = tmp / "origem";
    const fs::path root = tmp / "raiz";
    write_file(source / "n1.xml", "<n>1 novo</n>");
    write_file(source / "Série 1" / "Março" / "n2.xml", "<n>2</n>");
    write_file(source / "Série 1" / "n 3.xml", "<n>3</n>");
    // A folder without files gets its own entry in the archive and has to come out as a folder.
    fs::create_directories(source / "vazia");
    const time_t when = 1614834368;  // even: archives keep times in 2 s steps
    // The times must be set before zipping, because zip records the ones it finds.
    for (const auto& rel : {"n1.xml", "Série 1/Março/n2.xml", "Série 1/n 3.xml"}) {
        set_mtime(source / rel, when);
    }
    make_info_zip_archive(source, root / "Loja - NFCe - Serie 1.zip");
    const fs::path target = root / "Loja - NFCe - Serie 1";
    // One file that the archive also holds and one that it does not: the first has to be replaced,
    // the second left alone.
    write_file(target / "n1.xml", "<n>1 velho</n>");
    write_file(target / "extra.xml", "kept");

    EXPECT_EQ(run_extraction(root), "");

    EXPECT_THAT(list_files(root),
                ElementsAre("Loja - NFCe - Serie 1/Série 1/Março/n2.xml",
                            "Loja - NFCe - Serie 1/Série 1/n 3.xml",
                            "Loja - NFCe - Serie 1/extra.xml", "Loja - NFCe - Serie 1/n1.xml"));
    // list_files names files only, so the empty folder does not appear above and is looked up
    // here.
    EXPECT_TRUE(fs::is_directory(target / "vazia"));
    EXPECT_EQ(read_file(target / "n1.xml"), "<n>1 novo</n>");
    EXPECT_EQ(read_file(target / "Série 1" / "Março" / "n2.xml"), "<n>2</n>");
    EXPECT_EQ(read_file(target / "extra.xml"), "kept");
    // A file just written would carry the current time, so equal values show that the stored time
    // was put back.
    for (const auto& rel : {"n1.xml", "Série 1/Março/n2.xml", "Série 1/n 3.xml"}) {
        EXPECT_EQ(mtime_of(target / rel), when) << rel;
    }
}

TEST(extractNfceArchives, ExtractsWhatTheBatchArchiveWriterWrote) {
    TempDir tmp;
    const fs::path lote = tmp / "Lote";
    fs::create_directories(lote / "Comparacoes_Compactadas");
    std::string large;
    // Stops at the first length of at least 1048593 bytes, a little over 1 MiB, so the member does
    // not end on a round size. The price part changes with i, for instance 28 * 37 % 1000 = 36,
    // which keeps the text from being one repeated block.
    for (int i = 0; large.size() < (1u << 20) + 17; ++i) {
        large += "<det nItem=\"" + std::to_string(i) + "\"><vProd>" +
                 std::to_string(i * 37 % 1000) + ".50</vProd></det>";
    }
    // Covers a file at the top, a large one, nested folders with spaces and accents, and an empty
    // file, which must still be created.
    const Members files = {{"a.xml", "<a/>"},
                           {"Série 1/grande.xml", large},
                           {"Série 1/Notas de Março/b.xml", "<b/>"},
                           {"vazio.xml", ""}};
    for (const auto& [rel, data] : files) {
        write_file(lote / rel, data);
    }
    const fs::path root = tmp / "raiz";
    fs::create_directories(root);
    // The copy gets a name with " - NFCe - " because archives are chosen by name. It sits in a
    // root of its own, away from the source files.
    fs::copy_file(conferexml::write_root_archive(lote), root / "Lote - NFCe - 1.zip");

    EXPECT_EQ(run_extraction(root), "");

    EXPECT_THAT(list_files(root),
                ElementsAre("Lote - NFCe - 1/Série 1/Notas de Março/b.xml",
                            "Lote - NFCe - 1/Série 1/grande.xml", "Lote - NFCe - 1/a.xml",
                            "Lote - NFCe - 1/vazio.xml"));
    for (const auto& [rel, data] : files) {
        // Compared inside EXPECT_TRUE so that a difference does not print more than a megabyte of
        // text.
        EXPECT_TRUE(read_file(root / "Lote - NFCe - 1" / rel) == data) << rel;
    }
}

TEST(extractNfceArchives, HostileNamesLandInsideTheTargetFolder) {
    TempDir tmp;
    // The root lies one level below tmp so that an escape stays visible: from the target folder,
    // "../evil.xml" would land in raiz and "../../up/two.xml" in tmp, and both would show in the
    // listing of tmp.
    const fs::path root = tmp / "raiz";
    fs::create_directories(root);
    fs::copy_file(test_data_dir() / "zip" / "hostile_names.zip", root / "H - NFCE - 1.zip");
    if (kWindowsFileNames) {
        // "C:\win\x.xml" is no name there: the whole archive is refused and
        // kept; the same names without it land inside as elsewhere.
        EXPECT_EQ(run_extraction(root),
                  error_line(root, "H - NFCE - 1.zip",
                             "arquivo compactado recusado: o item \"C:\\win\\x.xml\" tem o "
                             "caractere \":\" no nome, que o Windows não aceita"));
        // Other members of the archive have names Windows accepts, yet none was written: the
        // refusal covers the whole archive.
        EXPECT_THAT(list_files(tmp.path()), ElementsAre("raiz/H - NFCE - 1.zip"));
        fs::remove(root / "H - NFCE - 1.zip");
        // The drive letter is gone from "win\x.xml", so from here on both kinds of system expect
        // the same files.
        make_libzip_archive(root / "H - NFCE - 1.zip", {{"../evil.xml", "evil"},
                                                        {"../../up/two.xml", "two"},
                                                        {"/abs/x.xml", "x"},
                                                        {"win\\x.xml", "win"},
                                                        {"a\\b\\c.xml", "c"},
                                                        {"./ok/./n.xml", "n"},
                                                        {"dir/", ""}});
    }

    EXPECT_EQ(run_extraction(root), "");

    // Lists tmp and not only the target folder, so a file written outside it would be an extra
    // element and fail the match.
    EXPECT_THAT(list_files(tmp.path()),
                ElementsAre("raiz/H - NFCE - 1/a/b/c.xml", "raiz/H - NFCE - 1/abs/x.xml",
                            "raiz/H - NFCE - 1/evil.xml", "raiz/H - NFCE - 1/ok/n.xml",
                            "raiz/H - NFCE - 1/up/two.xml", "raiz/H - NFCE - 1/win/x.xml"));
    EXPECT_TRUE(fs::is_directory(root / "H - NFCE - 1" / "dir"));
    EXPECT_EQ(read_file(root / "H - NFCE - 1" / "evil.xml"), "evil");
    EXPECT_EQ(read_file(root / "H - NFCE - 1" / "win" / "x.xml"), "win");
    // An absolute member name must not reach the root of the file system; its copy under "abs" is
    // in the list above.
    EXPECT_FALSE(fs::exists("/abs/x.xml"));
}

TEST(extractNfceArchives, StoredLinksBecomePlainFilesHoldingTheirTarget) {
    TempDir tmp;
    fs::copy_file(test_data_dir() / "zip" / "link_member.zip", tmp / "L - NFCE - 1.zip");

    // The link member causes no error here because the archive also holds a real file; an archive
    // with nothing but links fails, as ArchivesThatYieldNoFileFailAndAreKept checks.
    EXPECT_EQ(run_extraction(tmp.path()), "");

    const fs::path link = tmp / "L - NFCE - 1" / "link.xml";
    // symlink_status looks at the entry itself. Plain status would follow a link and could report
    // a regular file for it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    // A ZIP stores the target of a link as the member's data, and that text is what the file
    // receives.
    EXPECT_EQ(read_file(link), "/etc/passwd");
    EXPECT_EQ(read_file(tmp / "L - NFCE - 1" / "nota.xml"), "<nota/>");
}

// One obstacle put into the target folder before extraction. The label does more than name the
// case: the loop skips labels containing "link" where links cannot be made, so a new case that
// needs a link must have that word in it.
struct PlantedCase {
    const char* label;
    // Prepares the target folder; `outside` is a folder that must stay untouched.
    std::function<void(const fs::path& target, const fs::path& outside)> plant;
    std::string member;
    // May contain {target}, replaced in the loop by the real path, which is not known until the
    // temporary folder exists.
    std::string failure;  // description logged, empty when the archive succeeds
};

TEST(extractNfceArchives, NeverWritesThroughALinkAlreadyInTheTargetFolder) {
    // Stays empty when the probe below can make a link; otherwise it receives the reason, which is
    // noted for each skipped case.
    std::string no_links;
    {
        TempDir probe;
        make_symlink(probe.path(), probe / "link", true, &no_links);
    }
    // A link among the folders leading to a member, or in place of the target folder, fails the
    // archive. A link at the member's own name does not: it is replaced by a plain file and the
    // file it pointed to keeps its content.
    const PlantedCase cases[] = {
        {"folder link on the path",
         [](const fs::path& target, const fs::path& outside) {
             fs::create_directory_symlink(outside, target / "sub");
         },
         "sub/n.xml", "o caminho \"sub\" é um link, que não é seguido"},
        {"folder link deeper on the path",
         [](const fs::path& target, const fs::path& outside) {
             fs::create_directories(target / "a");
             fs::create_directory_symlink(outside, target / "a" / "b");
         },
         "a/b/n.xml", "o caminho \"a/b\" é um link, que não é seguido"},
        {"file link where the member goes",
         [](const fs::path& target, const fs::path& outside) {
             fs::create_symlink(outside / "alvo.txt", target / "n.xml");
         },
         "n.xml", ""},
        {"the target folder itself is a link",
         [](const fs::path& target, const fs::path& outside) {
             // fs::remove deletes a folder only when it is empty, which holds here because the
             // loop has just created it.
             fs::remove(target);
             fs::create_directory_symlink(outside, target);
         },
         "n.xml", "a pasta {target} é um link, que não é seguido"},
        {"a folder where the member goes",
         [](const fs::path& target, const fs::path&) { write_file(target / "n.xml" / "x", "x"); },
         "n.xml", "já existe uma pasta chamada \"n.xml\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!no_links.empty() && std::string(c.label).find("link") != std::string::npos) {
            note_case_not_run(c.label, no_links);
            continue;
        }
        TempDir tmp;
        const fs::path root = tmp / "raiz";
        const fs::path outside = tmp / "fora";
        const fs::path target = root / "P - NFCE - 1";
        // The known content and the single name let the checks below catch both kinds of damage: a
        // new file written through a folder link, and this one overwritten through a file link.
        write_file(outside / "alvo.txt", "original");
        // The target must exist before plant runs, since the lambdas either put something into it
        // or replace it.
        fs::create_directories(target);
        c.plant(target, outside);
        make_libzip_archive(root / "P - NFCE - 1.zip", {{c.member, "novo"}});

        const std::string out = run_extraction(root);

        EXPECT_THAT(list_files(outside), ElementsAre("alvo.txt"));
        EXPECT_EQ(read_file(outside / "alvo.txt"), "original");
        if (c.failure.empty()) {
            EXPECT_EQ(out, "");
            // Without following links, so that a link left in place would fail even if the file
            // behind it had the right content.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / c.member)));
            EXPECT_EQ(read_file(target / c.member), "novo");
        } else {
            std::string failure = c.failure;
            // 8 is the length of "{target}". Failures without the placeholder are used as they
            // are.
            if (auto at = failure.find("{target}"); at != std::string::npos) {
                failure.replace(at, 8, target.string());
            }
            EXPECT_EQ(out, error_line(root, "P - NFCE - 1.zip", failure));
            EXPECT_TRUE(fs::exists(root / "P - NFCE - 1.zip"));
        }
    }
}

TEST(extractNfceArchives, DamagedArchiveIsLoggedAndKeptWhileTheOthersAreExtracted) {
    TempDir tmp;
    const fs::path root = tmp / "raiz";
    // The archive name at the end makes the three notes differ.
    for (const auto& name : {"A - NFCE - 1.zip", "B - NFCE - 2.zip", "C - NFCE - 3.zip"}) {
        make_libzip_archive(root / name, {{"nota.xml", std::string(5000, 'x') + name}});
    }
    const std::string whole = read_file(root / "B - NFCE - 2.zip");
    // The directory of a ZIP stands at its end, so keeping the first half loses it and the archive
    // cannot be opened at all.
    write_file(root / "B - NFCE - 2.zip", whole.substr(0, whole.size() / 2));
    // The trailing slash checks that the log repeats the root as passed, with no second slash
    // before the archive name.
    const fs::path as_passed = root.string() + "/";

    const std::string out = run_extraction(as_passed);

    EXPECT_EQ(out, error_line(as_passed, "B - NFCE - 2.zip",
                              "não foi possível abrir o arquivo compactado: não é um arquivo "
                              "ZIP válido"));
    EXPECT_THAT(list_files(root),
                ElementsAre("A - NFCE - 1/nota.xml", "B - NFCE - 2.zip", "C - NFCE - 3/nota.xml"));
    // The target folder is made even though the archive could not be opened; being empty, it does
    // not show in the listing above.
    EXPECT_TRUE(fs::is_directory(root / "B - NFCE - 2"));
}

// One way to make an archive that opens but has a member that cannot be read.
struct CorruptCase {
    const char* label;
    // scratch is a path for source files, not yet created and outside the root; a case that copies
    // a ready archive ignores it.
    std::function<void(const fs::path& zip, const fs::path& scratch)> make;
    std::string failure;
    std::vector<std::string> extracted;  // what the target folder keeps
};

TEST(extractNfceArchives, MembersThatCannotBeReadFailTheArchive) {
    const CorruptCase cases[] = {
        {"bad CRC",
         [](const fs::path& zip, const fs::path&) {
             fs::copy_file(test_data_dir() / "zip" / "bad_crc.zip", zip);
         },
         "o item \"bad.xml\": dados corrompidos (CRC não confere)",
         {"good.xml"}},
        {"password",
         [](const fs::path& zip, const fs::path& scratch) {
             write_file(scratch / "nota.xml", "<nota/>");
             // The -P option makes zip encrypt the members with the password that follows.
             make_info_zip_archive(scratch, zip, {"-P", "segredo"});
         },
         "o item \"nota.xml\": arquivo protegido por senha",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path root = tmp / "raiz";
        fs::create_directories(root);
        c.make(root / "C - NFCE - 1.zip", tmp / "origem");

        const std::string out = run_extraction(root);

        EXPECT_EQ(out, error_line(root, "C - NFCE - 1.zip", c.failure));
        EXPECT_TRUE(fs::exists(root / "C - NFCE - 1.zip"));
        // A member read whole before or beside the bad one stays in the target folder. The one
        // that failed leaves no file, not even a partial one.
        EXPECT_EQ(list_files(root / "C - NFCE - 1"), c.extracted);
    }
}

// An empty folder left by such an archive would pass as a series of cancelled
// notes only: the archive fails, is kept and is returned with its reason.
TEST(extractNfceArchives, ArchivesThatYieldNoFileFailAndAreKept) {
    // Two tests below this comment's point matter to each case: the failure text must appear both
    // in the log and in the returned entry.
    struct Case {
        const char* label;
        std::function<void(const fs::path& zip)> make;
        std::string failure;
    };
    const Case cases[] = {
        {"empty",
         [](const fs::path& zip) { fs::copy_file(test_data_dir() / "zip" / "empty.zip", zip); },
         "o arquivo compactado não contém nenhum arquivo"},
        {"only folders",
         [](const fs::path& zip) {
             // Folder entries are valid members but do not count as files, even when nested.
             make_libzip_archive(zip, {{"a/", ""}, {"a/b/", ""}});
         },
         "o arquivo compactado não contém nenhum arquivo"},
        {"only links",
         [](const fs::path& zip) {
             // Written first as ordinary files whose data are link targets, then reopened to
             // change their type, which libzip keeps as an attribute beside the data.
             make_libzip_archive(zip, {{"a.xml", "/etc/passwd"}, {"b.xml", "../b"}});
             int error = 0;
             // No flags: the archive made above is opened for changes and must exist.
             zip_t* za = zip_open(zip.string().c_str(), 0, &error);
             ASSERT_NE(za, nullptr);
             // Indexes follow the order in which the members were added, so 0 is "a.xml" and 1 is
             // "b.xml". ZIP keeps a Unix mode in the upper 16 bits of the attributes: 0120777
             // shifted by 16 is 0xA1FF0000.
             for (zip_uint64_t i = 0; i < 2; ++i) {
                 // A Unix mode: a symbolic link (0120000), rwx for all.
                 zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX,
                                                  (0120000u | 0777u) << 16);
             }
             // The new attributes reach the file only when the archive is closed.
             ASSERT_EQ(zip_close(za), 0);
         },
         "o arquivo compactado contém apenas links, nenhum arquivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path zip = tmp / "E - NFCE - 1.zip";
        c.make(zip);
        // A good archive beside the failing one shows that the run goes on after a failure.
        make_libzip_archive(tmp / "F - NFCE - 2.zip", {{"nota.xml", "<nota/>"}});

        ::testing::internal::CaptureStdout();
        // Called directly, not through run_extraction, because the returned failures are checked
        // as well as the log.
        const auto failures = unzip_nfce_archives(tmp.path());
        const std::string out = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(out, error_line(tmp.path(), "E - NFCE - 1.zip", c.failure));
        // ASSERT stops the test here, since failures[0] would be read out of bounds on an empty
        // list.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].archive, zip);
        EXPECT_EQ(failures[0].folder, "E - NFCE - 1");
        // The entry holds only the reason, without the prefix and path that the log line puts
        // before it.
        EXPECT_EQ(failures[0].error, c.failure);
        EXPECT_TRUE(fs::exists(zip));
        // The folder does remain after such a failure, so its presence alone does not show
        // success; the returned entry does.
        EXPECT_TRUE(fs::is_directory(tmp / "E - NFCE - 1"));
        EXPECT_FALSE(fs::exists(tmp / "F - NFCE - 2.zip"));
        EXPECT_EQ(read_file(tmp / "F - NFCE - 2" / "nota.xml"), "<nota/>");
    }
}

TEST(extractNfceArchives, EveryFailedArchiveIsReturnedInListingOrderWithItsReason) {
    TempDir tmp;
    const fs::path root = tmp / "raiz";
    make_libzip_archive(root / "A - NFCE - 1.zip", {{"nota.xml", "<a/>"}});
    // The two bad archives fail at different stages: this one cannot be opened, the next one opens
    // and fails on a member.
    write_file(root / "B - NFCE - 2.zip", "isto não é um zip");
    fs::copy_file(test_data_dir() / "zip" / "bad_crc.zip", root / "C - NFCE - 3.zip");

    ::testing::internal::CaptureStdout();
    auto failures = unzip_nfce_archives(root);
    ::testing::internal::GetCapturedStdout();

    // Sorting by folder name fixes which entry comes first, so the checks do not depend on the
    // order the file system lists the archives in.
    std::sort(failures.begin(), failures.end(),
              [](const auto& a, const auto& b) { return a.folder < b.folder; });
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].archive, root / "B - NFCE - 2.zip");
    EXPECT_EQ(failures[0].error,
              "não foi possível abrir o arquivo compactado: não é um arquivo ZIP válido");
    EXPECT_EQ(failures[1].folder, "C - NFCE - 3");
    EXPECT_EQ(failures[1].error, "o item \"bad.xml\": dados corrompidos (CRC não confere)");
    // The unopened archive leaves no files, while the one with a bad member keeps the file that
    // was read correctly beside the archive.
    EXPECT_THAT(list_files(root), ElementsAre("A - NFCE - 1/nota.xml", "B - NFCE - 2.zip",
                                              "C - NFCE - 3.zip", "C - NFCE - 3/good.xml"));
}

// A bad root is no failure of one archive, so it is thrown as Failure and not returned in the
// list.
TEST(extractNfceArchives, RootThatCannotBeListedThrows) {
    TempDir tmp;
    const fs::path missing = tmp / "nao existe";
    try {
        unzip_nfce_archives(missing);
        // Reached only when nothing was thrown; without it the test would pass in silence.
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()), "não foi possível listar a pasta " + missing.string() +
                                             ": " + std::string("arquivo ou pasta não encontrado"));
    }
}

TEST(extractNfceArchives, ArchiveThatCannotBeDeletedIsLoggedAndKept) {
    TempDir tmp;
    const fs::path root = tmp / "raiz";
    make_libzip_archive(root / "D - NFCE - 1.zip", {{"nota.xml", "<nota/>"}});
    // Created in advance because the root is about to lose write permission, and making a folder
    // in it would then fail before any extraction.
    fs::create_directories(root / "D - NFCE - 1");
    // Removing an entry needs write permission on the folder that holds it. Without it the archive
    // cannot be deleted, while files can still be written inside the subfolder, which keeps its
    // own permissions.
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);

    std::string out;
    {
        // Scoped to the extraction alone. Where the guard is not active the missing permission
        // would prove nothing, so the test is skipped.
        PermissionGuard permissions;
        if (!permissions.active()) {
            GTEST_SKIP() << permissions_skip_reason();
        }
        out = run_extraction(root);
    }

    EXPECT_EQ(out, error_line(root, "D - NFCE - 1.zip",
                              std::string("não foi possível apagar o arquivo compactado: ") +
                                  std::string("permissão negada")));
    // The note was extracted before the delete failed, so both it and the archive are there.
    EXPECT_THAT(list_files(root), ElementsAre("D - NFCE - 1.zip", "D - NFCE - 1/nota.xml"));
}

#ifdef _WIN32
// An archive another program holds open (without letting it be deleted) is
// extracted, then kept with the reason, at once.
TEST(extractNfceArchives, ArchiveHeldByAnotherProgramIsLoggedAndKept) {
    TempDir tmp;
    const fs::path root = tmp / "raiz";
    make_libzip_archive(root / "D - NFCE - 1.zip", {{"nota.xml", "<nota/>"}});
    // Sharing for reading but not for deletion lets the extraction open the archive and makes its
    // delete fail while this handle is open.
    const HANDLE held = CreateFileW((root / "D - NFCE - 1.zip").native().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string out = run_extraction(root);
    // Closed before the checks, so the handle no longer holds the file when the temporary folder
    // is cleaned up.
    CloseHandle(held);
    EXPECT_EQ(out, error_line(root, "D - NFCE - 1.zip",
                              "não foi possível apagar o arquivo compactado: o arquivo está "
                              "aberto em outro programa"));
    EXPECT_THAT(list_files(root), ElementsAre("D - NFCE - 1.zip", "D - NFCE - 1/nota.xml"));
}
#endif

}  // namespace
