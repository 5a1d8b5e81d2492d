#include "totals/totals_window.hpp"

#include <QCoreApplication>
#include <QPushButton>

#include "sys/format.hpp"
#include "totals/totals.hpp"
#include "ui/column_layout.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"

namespace conferexml {
void run_sum_xml() {
    const auto folder = ask_folder(QStringLiteral("Selecione a pasta com os XMLs"));
    if (!folder) {
        return;
    }
    ProgressWindow progress = open_progress_window(QStringLiteral("Processando..."));
    if (!progress.alive()) {
        return;
    }
    TotalsResult totals;
    // The search of a large tree comes before the first report: the window
    // stays responsive meanwhile, and a closed progress window stops it.
    const bool finished = progress.run_unless_closed([&] {
        totals = sum_vnf_totals(
            *folder,
            [&](double value) { progress.report(value, to_qstring(format_percent1(value))); },
            progress.heartbeat());
    });
    if (!finished) {
        return;
    }
    progress.close();
    if (totals.files_found == 0) {
        show_no_xml_gui(totals.left_out);
        return;
    }
    show_totals_gui(totals.authorized_count, totals.authorized_total, totals.canceled_count,
                    totals.canceled_total_value, totals.series, totals.left_out);
}

// The lines on what the search left out, the close button; then centred and
// shown.
static QWidget* finish_totals_window(QWidget* w, ColumnLayout& col,
                                     const DiscoveryReport& left_out) {
    for (const std::string& line : discovery_report_lines(left_out)) {
        col.add_label(to_qstring(line), 2);
    }
    auto* close = new QPushButton(QStringLiteral("Fechar"), w);
    close->setDefault(true);
    col.add(close, 10, Qt::AlignHCenter);
    QObject::connect(close, &QPushButton::clicked, w, guarded("Fechar", [w] { w->close(); }));
    center_window(w);
    w->show();
    return w;
}

QWidget* show_no_xml_gui(const DiscoveryReport& left_out) {
    QWidget* w = new_window(QStringLiteral("Totais XML"));
    if (w == nullptr) {
        return nullptr;
    }
    ColumnLayout col(w, 20);
    col.add_label(QStringLiteral("Nenhum XML encontrado nesta pasta."), 2);
    return finish_totals_window(w, col, left_out);
}

// Widest the series line grows before it wraps.
constexpr int kSeriesLineWidth = 640;

QWidget* show_totals_gui(long long authorized_count, double authorized_total,
                         long long canceled_count, double canceled_total_value,
                         const SeriesSet& series, const DiscoveryReport& left_out) {
    QWidget* w = new_window(QStringLiteral("Totais XML"));
    if (w == nullptr) {
        return nullptr;
    }
    TotalsResult totals;
    totals.authorized_count = authorized_count;
    totals.authorized_total = authorized_total;
    totals.canceled_count = canceled_count;
    totals.canceled_total_value = canceled_total_value;
    totals.series = series;
    const std::vector<std::string> lines = totals_summary_lines(totals);
    ColumnLayout col(w, 20);
    // Counts, the rule, the two grand totals in bold, then the series.
    size_t i = 0;
    for (; lines[i] != kSummaryRule; ++i) {
        col.add_label(to_qstring(lines[i]), 2);
    }
    col.add_separator(10);
    for (++i; i + 1 < lines.size(); ++i) {
        col.add_label(to_qstring(lines[i]), 0)->setFont(helvetica_bold(10));
    }
    // A long list of series wraps instead of widening the window.
    // It fills its cell (no alignment), so that its height follows the width
    // the window gives it and no wrapped line is cut.
    auto* series_line = new QLabel(to_qstring(lines[i]), w);
    series_line->setWordWrap(true);
    series_line->setMaximumWidth(kSeriesLineWidth);
    col.add(series_line, 10, {});
    return finish_totals_window(w, col, left_out);
}

}  // namespace conferexml
