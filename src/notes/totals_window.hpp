#pragma once
// "Somar XML": the command and its totals window.
#include <QWidget>

#include "shell/series.hpp"

namespace conferexml {

void run_sum_xml();

// Opens the totals window; returns it (nullptr once the launcher is closed).
QWidget* show_totals_gui(long long authorized_count, double authorized_total,
                         long long canceled_count, double canceled_total_value,
                         const SeriesSet& series);

}  // namespace conferexml
