// What the window tests share: a temporary folder with its own settings file,
// an event log, and a main window built on a fresh engine; a button click and
// an address builder.
#pragma once

#include <QTemporaryDir>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientlink/client_listener.h"
#include "common/clock.h"
#include "eventlog/event_log.h"
#include "platform/desktop.h"
#include "settings/settings_store.h"
#include "ui/main_window.h"

namespace qvr::ui::test {

// Alerts written to standard error and kept for the test to read.
class RecordingAlerts final : public platform::Alerts {
public:
    void Show(const std::string& caption, const std::string& text) override;
    std::vector<std::string> Shown() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_shown;  // guarded by m_lock
};

class WindowFixture {
public:
    // values are written to the settings before the window is made.
    explicit WindowFixture(const std::map<std::string, std::string>& values = {});
    ~WindowFixture();

    // Builds the main window (its initialisation runs); confirmExit answers
    // Yes unless changed.
    MainWindow& Open();
    MainWindow* window() { return m_window.get(); }
    // Closes the window with Yes and destroys it.
    void Close();

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    EventLog log;
    platform::NullDesktop desktop;
    RecordingAlerts alerts;
    ClientLink clientLink;
    // The engine's clock when set before Open (it must outlive the window).
    Clock* clock = nullptr;
    // The engine's wall clock when set before Open (it must outlive the window).
    WallClock* wallClock = nullptr;

private:
    std::unique_ptr<MainWindow> m_window;
};

// Points the fixture's settings at a game-server simulator on 127.0.0.1:port
// whose password is "pw", remembered, with AUTOSTART; before Open.
void PointAtSimulator(WindowFixture& f, uint16_t port);

// The geometry a control of the layout table gets in the window's units.
QRect Converted(const QWidget& dialog, int x, int y, int w, int h);

// Text of a QLabel found by id, or "" when there is none.
QString FieldText(QWidget* parent, int id);

// Clicks the push button of dialog carrying control id `id`; fails the test
// when there is none.
void Click(QWidget* dialog, int id);

// The address a.b.c.d in its byte order on the wire.
uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

}  // namespace qvr::ui::test
