#include "batch/batch_window.hpp"

#include "shell/dialogs.hpp"

namespace conferexml {

// Placeholder until the command is built.
void run_batch_compare() { show_error_box(QStringLiteral("Comando ainda não disponível.")); }

}  // namespace conferexml
