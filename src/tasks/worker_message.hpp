#pragma once
// The record a background task posts to its window, the names of its kinds
// and of the tags of a table row, and one builder per kind. `type` names the
// kind; the other fields are filled as the builder of that kind says.
#include <any>
#include <optional>
#include <string>
#include <vector>

namespace conferexml {

// The kinds of message. The command line prints them as they are.
inline constexpr const char* kProgressType = "progress";
inline constexpr const char* kStatusType = "status";
inline constexpr const char* kFoldersType = "folders";
inline constexpr const char* kCompleteType = "complete";
inline constexpr const char* kErrorType = "error";
inline constexpr const char* kExtractionFailureType = "extraction_failure";
inline constexpr const char* kZippingStartType = "zipping_start";
inline constexpr const char* kZippingCompleteType = "zipping_complete";

// Tags of a result row (`status` messages); the first one decides the row's
// colour.
inline constexpr const char* kSuccessTag = "success";
inline constexpr const char* kErrorTag = "error";
inline constexpr const char* kMismatchTag = "mismatch";

struct WorkerMessage {
    std::string type;
    std::optional<double> value;
    std::optional<std::string> text;
    std::optional<std::string> message;
    std::optional<std::string> folder;
    std::optional<std::string> path;
    std::optional<std::vector<std::string>> data;
    std::optional<std::vector<std::string>> values;
    std::optional<std::vector<std::string>> tags;
    // What the producer's own result adds (the counts of a separation, the
    // differences of a folder, an audit); its type is the producer's, and the
    // shell never looks inside.
    std::any payload;
};

// The payload when it is a T, else nullptr.
template <typename T>
const T* payload_of(const WorkerMessage& m) noexcept {
    return std::any_cast<T>(&m.payload);
}

// `progress`: `value` (0 to 100), for the row of `folder` when given, with a
// `text` when given.
WorkerMessage progress_message(double value);
WorkerMessage progress_message(std::string folder, double value,
                               std::optional<std::string> text = std::nullopt);

// `status` of a row: `folder`, the row's `values` and its `tags`.
WorkerMessage status_message(std::string folder, std::vector<std::string> values,
                             std::optional<std::vector<std::string>> tags);
// `status` with a `text` for the window's status line.
WorkerMessage status_text_message(std::string text);

// `folders`: the rows to come, as `data`.
WorkerMessage folders_message(std::vector<std::string> folders);

// `complete`, with nothing more.
WorkerMessage complete_message();

// `error` with its `message`.
WorkerMessage error_message(std::string text);

// `extraction_failure`: the archive as `path`, its folder's name as `folder`
// and the reason as `message`.
WorkerMessage extraction_failure_message(std::string archive, std::string folder,
                                         std::string reason);

// `zipping_start`, and `zipping_complete` with the archive written as `path`.
WorkerMessage zipping_start_message();
WorkerMessage zipping_complete_message(std::string archive);

}  // namespace conferexml
