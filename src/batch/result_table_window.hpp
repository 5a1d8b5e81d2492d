#pragma once
// The three-column result table ("Série", "Status", "Progresso") and the
// window around it, shared by the batch result window and the automatic
// mode's checklist.
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTreeWidget>
#include <QWidget>
#include <string>
#include <vector>

namespace conferexml {

// Column identifiers, in column order.
inline constexpr const char* kResultColumns[] = {"serie", "status", "progresso"};
inline constexpr int kProgressoColumn = 2;
inline constexpr int kProgressoWidth = 200;

// Headings shown, no tree column, `progresso` 200 px wide, `serie` starting
// at 200 px and `status` taking the rest (and the width the window gains);
// a vertical scroll bar only when the rows do not fit. Every cell shows its
// whole text as a tooltip. Each column's identifier is kept as its
// header item's data (Qt::UserRole).
QTreeWidget* make_result_table(QWidget* parent);

struct ResultWindow {
    QWidget* window = nullptr;  // nullptr once the launcher is closed
    QTreeWidget* table = nullptr;
    QLabel* status_line = nullptr;
    QPushButton* export_button = nullptr;  // only when asked for
};

// A window titled `title`: a frame with 10 px of padding holding the table,
// which grows with the window, and below it the status line with 5 px above
// and below (and, `with_export`, the button "Exportar planilha..." under
// it, which the caller connects). Centred once and shown; a longer status
// text never widens it.
ResultWindow open_result_window(const QString& title, const QString& status_text,
                                bool with_export = false);

// Adds `lines` below the status line's text, one line each (none: nothing
// changes).
void append_status_lines(QLabel* status_line, const std::vector<std::string>& lines);

// Appends a row with these values (texts of the three columns).
QTreeWidgetItem* append_row(QTreeWidget* table, const std::vector<std::string>& values);

// Sets the row's texts; columns without a value are emptied.
void set_row_values(QTreeWidgetItem* row, const std::vector<std::string>& values);
std::vector<std::string> row_values(const QTreeWidgetItem* row);

// Replaces the row's tags (kept on the row) and paints its background with
// the colour of the first tag that has one, or none.
void set_row_tags(QTreeWidgetItem* row, const std::vector<std::string>& tags);
std::vector<std::string> row_tags(const QTreeWidgetItem* row);

// "lightgreen", "#FFC0CB" and "#FFFFE0" for the tags success, error and
// mismatch; an invalid colour for any other tag.
QColor tag_colour(const std::string& tag);

}  // namespace conferexml
