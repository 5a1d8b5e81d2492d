#include "separation/separation.hpp"

#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "notes/discovery.hpp"
#include "notes/note_scanner.hpp"
#include "separation/file_move.hpp"
#include "shell/log.hpp"

namespace conferexml {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCancelMark = "-Can";
constexpr std::string_view kXmlSuffix = ".xml";
// Reports and log lines come every this many files (or groups, or moves).
constexpr std::size_t kReportEvery = 100;

void remove_all(std::string& text, std::string_view what) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        from = at + what.size();
    }
    if (from == 0) {
        return;
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

// Groups in the order of their first member.
class Grouping {
  public:
    void add(std::string key, std::size_t item, bool marked) {
        auto [it, inserted] = index_.try_emplace(std::move(key), groups_.size());
        if (inserted) {
            groups_.emplace_back();
        }
        Group& g = groups_[it->second];
        g.members.push_back(item);
        g.marked = g.marked || marked;
    }

    struct Group {
        std::vector<std::size_t> members;
        bool marked = false;
        bool canceled() const { return group_is_canceled(members.size(), marked); }
    };
    const std::vector<Group>& groups() const { return groups_; }

  private:
    std::vector<Group> groups_;
    std::unordered_map<std::string, std::size_t> index_;
};

std::string count(std::size_t n) {
    return std::to_string(n);
}

WorkerMessage progress_message(double value) {
    WorkerMessage m;
    m.type = "progress";
    m.value = value;
    return m;
}

WorkerMessage complete_message(SeriesCounts authorized, SeriesCounts canceled) {
    WorkerMessage m;
    m.type = "complete";
    m.authorized = std::move(authorized);
    m.canceled = std::move(canceled);
    return m;
}

// Steps 5a-5c: the series of one file, or nullopt when the file failed (the
// failure is logged).
std::optional<Serie> look_up_serie(const fs::path& file) {
    try {
        Serie serie = std::string(kUnknownSerie);
        scan_note_file(file, ScanProfile::series_lookup,
                       [&](NoteElement, std::optional<std::string_view> text) {
                           serie = text ? Serie(std::string(*text)) : Serie(std::nullopt);
                       });
        return serie;
    } catch (const NoteParseError& e) {
        log_line("AVISO: Erro de parse no arquivo " + file.string() + ": " + e.what() +
                 ". O arquivo será ignorado.");
    } catch (const std::exception& e) {
        log_line("ERRO: Erro inesperado ao processar o arquivo " + file.string() + ": " + e.what());
    }
    return std::nullopt;
}

void run_counting_separation(const fs::path& directory, MessageQueue& q) {
    log_line("--- INICIANDO THREAD separate_xml_worker ---");
    log_line("Diretório selecionado: " + directory.string());
    log_line("Fase 1: Mapeando e processando arquivos XML...");
    const std::vector<fs::path> files =
        discover_note_files(directory, DiscoveryMode::pruned_tree, [](const fs::path& root) {
            log_line("Ignorando subpasta 'Canceladas' em: " + root.string());
        });
    if (files.empty()) {
        log_line("Nenhum arquivo .xml encontrado. Concluindo.");
        q.push(complete_message({}, {}));
        return;
    }

    const std::size_t total_files = files.size();
    log_line("Encontrados " + count(total_files) + " arquivos XML. Iniciando análise...");
    std::vector<FileRecord> records;
    records.reserve(total_files);
    for (std::size_t i = 0; i < total_files; ++i) {
        if (i > 0 && i % kReportEvery == 0) {
            log_line("Analisando... " + count(i) + "/" + count(total_files) +
                     " arquivos processados.");
            q.push(
                progress_message(static_cast<double>(i) / static_cast<double>(total_files) * 50.0));
        }
        const fs::path& file = files[i];
        if (auto serie = look_up_serie(file)) {
            std::string filename = file.filename().string();
            std::string key = base_name(filename);
            records.push_back({file, std::move(filename), std::move(key), std::move(*serie)});
        }
    }
    log_line("Análise inicial de todos os arquivos concluída.");
    q.push(progress_message(50.0));
    log_line("--- Progresso em 50%. ---");
    log_line("Fase 2: Agrupando, contando e preparando para mover arquivos...");

    Grouping grouping;
    for (std::size_t r = 0; r < records.size(); ++r) {
        grouping.add(records[r].base_name, r, has_cancel_mark(records[r].filename));
    }
    const auto& groups = grouping.groups();
    log_line("Arquivos agrupados em " + count(groups.size()) + " grupos únicos.");
    log_line("Determinando arquivos autorizados e cancelados...");

    SeriesCounts authorized_by_series;
    SeriesCounts canceled_by_series;
    std::vector<std::size_t> files_to_move;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0 && i % kReportEvery == 0) {
            log_line("Processando grupos... " + count(i) + "/" + count(groups.size()));
        }
        const bool canceled = groups[i].canceled();
        SeriesCounts& counts = canceled ? canceled_by_series : authorized_by_series;
        for (std::size_t r : groups[i].members) {
            ++counts[records[r].serie];
            if (canceled) {
                files_to_move.push_back(r);
            }
        }
    }
    const std::size_t total_files_to_move = files_to_move.size();
    log_line("Determinação concluída. " + count(total_files_to_move) +
             " arquivos serão movidos para pastas 'Canceladas'.");
    if (total_files_to_move == 0) {
        log_line("Nenhum arquivo para mover. Concluindo.");
        q.push(complete_message(std::move(authorized_by_series), std::move(canceled_by_series)));
        return;
    }

    log_line("Iniciando movimentação dos arquivos...");
    for (std::size_t i = 0; i < total_files_to_move; ++i) {
        if (i > 0 && i % kReportEvery == 0) {
            log_line("Movendo... " + count(i) + "/" + count(total_files_to_move));
            q.push(progress_message(50.0 + static_cast<double>(i + 1) /
                                               static_cast<double>(total_files_to_move) * 50.0));
        }
        const fs::path& file = records[files_to_move[i]].filepath;
        try {
            move_to_canceladas(file);
        } catch (const std::exception& e) {
            log_line("ERRO: Falha ao mover o arquivo " + file.string() + ": " + e.what());
        }
    }
    log_line("Movimentação de arquivos concluída.");
    q.push(complete_message(std::move(authorized_by_series), std::move(canceled_by_series)));
    log_line("--- FIM DA THREAD separate_xml_worker ---");
}

