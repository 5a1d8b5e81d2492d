#pragma once

namespace conferexml {

void run_batch_compare();

}  // namespace conferexml
