#pragma once
// "Somar XML": the command and its totals window.
#include <QWidget>

#include "notes/series.hpp"

namespace conferexml {

void run_sum_xml();

// Opens the totals window; returns it (nullptr once the launcher is closed).
// `other_case_files` adds a line saying how many files were not read because
// of the letter case of their extension.
QWidget* show_totals_gui(long long authorized_count, double authorized_total,
                         long long canceled_count, double canceled_total_value,
                         const SeriesSet& series, long long other_case_files = 0);

// What the command shows for a tree without note files.
QWidget* show_no_xml_gui(long long other_case_files);

// "3 arquivos terminados em .XML ..." for n files, singular for one.
std::string other_case_text(long long n);

}  // namespace conferexml
