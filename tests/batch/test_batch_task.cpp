// The batch task: what it posts for each kind of folder, when it archives the
// root, and how it ends when it cannot go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include "batch/archive_reading.hpp"
#include "batch/batch.hpp"
#include "batch/batch_fixtures.hpp"
#include "support/permission_guard.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace {

namespace fs = conferexml::fs;
using namespace conferexml;
using namespace conferexml::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the batch over small trees built in temporary directories and checks the messages that come
// back. In most tests describe_all turns the messages into text lines, and expected_run composes
// the whole run from the lines expected for each folder plus the closing ones, so a surplus or
// misplaced message fails too. Tests that reach the archiving step also look at the zip or at what
// stays on disk. The tables near the middle pin the naming and cancelled-note rules on which a
// folder's outcome rests. Trees must be complete before run_batch is called, and permissions or
// size limits come last.
std::vector<std::string> without_archive_folder(std::vector<std::string> files) {
    std::erase_if(files, [](const std::string& f) { return f.rfind(kFolder, 0) == 0; });
    return files;
}

// Puts names in byte order, so that lists gathered in different orders can be compared element by
// element.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A root of two agreeing series folders (one with a cancelled note beside
// it), a loose file, accented names; spreadsheets kept elsewhere.
struct AgreeingRoot {
    // Has to stay the first member: root and sheets are built from it, and members are initialised
    // in the order of their declaration.
    TempDir tmp;
    fs::path root = tmp / "Março 2024";
    fs::path sheets = tmp / "planilhas";
    std::string loja = "Filial São Paulo - Serie 1";
    std::string serie3 = "SERIE 3";

    // Agreement hangs on two details. Note 12 is in no spreadsheet, so the first folder agrees
    // just because "Canceladas" is left out of the comparison; and the cell " 5 " has to match
    // note 5 despite its blanks. Each spreadsheet is named after the series part of its folder:
    // "Filial São Paulo - Serie 1" looks for "Serie 1.xlsx".
    AgreeingRoot() {
        notes(root / loja, "1", {"10", "11"});
        write_file(root / loja / "Canceladas" / "nota-12-Can.xml", note_xml("1", "12", "1"));
        notes(root / serie3, "3", {"5"});
        write_file(root / "leia-me.txt", "lote de março");
        numbers_sheet(sheets / "Serie 1.xlsx", {"10", "11"});
        numbers_sheet(sheets / "SERIE 3.xlsx", {" 5 "});
    }
    // The zip takes the name of the root folder and lies in the archive folder inside that same
    // root, which is why a later run meets it as one more subfolder.
    fs::path archive() const { return root / kFolder / "Março 2024.zip"; }
};

TEST(BatchTask, AllFoldersAgreeThenTheWholeRootIsArchived) {
    AgreeingRoot r;
    constexpr time_t kWhen = 1700000000;  // even: ZIP times have 2 s steps
    set_mtime(r.root / r.loja / "nota-10.xml", kWhen);

    const auto got = run_batch(r.root, r.sheets);

    // The order in which the folders are listed is not part of what is checked, hence the
    // unordered match here; expected_run is given the messages themselves along with the expected
    // lines.
    EXPECT_THAT(std::get<FoldersMessage>(got.front()).folders,
                ::testing::UnorderedElementsAre(r.loja, r.serie3));
    EXPECT_THAT(describe_all(got),
                ElementsAreArray(expected_run(
                    got, {{r.loja, agreeing(r.loja)}, {r.serie3, agreeing(r.serie3)}},
                    {"zipping_start", "zipping_complete: " + r.archive().string(), completed()})));

    // Everything under the root, the loose file and the cancelled note
    // included, deflated, names relative with "/", times kept.
    const auto entries = read_entries(r.archive());
    // The run has just created the archive folder under the root, so the listing has to drop it
    // before the two sets of names can be equal.
    EXPECT_EQ(sorted(names_of(entries)), without_archive_folder(list_files(r.root)));
    for (const auto& e : entries) {
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
        EXPECT_EQ(e.data, read_file(r.root / e.name)) << e.name;
        // No entry with this name would mean no check of the time, but the comparison of names
        // above has then already failed.
        if (e.name == r.loja + "/nota-10.xml") {
            EXPECT_EQ(e.mtime, kWhen);
        }
    }
    // Another zip tool reads it too.
    const auto listed = run_command({"unzip", "-Z1", r.archive().string()});
    // Stops here when unzip fails, since the checks of its output below would say nothing more.
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr(r.loja + "/Canceladas/nota-12-Can.xml\n"));
    EXPECT_THAT(listed.out, HasSubstr("leia-me.txt\n"));
    // Listing reads just the directory of the zip; -t also unpacks each entry and checks its CRC.
    EXPECT_EQ(run_command({"unzip", "-tqq", r.archive().string()}).exit_code, 0);
}

