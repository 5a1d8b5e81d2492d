#pragma once
// A failure the system reports by its description (what()), in Portuguese.
#include <stdexcept>
#include <string>

namespace conferexml {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace conferexml
