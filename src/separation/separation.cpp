/*
 * Sorts note files into authorised and cancelled groups by file name and moves the files of
 * cancelled groups into the "Canceladas" folder beside them. Both entry points take the same path:
 * discovery lists the files and the pruned folders, FiledKeys collects the keys already filed
 * there, Grouping gathers the files by key, and only then does moving begin. The counting task
 * also looks up each note's series, tallies both outcomes and reports through a message queue,
 * while the fast variant works from names alone. Grouping keeps views of its keys, so their text
 * must stay in place while it is in use.
 */
#include "separation/separation.hpp"

#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "notes/discovery.hpp"
#include "separation/file_move.hpp"
#include "separation/series_lookup.hpp"
#include "sys/log.hpp"

namespace conferexml {
namespace {

constexpr std::string_view kCancelMark = "-Can";
constexpr std::string_view kXmlSuffix = ".xml";
// Reports and log lines come every this many files (or groups, or moves).
constexpr std::size_t kReportEvery = 100;

// Appends `text` without the occurrences of `what`, left to right.
void append_without(std::string_view text, std::string_view what, std::string& out) {
    // `from` is the end of the last match. For "12.xml.xml" and ".xml" the rounds append "12",
    // then an empty piece, then an empty tail. `what` must not be empty, or `from` would stop
    // advancing and the loop would not end.
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, from)) {
        out.append(text, from, at - from);
        from = at + what.size();
    }
    out.append(text, from, std::string_view::npos);
}

// The key goes straight to `out`; only a name with the mark needs a copy in
// between, since removing "-Can" may bring a ".xml" together.
void append_base_name(std::string_view filename, std::string& out) {
    if (filename.find(kCancelMark) == std::string_view::npos) {
        append_without(filename, kXmlSuffix, out);
        return;
    }
    // The mark has to go first: "12.x-Canml" becomes "12.xml" and then "12", while the opposite
    // order would stop at "12.xml".
    std::string unmarked;
    append_without(filename, kCancelMark, unmarked);
    append_without(unmarked, kXmlSuffix, out);
}

// The last component of a path, without building a path for it.
std::string_view file_name_of(const fs::path& file, std::string& scratch) {
#ifdef _WIN32
    // filename() returns a temporary, so its text is kept in `scratch`; the view holds until
    // `scratch` next changes.
    scratch = file.filename().string();
    return scratch;
#else
    (void)scratch;
    // The view points into the path's own string, so `file` must outlive it.
    const std::string_view whole = file.native();
    const std::size_t slash = whole.rfind('/');
    return slash == std::string_view::npos ? whole : whole.substr(slash + 1);
#endif
}

// Groups in the order of their first member. Members are chained by index,
// so that 100,000 groups of one cost no allocation each.
class Grouping {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // One chain of items: `first` and `last` are its ends, and `next_` links the items between
    // them. `marked` is set by a name with the mark or, later, by mark_filed.
    struct Group {
        std::size_t first;
        std::size_t last;
        std::size_t size;
        bool marked;
        bool canceled() const { return group_is_canceled(size, marked); }
    };

    explicit Grouping(std::size_t expected) {
        index_.reserve(expected);
        next_.reserve(expected);
    }

    // Adds the next item (0, 1, 2, ...). `key` must outlive the grouping.
    void add(std::string_view key, bool marked) {
        // The item number is the count of earlier add calls, so callers must add in the order of
        // their own list to use it as an index there. Keys A, B, A give group A {first 0, last 2,
        // size 2} and next_ {2, kNone, kNone}.
        const std::size_t item = next_.size();
        next_.push_back(kNone);
        // The value offered is the position the new group is about to take in `groups_`; for a
        // known key it is ignored and `it` leads to the existing group.
        auto [it, inserted] = index_.try_emplace(key, groups_.size());
        if (inserted) {
            groups_.push_back({item, item, 1, marked});
            return;
        }
        Group& g = groups_[it->second];
        next_[g.last] = item;
        g.last = item;
        ++g.size;
        g.marked = g.marked || marked;
    }