// The archive folder left by the first run has no series part in its name, so the second run
// reports it as a naming error. One folder that fails is enough to skip the archiving, although
// both series folders still agree.
TEST(BatchTask, SecondRunFindsTheArchiveFolderAndWritesNoArchive) {
    AgreeingRoot r;
    // Without an archive from the first run the second would have nothing to find, so the test
    // stops if none was announced.
    ASSERT_THAT(describe_all(run_batch(r.root, r.sheets)),
                ::testing::Contains(StartsWith("zipping_complete: ")));
    const std::string first_archive = read_file(r.archive());

    const auto got = run_batch(r.root, r.sheets);

    EXPECT_THAT(
        describe_all(got),
        ElementsAreArray(expected_run(
            got,
            {{r.loja, agreeing(r.loja)},
             {r.serie3, agreeing(r.serie3)},
             {kFolder,
              {std::string("status: ") + kFolder + " | Erro de Nomenclatura |  " + "[error]"}}},
            {completed()})));
    // Compared as a bool, so that a failure does not print the bytes of two zip files.
    EXPECT_TRUE(read_file(r.archive()) == first_archive);
}

// Folders whose archive could not be extracted hold at most part of their
// notes: they are reported, not compared, and nothing is archived although
// every other folder agrees; one whose folder was never created gets a row.
TEST(BatchTask, FoldersOfFailedExtractionsFailTheRunWithoutAnArchive) {
    // Serie 4 gets a note and a spreadsheet that agree: if it were compared it would pass, so its
    // error status can come just from the list of failed extractions. Serie 5 is not created on
    // disk at all.
    AgreeingRoot r;
    notes(r.root / "Loja - Serie 4", "4", {"1"});
    numbers_sheet(r.sheets / "Serie 4.xlsx", {"1"});
    const std::string failed_status = "Arquivo compactado não pôde ser extraído: ";

    // The empty third argument is the filter, which here leaves no folder out; the fourth pairs a
    // folder name with the reason its extraction failed, and that reason ends up in the status.
    const auto got = run_batch(r.root, r.sheets, {},
                               {{"Loja - Serie 4", "dados corrompidos"},
                                {"Loja - Serie 5", "não foi possível criar a pasta"}});

    ASSERT_FALSE(got.empty());
    // A folder that exists only in the list of failures is added after the ones found on disk.
    EXPECT_EQ(std::get<FoldersMessage>(got.front()).folders.back(), "Loja - Serie 5");
    EXPECT_THAT(
        describe_all(got),
        ElementsAreArray(expected_run(
            got,
            {{r.loja, agreeing(r.loja)},
             {r.serie3, agreeing(r.serie3)},
             {"Loja - Serie 4",
              {"status: Loja - Serie 4 | " + failed_status + "dados corrompidos |  [error]"}},
             {"Loja - Serie 5",
              {"status: Loja - Serie 5 | " + failed_status +
               "não foi possível criar a pasta |  [error]"}}},
            {completed()})));
    // The archive folder itself must not appear either, or the next run would report it as a
    // wrongly named folder.
    EXPECT_FALSE(fs::exists(r.root / kFolder));
}

