#pragma once
// Single-column window layouts with per-row vertical padding above and below
// each widget, as the windows of the system are laid out.
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace conferexml {

class ColumnLayout {
  public:
    // Lays `window` out as a frame with `padding` pixels inside, holding
    // `columns` grid columns.
    ColumnLayout(QWidget* window, int padding, int columns = 1);

    // Adds `widget` in a new row at `column`, with `pady` pixels above and
    // below; returns the row index of the widget.
    int add(QWidget* widget, int pady, Qt::Alignment alignment = Qt::AlignLeft, int column = 0);
    // Adds a widget spanning the rows of the last added widget (scroll bars).
    void add_beside(QWidget* widget, int row_first, int row_last, int column);

    QLabel* add_label(const QString& text, int pady, Qt::Alignment alignment = Qt::AlignLeft);
    // Lines, each a label `spacing` pixels apart, in a block that scrolls
    // vertically once it passes `max_height` pixels; the rest of the window
    // stays in view.
    QWidget* add_scrolled_lines(const QStringList& lines, int spacing, int max_height, int pady);
    QFrame* add_separator(int pady);

    QGridLayout* grid() const { return grid_; }
    int next_row() const { return row_; }

  private:
    QWidget* window_;
    QGridLayout* grid_;
    int row_ = 0;
};

QFont helvetica_bold(int points);

}  // namespace conferexml
