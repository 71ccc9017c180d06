// Alerts of the desktop program: logic code's message boxes, shown on the GUI
// thread without making the calling worker wait.
#pragma once

#include "platform/desktop.h"

namespace qvr::ui {

class QtAlerts final : public platform::Alerts {
public:
    void Show(const std::string& caption, const std::string& text) override;
};

}  // namespace qvr::ui
