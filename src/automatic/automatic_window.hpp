#pragma once

namespace conferexml {

void run_automatic();

}  // namespace conferexml
