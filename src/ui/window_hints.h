// Window-manager hints the toolkit does not offer: tool windows and the About
// box are kept off the task bar and the pager, so that the main window's
// button is the program's only one.
#pragma once

class QWidget;

namespace qvr::ui {

// From its next showing on, window asks the window manager to leave it out
// of the task bar and the pager, at every showing. Does nothing on platforms
// without an X server.
void KeepOffTaskBar(QWidget* window);

}  // namespace qvr::ui
