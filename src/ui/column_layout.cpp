/*
 * Fills a window's grid from top to bottom with one running row counter. The label, separator and
 * scrolled block builders create their widget and hand it to add, which places it and moves the
 * counter on, so the order of calls is the order on screen. add_beside instead uses rows already
 * given out and leaves the counter alone.
 */
#include "ui/column_layout.hpp"

#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace conferexml {

ColumnLayout::ColumnLayout(QWidget* window, int padding, int columns)
    : window_(window), grid_(new QGridLayout(window)) {
    // Grid spacing is zero so that vertical gaps come only from the spacer rows made in add.
    grid_->setContentsMargins(padding, padding, padding, padding);
    grid_->setVerticalSpacing(0);
    grid_->setHorizontalSpacing(0);
    (void)columns;
}

int ColumnLayout::add(QWidget* widget, int pady, Qt::Alignment alignment, int column) {
    if (pady > 0) {
        // Padding takes rows of its own: a first add with pady 2 uses rows 0 to 2 and returns 1,
        // while pady 0 uses a single row. Gaps of neighbours add up, so two such widgets stand 4
        // pixels apart.
        grid_->addItem(new QSpacerItem(0, pady, QSizePolicy::Minimum, QSizePolicy::Fixed), row_++,
                       column);
    }
    const int row = row_++;
    grid_->addWidget(widget, row, column, alignment);
    if (pady > 0) {
        grid_->addItem(new QSpacerItem(0, pady, QSizePolicy::Minimum, QSizePolicy::Fixed), row_++,
                       column);
    }
    return row;
}

void ColumnLayout::add_beside(QWidget* widget, int row_first, int row_last, int column) {
    // Both row bounds are inclusive: rows 3 to 5 give a span of 3.
    grid_->addWidget(widget, row_first, column, row_last - row_first + 1, 1);
}

QLabel* ColumnLayout::add_label(const QString& text, int pady, Qt::Alignment alignment) {
    auto* label = new QLabel(text, window_);
    add(label, pady, alignment);
    return label;
}

QWidget* ColumnLayout::add_scrolled_lines(const QStringList& lines, int spacing, int max_height,
                                          int pady) {
    // Created without a parent because setWidget below hands its ownership to the scroll area.
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (const QString& line : lines) {
        layout->addWidget(new QLabel(line, block));
    }
    auto* scroll = new QScrollArea(window_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(block);
    // Measured once the labels are in the layout, or the hint would miss them. With a limit of
    // 300, a block 500 high is fixed at 300 and gets room for the scroll bar; one 200 high stays
    // at 200. The full width is reserved because sideways scrolling is off.
    const QSize natural = block->sizeHint();
    const bool scrolls = natural.height() > max_height;
    scroll->setFixedHeight(std::min(natural.height(), max_height));
    scroll->setMinimumWidth(natural.width() +
                            (scrolls ? scroll->verticalScrollBar()->sizeHint().width() : 0));
    add(scroll, pady, {});
    return scroll;
}

QFrame* ColumnLayout::add_separator(int pady) {
    auto* line = new QFrame(window_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // An empty alignment lets the line fill its cell; with add's default it would keep to its own
    // width at the left.
    add(line, pady, {});
    return line;
}

QFont helvetica_bold(int points) {
    return QFont(QStringLiteral("Helvetica"), points, QFont::Bold);
}

}  // namespace conferexml
