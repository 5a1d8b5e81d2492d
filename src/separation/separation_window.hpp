#pragma once
// "Separar XML": the command, its progress window and the summary window.
#include <QWidget>

#include "separation/series_counts.hpp"

namespace conferexml {

void run_separate_xml();

// Opens the summary window for the two series maps of a separation, with a
// line for each thing its search left out; returns it (nullptr once the
// launcher is closed).
QWidget* show_separation_summary(const SeriesCounts& authorized_by_series,
                                 const SeriesCounts& canceled_by_series,
                                 const DiscoveryReport& left_out = {});

}  // namespace conferexml
