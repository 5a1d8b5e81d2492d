#pragma once
// The record a background task posts to its window. `type` names the kind;
// the other fields are filled as the producer's message table says.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/series.hpp"

namespace conferexml {

struct AuditResult;

struct MismatchDetails {
    std::vector<std::string> missing_in_sheet;
    std::vector<std::string> missing_in_xml;
};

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
    std::optional<SeriesCounts> authorized;
    std::optional<SeriesCounts> canceled;
    std::optional<MismatchDetails> details;
    std::shared_ptr<const AuditResult> audit;
};

}  // namespace conferexml
