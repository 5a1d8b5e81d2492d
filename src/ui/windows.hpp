#pragma once
// Top-level windows of the system: all belong to the launcher, close with it,
// and none opens once the launcher has been closed.
#include <QPointer>
#include <QString>
#include <QWidget>

namespace conferexml {

// Makes `launcher` the owner of every window built afterwards. Closing it
// closes every window, marks the shell closed and quits the event loop.
void register_launcher(QWidget* launcher);

// True once the launcher has been closed: nothing may open any more.
bool shell_closed();

// A new modeless top-level window belonging to the launcher, deleted when
// closed; nullptr once the launcher has been closed.
QWidget* new_window(const QString& title);

// The window still exists: set, and not closed.
bool window_alive(const QPointer<QWidget>& window);

// Sets the window's natural size together with its position at the centre of
// the screen, once, after its widgets are placed.
void center_window(QWidget* window);

// Restores the initial state (for tests that build several launchers).
void reset_shell_for_tests();

}  // namespace conferexml