// Each folder takes another way through the run: two spellings that give no series part, a missing
// spreadsheet with and without live notes, and a comparison that finds differences.
TEST(BatchTask, EachKindOfFolderOutcomeAndOnlyCompleteAfterTheLastStatus) {
    TempDir tmp;
    const fs::path root = tmp / "raiz";
    const fs::path sheets = tmp / "planilhas";
    // Without blanks around the hyphen the name is a single piece that begins with "Loja", so no
    // series is found. In the next folder the accent in "Série" is what fails.
    notes(root / "Loja-Serie 2", "2", {"1"});
    notes(root / "Loja - Série 3", "3", {"1"});
    notes(root / "Serie 4", "4", {"7"});                         // no spreadsheet, a live note
    // Without a spreadsheet a folder still passes when no live note is found in it; the upper-case
    // folder name and extension are recognised as well. The empty folder after it passes by the
    // same rule.
    write_file(root / "Serie 6" / "CANCELADAS" / "a.XML", "x");  // only cancelled, no sheet
    fs::create_directories(root / "Serie 8");                    // empty, no sheet
    // Notes 99, 100 and 3 against cells 3, 4 and 3: the spreadsheet lacks 100 and 99, the notes
    // lack 4, and the repeated 3 makes no difference. The expected status puts 100 before 99, so
    // the numbers are not in ascending numeric order.
    notes(root / "Loja - Serie 5", "5", {"99", "100", "3"});
    numbers_sheet(sheets / "Serie 5.xlsx", {"3", "4", "3"});

    const auto got = run_batch(root, sheets);

    // A folder that fails before its spreadsheet is opened posts a status and no progress; the
    // compared one goes through 50, 95 and 100 first. With failures among the folders, `complete`
    // follows the last status directly and no zipping message comes between.
    EXPECT_THAT(
        describe_all(got),
        ElementsAreArray(expected_run(
            got,
            {{"Loja-Serie 2", {"status: Loja-Serie 2 | Erro de Nomenclatura |  [error]"}},
             {"Loja - Série 3", {"status: Loja - Série 3 | Erro de Nomenclatura |  [error]"}},
             {"Serie 4", {"status: Serie 4 | Planilha 'Serie 4.xlsx' não encontrada |  [error]"}},
             {"Serie 6", {"status: Serie 6 | OK (somente canceladas) | 100% [success]"}},
             {"Serie 8", {"status: Serie 8 | OK (somente canceladas) | 100% [success]"}},
             {"Loja - Serie 5",
              {"progress: Loja - Serie 5 50 Lendo Planilha...",
               "progress: Loja - Serie 5 95 Comparando...",
               "progress: Loja - Serie 5 100 Concluído!",
               "status: Loja - Serie 5 | Divergência (clique duplo) | 100% [mismatch] "
               "{sheet: 100, 99; xml: 4}"}}},
            {completed()})));
}

// Files whose ".xml" is in another case are not notes: each compared folder
// counts those it left out, and the run's `complete` carries the sum. A folder
// that is not compared (no spreadsheet, a naming error) reads nothing and
// counts nothing; neither does a subfolder, which no comparison lists.
TEST(BatchTask, CompleteCountsTheFilesLeftOutForTheCaseOfTheirXml) {
    struct Case {
        const char* label;
        std::map<std::string, std::vector<std::string>> extra_files;  // by folder
        // The count that the closing `complete` must carry.
        long long other_case;
    };
    // In the third case Serie 1 gives 1, Serie 2 gives 1 and Serie 3 gives 2, so 4 in all: neither
    // a mismatch nor a spreadsheet that cannot be read takes a folder out of the sum. In the last
    // case "b.xml.bak" does not count either, since its name does not end in the extension.
    const std::vector<Case> cases = {
        {"none", {}, 0},
        {"two in one folder", {{"Serie 1", {"a.XML", "b.Xml"}}}, 2},
        {"summed over the folders, a mismatch and an unreadable sheet included",
         {{"Serie 1", {"a.XML"}}, {"Serie 2", {"b.xML"}}, {"Serie 3", {"c.XmL", "d.XML"}}},
         4},
        {"not compared, or below the folder: not counted",
         {{"Serie 1", {"sub/a.XML", "b.xml.bak"}},
          {"Serie 4", {"c.XML"}},
          {"Loja-Serie 5", {"d.XML"}}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path root = tmp / "raiz";
        const fs::path sheets = tmp / "planilhas";
        notes(root / "Serie 1", "1", {"1"});
        notes(root / "Serie 2", "2", {"2"});
        notes(root / "Serie 3", "3", {"3"});
        // Serie 4 never gets a spreadsheet and "Loja-Serie 5" has no series part, so these two are
        // the folders that are not compared.
        fs::create_directories(root / "Serie 4");
        fs::create_directories(root / "Loja-Serie 5");
        numbers_sheet(sheets / "Serie 1.xlsx", {"1"});
        // Number 9 has no note, which makes Serie 2 the mismatch in each of the cases and keeps
        // the runs from archiving.
        numbers_sheet(sheets / "Serie 2.xlsx", {"2", "9"});
        write_file(sheets / "Serie 3.xlsx", "not a workbook");
        for (const auto& [folder, files] : c.extra_files) {
            for (const auto& file : files) {
                // 77 is in no note or spreadsheet of the tree, so seeing it in a message would
                // mean that one of the extra files was read.
                write_file(root / folder / file, note_xml("1", "77", "1.00"));
            }
        }

        const auto got = describe_all(run_batch(root, sheets));

        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), completed(c.other_case));
        // Not one of them was read as a note.
        EXPECT_THAT(got, ::testing::Not(::testing::Contains(::testing::HasSubstr("77"))));
    }
}

