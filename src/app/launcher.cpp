/*
 * Builds the menu window from a table of labels and functions. Each table row becomes a push
 * button, added in table order, whose click runs the row's function through guarded. The window is
 * registered before its contents are made and centred after them.
 */
#include "app/launcher.hpp"

#include <QPushButton>

#include "audit/audit_window.hpp"
#include "automatic/automatic_window.hpp"
#include "batch/batch_window.hpp"
#include "comparison/comparison_window.hpp"
#include "report/report_window.hpp"
#include "separation/separation_window.hpp"
#include "totals/totals_window.hpp"
#include "ui/column_layout.hpp"
#include "ui/guard.hpp"
#include "ui/windows.hpp"

namespace conferexml {

QWidget* build_launcher() {
    auto* launcher = new QWidget(nullptr, Qt::Window);
    // The window has no parent to free it, so closing it deletes it together with the buttons,
    // which are its children. Callers must not use the returned pointer after that.
    launcher->setAttribute(Qt::WA_DeleteOnClose);
    launcher->setWindowTitle(QStringLiteral("Seletor de Aplicativos XML"));
    register_launcher(launcher);

    ColumnLayout col(launcher, 20);
    col.add_label(QStringLiteral("Escolha uma opção:"), 10, Qt::AlignHCenter);
    struct Command {
        const char* text;
        int pady;
        void (*routine)();
    };
    const Command commands[] = {
        {"Somar XML", 10, &run_sum_xml},
        {"Separar XML", 5, &run_separate_xml},
        {"Comparar Planilha (Pasta Única)", 5, &run_compare_with_sheet},
        {"Comparar Pastas com Planilhas", 5, &run_batch_compare},
        {"Modo Preguiça", 5, &run_automatic},
        {"Auditar XML", 5, &run_audit_xml},
        {"Relatório do Mês", 5, &run_month_report},
    };
    for (const auto& command : commands) {
        // The labels hold accented letters, as in Relatório, so their bytes are decoded explicitly
        // as UTF-8.
        auto* button = new QPushButton(QString::fromUtf8(command.text), launcher);
        col.add(button, command.pady, Qt::AlignHCenter);
        QObject::connect(button, &QPushButton::clicked, launcher,
                         guarded(command.text, command.routine));
    }
    center_window(launcher);
    return launcher;
}

}  // namespace conferexml
