#pragma once
// "Somar XML": the command and its totals window.
#include <QWidget>

#include "notes/discovery.hpp"
#include "notes/series.hpp"

namespace conferexml {

void run_sum_xml();

// Opens the totals window; returns it (nullptr once the launcher is closed).
// `left_out` adds a line per folder that could not be listed and one saying
// how many files were not read because of the letter case of their extension.
QWidget* show_totals_gui(long long authorized_count, double authorized_total,
                         long long canceled_count, double canceled_total_value,
                         const SeriesSet& series, const DiscoveryReport& left_out = {});

// What the command shows for a tree without note files.
QWidget* show_no_xml_gui(const DiscoveryReport& left_out);

}  // namespace conferexml
