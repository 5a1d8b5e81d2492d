#include "separation/separation_window.hpp"

#include "shell/dialogs.hpp"

namespace conferexml {

// Placeholder until the command is built.
void run_separate_xml() { show_error_box(QStringLiteral("Comando ainda não disponível.")); }

}  // namespace conferexml