    // A group of one unmarked file whose key is already filed is cancelled.
    template <typename Filed>
    void mark_filed(const Filed& filed) {
        // Call this after the last add and before reading canceled(), since a key added later
        // would not be checked. The map's order does not matter because each group is judged by
        // its own key. Groups already cancelled skip the lookup.
        for (const auto& [key, index] : index_) {
            Group& g = groups_[index];
            if (!g.canceled() && filed.contains(key)) {
                g.marked = true;
            }
        }
    }

    const std::vector<Group>& groups() const { return groups_; }

    // Visits the items in the order they were added.
    template <typename Fn>
    void for_each_member(const Group& g, Fn&& fn) const {
        for (std::size_t item = g.first; item != kNone; item = next_[item]) {
            fn(item);
        }
    }

  private:
    std::vector<Group> groups_;
    std::vector<std::size_t> next_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// Group keys of the notes already filed in the "Canceladas" folders that the
// search left out. A run killed between the moves of a group leaves a file
// alone outside whose partners sit there; it still belongs to a cancelled
// group, so running again finishes what the first run began.
class FiledKeys {
  public:
    void add_folder(const fs::path& parent) {
        for (const std::string& name : settle_canceladas_folder(parent / kCanceladasFolder)) {
            // Filed names are reduced by the same rule as the names outside, so a filed
            // "12-Can.xml" gives "12" and matches a lone "12.xml".
            keys_.insert(base_name(name));
        }
    }
    // The set is searched by std::string, hence the temporary copy of the key.
    bool contains(std::string_view key) const { return keys_.count(std::string(key)) != 0; }

