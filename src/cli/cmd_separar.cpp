#include <iostream>
#include <memory>

#include "cli/cli_support.hpp"
#include "separation/separation.hpp"
#include "shell/format.hpp"
#include "shell/message_queue.hpp"

namespace conferexml::cli {
namespace {

struct SepararOptions {
    std::string folder;
    bool fast = false;
    bool json = false;
    bool messages = false;
};

long long sum_of(const SeriesCounts& counts) {
    long long total = 0;
    for (const auto& [serie, n] : counts) {
        total += n;
    }
    return total;
}

long long count_in(const SeriesCounts& counts, const Serie& serie) {
    const auto it = counts.find(serie);
    return it == counts.end() ? 0 : it->second;
}

// The summary window's lines.
void print_summary(const SeriesCounts& authorized, const SeriesCounts& canceled) {
    for (const Serie& serie : sorted_series(authorized, canceled)) {
        std::cout << "Série " << serie_label(serie) << ": " << count_in(authorized, serie)
                  << " XMLs autorizados, " << count_in(canceled, serie) << " cancelados.\n";
    }
    std::cout << "----------------------------------------\n"
              << "Total Autorizados: " << sum_of(authorized) << "\n"
              << "Total Cancelados: " << sum_of(canceled) << std::endl;
}

int run_counting(const SepararOptions& o) {
    auto queue = std::make_shared<MessageQueue>();
    ProgressBar bar;
    queue->set_observer([&](const WorkerMessage& m) {
        if (o.messages) {
            print_json_line(message_json(m));
        } else if (m.type == "progress" && m.value) {
            bar.update(*m.value);
        }
    });
    // The task posts everything before it returns; the queue is read after.
    separate_xml_worker(o.folder, queue);
    bar.finish();
    while (auto m = queue->try_pop()) {
        if (m->type == "error") {
            print_error(m->message.value_or(std::string()));
            return kExitError;
        }
        if (m->type != "complete") {
            continue;
        }
        const SeriesCounts authorized = m->authorized.value_or(SeriesCounts{});
        const SeriesCounts canceled = m->canceled.value_or(SeriesCounts{});
        if (o.json) {
            print_json_line({{"authorized", series_counts_json(authorized)},
                             {"canceled", series_counts_json(canceled)}});
        } else {
            print_summary(authorized, canceled);
        }
        return kExitOk;
    }
    print_error("a separação terminou sem resultado");
    return kExitError;
}

int run_fast(const SepararOptions& o) {
    ProgressBar bar;
    std::size_t moved = 0;
    try {
        separate_xml_files_fast(
            o.folder,
            [&](double value) {
                if (o.messages) {
                    print_json_line({{"type", "progress"}, {"value", value}});
                } else {
                    bar.update(value);
                }
            },
            &moved);
    } catch (const std::exception& e) {
        bar.finish();
        print_error(std::string(e.what()) + " (" + std::to_string(moved) + " arquivos já movidos)");
        if (o.json) {
            print_json_line({{"moved", moved}, {"error", e.what()}});
        }
        return kExitError;
    }
    bar.finish();
    if (o.json) {
        print_json_line({{"moved", moved}});
    } else {
        std::cout << "Arquivos movidos para pastas 'Canceladas': " << moved << std::endl;
    }
    return kExitOk;
}

int run_separar(const SepararOptions& o) {
    if (auto problem = unusable_folder(o.folder)) {
        print_error(*problem);
        return kExitError;
    }
    return o.fast ? run_fast(o) : run_counting(o);
}

}  // namespace

void add_separar_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "separar",
        "Move os XMLs cancelados (nomes com -Can ou repetidos) para pastas "
        "'Canceladas' e resume por série quantos ficaram e quantos foram movidos.");
    auto o = std::make_shared<SepararOptions>();
    cmd->add_option("PASTA", o->folder, "Pasta com os XMLs")->required();
    cmd->add_flag("--rapido", o->fast,
                  "Separação rápida: não lê os arquivos e imprime só quantos foram movidos");
    cmd->add_flag("--json", o->json, "Imprime um objeto JSON em vez do texto");
    cmd->add_flag("--mensagens", o->messages,
                  "Imprime cada mensagem da tarefa (ou cada progresso) como uma linha JSON");
    cmd->callback([&exit_code, o] { exit_code = run_separar(*o); });
}

}  // namespace conferexml::cli