// The unreadable spreadsheet's status carries the reader's own description;
// the folders around it are still compared and succeed.
TEST(BatchTask, UnreadableSpreadsheetMarksOnlyItsOwnFolder) {
    TempDir tmp;
    const fs::path root = tmp / "raiz";
    const fs::path sheets = tmp / "planilhas";
    notes(root / "Serie 1", "1", {"1"});
    notes(root / "Serie 2", "2", {"2"});
    notes(root / "Serie 3", "3", {"3"});
    numbers_sheet(sheets / "Serie 1.xlsx", {"1"});
    write_file(sheets / "Serie 2.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    numbers_sheet(sheets / "Serie 3.xlsx", {"3"});

    const auto got = run_batch(root, sheets);

    // The reader's wording is not fixed here: the status text is taken from the run itself and put
    // back into the expected list further down, which then checks the rest of the sequence word
    // for word.
    std::string error_status;
    for (const auto& message : got) {
        const auto* m = std::get_if<RowStatusMessage>(&message);
        if (m != nullptr && m->folder == "Serie 2") {
            // A fatal check, since the values are indexed right after it.
            ASSERT_EQ(m->values.size(), 3u);
            error_status = m->values[1];
            EXPECT_EQ(m->values[2], "");
            EXPECT_EQ(m->tags, std::vector<std::string>{"error"});
        }
    }
    EXPECT_THAT(error_status, StartsWith("Erro ao ler a planilha: "));
    // The list below reuses the same text and would accept an empty description, so this is the
    // check that some reason follows the prefix.
    EXPECT_GT(error_status.size(), std::string("Erro ao ler a planilha: ").size());
    // The failed folder stops after the progress at 50, when the spreadsheet is being read; 95 and
    // 100 are not posted for it.
    EXPECT_THAT(describe_all(got), ElementsAreArray(expected_run(
                                       got,
                                       {{"Serie 1", agreeing("Serie 1")},
                                        {"Serie 2",
                                         {"progress: Serie 2 50 Lendo Planilha...",
                                          "status: Serie 2 | " + error_status + " |  [error]"}},
                                        {"Serie 3", agreeing("Serie 3")}},
                                       {completed()})));
}

// The closing line of a run without an archive, as the window and `lote`
// show it; none when every folder agreed.
TEST(BatchTask, SummaryLineOfARunWithoutAnArchive) {
    struct Case {
        // Folder name to whether it agreed. The map keeps the names sorted, which settles the
        // order in which the line lists them.
        std::map<std::string, bool> outcomes;
        std::optional<std::string> line;
    };
    // The two verbs follow different counts: "pasta confere" or "pastas conferem" goes by the
    // total, "não confere" or "não conferem" by the failures, so 2 of 3 mixes a plural with a
    // singular. With five failures, three are named and 5 - 3 gives "mais 2".
    const Case cases[] = {
        {{{"a", true}, {"b", true}}, std::nullopt},
        {{{"a", true}, {"b", false}, {"c", true}},
         "Concluído: 2 de 3 pastas conferem (não confere: b); nenhum arquivo compactado gravado."},
        {{{"a", false}},
         "Concluído: 0 de 1 pasta confere (não confere: a); nenhum arquivo compactado gravado."},
        {{{"a", false}, {"b", false}},
         "Concluído: 0 de 2 pastas conferem (não conferem: a, b); nenhum arquivo compactado "
         "gravado."},
        // Three by name, then how many more.
        {{{"a", false}, {"b", false}, {"c", false}, {"d", false}, {"e", false}, {"f", true}},
         "Concluído: 1 de 6 pastas conferem (não conferem: a, b, c e mais 2); nenhum arquivo "
         "compactado gravado."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batch_summary_line(c.outcomes), c.line);
    }
}

// The name is split at " - ", each piece is trimmed, and the first piece that begins with "serie"
// in any case is returned with its own spelling. Only the beginning counts: "Series 5" passes,
// "Seriado" does not. The result plus ".xlsx" is the spreadsheet looked for, so a change here
// changes which file a folder is compared with.
TEST(BatchTask, SeriesPartOfFolderNames) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"SERIE 3", "SERIE 3"},
        {"Loja - Série 3", std::nullopt},
        {"Loja-Serie 2", std::nullopt},
        {"Loja Centro - NFCe - Serie 2", "Serie 2"},
        {" serie 1 ", "serie 1"},
        {"Loja -  sErIe 9  - Centro", "sErIe 9"},
        {"Serie 1 - Serie 2", "Serie 1"},
        {"Seriado - Loja", std::nullopt},
        {"Series 5", "Series 5"},
        {"Loja - - Serie 7", std::nullopt},             // the pieces are "Loja" and "- Serie 7"
        {"Loja -\xC2\xA0Serie 4", std::nullopt},        // a no-break space does not separate
        {"Loja - \xC2\xA0Serie 4\xC2\xA0", "Serie 4"},  // but is trimmed
        {"Loja - serie", "serie"},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(serie_part(name), expected) << "'" << name << "'";
    }
}

