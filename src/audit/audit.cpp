/*
 * Audits a folder of XML files and gathers the findings in one AuditResult. Files are read on a
 * pool, but their facts are folded in file order into note rows, cancelled keys and voidings.
 * Cross-checks wait for the last file, since an event or voiding may come after the note it
 * concerns: rows are then judged singly, grouped by sequence for gaps and repeated numbers, and
 * grouped by key for duplicates. A file that fails becomes an entry in the result, while an
 * unlistable root folder throws. audit_xml_worker() runs the audit for the window and posts the
 * outcome to a queue.
 */
#include "audit/audit.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "audit/audit_reader.hpp"
#include "notes/discovery.hpp"
#include "sys/failure.hpp"
#include "sys/log.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "tasks/ordered_pool.hpp"
#include "totals/totals.hpp"

namespace conferexml {
namespace {

// Issuer, model and series; the missing series sorts after every text.
struct SequenceKey {
    std::string issuer;
    std::string model;
    Serie serie;

    bool operator<(const SequenceKey& o) const {
        if (issuer != o.issuer) {
            return issuer < o.issuer;
        }
        if (model != o.model) {
            return model < o.model;
        }
        // When just one side has a series, that side is the lesser. Two missing series compare
        // equal, so such notes share one sequence.
        if (serie.has_value() != o.serie.has_value()) {
            return serie.has_value();
        }
        return serie.has_value() && *serie < *o.serie;
    }
};

// What one note file brings to the cross-checks, held until every file has been read. The
// groupings made later point at these rows instead of copying them.
struct NoteRow {
    AuditNote note;
    std::optional<std::string> key;
    bool test_environment = false;
    std::optional<std::string> cstat;
    bool in_canceladas = false;
};

// A note number: one to nine decimal digits, nothing else.
std::optional<long long> parse_number(const std::string& text) {
    // Nine digits cannot overflow the value, and they leave room for the "+ 1" steps of the range
    // arithmetic. Leading zeros are accepted: "007" is 7.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// The text as quoted in a failure: short, on one line.
std::string quoted(const std::string& text) {
    std::string s = text.size() > 40 ? text.substr(0, 40) + "..." : text;
    // A line break inside the field would otherwise split the log line that carries the message.
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "\"" + s + "\"";
}

// Why a number field is unusable: `subject` names the document, `what` the
// field ("nota", "número (nNF)").
std::string number_problem(const std::string& subject, const std::string& what,
                           const std::optional<std::string>& text) {
    // Three cases in order: no field at all, digits only but too many, and anything else. An empty
    // field falls into the last one.
    if (!text) {
        return subject + " sem " + what;
    }
    if (text->size() > 9 &&
        std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return what + " da " + subject + " com mais de 9 dígitos: " + quoted(*text);
    }
    return what + " da " + subject + " não é um número inteiro: " + quoted(*text);
}

// A missing value matches nothing, so a note without a protocol status is neither cancelled nor
// authorised by status.
bool is_one_of(const std::optional<std::string>& value, std::initializer_list<const char*> set) {
    if (!value) {
        return false;
    }
    for (const char* s : set) {
        if (*value == s) {
            return true;
        }
    }
    return false;
}

bool path_less(const fs::path& a, const fs::path& b) {
    return a.native() < b.native();
}

void sort_notes(std::vector<AuditNote>& notes) {
    std::sort(notes.begin(), notes.end(),
              [](const AuditNote& a, const AuditNote& b) { return path_less(a.path, b.path); });
}

// Sorted, with overlapping and adjacent ranges joined.
std::vector<NumberRange> merged(std::vector<NumberRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const NumberRange& a, const NumberRange& b) { return a.from < b.from; });
    std::vector<NumberRange> out;
    for (const auto& r : ranges) {
        // The "+ 1" joins neighbours: 5-7 and 8-10 become 5-10. The max matters when a range lies
        // inside the one before: 5-10 followed by 6-7 must still end at 10.
        if (!out.empty() && r.from <= out.back().to + 1) {
            out.back().to = std::max(out.back().to, r.to);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// Appends [from, to] minus the voided ranges; `v` walks the sorted voided
// ranges and only moves forward, as the holes come in increasing order.
void add_gap(long long from, long long to, const std::vector<NumberRange>& voided, size_t& v,
             std::vector<NumberRange>& gaps) {
    // Voidings that end before this hole cannot touch a later one either, so they are dropped for
    // good.
    while (v < voided.size() && voided[v].to < from) {
        ++v;
    }
    long long next = from;
    // Walks with its own index and leaves `v` in place, because one voiding can reach into the
    // next hole: with 3-8 voided and a note at 5, it covers both 3-4 and 6-8. For the hole 4-9
    // with 6-7 voided, the loop adds 4-5 and the tail below adds 8-9.
    for (size_t i = v; i < voided.size() && voided[i].from <= to; ++i) {
        if (voided[i].from > next) {
            gaps.push_back({next, voided[i].from - 1});
        }
        next = std::max(next, voided[i].to + 1);
    }
    // When the last voiding reaches the end of the hole, `next` is already past `to` and nothing
    // is left to add.
    if (next <= to) {
        gaps.push_back({next, to});
    }
}

// Walks the notes in number order, one group of equal numbers at a time, and looks for a hole
// between each group and the next. `voided` must come from merged(), since add_gap() relies on
// sorted ranges. `rows` is reordered in place.
AuditSequence build_sequence(const SequenceKey& key, std::vector<const NoteRow*>& rows,
                             const std::vector<NumberRange>& voided) {
    AuditSequence seq;
    seq.issuer = key.issuer;
    seq.model = key.model;
    seq.serie = key.serie;
    seq.voided = voided;
    std::sort(rows.begin(), rows.end(),
              [](const NoteRow* a, const NoteRow* b) { return a->note.number < b->note.number; });
    // `rows` must not be empty; audit_notes() creates a sequence only by adding a note to it. The
    // limits come from notes alone, so numbers voided before the first or after the last note do
    // not widen them.
    seq.first = rows.front()->note.number;
    seq.last = rows.back()->note.number;
    size_t v = 0;
    std::set<std::string> keys;
    for (size_t i = 0; i < rows.size();) {
        const long long number = rows[i]->note.number;
        // Notes of one number: different when their keys differ, and a note
        // without a key differs from every other.
        keys.clear();
        size_t keyless = 0;
        size_t j = i;
        for (; j < rows.size() && rows[j]->note.number == number; ++j) {
            if (rows[j]->key) {
                keys.insert(*rows[j]->key);
            } else {
                ++keyless;
            }
        }
        // Two files with the same key count once here, so a plain copy is not a repeated number;
        // audit_notes() lists it as a duplicate file. One key plus one keyless note gives 2, and
        // so do two keyless notes.
        if (keys.size() + keyless >= 2) {
            seq.repeated_numbers.push_back(number);
            std::vector<fs::path> files;
            for (size_t k = i; k < j; ++k) {
                files.push_back(rows[k]->note.path);
            }
            // The sort by number leaves notes of equal number in no fixed order, so the paths are
            // sorted to keep the result stable.
            std::sort(files.begin(), files.end());
            seq.repeated_files.push_back(std::move(files));
        }
        ++seq.notes;
        // Notes 10 and 14 leave the hole 11 to 13. Consecutive numbers leave none, and the last
        // group has no successor to compare with.
        if (j < rows.size() && rows[j]->note.number > number + 1) {
            add_gap(number + 1, rows[j]->note.number - 1, voided, v, seq.gaps);
        }
        i = j;
    }
    return seq;
}

void add_failure(AuditResult& result, const fs::path& path, std::string error) {
    log_line("Erro ao processar " + path.string() + ": " + error);
    result.failed.push_back({path, std::move(error)});
}

// A registered voiding of one sequence; throws Failure when its range is unusable.
std::optional<std::pair<SequenceKey, NumberRange>> registered_voiding(const FileFacts& f) {
    // Only a response with status "102" counts. Any other voiding file is passed over without an
    // error, so its numbers stay visible as gaps.
    if (!f.has_voiding_response || f.voiding_response.status != std::optional<std::string>("102")) {
        return std::nullopt;
    }
    // The response says what was registered; the request fills what it leaves out.
    auto pick = [&](const AuditText VoidingFacts::*field) {
        // The choice is made field by field, so a key or range can mix values from the response
        // and the request.
        const AuditText& r = f.voiding_response.*field;
        return r ? r : f.voiding_request.*field;
    };
    const AuditText first_text = pick(&VoidingFacts::first);
    const AuditText last_text = pick(&VoidingFacts::last);
    const auto first = first_text ? parse_number(*first_text) : std::nullopt;
    const auto last = last_text ? parse_number(*last_text) : std::nullopt;
    if (!first) {
        throw Failure(number_problem("inutilização", "número inicial (nNFIni)", first_text));
    }
    if (!last) {
        throw Failure(number_problem("inutilização", "número final (nNFFin)", last_text));
    }
    // A reversed range would break merged() and add_gap(), which take from <= to for granted.
    // Equal limits are fine and void a single number.
    if (*first > *last) {
        throw Failure("inutilização com número inicial maior que o final (" +
                      std::to_string(*first) + " a " + std::to_string(*last) + ")");
    }
    // A missing issuer or model becomes empty text, just as for notes, so both sides build the
    // same key and can meet.
    SequenceKey key{pick(&VoidingFacts::issuer).value_or(""),
                    pick(&VoidingFacts::model).value_or(""), pick(&VoidingFacts::serie)};
    return std::make_pair(std::move(key), NumberRange{*first, *last});
}

// What places a signed document in the findings: the values the audit read.
AuditNote integrity_file(const fs::path& file, const FileFacts& facts) {
    AuditNote n;
    n.path = file;
    if (facts.kind == DocumentKind::note) {
        n.issuer = facts.note.issuer.value_or("");
        n.model = facts.note.model.value_or("");
        n.serie = facts.note.serie;
        // 0 stands for a number that is missing or unusable. This must not throw, because the
        // finding has to be kept even when the note is rejected afterwards.
        n.number = facts.note.number ? parse_number(*facts.note.number).value_or(0) : 0;
    } else if (facts.kind == DocumentKind::voiding) {
        n.issuer = facts.voiding_request.issuer.value_or("");
        n.model = facts.voiding_request.model.value_or("");
        n.serie = facts.voiding_request.serie;
    }
    return n;
}

// Counts a signed document and keeps it when it has a problem. Done before
// the rest of the file is judged: a note whose number is unusable is still
// checked.
void take_integrity(AuditResult& result, const fs::path& file, FileFacts& facts) {
    if (facts.integrity.document == SignedDocument::none) {
        return;
    }
    ++result.integrity_checked;
    if (!facts.integrity.intact()) {
        // integrity_file() reads the other facts before the integrity result is moved out; after
        // this call `facts.integrity` must not be used again.
        result.integrity.push_back({integrity_file(file, facts), std::move(facts.integrity)});
    }
}

}  // namespace

AuditResult audit_notes(const fs::path& directory,
                        const std::function<void(double)>& progress_callback,
                        OrderedPoolOptions options) {
    AuditResult result;
    result.directory = directory;
    // Checked before the search so that an unreadable root raises an error instead of passing for
    // a folder with no notes.
    if (const std::error_code ec = check_listable(directory)) {
        throw Failure("não foi possível ler a pasta " + directory.string() + ": " +
                      os_error_text(ec));
    }
    // Each folder that cannot be listed is logged by the search and listed
    // as failed here.
    const auto files = discover_note_files(directory, DiscoveryMode::whole_tree, result.left_out);
    // Copied into `failed` so that an incomplete search counts as a finding for has_findings().
    for (const UnreadableFolder& f : result.left_out.unreadable_folders) {
        result.failed.push_back({f.folder, "não foi possível listar a pasta: " + f.reason});
    }

    std::vector<NoteRow> notes;
    std::unordered_set<std::string> cancelled_keys;
    std::map<SequenceKey, std::vector<NumberRange>> voidings;
    const double total = static_cast<double>(files.size());
    size_t done = 0;
    // Files are read on the pool; everything built from them is built here,
    // in file order, as a single thread builds it.
    struct ReadFile {
        // Carries either the facts or the error of one file from the pool to the ordered step.
        FileFacts facts;
        std::exception_ptr failure;
    };
    for_each_in_order<ReadFile>(
        files.size(),
        [&files](size_t i) {
            ReadFile read;
            try {
                read_audit_facts(files[i], read.facts);
            } catch (...) {
                // The error is stored instead of thrown here, so that it is reported when the
                // file's turn comes and the remaining files are still read.
                read.failure = std::current_exception();
            }
            return read;
        },
        [&](size_t i, ReadFile&& read) {
            const auto& file = files[i];
            FileFacts& facts = read.facts;
            // Errors from reading and from judging a file end in the same catch, which turns them
            // into one failed entry. What was added before the error stays, such as the integrity
            // finding.
            try {
                if (read.failure) {
                    std::rethrow_exception(read.failure);
                }
                take_integrity(result, file, facts);
                if (facts.kind == DocumentKind::note) {
                    const NoteFacts& n = facts.note;
                    const auto number = n.number ? parse_number(*n.number) : std::nullopt;
                    if (!number) {
                        throw Failure(number_problem("nota", "número (nNF)", n.number));
                    }
                    NoteRow row;
                    row.note = {file, n.issuer.value_or(""), n.model.value_or(""), n.serie,
                                *number};
                    // The note's own Id comes first and the protocol's key only fills in. With
                    // neither, the note stays out of the duplicate search and can be matched as
                    // cancelled only by its status.
                    row.key = n.id_key ? n.id_key : n.protocol_key;
                    row.note.key = row.key;
                    row.test_environment = n.environment == std::optional<std::string>("2");
                    row.cstat = n.protocol_status;
                    row.in_canceladas = lies_in_canceladas(file);
                    notes.push_back(std::move(row));
                } else if (facts.kind == DocumentKind::voiding) {
                    if (auto voiding = registered_voiding(facts)) {
                        voidings[voiding->first].push_back(voiding->second);
                    }
                }
                // Runs for whatever kind the file is, but not when the number or the voiding range
                // was refused above, since the throw skips it.
                for (auto& key : facts.cancelled_keys) {
                    cancelled_keys.insert(std::move(key));
                }
            } catch (const std::exception& e) {
                add_failure(result, file, e.what());
            }
            // Failed files count too, so the percentage still reaches 100.
            ++result.files_read;
            ++done;
            if (progress_callback) {
                progress_callback(static_cast<double>(done) / total * 100.0);
            }
        },
        std::move(options));

    std::map<SequenceKey, std::vector<const NoteRow*>> sequences;
    std::map<std::string, std::vector<const NoteRow*>> by_key;
    for (const NoteRow& row : notes) {
        // These pointers aim into `notes`, which must not grow or be reordered from here on.
        sequences[SequenceKey{row.note.issuer, row.note.model, row.note.serie}].push_back(&row);
        if (row.key) {
            by_key[*row.key].push_back(&row);
        }
        // Either proof is enough: a cancellation read from some file for this key, or the note's
        // own protocol status.
        const bool cancelled = (row.key && cancelled_keys.count(*row.key) > 0) ||
                               is_one_of(row.cstat, {"101", "151", "155"});
        // The two tests are opposites: cancelled but outside a Canceladas folder, or inside one
        // with no sign of cancellation. A note can meet only one of them.
        if (cancelled && !row.in_canceladas) {
            result.cancelled_not_separated.push_back(row.note);
        }
        if (!cancelled && row.in_canceladas) {
            result.separated_without_event.push_back(row.note);
        }
        // Cancelled notes are left out because their status is not one of the accepted two either,
        // and they would be listed twice. A note without a protocol is listed with an empty
        // status.
        if (!cancelled && !is_one_of(row.cstat, {"100", "150"})) {
            result.not_authorized.push_back({row.note, row.cstat});
        }
        if (row.test_environment) {
            result.test_environment.push_back(row.note);
        }
    }
    // Only sequences that have notes are built. A voiding whose issuer, model and series match no
    // note therefore does not appear in the result.
    for (auto& [key, rows] : sequences) {
        auto v = voidings.find(key);
        result.sequences.push_back(build_sequence(
            key, rows, v == voidings.end() ? std::vector<NumberRange>{} : merged(v->second)));
    }
    for (const auto& [key, rows] : by_key) {
        if (rows.size() < 2) {
            continue;
        }
        DuplicateFiles dup{key, {}};
        for (const NoteRow* row : rows) {
            dup.notes.push_back(row->note);
        }
        sort_notes(dup.notes);
        result.duplicate_files.push_back(std::move(dup));
    }
    // Rows were gathered in search order; sorting by path gives the lists the order the header
    // promises.
    sort_notes(result.cancelled_not_separated);
    sort_notes(result.separated_without_event);
    sort_notes(result.test_environment);
    std::sort(result.not_authorized.begin(), result.not_authorized.end(),
              [](const NotAuthorizedNote& a, const NotAuthorizedNote& b) {
                  return path_less(a.note.path, b.note.path);
              });
    // Unlisted folders were added before any file, so the sort is what mixes both kinds by path.
    std::sort(result.failed.begin(), result.failed.end(),
              [](const FailedFile& a, const FailedFile& b) { return path_less(a.path, b.path); });
    std::sort(result.integrity.begin(), result.integrity.end(),
              [](const IntegrityFinding& a, const IntegrityFinding& b) {
                  return path_less(a.file.path, b.file.path);
              });
    return result;
}

// `left_out` is not consulted itself; its unreadable folders count through `failed`.
bool has_findings(const AuditResult& r) {
    for (const auto& seq : r.sequences) {
        if (!seq.gaps.empty() || !seq.repeated_numbers.empty()) {
            return true;
        }
    }
    return !r.cancelled_not_separated.empty() || !r.separated_without_event.empty() ||
           !r.not_authorized.empty() || !r.test_environment.empty() || !r.duplicate_files.empty() ||
           !r.failed.empty() || !r.integrity.empty();
}

void audit_xml_worker(const fs::path& directory, std::shared_ptr<MessageQueue> queue) {
    run_posting_failures(*queue, "Erro ao auditar os XMLs: ", [&] {
        // One progress message per poll at most: more would only make the
        // window fall behind the task.
        using clock = std::chrono::steady_clock;
        // Starting one second in the past lets the first percentage through at once.
        auto last_post = clock::now() - std::chrono::seconds(1);
        auto result = std::make_shared<AuditResult>(audit_notes(directory, [&](double value) {
            const auto now = clock::now();
            // A percentage that comes too soon is dropped, not delayed, so the last one posted may
            // be below 100. The end of the task is told by the complete message.
            if (now - last_post >= std::chrono::milliseconds(100)) {
                last_post = now;
                queue->push(progress_message(value));
            }
        }));
        // The payload is posted as a pointer to const, the exact type audit_result_of() asks for;
        // the two must change together. Sharing the pointer spares a copy of the whole result.
        queue->push(complete_message(std::shared_ptr<const AuditResult>(std::move(result))));
    });
}

std::shared_ptr<const AuditResult> audit_result_of(const CompleteMessage& message) {
    const auto* result = payload_of<std::shared_ptr<const AuditResult>>(message.payload);
    return result != nullptr ? *result : nullptr;
}

}  // namespace conferexml
