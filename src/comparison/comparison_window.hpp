#pragma once

namespace conferexml {

void run_compare_with_sheet();

}  // namespace conferexml
