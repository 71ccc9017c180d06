// Window hints on Windows: a window with an owner (the tool windows and the
// About box have the main window as parent) gets no task-bar button of its
// own there, so there is nothing to ask for.
#include "ui/window_hints.h"

namespace qvr::ui {

void KeepOffTaskBar(QWidget*) {}

}  // namespace qvr::ui
