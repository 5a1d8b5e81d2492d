#pragma once
// What both sides of the system layer share; not for the engines.
#include <string_view>

#include "sys/sys.hpp"

namespace conferexml {

// True when the walk must not enter a folder of this name.
bool walk_prunes(const WalkPolicy& policy, std::string_view name);

}  // namespace conferexml
