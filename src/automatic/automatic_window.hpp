#pragma once
// "Modo Preguiça": the checklist window of the automatic preprocessing, which
// hands over to the batch result window when it is done.
#include <QWidget>

#include "sys/path.hpp"

namespace conferexml {

void run_automatic();

// Opens the checklist window for `root` and starts the task; returns the
// window (nullptr once the launcher is closed, and then nothing starts).
QWidget* open_automatic_checklist(const fs::path& root);

}  // namespace conferexml