  private:
    std::unordered_set<std::string> keys_;
};

std::string count(std::size_t n) {
    return std::to_string(n);
}

WorkerMessage counts_message(SeriesCounts authorized, SeriesCounts canceled,
                             DiscoveryReport left_out) {
    return complete_message(
        SeparationCounts{std::move(authorized), std::move(canceled), std::move(left_out)});
}

// Progress runs from 0 to 50 while the notes are read and from 50 to 100 while they are moved. A
// failed lookup or move is logged and the run goes on; other exceptions leave this function for
// separate_xml_worker to handle.
void run_counting_separation(const fs::path& directory, MessageQueue& q,
                             std::vector<FailedMove>* failed_moves, WorkerTrace tracing) {
    // The steps of the run; warnings and errors are always logged.
    auto trace = [tracing](const std::string& line) {
        if (tracing == WorkerTrace::logged) {
            log_line(line);
        }
    };
    trace("--- INICIANDO THREAD separate_xml_worker ---");
    trace("Diretório selecionado: " + directory.string());
    trace("Fase 1: Mapeando e processando arquivos XML...");
    std::vector<fs::path> pruned;
    DiscoveryReport left_out;
    const std::vector<fs::path> files = discover_note_files(
        directory, DiscoveryMode::pruned_tree, left_out, [&](const fs::path& root) {
            trace("Ignorando subpasta 'Canceladas' em: " + root.string());
            pruned.push_back(root);
        });
    if (files.empty()) {
        trace("Nenhum arquivo .xml encontrado. Concluindo.");
        // Even without files the message carries `left_out`, so the receiver can still tell which
        // parts the search skipped.
        q.push(counts_message({}, {}, std::move(left_out)));
        return;
    }

    const std::size_t total_files = files.size();
    trace("Encontrados " + count(total_files) + " arquivos XML. Iniciando análise...");
    std::vector<FileRecord> records;
    records.reserve(total_files);
    look_up_series_in_order(files, [&](std::size_t i, SeriesLookup&& lookup) {
        if (i > 0 && i % kReportEvery == 0) {
            trace("Analisando... " + count(i) + "/" + count(total_files) +
                  " arquivos processados.");
            // With 250 files, i = 100 posts 20 and i = 200 posts 40.
            q.push(
                progress_message(static_cast<double>(i) / static_cast<double>(total_files) * 50.0));
        }
        const fs::path& file = files[i];
        switch (lookup.outcome) {
            case SeriesLookup::Outcome::found: {
                std::string scratch;
                const std::string filename(file_name_of(file, scratch));
                records.push_back({file, filename, base_name(filename), std::move(lookup.serie)});
                break;
            }
            // A failed lookup adds no record, so the file is not counted, not moved and does not
            // add to the size of its group.
            case SeriesLookup::Outcome::parse_error:
                log_line("AVISO: Erro de parse no arquivo " + file.string() + ": " + lookup.error +
                         ". O arquivo será ignorado.");
                break;
            case SeriesLookup::Outcome::other_error:
                log_line("ERRO: Erro inesperado ao processar o arquivo " + file.string() + ": " +
                         lookup.error);
                break;
        }
    });
    trace("Análise inicial de todos os arquivos concluída.");
    q.push(progress_message(50.0));
    trace("--- Progresso em 50%. ---");
    trace("Fase 2: Agrupando, contando e preparando para mover arquivos...");

    FiledKeys filed;
    for (const fs::path& root : pruned) {
        filed.add_folder(root);
    }
    // The grouping views the base_name strings inside `records`, so `records` must not grow or
    // change from here on. Item numbers equal positions in `records`.
    Grouping grouping(records.size());
    for (const FileRecord& record : records) {
        grouping.add(record.base_name, has_cancel_mark(record.filename));
    }
    grouping.mark_filed(filed);
    const auto& groups = grouping.groups();
    trace("Arquivos agrupados em " + count(groups.size()) + " grupos únicos.");
    trace("Determinando arquivos autorizados e cancelados...");

    SeriesCounts authorized_by_series;
    SeriesCounts canceled_by_series;
    std::vector<std::size_t> files_to_move;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0 && i % kReportEvery == 0) {
            trace("Processando grupos... " + count(i) + "/" + count(groups.size()));
        }
        const bool canceled = groups[i].canceled();
        SeriesCounts& counts = canceled ? canceled_by_series : authorized_by_series;
        // The whole group shares one outcome: "12.xml" and "12-Can.xml" both count as cancelled,
        // each under its own series. The counts are settled here, before the first move, and a
        // move that fails later does not alter them.
        grouping.for_each_member(groups[i], [&](std::size_t r) {
            ++counts[records[r].serie];
            if (canceled) {
                files_to_move.push_back(r);
            }
        });
    }
    const std::size_t total_files_to_move = files_to_move.size();
    trace("Determinação concluída. " + count(total_files_to_move) +
          " arquivos serão movidos para pastas 'Canceladas'.");
    if (total_files_to_move == 0) {
        trace("Nenhum arquivo para mover. Concluindo.");
        q.push(counts_message(std::move(authorized_by_series), std::move(canceled_by_series),
                              std::move(left_out)));
        return;
    }

    trace("Iniciando movimentação dos arquivos...");
    for (std::size_t i = 0; i < total_files_to_move; ++i) {
        if (i > 0 && i % kReportEvery == 0) {
            trace("Movendo... " + count(i) + "/" + count(total_files_to_move));
            // With 200 files to move, i = 100 posts 50 + 101 / 200 * 50 = 75.25.
            q.push(progress_message(50.0 + static_cast<double>(i + 1) /
                                               static_cast<double>(total_files_to_move) * 50.0));
        }
        const fs::path& file = records[files_to_move[i]].filepath;
        // The try sits inside the loop so that one failing file does not keep the rest from being
        // moved.
        try {
            move_to_canceladas(file);
        } catch (const std::exception& e) {
            log_line("ERRO: Falha ao mover o arquivo " + file.string() + ": " + e.what());
            if (failed_moves != nullptr) {
                failed_moves->push_back({file, e.what()});
            }
        }
    }
    trace("Movimentação de arquivos concluída.");
    q.push(counts_message(std::move(authorized_by_series), std::move(canceled_by_series),
                          std::move(left_out)));
    trace("--- FIM DA THREAD separate_xml_worker ---");
}

