#pragma once
// Scripting the user for window tests: answers for the dialogs, a record of
// the message boxes, and lookups of the windows that are open.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/path.hpp"

namespace conferexml::gui_testing {

struct ShownBox {
    QString title;
    QString text;
    bool error = false;
};

// Replaces the dialog seam: folder and file answers are taken in order
// (nullopt = Cancel); asked titles and shown boxes are recorded.
class ScriptedDialogs {
  public:
    ScriptedDialogs();
    ~ScriptedDialogs();

    std::deque<std::optional<conferexml::fs::path>> folder_answers;
    std::deque<std::optional<conferexml::fs::path>> file_answers;
    QStringList asked_titles;
    QStringList file_filters;
    std::vector<conferexml::fs::path> file_start_dirs;
    // The save dialog: its answers in order (nullopt = Cancel, also when
    // none is left), and what it was asked with.
    std::deque<std::optional<conferexml::fs::path>> save_answers;
    QStringList save_titles;
    QStringList save_filters;
    std::vector<conferexml::fs::path> save_start_dirs;
    // Yes/no questions: answers in order (No when none is left), and the
    // questions asked ("title | text").
    std::deque<bool> confirm_answers;
    QStringList questions;
    std::vector<ShownBox> boxes;
    // Called after a box is recorded (e.g. to check what is open then).
    std::function<void(const ShownBox&)> on_box;
};

// Top-level windows that are open (visible), optionally with this title.
std::vector<QWidget*> open_windows(const QString& title = {});
QWidget* find_window(const QString& title);

// Texts of the labels of a window, in layout order.
QStringList label_texts(QWidget* window);
QPushButton* find_button(QWidget* window, const QString& text);

// Processes events until `done` holds or `ms` have passed; returns done().
bool wait_until(const std::function<bool()>& done, int ms = 10000);

// Lets `polls` poll intervals go by: a window of its own polls as many
// waiting messages, one per interval, and this returns once it applied them
// all. Any poll that was due before the call has run by then, so a check
// after it that nothing more happened can fail. False if that took too long.
bool let_polls_pass(int polls);

// Watches the window titled `title` while a command runs on the interface
// thread: the label texts it was painted with, in order, and the label text
// at each round of event processing (a zero-time timer fires once a round).
class ProgressWatch : public QObject {
  public:
    explicit ProgressWatch(const QString& title);
    ~ProgressWatch() override;
    QStringList painted;  // distinct consecutive texts
    QStringList rounds;   // one entry per round while the window was open

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString title_;
    QTimer* timer_;
};

// A launcher stand-in that owns the windows of one test; closed windows and
// the stand-in are deleted at the end.
QWidget* fresh_launcher();
void close_all_windows();

}  // namespace conferexml::gui_testing
