#pragma once
// The small window with a bar and a percentage label that commands open while
// they work. The caller writes the bar and the label and closes the window.
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>

namespace conferexml {

struct ProgressWindow {
    QPointer<QWidget> window;
    QPointer<QProgressBar> bar;
    QPointer<QLabel> label;

    bool alive() const;
    // Bar to the value (0 to 100) and label to the text; each is redrawn only
    // when it changes. Does nothing once the window is gone.
    void set(double value, const QString& text);
    void close();
};

// Builds, centres and shows the window; `window` is null once the launcher
// has been closed.
ProgressWindow open_progress_window(const QString& title);

}  // namespace conferexml
