#pragma once
#include <QWidget>

namespace conferexml {

// Builds the launcher window with its command buttons, registers it as
// the owner of every other window and centres it (not shown yet).
QWidget* build_launcher();

}  // namespace conferexml
