/*
 * Separates cancelled notes from a folder in one of two ways, chosen by a flag. The counting way
 * runs a worker that posts to a queue, which is drained afterwards for an error or the counts. The
 * fast way calls the separation directly and knows just the number of files moved. Both turn files
 * that were left out into a failure, and both print their summary even then.
 */
#include <iostream>
#include <memory>
#include <vector>

#include "cli/cli_support.hpp"
#include "separation/separation.hpp"
#include "sys/format.hpp"
#include "tasks/message_queue.hpp"

namespace conferexml::cli {
namespace {

// Bound to the command line as a whole and then passed read-only to the run functions.
struct SepararOptions {
    std::string folder;
    bool fast = false;
    bool json = false;
    bool messages = false;
};

int run_counting(const SepararOptions& o) {
    auto queue = std::make_shared<MessageQueue>();
    ProgressBar bar;
    // Progress goes either to the JSON lines or to the bar, so with messages on the bar is not
    // updated.
    queue->set_observer([&](const WorkerMessage& m) {
        if (o.messages) {
            print_json_line(message_json(m));
        } else if (const auto* progress = std::get_if<ProgressMessage>(&m)) {
            bar.update(progress->value);
        }
    });
    // The task posts everything before it returns; the queue is read after.
    std::vector<FailedMove> failed;
    // The task's steps are messages too: only who asked for them gets them.
    separate_xml_worker(o.folder, queue, &failed,
                        o.messages ? WorkerTrace::logged : WorkerTrace::quiet);
    bar.finish();
    while (auto m = queue->try_pop()) {
        // The first error or completion in the queue decides the result, and whatever follows it
        // is not read.
        if (const auto* error = std::get_if<ErrorMessage>(&*m)) {
            return fail(error->message, o.json);
        }
        const auto* complete = std::get_if<CompleteMessage>(&*m);
        if (complete == nullptr) {
            continue;
        }
        // Null when the completion carries no counts. The three values below then fall back to
        // empty ones, so the output keeps its shape.
        const SeparationCounts* counts = payload_of<SeparationCounts>(complete->payload);
        const SeriesCounts authorized = counts ? counts->authorized : SeriesCounts{};
        const SeriesCounts canceled = counts ? counts->canceled : SeriesCounts{};
        const DiscoveryReport left_out = counts ? counts->left_out : DiscoveryReport{};
        // The counts stay as the windows show them; a failed move still
        // makes the run a failure here.
        Json failed_moves = Json::array();
        for (const FailedMove& f : failed) {
            failed_moves.push_back({{"path", f.path.string()}, {"error", f.error}});
        }
        // A failed move takes precedence, and files left out are looked at when no move failed.
        // One failed move gives "1 arquivo não pôde ser movido", two give "2 arquivos não puderam
        // ser movidos".
        std::optional<std::string> failure;
        if (!failed.empty()) {
            failure = std::to_string(failed.size()) + (failed.size() == 1
                                                           ? " arquivo não pôde ser movido"
                                                           : " arquivos não puderam ser movidos");
        } else {
            failure = left_out_failure(left_out);
        }
        if (o.json) {
            Json out = {{"authorized", series_counts_json(authorized)},
                        {"cancelled", series_counts_json(canceled)}};
            // The key is present only when a move failed, unlike the two counts, which are written
            // each time.
            if (!failed.empty()) {
                out["failed_moves"] = failed_moves;
            }
            add_left_out_json(out, left_out);
            // The counts travel inside the failure object, so standard output still holds one
            // result and not a result followed by an error.
            if (failure) {
                return fail(*failure, true, std::move(out));
            }
            print_result_json(out);
            return kExitOk;
        }
        print_lines(separation_summary_lines(authorized, canceled));
        print_lines(discovery_report_lines(left_out));
        // In text mode the paths of the failed moves are listed just for those who asked for
        // messages. Others get their number from the failure text.
        if (!failed.empty() && o.messages) {
            print_json_line({{"failed_moves", failed_moves}});
        }
        return failure ? fail(*failure, false) : kExitOk;
    }
    // Reached when the queue runs empty without an error or a completion. It counts as a failure,
    // so that a silent stop cannot pass for success.
    return fail("a separação terminou sem resultado", o.json);
}

int run_fast(const SepararOptions& o) {
    ProgressBar bar;
    // Declared outside the try block and passed by pointer, so that the catch block can report
    // what was recorded before the throw.
    std::size_t moved = 0;
    DiscoveryReport left_out;
    try {
        separate_xml_files_fast(
            o.folder,
            [&](double value) {
                // The fast separation has no queue, so its progress value is wrapped in a message
                // here to give the same kind of JSON line as the counting way.
                if (o.messages) {
                    print_json_line(message_json(progress_message(value)));
                } else {
                    bar.update(value);
                }
            },
            &moved, &left_out);
    } catch (const std::exception& e) {
        bar.finish();
        // The files already moved stay moved: the text says how many.
        Json out = {{"moved", moved}};
        add_left_out_json(out, left_out);
        return fail(std::string(e.what()) + " (" + std::to_string(moved) + " arquivos já movidos)",
                    o.json, std::move(out));
    }
    bar.finish();
    // Files left out make the run fail although the moves succeeded. The moved count is still
    // printed or put in the failure object.
    const std::optional<std::string> failure = left_out_failure(left_out);
    if (o.json) {
        Json out = {{"moved", moved}};
        add_left_out_json(out, left_out);
        if (failure) {
            return fail(*failure, true, std::move(out));
        }
        print_result_json(out);
        return kExitOk;
    }
    std::cout << "Arquivos movidos para pastas 'Canceladas': " << moved << std::endl;
    print_lines(discovery_report_lines(left_out));
    return failure ? fail(*failure, false) : kExitOk;
}

int run_separar(const SepararOptions& o) {
    // Done once here for both ways, so neither of them checks the folder again.
    if (auto problem = unusable_folder(o.folder)) {
        return fail(*problem, o.json);
    }
    return o.fast ? run_fast(o) : run_counting(o);
}

}  // namespace

void add_separar_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "separar",
        "Move os XMLs cancelados (nomes com -Can ou repetidos) para pastas "
        "'Canceladas' e resume por série quantos ficaram e quantos foram movidos.");
    // The option targets are members of this object, and the callback's copy of the pointer keeps
    // them valid during the parse.
    auto o = std::make_shared<SepararOptions>();
    cmd->add_option("PASTA", o->folder, "Pasta com os XMLs")->required();
    cmd->add_flag("--rapido", o->fast,
                  "Separação rápida: não lê os arquivos e imprime só quantos foram movidos");
    cmd->add_flag("--json", o->json, "Imprime um objeto JSON em vez do texto");
    cmd->add_flag("--mensagens", o->messages,
                  "Imprime cada mensagem da tarefa (ou cada progresso) como uma linha JSON e "
                  "os passos da tarefa na saída de erro");
    cmd->callback([&exit_code, o] { exit_code = run_separar(*o); });
}

}  // namespace conferexml::cli
