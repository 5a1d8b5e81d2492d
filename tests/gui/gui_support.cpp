#include "gui_support.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QThread>

#include <memory>

#include "tasks/message_queue.hpp"
#include "ui/dialogs.hpp"
#include "ui/poll.hpp"
#include "ui/windows.hpp"

namespace conferexml::gui_testing {

ScriptedDialogs::ScriptedDialogs() {
    // Each lambda captures this, so the object must outlive every dialog call made through the
    // seam; the destructor puts the platform dialogs back.
    DialogSeam& seam = dialogs();
    seam.choose_folder = [this](const QString& title) -> std::optional<conferexml::fs::path> {
        asked_titles << title;
        // With one answer queued, the first call returns it and the second counts as Cancel.
        if (folder_answers.empty()) {
            return std::nullopt;
        }
        auto a = folder_answers.front();
        folder_answers.pop_front();
        return a;
    };
    seam.choose_file =
        [this](const QString& title, const QString& filter,
               const conferexml::fs::path& start_dir) -> std::optional<conferexml::fs::path> {
        asked_titles << title;
        file_filters << filter;
        file_start_dirs.push_back(start_dir);
        if (file_answers.empty()) {
            return std::nullopt;
        }
        auto a = file_answers.front();
        file_answers.pop_front();
        return a;
    };
    seam.choose_save_file =
        [this](const QString& title, const QString& filter,
               const conferexml::fs::path& start_dir) -> std::optional<conferexml::fs::path> {
        save_titles << title;
        save_filters << filter;
        save_start_dirs.push_back(start_dir);
        if (save_answers.empty()) {
            return std::nullopt;
        }
        auto a = save_answers.front();
        save_answers.pop_front();
        return a;
    };
    seam.confirm = [this](const QString& title, const QString& text) {
        questions << title + " | " + text;
        if (confirm_answers.empty()) {
            return false;
        }
        const bool a = confirm_answers.front();
        confirm_answers.pop_front();
        return a;
    };
    seam.show_error = [this](const QString& title, const QString& text) {
        // Recorded before on_box runs, so the callback already finds this box in the list.
        boxes.push_back({title, text, true});
        if (on_box) {
            on_box(boxes.back());
        }
    };
    seam.show_info = [this](const QString& title, const QString& text) {
        boxes.push_back({title, text, false});
        if (on_box) {
            on_box(boxes.back());
        }
    };
}

ScriptedDialogs::~ScriptedDialogs() {
    use_platform_dialogs();
}

std::vector<QWidget*> open_windows(const QString& title) {
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && (title.isEmpty() || w->windowTitle() == title)) {
            out.push_back(w);
        }
    }
    return out;
}

QWidget* find_window(const QString& title) {
    auto all = open_windows(title);
    return all.empty() ? nullptr : all.front();
}

namespace {

// Walks depth first through nested layouts and through widgets that have a layout of their own,
// which keeps the order of the layout rather than that of creation. Spacers match no branch and
// are passed over.
void collect_labels(QLayout* layout, QStringList& out) {
    if (layout == nullptr) {
        return;
    }
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (auto* label = qobject_cast<QLabel*>(item->widget())) {
            out << label->text();
        } else if (item->layout() != nullptr) {
            collect_labels(item->layout(), out);
        } else if (item->widget() != nullptr && item->widget()->layout() != nullptr) {
            collect_labels(item->widget()->layout(), out);
        }
    }
}

}  // namespace

QStringList label_texts(QWidget* window) {
    QStringList out;
    collect_labels(window->layout(), out);
    return out;
}

QPushButton* find_button(QWidget* window, const QString& text) {
    for (auto* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

bool let_polls_pass(int polls) {
    auto queue = std::make_shared<MessageQueue>();
    for (int i = 0; i < polls; ++i) {
        queue->push(progress_message(i));
    }
    auto* clock = new QWidget;
    clock->setAttribute(Qt::WA_DontShowOnScreen);
    clock->show();
    // The handler holds its own share of the counter, so it doesn't depend on this function's
    // frame.
    auto applied = std::make_shared<int>(0);
    start_polling(clock, queue, [applied](const WorkerMessage&) { ++*applied; });
    // The limit grows with the work: 3 polls may take 2000 + 1500 = 3500 ms.
    const bool passed = wait_until([&] { return *applied == polls; }, 2000 + 500 * polls);
    delete clock;
    return passed;
}

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // running any event, even with ms at 0.
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the wait from using a whole processor core.
        QThread::msleep(5);
    }
    return true;
}

ProgressWatch::ProgressWatch(const QString& title) : title_(title), timer_(new QTimer(this)) {
    // A filter on the application object sees the events of every widget on this thread, so the
    // window may be created after the watch.
    QCoreApplication::instance()->installEventFilter(this);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        if (QWidget* w = find_window(title_)) {
            // value(0) gives an empty text for a window without labels, so that round still gets
            // an entry.
            rounds << label_texts(w).value(0);
        }
    });
    timer_->start(0);
}

ProgressWatch::~ProgressWatch() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool ProgressWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
        QWidget* w = static_cast<QWidget*>(watched);
        if (w->isWindow() && w->windowTitle() == title_) {
            const QString text = label_texts(w).value(0);
            // Repaints with the same text count once: A, A, B, A is recorded as A, B, A.
            if (painted.isEmpty() || painted.last() != text) {
                painted << text;
            }
        }
    }
    // Returning true here would swallow the event and the window would never be painted.
    return false;
}

QWidget* fresh_launcher() {
    // The old windows go and the shell is reset before the new launcher is registered; a later
    // reset would undo the registration.
    close_all_windows();
    reset_shell_for_tests();
    auto* launcher = new QWidget(nullptr, Qt::Window);
    // The window deletes itself once closed, so the returned pointer must not be used after
    // close_all_windows.
    launcher->setAttribute(Qt::WA_DeleteOnClose);
    launcher->setWindowTitle(QStringLiteral("launcher-stand-in"));
    register_launcher(launcher);
    launcher->show();
    return launcher;
}

void close_all_windows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) {
            w->close();
        }
    }
    // Closing a WA_DeleteOnClose window only posts its deletion, and processEvents alone doesn't
    // carry that out here, so it is sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    reset_shell_for_tests();
}

}  // namespace conferexml::gui_testing