void log_critical(const std::string& description) {
    log_line("--- ERRO CRÍTICO NA THREAD: " + description + " ---");
    log_error_line("Falha em separate_xml_worker: " + description);
}

}  // namespace

std::string base_name(std::string_view filename) {
    std::string key;
    append_base_name(filename, key);
    return key;
}

bool has_cancel_mark(std::string_view filename) {
    return filename.find(kCancelMark) != std::string_view::npos;
}

bool group_is_canceled(std::size_t file_count, bool any_marked) {
    return file_count > 1 || any_marked;
}

void separate_xml_worker(const fs::path& directory, std::shared_ptr<MessageQueue> q,
                         std::vector<FailedMove>* failed_moves, WorkerTrace trace) {
    // `q` is held by value, which keeps the queue alive for the whole run even if the other owners
    // let go of it.
    run_posting_failures(
        *q, "Ocorreu um erro inesperado na thread: ",
        [&] { run_counting_separation(directory, *q, failed_moves, trace); }, log_critical);
}

void separate_xml_files_fast(const fs::path& directory,
                             const std::function<void(double)>& progress_callback,
                             std::size_t* moved, DiscoveryReport* left_out) {
    // Cleared before the search, so the caller reads 0 if anything throws before the first move.
    if (moved != nullptr) {
        *moved = 0;
    }
    // Calling an empty std::function throws, so a missing callback is skipped here.
    auto report = [&](double value) {
        if (progress_callback) {
            progress_callback(value);
        }
    };
    std::vector<fs::path> pruned;
    DiscoveryReport found;
    const std::vector<fs::path> files =
        discover_note_files(directory, DiscoveryMode::pruned_tree, found,
                            [&](const fs::path& root) { pruned.push_back(root); });
    if (left_out != nullptr) {
        *left_out = std::move(found);
    }
    FiledKeys filed;
    for (const fs::path& root : pruned) {
        filed.add_folder(root);
    }
    // `n` and `g` are zero when nothing is found, but the loops that divide by them then do not
    // run; the only report is the final 100.
    const double n = static_cast<double>(files.size());
    // Every key goes into one buffer, reserved up front so that the views the
    // grouping keeps stay valid: a key is never longer than its name.
    std::size_t names_size = 0;
    for (const auto& file : files) {
        names_size += file.native().size();
    }
    std::string keys;
    keys.reserve(names_size);
    Grouping grouping(files.size());
    std::string scratch;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string_view filename = file_name_of(files[k], scratch);
        // `start` marks where this key begins in the shared buffer: with "12" already stored, "34"
        // starts at 2 and the view covers just "34". Both uses of `filename` must come before the
        // next round, which may overwrite `scratch`.
        const std::size_t start = keys.size();
        append_base_name(filename, keys);
        grouping.add(std::string_view(keys).substr(start), has_cancel_mark(filename));
        report(static_cast<double>(k + 1) / n * 50.0);
    }
    grouping.mark_filed(filed);
    const auto& groups = grouping.groups();
    const double g = static_cast<double>(groups.size());
    std::vector<std::size_t> files_to_move;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        if (groups[j].canceled()) {
            grouping.for_each_member(groups[j], [&](std::size_t k) { files_to_move.push_back(k); });
        }
        // Four files in three groups report 12.5, 25, 37.5 and 50, then about 66.7, 83.3 and 100,
        // and 100 once more at the end. No report is made between moves.
        report(50.0 + static_cast<double>(j + 1) / g * 50.0);
    }
    for (std::size_t k : files_to_move) {
        move_to_canceladas(files[k]);
        if (moved != nullptr) {
            // Counted only after the move has returned, so a throwing move is not included.
            ++*moved;
        }
    }
    report(100.0);
}

}  // namespace conferexml
