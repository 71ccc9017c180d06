// CSayWindow (dialog 173, "Say Window"): says a line on the game server's
// chat and keeps the last 50 lines said, most recent first, in SAYLIST.
//
// DESIGN. The say itself waits for a console exchange, so it runs on a
// worker the engine owns while the button shows "Busy"; the GUI thread never
// waits for the network. The worker reports back through the application
// object with a guarded pointer, so a window closed or destroyed meanwhile
// is never touched. The history is written when the window closes (close
// box, Escape), when it is destroyed while open, and when a say that was
// under way at the close ends.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QPushButton;

namespace qvr {
class ScannerEngine;
class SettingsStore;
}  // namespace qvr

namespace qvr::ui {

class CSayWindow : public QDialog {
    Q_OBJECT
public:
    // engine and settings must outlive the window. Fills the history from SAYLIST.
    CSayWindow(ScannerEngine& engine, SettingsStore& settings, QWidget* parent = nullptr);
    ~CSayWindow() override;

    // Says one line on the server; runs on the worker. Defaults to the
    // engine's console channel; tests replace it.
    std::function<int(const std::string&)> sayLine;

    // Button 1075 or Enter.
    void Say();
    bool busy() const { return m_busy; }
    const std::vector<std::string>& history() const { return m_history; }
    QComboBox* line() const { return m_line; }
    QPushButton* sayButton() const { return m_say; }

    void reject() override;  // close box, Escape (QDialog's close goes through it)

private:
    void SayDone(const std::string& text);
    void FillHistory();
    void WriteHistory();

    ScannerEngine& m_engine;
    SettingsStore& m_settings;
    QComboBox* m_line;
    QPushButton* m_say;
    std::vector<std::string> m_history;
    bool m_busy = false;
};

}  // namespace qvr::ui
