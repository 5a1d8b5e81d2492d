#pragma once
// Content audit of a tree of notes ("Auditar XML"): breaks in the numbering of
// each series, cancellations by event or protocol against the Canceladas
// folders, notes without authorisation, test-environment notes, the same note
// saved twice, files that cannot be read, and notes, events and voidings
// whose signed content, signature, certificate, key or protocol disagree.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audit/integrity.hpp"
#include "notes/discovery.hpp"
#include "notes/series.hpp"
#include "sys/path.hpp"
#include "tasks/message_queue.hpp"
#include "tasks/ordered_pool.hpp"

namespace conferexml {

// Inclusive range of note numbers.
struct NumberRange {
    long long from = 0;
    long long to = 0;
    bool operator==(const NumberRange&) const = default;
};

// One numbering sequence: the notes of one issuer, model and series.
struct AuditSequence {
    std::string issuer;
    std::string model;
    Serie serie;
    long long first = 0;
    long long last = 0;
    long long notes = 0;  // distinct numbers that have a note
    std::vector<NumberRange> gaps;
    std::vector<NumberRange> voided;  // registered voidings, merged
    std::vector<long long> repeated_numbers;
    // The files of each repeated number, in the same order, each list sorted.
    std::vector<std::vector<fs::path>> repeated_files;

    // The files of the `i`th repeated number (none when not recorded).
    const std::vector<fs::path>& files_of_repeated(size_t i) const {
        static const std::vector<fs::path> none;
        return i < repeated_files.size() ? repeated_files[i] : none;
    }
};

// A note file named by a finding, with the values that place it.
struct AuditNote {
    fs::path path;
    std::string issuer;
    std::string model;
    Serie serie;
    long long number = 0;
    std::optional<std::string> key = std::nullopt;  // infNFe/@Id, else the protocol's chNFe
};

struct NotAuthorizedNote {
    AuditNote note;
    std::optional<std::string> cstat;  // nullopt when there is no protocol
};

struct DuplicateFiles {
    std::string key;
    std::vector<AuditNote> notes;  // sorted by path
};

// A note, event or voiding that is not the document that was signed and
// authorised. `file` places it: the note's issuer, model and series, the
// voiding request's; nothing for an event.
struct IntegrityFinding {
    AuditNote file;
    IntegrityResult result;  // never intact
};

struct FailedFile {
    fs::path path;
    std::string error;
};

struct AuditResult {
    std::vector<AuditSequence> sequences;  // by issuer, model, then series
    std::vector<AuditNote> cancelled_not_separated;
    std::vector<AuditNote> separated_without_event;
    std::vector<NotAuthorizedNote> not_authorized;
    std::vector<AuditNote> test_environment;
    std::vector<DuplicateFiles> duplicate_files;  // by key
    // Files that could not be read and folders that could not be listed.
    std::vector<FailedFile> failed;
    long long files_read = 0;
    // Signed documents with a problem, by path; and how many were checked
    // (every note, event and voiding read, intact or not).
    std::vector<IntegrityFinding> integrity;
    long long integrity_checked = 0;
    fs::path directory;  // the folder audited
    // What the search left out (its folders are also in `failed`).
    DiscoveryReport left_out;
};

// Largest note number the audit accepts (nine digits).
inline constexpr long long kMaxNoteNumber = 999'999'999;

// Reads every ".xml" file under `directory` (whole tree, Canceladas folders
// included) and returns the findings, every list of paths sorted by character
// code. A file that fails is listed with its reason and never stops the
// audit; a subfolder that cannot be listed is listed as failed too. Throws
// Failure when `directory` itself cannot be listed. `progress_callback` gets
// the percentage of files done after each file. Files are read on a pool
// (`options`); lines, reports and the result are those of a single thread.
AuditResult audit_notes(const fs::path& directory,
                        const std::function<void(double)>& progress_callback = {},
                        OrderedPoolOptions options = {});

// True when the result holds anything the user must look at: a gap, a
// repeated number or any non-empty list, integrity included (voided ranges
// alone are not).
bool has_findings(const AuditResult& result);

// The task behind the window: posts `progress` (value), then `complete`
// (the result as payload, see audit_result_of) or `error` (message). Nothing
// escapes it.
void audit_xml_worker(const fs::path& directory, std::shared_ptr<MessageQueue> queue);

// The result a `complete` message of audit_xml_worker carries; null when it
// carries none.
std::shared_ptr<const AuditResult> audit_result_of(const CompleteMessage& message);

}  // namespace conferexml