void report_critical(MessageQueue& q, const std::string& description) noexcept {
    try {
        log_line("--- ERRO CRÍTICO NA THREAD: " + description + " ---");
        log_error_line("Falha em separate_xml_worker: " + description);
    } catch (...) {
        // The window must still hear of it below.
    }
    try {
        WorkerMessage m;
        m.type = "error";
        m.message = "Ocorreu um erro inesperado na thread: " + description;
        q.push(std::move(m));
    } catch (...) {
        // Out of memory even for the message: nothing more can be done.
    }
}

}  // namespace

std::string base_name(std::string_view filename) {
    std::string key(filename);
    remove_all(key, kCancelMark);
    remove_all(key, kXmlSuffix);
    return key;
}

bool has_cancel_mark(std::string_view filename) {
    return filename.find(kCancelMark) != std::string_view::npos;
}

bool group_is_canceled(std::size_t file_count, bool any_marked) {
    return file_count > 1 || any_marked;
}

void separate_xml_worker(const fs::path& directory, std::shared_ptr<MessageQueue> q) {
    try {
        run_counting_separation(directory, *q);
    } catch (const std::exception& e) {
        report_critical(*q, e.what());
    } catch (...) {
        report_critical(*q, "erro desconhecido");
    }
}

void separate_xml_files_fast(const fs::path& directory,
                             const std::function<void(double)>& progress_callback,
                             std::size_t* moved) {
    if (moved != nullptr) {
        *moved = 0;
    }
    auto report = [&](double value) {
        if (progress_callback) {
            progress_callback(value);
        }
    };
    const std::vector<fs::path> files = discover_note_files(directory, DiscoveryMode::pruned_tree);
    const double n = static_cast<double>(files.size());
    Grouping grouping;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string filename = files[k].filename().string();
        grouping.add(base_name(filename), k, has_cancel_mark(filename));
        report(static_cast<double>(k + 1) / n * 50.0);
    }
    const auto& groups = grouping.groups();
    const double g = static_cast<double>(groups.size());
    std::vector<std::size_t> files_to_move;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        if (groups[j].canceled()) {
            files_to_move.insert(files_to_move.end(), groups[j].members.begin(),
                                 groups[j].members.end());
        }
        report(50.0 + static_cast<double>(j + 1) / g * 50.0);
    }
    for (std::size_t k : files_to_move) {
        move_to_canceladas(files[k]);
        if (moved != nullptr) {
            ++*moved;
        }
    }
    report(100.0);
}

}  // namespace conferexml