// The mark counts in any case, but needs the " - " separator on both sides: "NFCe - Serie 1" has
// nothing before it and fails. A series part is not required, as "x - nfce - y" shows.
TEST(BatchTask, NfceNames) {
    const std::pair<std::string, bool> cases[] = {
        {"Loja - NFCe - Serie 1", true}, {"x - nfce - y", true},
        {"LOJA - NFCE - SERIE 2", true}, {"Loja-NFCe-Serie 1", false},
        {"NFCe - Serie 1", false},       {"Loja - NFCe-Serie 1", false},
        {"Loja - NFe - Serie 1", false}, {"Comparacoes_Compactadas", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(is_nfce_name(name), expected) << "'" << name << "'";
    }
}

// One live .xml file is enough for false; none at all gives true, so an empty folder passes. The
// extension matches in any case here, unlike in the comparison: "b.XML" is not read as a note
// there, yet it keeps a folder from passing as holding only cancelled ones.
TEST(BatchTask, OnlyCanceledXmlRule) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool expected;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"only other files", {"a.txt", "b.xml.bak"}, true},
        {"in Canceladas", {"Canceladas/a.xml"}, true},
        {"any case of the folder", {"cAnCeLaDaS/a.xml"}, true},
        {"deeper below a cancelled folder", {"x/Canceladas/y/z/a.xml"}, true},
        {"live note, upper-case extension", {"Canceladas/a.xml", "b.XML"}, false},
        {"live note in a subfolder", {"x/y/a.Xml"}, false},
        {"folder merely named like it", {"Canceladas2/a.xml"}, false},
    };
    for (const auto& c : cases) {
        // The label doubles as the folder's name. Folders above the tested one count too, so a
        // label that was itself "Canceladas" would turn its case true whatever the files.
        const fs::path folder = tmp / c.name;
        fs::create_directories(folder);
        for (const char* f : c.files) {
            // The content is no note at all: the answer comes from names and places alone.
            write_file(folder / f, "<x/>");
        }
        EXPECT_EQ(has_only_canceled_xml(folder), c.expected) << c.name;
    }

    // A folder below a cancelled one counts as cancelled as a whole, also
    // when reached through "..".
    write_file(tmp / "Canceladas" / "Serie 1" / "a.xml", "<x/>");
    EXPECT_TRUE(has_only_canceled_xml(tmp / "Canceladas" / "Serie 1"));
    write_file(tmp / "z" / "a.xml", "<x/>");
    // The path mentions "Canceladas" but leads to "z", whose note is live. A plain search through
    // the parts of the path as written would wrongly give true.
    EXPECT_FALSE(has_only_canceled_xml(tmp / "Canceladas" / ".." / "z"));

    // Links to folders are not entered.
    write_file(tmp / "elsewhere" / "live.xml", "<x/>");
    fs::create_directories(tmp / "linked");
    std::string no_links;
    // The note behind the link is live, so the answer would be false if the link were followed.
    // Where no link can be made, this last part is noted as not run and the rest of the test still
    // counts.
    if (make_symlink(tmp / "elsewhere", tmp / "linked" / "sub", true, &no_links)) {
        EXPECT_TRUE(has_only_canceled_xml(tmp / "linked"));
    } else {
        note_case_not_run("a link to a folder", no_links);
    }

    // A folder that is not there was not seen: no claim that it is clean.
    EXPECT_FALSE(has_only_canceled_xml(tmp / "missing"));
}

