#include "ui/column_layout.hpp"

#include <QSpacerItem>

namespace conferexml {

ColumnLayout::ColumnLayout(QWidget* window, int padding, int columns)
    : window_(window), grid_(new QGridLayout(window)) {
    grid_->setContentsMargins(padding, padding, padding, padding);
    grid_->setVerticalSpacing(0);
    grid_->setHorizontalSpacing(0);
    (void)columns;
}

int ColumnLayout::add(QWidget* widget, int pady, Qt::Alignment alignment, int column) {
    if (pady > 0) {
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
    grid_->addWidget(widget, row_first, column, row_last - row_first + 1, 1);
}

QLabel* ColumnLayout::add_label(const QString& text, int pady, Qt::Alignment alignment) {
    auto* label = new QLabel(text, window_);
    add(label, pady, alignment);
    return label;
}

QFrame* ColumnLayout::add_separator(int pady) {
    auto* line = new QFrame(window_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    add(line, pady, {});
    return line;
}

QFont helvetica_bold(int points) {
    return QFont(QStringLiteral("Helvetica"), points, QFont::Bold);
}

}  // namespace conferexml
