// Windows on a small screen (1366x768, the offscreen platform's screen for
// this test) and the keyboard of the windows.
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "app/launcher.hpp"
#include "gui_support.hpp"
#include "separation/separation_window.hpp"
#include "totals/totals_window.hpp"
#include "ui/windows.hpp"

using namespace conferexml;
using namespace conferexml::gui_testing;

namespace {

// Eighty series with names as long as real ones get.
SeriesCounts many_series_counts() {
    SeriesCounts counts;
    for (int i = 1; i <= 80; ++i) {
        counts[Serie(std::to_string(100 + i))] = i;
    }
    return counts;
}

SeriesSet many_series() {
    SeriesSet series;
    for (int i = 1; i <= 80; ++i) {
        series.insert(Serie(std::to_string(100 + i)));
    }
    return series;
}

// The window lies wholly in the screen's free area, and `widget` lies wholly
// inside the window and is visible.
void expect_in_view(QWidget* window, QWidget* widget) {
    const QRect area = window->screen()->availableGeometry();
    const QRect frame(window->pos(), window->size());
    QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())));
    QVERIFY(widget->isVisible());
    const QRect inside(widget->mapTo(window, QPoint(0, 0)), widget->size());
    QVERIFY2(window->rect().contains(inside), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                             .arg(inside.x())
                                                             .arg(inside.y())
                                                             .arg(inside.width())
                                                             .arg(inside.height())
                                                             .arg(window->width())
                                                             .arg(window->height())));
}

void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
}

}  // namespace

class WindowFit : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        close_all_windows();
        fresh_launcher();
    }
    void cleanup() { close_all_windows(); }

    void theScreenIsTheSmallOne() {
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1366, 768));
    }

    // Eighty series: the summary keeps its totals and its button in view and
    // the series scroll.
    void separationSummaryWithManySeriesFitsAndScrolls() {
        QWidget* w = show_separation_summary(many_series_counts(), many_series_counts());
        QVERIFY(w != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        expect_in_view(w, find_button(w, "Fechar"));
        const QStringList labels = label_texts(w);
        QVERIFY2(labels.contains("Total Autorizados: 3240"), qPrintable(labels.join(" | ")));
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (label->text().startsWith("Total ")) {
                expect_in_view(w, label);
            }
        }
        auto* scroll = w->findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    }

    // A few series: nothing scrolls and the window keeps its natural size.
    void separationSummaryWithFewSeriesDoesNotScroll() {
        SeriesCounts few = {{Serie("1"), 3}, {Serie("2"), 4}};
        QWidget* w = show_separation_summary(few, {});
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto* scroll = w->findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        QVERIFY(w->height() < 400);
    }

    // Eighty series in the totals window wrap instead of widening it.
    void totalsWithManySeriesWrap() {
        QWidget* w = show_totals_gui(80, 1000.0, 2, 10.0, many_series(), {});
        QVERIFY(w != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        expect_in_view(w, find_button(w, "Fechar"));
        QVERIFY2(w->width() < 900, qPrintable(QString::number(w->width())));
    }

    // Esc closes a result window; Return presses its default button (its
    // only one here, "Fechar").
    void escapeAndReturnCloseResultWindows() {
        for (const int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QPointer<QWidget> w = show_totals_gui(1, 1.0, 0, 0.0, {Serie("1")}, {});
            QVERIFY(QTest::qWaitForWindowExposed(w));
            press(w, key);
            QTRY_VERIFY(w.isNull() || !w->isVisible());
        }
    }

    // Return and Enter press the launcher button that has the focus.
    void returnPressesTheFocusedLauncherButton() {
        QWidget* launcher = build_launcher();
        launcher->show();
        for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
            ScriptedDialogs script;
            QPushButton* b = find_button(launcher, "Separar XML");
            b->setFocus();
            press(b, key);
            QCOMPARE(script.asked_titles, QStringList({"Selecione a pasta com os XMLs"}));
        }
        // Esc never closes the launcher.
        press(launcher, Qt::Key_Escape);
        QVERIFY(launcher->isVisible());
    }
};

QTEST_MAIN(WindowFit)
#include "test_window_fit.moc"
