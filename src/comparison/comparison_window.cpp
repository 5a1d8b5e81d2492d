/*
 * Takes the user from choosing a folder and a spreadsheet to the window with the outcome.
 * run_compare_with_sheet runs compare_xml_with_sheet under a progress window and then shows an
 * error box, the list of differences or the success window. Both result windows are laid out with
 * ColumnLayout and return to the caller while still open, so whatever their buttons and timer use
 * later has to be copied into the handlers or owned by the window. The differences window can also
 * save its two lists through write_differences_xlsx.
 */
#include "comparison/comparison_window.hpp"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "comparison/comparison.hpp"
#include "comparison/comparison_xlsx.hpp"
#include "notes/discovery.hpp"
#include "sys/failure.hpp"
#include "sys/format.hpp"
#include "ui/column_layout.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"
#include "ui/workbook_export.hpp"

namespace conferexml {
namespace {

// Heading, then a read-only text area at least 50 characters by 10 lines that
// wraps at word boundaries, with its scroll bar in the grid column beside it.
// The area takes what the window gains, so the bar stays against the text.
void add_number_block(QWidget* w, ColumnLayout& col, const QString& heading,
                      const std::vector<std::string>& numbers) {
    col.add_label(heading, 5);
    auto* text = new QPlainTextEdit(w);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setPlainText(to_qstring(join_numbers(numbers)));
    // The built-in bar is only hidden: it still holds the scroll position, and the visible bar
    // made below drives it.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QFontMetrics fm(text->font());
    // Added to the minimum size so that the 50 characters and 10 lines fit inside the borders: a
    // frame of 1 and a margin of 4, for example, add 10 pixels each way.
    const int frame =
        2 * text->frameWidth() + 2 * static_cast<int>(text->document()->documentMargin());
    text->setMinimumSize(50 * fm.horizontalAdvance(QLatin1Char('0')) + frame,
                         10 * fm.lineSpacing() + frame);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const int row = col.add(text, 5, {}, 0);
    col.grid()->setRowStretch(row, 1);
    col.grid()->setColumnStretch(0, 1);

    // The bar beside it fills its cell (padding rows included) and is linked
    // to the text both ways.
    auto* bar = new QScrollBar(Qt::Vertical, w);
    QScrollBar* inner = text->verticalScrollBar();
    bar->setRange(inner->minimum(), inner->maximum());
    bar->setPageStep(inner->pageStep());
    QObject::connect(inner, &QScrollBar::rangeChanged, bar,
                     guarded("barra de rolagem", [bar](int lo, int hi) { bar->setRange(lo, hi); }));
    QObject::connect(inner, &QScrollBar::valueChanged, bar,
                     guarded("barra de rolagem", [bar](int v) { bar->setValue(v); }));
    // The two links do not call each other endlessly, because valueChanged is emitted only when
    // the value really changes: the bar moves the inner one, which sets the same value back, and
    // there it ends.
    QObject::connect(bar, &QScrollBar::valueChanged, inner,
                     guarded("barra de rolagem", [inner](int v) { inner->setValue(v); }));
    col.add_beside(bar, row - 1, row + 1, 1);
}

}  // namespace

// Cancelling either dialog, or closing the progress window, ends the command without a message.
// Failures end in an error box, after the progress window has been closed.
void run_compare_with_sheet() {
    const auto folder = ask_folder(QStringLiteral("Selecione a pasta com os XMLs"));
    if (!folder) {
        return;
    }
    // The report usually lies beside the notes: start there.
    const auto sheet = ask_file(QStringLiteral("Selecione a planilha Excel"),
                                QStringLiteral("Excel files (*.xlsx *.xls)"), *folder);
    if (!sheet) {
        return;
    }
    ProgressWindow progress = open_progress_window(QStringLiteral("Comparando..."));
    if (!progress.alive()) {
        return;
    }
    ComparisonResult result;
    // Between the reports the window stays responsive; a closed progress
    // window stops the reading.
    try {
        const bool finished = progress.run_unless_closed([&] {
            result = compare_xml_with_sheet(
                *folder, *sheet,
                [&](double value, const std::string& text) {
                    progress.report(value, to_qstring(format_percent1(value) + " " + text));
                },
                progress.heartbeat());
        });
        // Must return here: after an interrupted reading, result still has its initial empty lists
        // and no error, which the tests below would take for full agreement.
        if (!finished) {
            return;
        }
    } catch (const std::exception& e) {
        // The folder could not be listed.
        progress.close();
        show_error_box(
            to_qstring(std::string("Não foi possível ler a pasta dos XMLs: ") + e.what()));
        return;
    }
    progress.close();
    // Tested before the lists, since an unreadable spreadsheet is reported in error and empty
    // lists alone would lead to the success window.
    if (result.error) {
        show_error_box(to_qstring(*result.error));
        return;
    }
    if (result.missing_in_sheet.empty() && result.missing_in_xml.empty()) {
        show_success_animation(result.series, result.other_case_files);
    } else {
        show_comparison_results(result.missing_in_sheet, result.missing_in_xml, *folder,
                                result.other_case_files);
    }
}

// A list that is empty gets no heading and no text area. The numbers missing in the XMLs come
// first, the same order as in the exported workbook.
QWidget* show_comparison_results(const std::vector<std::string>& missing_in_sheet,
                                 const std::vector<std::string>& missing_in_xml,
                                 const fs::path& folder, long long other_case_files) {
    QWidget* w = new_window(QStringLiteral("Resultado da Comparação"));
    if (w == nullptr) {
        return nullptr;
    }
    ColumnLayout col(w, 20, 2);
    if (!missing_in_xml.empty()) {
        add_number_block(w, col, QStringLiteral("NFce faltando no relatorio Nº:"), missing_in_xml);
    }
    if (!missing_in_sheet.empty()) {
        add_number_block(w, col, QStringLiteral("xml faltando Nº:"), missing_in_sheet);
    }
    if (other_case_files > 0) {
        col.add_label(to_qstring(other_case_text(other_case_files)), 5);
    }
    auto* buttons = new QWidget(w);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    auto* export_button = new QPushButton(QString::fromUtf8(kExportWorkbookButton), buttons);
    auto* close = new QPushButton(QStringLiteral("Fechar"), buttons);
    close->setDefault(true);
    row->addWidget(export_button);
    row->addWidget(close);
    col.add(buttons, 10, Qt::AlignHCenter, 0);
    // The handler keeps its own copies of both lists and the folder, because the click comes after
    // this function has returned and the caller's result may be gone by then.
    QObject::connect(export_button, &QPushButton::clicked, w,
                     guarded(kExportWorkbookButton, [missing_in_sheet, missing_in_xml, folder] {
                         export_workbook(QStringLiteral("Salvar diferenças como planilha"), folder,
                                         [&](const fs::path& file) {
                                             write_differences_xlsx(missing_in_sheet,
                                                                    missing_in_xml, file);
                                         });
                     }));
    QObject::connect(close, &QPushButton::clicked, w, guarded("Fechar", [w] { w->close(); }));
    center_window(w);
    w->show();
    return w;
}

QWidget* show_success_animation(const SeriesSet& series, long long other_case_files) {
    QWidget* w = new_window(QStringLiteral("Sucesso!"));
    if (w == nullptr) {
        return nullptr;
    }
    ColumnLayout col(w, 20);
    col.add_label(to_qstring("Séries processadas: " + join_series(series)), 10, Qt::AlignHCenter);
    QLabel* cheer =
        col.add_label(QStringLiteral("Parabéns, bateu os XML's !!!"), 20, Qt::AlignHCenter);
    cheer->setFont(helvetica_bold(16));
    // Agreement holds for the notes read; the user hears of the files that
    // were not.
    if (other_case_files > 0) {
        col.add_label(to_qstring(other_case_text(other_case_files)), 5, Qt::AlignHCenter);
    }
    auto* close = new QPushButton(QStringLiteral("Fechar"), w);
    close->setDefault(true);
    col.add(close, 10, Qt::AlignHCenter);
    QObject::connect(close, &QPushButton::clicked, w, guarded("Fechar", [w] { w->close(); }));
    center_window(w);
    w->show();

    // The cycle lives on a timer the window owns, so it ends with the window.
    // Each colour is shown kSuccessColourMs after the previous one was set.
    auto* timer = new QTimer(w);
    // Single shot because animate starts it again after each change, so the interval counts from
    // the moment a colour was set and late timeouts do not pile up.
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kSuccessColourMs);
    // Becomes null when the label is destroyed; animate then returns before restarting the timer,
    // which ends the cycle.
    QPointer<QLabel> label(cheer);
    // Shared because animate is copied into the connection: the direct call below and the timeouts
    // must advance one index. The direct call uses index 0 (#00FF00) and the first timeout index 1
    // (#00CC00).
    auto next_index = std::make_shared<size_t>(0);
    auto animate = [label, timer, next_index] {
        if (!label) {
            return;
        }
        QPalette pal = label->palette();
        // The old index is used and then advanced; index 5 gives 5 % 4 = 1, again #00CC00. The 4
        // has to match the number of entries in kSuccessColours.
        pal.setColor(QPalette::WindowText, QColor(kSuccessColours[(*next_index)++ % 4]));
        label->setPalette(pal);
        timer->start();
    };
    QObject::connect(timer, &QTimer::timeout, timer, guarded("animate", animate));
    // Sets the first colour at once and starts the timer; without this call no timeout would ever
    // come.
    animate();
    return w;
}

}  // namespace conferexml
