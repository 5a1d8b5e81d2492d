#include "tasks/worker_message.hpp"

#include <utility>

namespace conferexml {
namespace {

WorkerMessage typed(const char* type) {
    WorkerMessage m;
    m.type = type;
    return m;
}

}  // namespace

WorkerMessage progress_message(double value) {
    WorkerMessage m = typed(kProgressType);
    m.value = value;
    return m;
}

WorkerMessage progress_message(std::string folder, double value, std::optional<std::string> text) {
    WorkerMessage m = progress_message(value);
    m.folder = std::move(folder);
    m.text = std::move(text);
    return m;
}

WorkerMessage status_message(std::string folder, std::vector<std::string> values,
                             std::optional<std::vector<std::string>> tags) {
    WorkerMessage m = typed(kStatusType);
    m.folder = std::move(folder);
    m.values = std::move(values);
    m.tags = std::move(tags);
    return m;
}

WorkerMessage status_text_message(std::string text) {
    WorkerMessage m = typed(kStatusType);
    m.text = std::move(text);
    return m;
}

WorkerMessage folders_message(std::vector<std::string> folders) {
    WorkerMessage m = typed(kFoldersType);
    m.data = std::move(folders);
    return m;
}

WorkerMessage complete_message() {
    return typed(kCompleteType);
}

WorkerMessage error_message(std::string text) {
    WorkerMessage m = typed(kErrorType);
    m.message = std::move(text);
    return m;
}

WorkerMessage extraction_failure_message(std::string archive, std::string folder,
                                         std::string reason) {
    WorkerMessage m = typed(kExtractionFailureType);
    m.path = std::move(archive);
    m.folder = std::move(folder);
    m.message = std::move(reason);
    return m;
}

WorkerMessage zipping_start_message() {
    return typed(kZippingStartType);
}

WorkerMessage zipping_complete_message(std::string archive) {
    WorkerMessage m = typed(kZippingCompleteType);
    m.path = std::move(archive);
    return m;
}

}  // namespace conferexml