// Two cases that differ in where the listing fails: below the folder it is passed over, so the
// live note in "closed" goes unnoticed and the answer is true; at the folder itself nothing was
// seen, and the answer is false.
TEST(BatchTask, OnlyCanceledXmlSkipsUnlistableSubfoldersButNotAnUnlistableFolder) {
    TempDir tmp;
    write_file(tmp / "s" / "closed" / "a.xml", "<x/>");
    write_file(tmp / "t" / "a.xml", "<x/>");
    PermissionGuard guard;
    // Without a guard in force the test is skipped. The files are written before this point,
    // because a closed folder could not be filled any more.
    if (!guard.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    fs::permissions(tmp / "s" / "closed", fs::perms::none);
    fs::permissions(tmp / "t", fs::perms::none);
    EXPECT_TRUE(has_only_canceled_xml(tmp / "s"));
    EXPECT_FALSE(has_only_canceled_xml(tmp / "t"));
}

// Folders that the filter rejects get no message but are archived with the
// rest of the root; the archive folder itself is neither listed nor packed.
TEST(BatchTask, FilterLeavesFoldersOutOfTheComparisonNotOutOfTheArchive) {
    TempDir tmp;
    const fs::path root = tmp / "Lote";
    // The series part of this name is "Serie 1", which finds "Serie 1.xlsx" in the root: root and
    // spreadsheet folder are the same here, so the spreadsheet is packed as well.
    const std::string nfce = "Loja - NFCe - Serie 1";
    notes(root / nfce, "1", {"1"});
    notes(root / "Loja - NFe - Serie 2", "2", {"2"});  // would fail: no spreadsheet
    // An archive folder from an earlier run, with a file under the very name the new zip will
    // take. That file is replaced, and "antigo.txt" must not turn up among the entries.
    write_file(root / kFolder / "Lote.zip", "older archive");
    write_file(root / kFolder / "antigo.txt", "kept out");
    numbers_sheet(root / "Serie 1.xlsx", {"1"});

    // The filter also drops the archive folder, so it causes no naming error and the run can
    // archive, unlike a second run without a filter.
    const auto got = run_batch(root, root, [](const std::string& n) { return is_nfce_name(n); });

    const fs::path archive = root / kFolder / "Lote.zip";
    EXPECT_THAT(describe_all(got),
                ElementsAreArray(expected_run(
                    got, {{nfce, agreeing(nfce)}},
                    {"zipping_start", "zipping_complete: " + archive.string(), completed()})));
    EXPECT_THAT(sorted(names_of(read_entries(archive))),
                ElementsAre("Loja - NFCe - Serie 1/nota-1.xml", "Loja - NFe - Serie 2/nota-2.xml",
                            "Serie 1.xlsx"));
}

// Each of these runs posts one error and nothing else, neither `folders` nor `complete`. Having no
// subfolder, having only loose files and having each subfolder rejected by the filter all end in
// the same message.
TEST(BatchTask, RunsThatCannotStart) {
    TempDir tmp;
    fs::create_directories(tmp / "empty");
    write_file(tmp / "only-files" / "a.xml", "<x/>");
    fs::create_directories(tmp / "no-nfce" / "Serie 1");
    write_file(tmp / "a-file", "");
    const std::string none = "error: Nenhuma subpasta encontrada no diretório selecionado.";
    const std::string unexpected = "error: Ocorreu um erro inesperado: ";

    EXPECT_THAT(describe_all(run_batch(tmp / "empty", tmp.path())), ElementsAre(none));
    EXPECT_THAT(describe_all(run_batch(tmp / "only-files", tmp.path())), ElementsAre(none));
    EXPECT_THAT(describe_all(run_batch(tmp / "no-nfce", tmp.path(),
                                       [](const std::string& n) { return is_nfce_name(n); })),
                ElementsAre(none));
    // A missing root and a root that is a file both fail when they are listed. The reason after
    // the last colon comes from the system, so only the text up to it is compared.
    for (const char* root : {"missing", "a-file"}) {
        const auto got = describe_all(run_batch(tmp / root, tmp.path()));
        ASSERT_EQ(got.size(), 1u) << root;
        EXPECT_THAT(got[0], StartsWith(unexpected + "não foi possível listar a pasta " +
                                       (tmp / root).string() + ": "));
    }
    // A failure in the filter is no exception to that.
    const auto thrown =
        describe_all(run_batch(tmp / "no-nfce", tmp.path(), [](const std::string&) -> bool {
            throw std::runtime_error("boom");
        }));
    EXPECT_THAT(thrown, ElementsAre(unexpected + "boom"));
}

// A spreadsheet that is a folder counts as present, so an otherwise clean
// folder does not pass as "somente canceladas": it fails as unreadable.
TEST(BatchTask, SpreadsheetThatIsAFolderIsPresentAndUnreadable) {
    TempDir tmp;
    // No live note and an empty "Canceladas": with no "Serie 1.xlsx" at all this folder would
    // pass, so the error can come just from the folder that bears the spreadsheet's name.
    fs::create_directories(tmp / "raiz" / "Serie 1" / "Canceladas");
    fs::create_directories(tmp / "planilhas" / "Serie 1.xlsx");

    const auto got = run_batch(tmp / "raiz", tmp / "planilhas");

    // `folders`, one progress, the status and `complete`; the count must hold before the messages
    // are picked by index.
    ASSERT_EQ(got.size(), 4u) << joined(describe_all(got), "\n");
    EXPECT_EQ(describe(got[1]), "progress: Serie 1 50 Lendo Planilha...");
    EXPECT_THAT(describe(got[2]), StartsWith("status: Serie 1 | Erro ao ler a planilha: "));
    EXPECT_THAT(describe(got[2]), ::testing::EndsWith(" |  [error]"));
    EXPECT_EQ(describe(got[3]), completed());
}

// A series folder that cannot be listed stops the whole run with an error, whereas an unreadable
// spreadsheet marks just its own folder. There is no progress line either, so the notes are listed
// before the reading of the spreadsheet is announced.
TEST(BatchTask, SeriesFolderThatCannotBeListedEndsTheRun) {
    TempDir tmp;
    notes(tmp / "raiz" / "Serie 1", "1", {"1"});
    numbers_sheet(tmp / "planilhas" / "Serie 1.xlsx", {"1"});
    PermissionGuard guard;
    if (!guard.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    fs::permissions(tmp / "raiz" / "Serie 1", fs::perms::none);

    const auto got = describe_all(run_batch(tmp / "raiz", tmp / "planilhas"));

    ASSERT_EQ(got.size(), 2u) << joined(got, "\n");
    EXPECT_EQ(got[0], "folders: Serie 1");
    EXPECT_THAT(got[1], StartsWith("error: Ocorreu um erro inesperado: "));
}

TEST(BatchTask, ArchiveThatCannotBeWrittenKeepsTheOlderOne) {
    if (!FileSizeLimit::kPossible) {
        GTEST_SKIP() << FileSizeLimit::kNotPossible;
    }
    AgreeingRoot r;
    ASSERT_THAT(describe_all(run_batch(r.root, r.sheets)),
                ::testing::Contains(StartsWith("zipping_complete: ")));
    const std::string older = read_file(r.archive());
    // 2 MiB against a limit of 512 KiB. Random bytes hardly deflate, so the zip is bound to pass
    // the limit; the zeros the string starts with would shrink to almost nothing. The fixed seed
    // gives the same bytes each time.
    std::string noise(2 << 20, '\0');
    std::mt19937 rng(7);
    for (char& c : noise) {
        c = static_cast<char>(rng());
    }
    // Written before the limit is set, since this file is itself four times larger than the limit.
    write_file(r.root / "ruido.bin", noise);

    std::vector<WorkerMessage> got;
    {
        // Lives for this one run, so the checks after the block work without it.
        FileSizeLimit limit(512 * 1024);
        // Left out, the archive folder gets no naming error and the run archives.
        got = run_batch(r.root, r.sheets, [](const std::string& n) { return n != kFolder; });
    }

    const auto described = describe_all(got);
    ASSERT_GE(described.size(), 2u);
    EXPECT_EQ(described[described.size() - 2], "zipping_start");
    EXPECT_THAT(described.back(), StartsWith("error: Erro ao compactar arquivos: "));
    EXPECT_GT(described.back().size(), std::string("error: Erro ao compactar arquivos: ").size());
    EXPECT_TRUE(read_file(r.archive()) == older) << "the older archive changed";
    // Nothing but the older zip may be in the folder: a partly written file left behind would show
    // up here.
    EXPECT_THAT(listing(r.root / kFolder), ElementsAre("Março 2024.zip"));
}

TEST(BatchTask, ArchiveTargetThatIsAFolderFailsTheArchiving) {
    AgreeingRoot r;
    // The folder in the zip's place is not empty, so it cannot simply be replaced by a file, and
    // its content must survive the failed attempt.
    fs::create_directories(r.archive() / "inside");
    const auto described = describe_all(
        run_batch(r.root, r.sheets, [](const std::string& n) { return n != kFolder; }));
    ASSERT_GE(described.size(), 2u);
    EXPECT_EQ(described[described.size() - 2], "zipping_start");
    EXPECT_THAT(described.back(), StartsWith("error: Erro ao compactar arquivos: "));
    EXPECT_TRUE(fs::is_directory(r.archive() / "inside"));
}

// A file where the archive folder should be: the folder cannot be created,
// which is an unexpected failure after `zipping_start`.
TEST(BatchTask, ArchiveFolderThatCannotBeCreated) {
    // No filter is needed here: a file with the archive folder's name is not a subfolder, so it
    // gets no naming error and the run gets as far as `zipping_start`.
    AgreeingRoot r;
    write_file(r.root / kFolder, "a file in the way");

    const auto got = run_batch(r.root, r.sheets);

    auto described = describe_all(got);
    ASSERT_FALSE(described.empty());
    // The last message ends in the system's own reason and is checked by its beginning; once it is
    // taken off, the rest can be compared exactly.
    const std::string last = described.back();
    described.pop_back();
    EXPECT_THAT(described, ElementsAreArray(expected_run(
                               got, {{r.loja, agreeing(r.loja)}, {r.serie3, agreeing(r.serie3)}},
                               {"zipping_start"})));
    EXPECT_THAT(last, StartsWith("error: Ocorreu um erro inesperado: não foi possível criar a "
                                 "pasta " +
                                 (r.root / kFolder).string() + ": "));
    EXPECT_EQ(read_file(r.root / kFolder), "a file in the way");
}

// The spreadsheet is looked for by name: a link to a folder of notes counts
// as a series folder, and a spreadsheet reached through a link is read.
TEST(BatchTask, LinksToFoldersAreSeriesFoldersAndLinkedSpreadsheetsAreRead) {
    TempDir tmp;
    notes(tmp / "real" / "Serie 1", "1", {"1"});
    fs::create_directories(tmp / "raiz");
    std::string no_links;
    if (!make_symlink(tmp / "real" / "Serie 1", tmp / "raiz" / "Serie 1", true, &no_links)) {
        GTEST_SKIP() << no_links;
    }
    // Called "r.xlsx" at its real place, so it can be found only through the name of the link.
    numbers_sheet(tmp / "real" / "r.xlsx", {"1"});
    fs::create_directories(tmp / "planilhas");
    // Links have been shown to work by now, so a failure here is an error and no reason to skip.
    ASSERT_TRUE(make_symlink(tmp / "real" / "r.xlsx", tmp / "planilhas" / "Serie 1.xlsx", false));

    const auto got = run_batch(tmp / "raiz", tmp / "planilhas");

    EXPECT_THAT(
        describe_all(got),
        ElementsAreArray(expected_run(
            got, {{"Serie 1", agreeing("Serie 1")}},
            {"zipping_start", "zipping_complete: " + (tmp / "raiz" / kFolder / "raiz.zip").string(),
             completed()})));
}

}  // namespace
