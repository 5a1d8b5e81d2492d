/*
 * Runs the automatic worker on temporary folder trees and checks what it leaves behind: the
 * messages on its queue, the files it moved and its console output. run_worker calls the worker on
 * the test's own thread, and drain empties the queue once it has returned. types turns the
 * messages into their wire names, and the tests check those before they read payloads by index. A
 * run opens with a status and ends in either complete or error, with the list of folders and the
 * reports of each folder in between.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "automatic/automatic.hpp"
#include "support/permission_guard.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml {
namespace {

using testing::list_files;
using testing::note_xml;
using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

// Takes messages without waiting and stops at the first empty answer, so it gives the whole run
// just when the worker has already returned.
std::vector<WorkerMessage> drain(MessageQueue& q) {
    std::vector<WorkerMessage> out;
    while (auto m = q.try_pop()) {
        out.push_back(std::move(*m));
    }
    return out;
}

// An assertion on these names should come before a message is read with std::get, which throws if
// the index holds another type.
std::vector<std::string> types(const std::vector<WorkerMessage>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) {
        out.push_back(wire_name(m));
    }
    return out;
}

struct WorkerRun {
    std::vector<WorkerMessage> messages;
    std::string out;
    std::string err;
};

// GoogleTest allows one stdout and one stderr capture at a time, so both are closed before this
// returns and a test may call it again for a second run.
WorkerRun run_worker(const fs::path& root) {
    auto q = std::make_shared<MessageQueue>();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    automatic_preprocess_worker(root, q);
    WorkerRun r;
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    r.messages = drain(*q);
    return r;
}

TEST(AutomaticWorker, SeparatesEveryNfceFolderAndRelaysEachReport) {
    TempDir root;
    const fs::path nfce = root / "Loja - NFCe - Serie 1";
    write_file(nfce / "X.xml", note_xml("1", "1", "1"));
    write_file(nfce / "X-Can.xml", note_xml("1", "1", "1"));
    write_file(nfce / "Y.xml", note_xml("1", "2", "1"));
    // Not an NFC-e folder: left alone although it holds a cancelled note.
    write_file(root / "Loja - NFe - Serie 2/Z-Can.xml", note_xml("2", "3", "1"));
    // The name lacks the spaces around its hyphens, so it is not taken as an NFC-e folder either.
    write_file(root / "Loja-NFCe-Serie 3/W-Can.xml", note_xml("3", "4", "1"));

    const WorkerRun r = run_worker(root.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(
        types(r.messages),
        (std::vector<std::string>{"status", "folders", "status", "progress", "progress", "progress",
                                  "progress", "progress", "progress", "status", "complete"}));
    EXPECT_EQ(std::get<StatusTextMessage>(r.messages[0]).text, "Descompactando arquivos NFCe...");
    EXPECT_EQ(std::get<FoldersMessage>(r.messages[1]).folders,
              (std::vector<std::string>{nfce.string()}));
    const auto& before = std::get<RowStatusMessage>(r.messages[2]);
    EXPECT_EQ(before.folder, "Loja - NFCe - Serie 1");
    EXPECT_EQ(before.values, (std::vector<std::string>{"Processando (modo rápido ativo)", "0%"}));
    // The tags are optional: unset in this opening row, set to success in the closing one.
    EXPECT_FALSE(before.tags);
    // The three files share the first 50 points (16.7, 33.3, 50); the second half then rises by 25
    // a step, and 100 is posted twice before the closing status.
    const double expected[] = {50.0 / 3, 100.0 / 3, 50, 75, 100, 100};
    for (int i = 0; i < 6; ++i) {
        const auto& p = std::get<ProgressMessage>(r.messages[3 + i]);
        EXPECT_EQ(p.folder, "Loja - NFCe - Serie 1");
        EXPECT_NEAR(p.value, expected[i], 1e-9) << i;
    }
    const auto& after = std::get<RowStatusMessage>(r.messages[9]);
    EXPECT_EQ(after.values, (std::vector<std::string>{"OK", "100%"}));
    EXPECT_EQ(*after.tags, (std::vector<std::string>{"success"}));

    // X.xml goes to Canceladas together with X-Can.xml, while Y.xml, which has no cancellation
    // beside it, stays.
    EXPECT_EQ(list_files(root.path()),
              (std::vector<std::string>{
                  "Loja - NFCe - Serie 1/Canceladas/X-Can.xml",
                  "Loja - NFCe - Serie 1/Canceladas/X.xml", "Loja - NFCe - Serie 1/Y.xml",
                  "Loja - NFe - Serie 2/Z-Can.xml", "Loja-NFCe-Serie 3/W-Can.xml"}));
}

TEST(AutomaticWorker, ExtractsArchivesFirstAndCountsLinkedFolders) {
    TempDir root;
    TempDir elsewhere;
    // The extension and NFCE are in capitals here, as the case of neither may matter.
    testing::write_zip(root / "LOJA - NFCE - SERIE 2.ZIP",
                       {{"notas/A-Can.xml", note_xml("2", "9", "1")}});
    write_file(elsewhere / "B-Can.xml", note_xml("5", "8", "1"));
    std::string no_links;
    // Not every system lets a test create links, so the test is then skipped with the reason
    // rather than failed.
    if (!testing::make_symlink(elsewhere.path(), root / "Outra - nfce - Serie 5", true,
                               &no_links)) {
        GTEST_SKIP() << no_links;
    }

    const WorkerRun r = run_worker(root.path());
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(wire_name(r.messages.back()), std::string("complete"));
    ASSERT_EQ(wire_name(r.messages[1]), std::string("folders"));
    std::vector<std::string> folders = std::get<FoldersMessage>(r.messages[1]).folders;
    // Directory order is not defined, so the folders are sorted before the comparison.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{(root / "LOJA - NFCE - SERIE 2").string(),
                                                 (root / "Outra - nfce - Serie 5").string()}));
    EXPECT_FALSE(fs::exists(root / "LOJA - NFCE - SERIE 2.ZIP"));
    // The fast separation searched the extracted subfolder too.
    EXPECT_TRUE(fs::exists(root / "LOJA - NFCE - SERIE 2/notas/Canceladas/A-Can.xml"));
    // The link is followed for the work, though the folders message names the link's own path and
    // not its target.
    EXPECT_TRUE(fs::exists(elsewhere / "Canceladas/B-Can.xml"));
}

// The run's `complete` carries what the separations left out over every
// NFC-e folder: files whose ".xml" is in another case (subfolders searched,
// "Canceladas" and other folders not) and subfolders that could not be
// listed, each also logged when met.
TEST(AutomaticWorker, CompleteCarriesWhatTheSeparationsLeftOut) {
    TempDir root;
    const fs::path one = root / "Loja - NFCe - Serie 1";
    const fs::path two = root / "Loja - NFCe - Serie 2";
    write_file(one / "A.xml", note_xml("1", "1", "1"));
    write_file(one / "B.XML", note_xml("1", "2", "1"));
    write_file(one / "sub/C.Xml", note_xml("1", "3", "1"));
    write_file(one / "Canceladas/D.XML", note_xml("1", "4", "1"));
    write_file(two / "E.xML", note_xml("2", "5", "1"));
    write_file(two / "fechada/F.xml", note_xml("2", "6", "1"));
    write_file(root / "Loja - NFe - Serie 3/G.XML", note_xml("3", "7", "1"));
    testing::PermissionGuard guard;
    // Where the guard is not active the folder stays open, and the test expects no unreadable
    // folder instead.
    const bool closed = guard.active();
    if (closed) {
        fs::permissions(two / "fechada", fs::perms::none);
    }

    const WorkerRun r = run_worker(root.path());
    if (closed) {
        // Opened again before the first assertion, since a failed ASSERT leaves the test at once
        // and the temporary tree could then not be deleted.
        fs::permissions(two / "fechada", fs::perms::owner_all);
    }

    ASSERT_FALSE(r.messages.empty());
    const auto* complete = std::get_if<CompleteMessage>(&r.messages.back());
    ASSERT_NE(complete, nullptr);
    const auto* left_out = payload_of<DiscoveryReport>(complete->payload);
    ASSERT_NE(left_out, nullptr);
    // B.XML, sub/C.Xml and E.xML make 3. D.XML lies in Canceladas and G.XML in a folder that is
    // not NFC-e, so neither counts.
    EXPECT_EQ(left_out->other_case_files, 3);
    if (closed) {
        ASSERT_EQ(left_out->unreadable_folders.size(), 1u);
        EXPECT_EQ(left_out->unreadable_folders[0].folder, two / "fechada");
        EXPECT_NE(r.out.find(unreadable_folder_warning(left_out->unreadable_folders[0])),
                  std::string::npos)
            << r.out;
    } else {
        EXPECT_TRUE(left_out->unreadable_folders.empty());
    }
    // Not one of them was taken for a note.
    EXPECT_TRUE(fs::exists(one / "B.XML"));
    EXPECT_TRUE(fs::exists(one / "sub/C.Xml"));
}

// A failed archive is posted with its reason; its folder is left out of the
// separation; a run whose archives all failed still completes, so that the
// failures reach the batch instead of "no folder".
TEST(AutomaticWorker, FailedArchivesArePostedAndTheirFoldersLeftOut) {
    TempDir root;
    testing::write_zip(root / "A - NFCe - Serie 1.zip", {{"1.xml", note_xml("1", "1", "1")}});
    write_file(root / "B - NFCe - Serie 2.zip", "isto não é um zip");

    WorkerRun r = run_worker(root.path());
    ASSERT_EQ(types(r.messages),
              (std::vector<std::string>{"status", "extraction_failure", "folders", "status",
                                        "progress", "progress", "progress", "status", "complete"}));
    const auto& failure = std::get<ExtractionFailureMessage>(r.messages[1]);
    EXPECT_EQ(failure.archive, (root / "B - NFCe - Serie 2.zip").string());
    EXPECT_EQ(failure.folder, "B - NFCe - Serie 2");
    EXPECT_EQ(failure.reason,
              "não foi possível abrir o arquivo compactado: não é um arquivo ZIP válido");
    // The folder of the damaged archive exists after the run, yet the list below leaves it out:
    // being there with an NFC-e name is not enough.
    EXPECT_TRUE(fs::is_directory(root / "B - NFCe - Serie 2"));
    EXPECT_EQ(std::get<FoldersMessage>(r.messages[2]).folders,
              (std::vector<std::string>{(root / "A - NFCe - Serie 1").string()}));

    // The first run used up the good archive, so with its folder gone the second run finds just
    // the damaged one.
    fs::remove_all(root / "A - NFCe - Serie 1");
    r = run_worker(root.path());
    EXPECT_EQ(types(r.messages),
              (std::vector<std::string>{"status", "extraction_failure", "folders", "complete"}));
    EXPECT_TRUE(std::get<FoldersMessage>(r.messages[2]).folders.empty());
}

TEST(AutomaticWorker, RunsThatCannotGoOnEndInOneErrorAndSilence) {
    TempDir root;
    // Nothing NFC-e at all.
    write_file(root / "Loja - NFe - Serie 1/a.xml", note_xml("1", "1", "1"));
    WorkerRun r = run_worker(root.path());
    EXPECT_EQ(types(r.messages), (std::vector<std::string>{"status", "error"}));
    EXPECT_EQ(std::get<ErrorMessage>(r.messages[1]).message, "Nenhuma pasta NFCe encontrada.");

    // A root that cannot be listed.
    r = run_worker(root / "missing");
    ASSERT_EQ(types(r.messages), (std::vector<std::string>{"status", "error"}));
    // Only the prefix is fixed, as the rest depends on the error; rfind from position 0 returns 0
    // exactly when the string starts with it.
    EXPECT_EQ(
        std::get<ErrorMessage>(r.messages[1]).message.rfind("Ocorreu um erro inesperado: ", 0), 0u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // A failing move (a file where the Canceladas folder must go) ends the run.
    TempDir bad;
    write_file(bad / "L - NFCe - Serie 1/N-Can.xml", note_xml("1", "1", "1"));
    // A plain file under the name Canceladas makes it impossible to create that folder, so the
    // move of N-Can.xml must fail.
    write_file(bad / "L - NFCe - Serie 1/Canceladas", "a file, not a folder");
    r = run_worker(bad.path());
    ASSERT_GE(r.messages.size(), 2u);
    ASSERT_EQ(wire_name(r.messages.back()), std::string("error"));
    EXPECT_EQ(
        std::get<ErrorMessage>(r.messages.back()).message.rfind("Ocorreu um erro inesperado: ", 0),
        0u);
    for (const auto& m : r.messages) {
        EXPECT_NE(wire_name(m), std::string("complete"));
        const auto* status = std::get_if<RowStatusMessage>(&m);
        // The opening row has no tags and the closing one has success, so a row with tags would
        // mean that the folder was reported done.
        EXPECT_FALSE(status && status->tags && !status->tags->empty()) << "no folder ends as OK";
    }
    EXPECT_TRUE(fs::exists(bad / "L - NFCe - Serie 1/N-Can.xml"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace conferexml
