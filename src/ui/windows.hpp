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

// Every window built by new_window closes on Esc and presses its focused
// button, or else its default button, on Return and Enter; the launcher
// takes Return and Enter too. A window whose closing would stop work keeps
// open on Esc.
inline constexpr const char* kEscapeKeepsOpen = "conferexml_escape_keeps_open";
void keep_open_on_escape(QWidget* window);

// The window still exists: set, and not closed.
bool window_alive(const QPointer<QWidget>& window);

// Sets the window's natural size together with its position at the centre of
// the screen, once, after its widgets are placed.
void center_window(QWidget* window);

// Room a window manager takes around a window (frame, title bar), kept free
// when a window is sized to the screen.
inline constexpr int kFrameAllowance = 16;
inline constexpr int kTitleAllowance = 48;
// Height of the screen's free area a window's contents may take.
int usable_screen_height(QWidget* window);

// Restores the initial state (for tests that build several launchers).
void reset_shell_for_tests();

}  // namespace conferexml
