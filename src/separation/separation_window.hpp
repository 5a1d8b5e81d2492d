#pragma once

namespace conferexml {

void run_separate_xml();

}  // namespace conferexml
