#pragma once
// What a background task posts to its window: one plain struct per kind of
// message, held in a std::variant. Windows and the command line std::visit
// it, so a kind one of them forgets does not compile. Each kind keeps its
// wire name, the one the command line prints.
#include <any>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace conferexml {

// Tags of a result row (`RowStatusMessage`); the first one decides the row's
// colour.
inline constexpr const char* kSuccessTag = "success";
inline constexpr const char* kErrorTag = "error";
inline constexpr const char* kMismatchTag = "mismatch";

// "progress": `value` (0 to 100) for the row of `folder` when given, else
// for the window's bar, with a `text` when given.
struct ProgressMessage {
    double value = 0.0;
    std::optional<std::string> folder;
    std::optional<std::string> text;
};

// "status" of a row: `folder`, the row's `values` and its `tags`, and what
// the producer adds (the differences of a folder); its type is the
// producer's, and the tasks layer never looks inside.
struct RowStatusMessage {
    std::string folder;
    std::vector<std::string> values;
    std::optional<std::vector<std::string>> tags;
    std::any payload;
};

// "status" with a text for the window's status line.
struct StatusTextMessage {
    std::string text;
};

// "folders": the rows to come.
struct FoldersMessage {
    std::vector<std::string> folders;
};

// "complete", with the producer's result when it has one (the counts of a
// separation, an audit).
struct CompleteMessage {
    std::any payload;
};

// "error".
struct ErrorMessage {
    std::string message;
};

// "extraction_failure": the archive, its folder's name and the reason.
struct ExtractionFailureMessage {
    std::string archive;
    std::string folder;
    std::string reason;
};

// "zipping_start", and "zipping_complete" with the archive written.
struct ZippingStartMessage {};
struct ZippingCompleteMessage {
    std::string archive;
};

using WorkerMessage =
    std::variant<ProgressMessage, RowStatusMessage, StatusTextMessage, FoldersMessage,
                 CompleteMessage, ErrorMessage, ExtractionFailureMessage, ZippingStartMessage,
                 ZippingCompleteMessage>;

// The kind's name as the command line prints it.
const char* wire_name(const WorkerMessage& m) noexcept;

// The payload when it is a T, else nullptr.
template <typename T>
const T* payload_of(const std::any& payload) noexcept {
    return std::any_cast<T>(&payload);
}

// Overloaded lambdas for std::visit.
template <class... Fns>
struct Overloaded : Fns... {
    using Fns::operator()...;
};
template <class... Fns>
Overloaded(Fns...) -> Overloaded<Fns...>;

// Builders, one per kind.
WorkerMessage progress_message(double value);
WorkerMessage progress_message(std::string folder, double value,
                               std::optional<std::string> text = std::nullopt);
WorkerMessage status_message(std::string folder, std::vector<std::string> values,
                             std::optional<std::vector<std::string>> tags, std::any payload = {});
WorkerMessage status_text_message(std::string text);
WorkerMessage folders_message(std::vector<std::string> folders);
WorkerMessage complete_message(std::any payload = {});
WorkerMessage error_message(std::string text);
WorkerMessage extraction_failure_message(std::string archive, std::string folder,
                                         std::string reason);
WorkerMessage zipping_start_message();
WorkerMessage zipping_complete_message(std::string archive);

}  // namespace conferexml
