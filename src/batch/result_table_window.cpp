/*
 * Builds the window that shows results as a three-column table above a status line, with an export
 * button on request, and writes and reads back the table's rows. Rows are made by append_row, so
 * that they sort by ResultRow's rule, and can be rewritten in place with set_row_values. A row's
 * tags are stored in a data role of its first column, where row_tags finds them, and they also
 * choose the background colour.
 */
#include "batch/result_table_window.hpp"

#include <QHeaderView>
#include <QSizePolicy>
#include <QStringList>
#include <QVariant>

#include "tasks/worker_message.hpp"
#include "ui/column_layout.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"
#include "ui/workbook_export.hpp"

namespace conferexml {
namespace {

constexpr int kColumnCount = 3;
// Kept apart from Qt::UserRole, which holds the column names on the header item.
constexpr int kTagsRole = Qt::UserRole + 1;
// The width the two free columns start with, each.
constexpr int kFreeColumnWidth = 200;

// A row that sorts its progress column by the number ("9%" before "10%")
// and the others by their text.
class ResultRow : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == kProgressoColumn) {
            bool a_ok = false;
            bool b_ok = false;
            const double a = QString(text(column)).remove(QLatin1Char('%')).toDouble(&a_ok);
            const double b = QString(other.text(column)).remove(QLatin1Char('%')).toDouble(&b_ok);
            if (a_ok && b_ok) {
                return a < b;
            }
        }
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

}  // namespace

QTreeWidget* make_result_table(QWidget* parent) {
    auto* table = new QTreeWidget(parent);
    table->setColumnCount(kColumnCount);
    table->setHeaderLabels(
        {QStringLiteral("Série"), QStringLiteral("Status"), QStringLiteral("Progresso")});
    for (int c = 0; c < kColumnCount; ++c) {
        // Keeps the names from `kResultColumns` beside the displayed labels; that array must have
        // an entry for each of the columns.
        table->headerItem()->setData(c, Qt::UserRole, QString::fromLatin1(kResultColumns[c]));
    }
    table->setRootIsDecorated(false);
    table->setItemsExpandable(false);
    table->setIndentation(0);
    // Lets Qt measure one row for all of them, which holds only while the rows are equally high.
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows that do not fit can be reached; the bar takes room only then.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = table->header();
    // Otherwise Qt would stretch the last column and override its fixed width.
    header->setStretchLastSection(false);
    header->setSectionsClickable(false);
    // The status column takes whatever width the window is given, so a long
    // status can be read by widening the window.
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->resizeSection(0, kFreeColumnWidth);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(kProgressoColumn, QHeaderView::Fixed);
    header->resizeSection(kProgressoColumn, kProgressoWidth);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return table;
}

// Returns the result without a window when new_window gives none, so callers must check `window`
// before using the other pointers. `export_button` is set only with `with_export`.
ResultWindow open_result_window(const QString& title, const QString& status_text,
                                bool with_export) {
    ResultWindow out;
    QWidget* w = new_window(title);
    if (w == nullptr) {
        return out;
    }
    ColumnLayout col(w, 10);
    QTreeWidget* table = make_result_table(w);
    const int table_row = col.add(table, 0, {});
    // Spare height goes to the table, and the status line keeps what its text needs.
    col.grid()->setRowStretch(table_row, 1);
    col.grid()->setColumnStretch(0, 1);

    auto* status_line = new QLabel(status_text, w);
    status_line->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Ignored horizontally: a long text wraps onto more lines, it never
    // widens the window.
    status_line->setWordWrap(true);
    status_line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    col.add(status_line, 5, {});
    if (with_export) {
        out.export_button = new QPushButton(QString::fromUtf8(kExportWorkbookButton), w);
        col.add(out.export_button, 5, Qt::AlignHCenter);
    }

    // The natural width holds the three columns; once the window has taken
    // it, the table may shrink with the window again.
    table->setMinimumWidth(2 * kFreeColumnWidth + kProgressoWidth + 2 * table->frameWidth());
    center_window(w);
    // Must follow center_window, which has to see the minimum width set above.
    table->setMinimumWidth(0);
    w->show();

    out.window = w;
    out.table = table;
    out.status_line = status_line;
    return out;
}

// Adds each line after a line break and keeps the text already there: "A" with the lines "b" and
// "c" becomes three lines. An empty list changes nothing.
void append_status_lines(QLabel* status_line, const std::vector<std::string>& lines) {
    QString text = status_line->text();
    for (const std::string& line : lines) {
        text += QLatin1Char('\n') + to_qstring(line);
    }
    status_line->setText(text);
}

QTreeWidgetItem* append_row(QTreeWidget* table, const std::vector<std::string>& values) {
    // Constructing the row with the table as parent appends it and makes the table its owner.
    auto* row = new ResultRow(table);
    set_row_values(row, values);
    return row;
}

void set_row_values(QTreeWidgetItem* row, const std::vector<std::string>& values) {
    for (int c = 0; c < kColumnCount; ++c) {
        const auto i = static_cast<size_t>(c);
        // Missing values blank their cells and extra ones are ignored: two values leave the
        // progress column empty.
        const QString text = i < values.size() ? to_qstring(values[i]) : QString();
        row->setText(c, text);
        row->setToolTip(c, text);  // long error texts are cut in the cell
    }
}

// Gives one text per column, blank cells included, so the result can be passed back to
// set_row_values unchanged.
std::vector<std::string> row_values(const QTreeWidgetItem* row) {
    std::vector<std::string> out;
    for (int c = 0; c < kColumnCount; ++c) {
        out.push_back(row->text(c).toStdString());
    }
    return out;
}

// Replaces the row's earlier tags. The first tag that has a colour decides the background: an
// unknown tag followed by `kErrorTag` still gives #FFC0CB. Tags without a colour are stored all
// the same.
void set_row_tags(QTreeWidgetItem* row, const std::vector<std::string>& tags) {
    QStringList kept;
    QColor colour;
    for (const auto& tag : tags) {
        kept << to_qstring(tag);
        if (!colour.isValid()) {
            colour = tag_colour(tag);
        }
    }
    row->setData(0, kTagsRole, kept);
    // The empty brush removes a colour left by earlier tags.
    const QBrush background = colour.isValid() ? QBrush(colour) : QBrush();
    for (int c = 0; c < kColumnCount; ++c) {
        row->setBackground(c, background);
    }
}

std::vector<std::string> row_tags(const QTreeWidgetItem* row) {
    std::vector<std::string> out;
    // A row that was never tagged has no data under this role, which reads as an empty list.
    for (const QString& tag : row->data(0, kTagsRole).toStringList()) {
        out.push_back(tag.toStdString());
    }
    return out;
}

QColor tag_colour(const std::string& tag) {
    if (tag == kSuccessTag) {
        return QColor(QStringLiteral("lightgreen"));
    }
    if (tag == kErrorTag) {
        return QColor(QStringLiteral("#FFC0CB"));
    }
    if (tag == kMismatchTag) {
        return QColor(QStringLiteral("#FFFFE0"));
    }
    // An invalid colour stands for "none"; set_row_tags relies on it to go on to the next tag.
    return QColor();
}

}  // namespace conferexml
