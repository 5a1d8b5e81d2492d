#include "ui/windows.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QObject>
#include <QScreen>

#include "ui/guard.hpp"

namespace conferexml {
namespace {

QPointer<QWidget> g_launcher;
bool g_closed = false;

class LauncherCloseFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == g_launcher) {
            run_guarded("fechar o lançador", [&] {
                g_closed = true;
                const auto children =
                    g_launcher->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
                for (QWidget* child : children) {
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

}  // namespace

void register_launcher(QWidget* launcher) {
    g_launcher = launcher;
    g_closed = false;
    launcher->installEventFilter(new LauncherCloseFilter(launcher));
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
    return w;
}

bool window_alive(const QPointer<QWidget>& window) {
    return !window.isNull() && window->isVisible() && !g_closed;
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
    const int width = window->width();
    const int height = window->height();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, width, height);
    const int x = area.x() + area.width() / 2 - width / 2;
    const int y = area.y() + area.height() / 2 - height / 2;
    // The size is set explicitly with the position; the position is that of
    // the outer frame, as window managers place windows.
    window->resize(width, height);
    window->move(x, y);
}

void reset_shell_for_tests() {
    g_launcher = nullptr;
    g_closed = false;
}

}  // namespace conferexml
