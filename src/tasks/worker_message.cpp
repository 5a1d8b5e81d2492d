/*
 * Builds the messages that tasks push on a MessageQueue and names their kinds for printing. The
 * builders move their arguments into the matching struct and check nothing, so ranges and meaning
 * are the producer's concern.
 */
#include "tasks/worker_message.hpp"

#include <utility>

namespace conferexml {

// Both status kinds share one name, so the name alone can't tell a row from the status line. The
// pointers are to string literals and must not be freed.
const char* wire_name(const WorkerMessage& m) noexcept {
    return std::visit(Overloaded{
                          [](const ProgressMessage&) { return "progress"; },
                          [](const RowStatusMessage&) { return "status"; },
                          [](const StatusTextMessage&) { return "status"; },
                          [](const FoldersMessage&) { return "folders"; },
                          [](const CompleteMessage&) { return "complete"; },
                          [](const ErrorMessage&) { return "error"; },
                          [](const ExtractionFailureMessage&) { return "extraction_failure"; },
                          [](const ZippingStartMessage&) { return "zipping_start"; },
                          [](const ZippingCompleteMessage&) { return "zipping_complete"; },
                      },
                      m);
}

// Without a folder, waiting reports compare equal as one row, so the queue may merge them.
WorkerMessage progress_message(double value) {
    return ProgressMessage{value, std::nullopt, std::nullopt};
}

// Intermediate reports can be dropped: of 12 waiting in a row for one folder, try_pop_for_poll
// returns only the twelfth, and a text carried by an earlier one is lost.
WorkerMessage progress_message(std::string folder, double value, std::optional<std::string> text) {
    return ProgressMessage{value, std::move(folder), std::move(text)};
}

WorkerMessage status_message(std::string folder, std::vector<std::string> values,
                             std::optional<std::vector<std::string>> tags, std::any payload) {
    return RowStatusMessage{std::move(folder), std::move(values), std::move(tags),
                            std::move(payload)};
}

WorkerMessage status_text_message(std::string text) {
    return StatusTextMessage{std::move(text)};
}

WorkerMessage folders_message(std::vector<std::string> folders) {
    return FoldersMessage{std::move(folders)};
}

// An empty payload makes payload_of return nullptr, as does asking for a type other than the exact
// one stored.
WorkerMessage complete_message(std::any payload) {
    return CompleteMessage{std::move(payload)};
}

WorkerMessage error_message(std::string text) {
    return ErrorMessage{std::move(text)};
}

// Three strings in a row: swapped arguments still compile.
WorkerMessage extraction_failure_message(std::string archive, std::string folder,
                                         std::string reason) {
    return ExtractionFailureMessage{std::move(archive), std::move(folder), std::move(reason)};
}

WorkerMessage zipping_start_message() {
    return ZippingStartMessage{};
}

WorkerMessage zipping_complete_message(std::string archive) {
    return ZippingCompleteMessage{std::move(archive)};
}

}  // namespace conferexml
