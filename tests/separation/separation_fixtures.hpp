#pragma once
// Small trees and a synchronous run of the counting task for the separation
// tests.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "separation/file_move.hpp"
#include "separation/separation.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "sys/path.hpp"
#include "tasks/message_queue.hpp"

namespace conferexml::sep_test {

namespace fs = conferexml::fs;
namespace cxt = conferexml::testing;

// A note with the given series; "" leaves the series element out.
inline std::string note(const std::string& serie) {
    return cxt::note_xml(serie, "1", "10.00");
}

// A note whose series element is written empty: a missing value.
inline std::string note_with_empty_serie() {
    return "<?xml version=\"1.0\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
           "<NFe><infNFe><ide><serie/><nNF>7</nNF></ide></infNFe></NFe></nfeProc>";
}

// Not well-formed before any series element.
inline std::string broken_note() {
    return "<?xml version=\"1.0\"?><nfeProc><NFe><ide><se";
}

struct WorkerRun {
    std::vector<std::string> lines;  // standard output, line by line
    std::vector<WorkerMessage> messages;

    std::vector<double> progress() const {
        std::vector<double> out;
        for (const auto& m : messages) {
            if (const auto* progress = std::get_if<ProgressMessage>(&m)) {
                out.push_back(progress->value);
            }
        }
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& m : messages) {
            out.push_back(wire_name(m));
        }
        return out;
    }
    const WorkerMessage& last() const { return messages.back(); }
};

// The counts the counting task's `complete` message carries.
inline const SeparationCounts& counts_of(const WorkerMessage& m) {
    const auto* complete = std::get_if<CompleteMessage>(&m);
    const auto* counts = complete ? payload_of<SeparationCounts>(complete->payload) : nullptr;
    if (counts == nullptr) {
        throw std::runtime_error(std::string("mensagem sem contagens: ") + wire_name(m));
    }
    return *counts;
}

// The text of an `error` message, "" for any other kind.
inline std::string error_text(const WorkerMessage& m) {
    const auto* error = std::get_if<ErrorMessage>(&m);
    return error ? error->message : std::string();
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs the counting task on this thread, capturing its log lines.
inline WorkerRun run_worker(const fs::path& directory) {
    auto q = std::make_shared<MessageQueue>();
    ::testing::internal::CaptureStdout();
    separate_xml_worker(directory, q);
    WorkerRun run;
    run.lines = split_lines(::testing::internal::GetCapturedStdout());
    while (auto m = q->try_pop()) {
        run.messages.push_back(std::move(*m));
    }
    return run;
}

// Removes the fault hook when a test ends, whatever happens.
struct FaultHookGuard {
    explicit FaultHookGuard(MoveFaultHook hook) { set_move_fault_hook(std::move(hook)); }
    ~FaultHookGuard() { set_move_fault_hook({}); }
    FaultHookGuard(const FaultHookGuard&) = delete;
    FaultHookGuard& operator=(const FaultHookGuard&) = delete;
};

}  // namespace conferexml::sep_test
