/*
 * Ties the launcher and the windows opened from it to one lifetime. register_launcher comes first:
 * it stores the pointer that new_window uses as parent and installs the filters for close and key
 * events. Closing the launcher sets a flag that new_window, window_alive and shell_closed read,
 * then closes the child windows and ends the event loop.
 */
#include "ui/windows.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QObject>
#include <QPushButton>
#include <QScreen>

#include "ui/guard.hpp"

namespace conferexml {
namespace {

// Turns null by itself when the launcher is deleted; a window built while it is null has no
// parent.
QPointer<QWidget> g_launcher;
bool g_closed = false;

class LauncherCloseFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == g_launcher) {
            run_guarded("fechar o lançador", [&] {
                // Set before the children close, so code that runs during their closing already
                // gets nullptr from new_window.
                g_closed = true;
                const auto children =
                    g_launcher->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
                for (QWidget* child : children) {
                    // Plain widgets inside the launcher are direct children too; isWindow picks
                    // out the top-level ones.
                    if (child->isWindow()) {
                        child->close();
                    }
                }
                QCoreApplication::quit();
            });
        }
        return false;
    }
};

// The keyboard of a window: Return or Enter presses the focused button, or
// else the window's default button; Esc closes the window when it may.
class KeyFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Qt passes a key up to the window only when the focused widget leaves it unaccepted, so a
    // text editor that takes Return keeps it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::KeyPress || window == nullptr) {
            return false;
        }
        const int key = static_cast<QKeyEvent*>(event)->key();
        bool handled = false;
        run_guarded("tecla", [&] {
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                handled = press_button(window);
            } else if (key == Qt::Key_Escape &&
                       window->property(kEscapeKeepsOpen).toBool() == false &&
                       window != g_launcher) {
                window->close();
                handled = true;
            }
        });
        return handled;
    }

  private:
    static bool press_button(QWidget* window) {
        auto* focused = qobject_cast<QAbstractButton*>(window->focusWidget());
        if (focused != nullptr && focused->isEnabled() && focused->window() == window) {
            focused->click();
            return true;
        }
        // The search goes through all depths, so on the launcher it also finds buttons of the
        // windows parented to it; comparing window() keeps Return from pressing a default button
        // elsewhere.
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isEnabled() && button->window() == window) {
                button->click();
                return true;
            }
        }
        return false;
    }
};

}  // namespace

void register_launcher(QWidget* launcher) {
    g_launcher = launcher;
    g_closed = false;
    launcher->installEventFilter(new LauncherCloseFilter(launcher));
    launcher->installEventFilter(new KeyFilter(launcher));
}

void keep_open_on_escape(QWidget* window) {
    window->setProperty(kEscapeKeepsOpen, true);
}

bool shell_closed() {
    return g_closed;
}

QWidget* new_window(const QString& title) {
    if (g_closed) {
        return nullptr;
    }
    auto* w = new QWidget(g_launcher, Qt::Window);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    w->installEventFilter(new KeyFilter(w));
    return w;
}

bool window_alive(const QPointer<QWidget>& window) {
    // A closed window is deleted later, from the event loop, so the pointer can still be set;
    // isVisible covers that gap. A window not yet shown gives false too.
    return !window.isNull() && window->isVisible() && !g_closed;
}

int usable_screen_height(QWidget* window) {
    QScreen* screen =
        window != nullptr && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // A free height of 1040 gives 992; 600 stands in when there is no screen.
    return screen ? screen->availableGeometry().height() - kTitleAllowance : 600;
}

void center_window(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    // Fonts and margins are final only once the style has polished the widgets.
    window->ensurePolished();
    for (QWidget* child : window->findChildren<QWidget*>()) {
        child->ensurePolished();
    }
    if (window->layout() != nullptr) {
        window->layout()->activate();
    }
    window->adjustSize();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area =
        screen ? screen->availableGeometry() : QRect(0, 0, window->width(), window->height());
    // Never larger than the screen's free area (less the frame a window
    // manager adds): what does not fit scrolls inside the window.
    const int width = std::min(window->width(), area.width() - kFrameAllowance);
    const int height = std::min(window->height(), area.height() - kTitleAllowance);
    // With a free area of 1920 by 1040 at (0, 0), a window of 800 by 600 gets x = 960 - 400 = 560
    // and y = 520 - 300 = 220.
    const int x = std::max(area.x(), area.x() + area.width() / 2 - width / 2);
    const int y = std::max(area.y(), area.y() + area.height() / 2 - height / 2);
    // The size is set explicitly with the position; the position is that of
    // the outer frame, as window managers place windows.
    window->resize(width, height);
    window->move(x, y);
}

void reset_shell_for_tests() {
    // The old launcher is not deleted and keeps its filters, but closing it no longer quits, as it
    // no longer matches g_launcher.
    g_launcher = nullptr;
    g_closed = false;
}

}  // namespace conferexml
