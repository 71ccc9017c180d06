// Shared fixture of the window tests.
#include "ui_test_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstring>

#include "engine/scanner_engine.h"
#include "ui/dialog_layout.h"

namespace qvr::ui::test {

// Builds a main window on a temporary settings folder and gives the tests small tools to read,
// click and measure its controls. The constructor writes the first settings, Open hands the engine
// pointers to the fixture's own members, and Close answers the exit question and destroys the
// window. The fixture therefore has to outlive the window it opened.
void RecordingAlerts::Show(const std::string& caption, const std::string& text) {
    platform::StderrAlerts().Show(caption, text);
    std::lock_guard<std::mutex> hold(m_lock);
    m_shown.push_back(text);
}

std::vector<std::string> RecordingAlerts::Shown() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_shown;
}


namespace {
ClientLinkOptions FreePort() {
    ClientLinkOptions options;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    options.port = 0;
    return options;
}
}  // namespace

WindowFixture::WindowFixture(const std::map<std::string, std::string>& values) : clientLink(FreePort()) {
    settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("QVRScanner.ini")).toStdString());
    for (const auto& [key, value] : values) (void)settings->WriteSetting(key, value);
}

WindowFixture::~WindowFixture() {
    // After an explicit Close m_window is null and nothing is left to do here.
    if (m_window) Close();
}

MainWindow& WindowFixture::Open() {
    EngineServices services;
    services.log = &log;
    services.settings = settings.get();
    services.alerts = &alerts;
    services.desktop = &desktop;
    services.clientLink = &clientLink;
    services.dataRoot = dir.path().toStdString();
    services.clock = clock;
    services.wallClock = wallClock;
    // As after the start-up stages: the engine's workers run.
    auto engine = std::make_unique<ScannerEngine>(services);
    engine->StartWorkers();
    m_window = std::make_unique<MainWindow>(std::move(engine), log, *settings);
    m_window->confirmExit = [] { return true; };
    return *m_window;
}

void WindowFixture::Close() {
    if (!m_window) return;
    // A test may have put its own answer here since Open; Yes is restored so that the close is not
    // refused.
    m_window->confirmExit = [] { return true; };
    m_window->RequestClose();
    m_window.reset();
}

void PointAtSimulator(WindowFixture& f, uint16_t port) {
    for (const auto& [key, value] : std::map<std::string, std::string>{{"SERVERHOST", "127.0.0.1"},
                                                                       {"SERVERPORT", std::to_string(port)},
                                                                       {"REMEMBERRCON", "1"},
                                                                       {"AUTOSTART", "1"}}) {
        // A failing QVERIFY returns from this helper, not from the test that called it, so the
        // caller runs on with the test marked as failed.
        QVERIFY(f.settings->WriteSetting(key, value).ok());
    }
    QVERIFY(f.settings->WriteRconPassword("pw").ok());
}

QRect Converted(const QWidget& dialog, int x, int y, int w, int h) {
    return DialogUnits(dialog.font()).Rect(x, y, w, h);
}

QString FieldText(QWidget* parent, int id) {
    auto* label = qobject_cast<QLabel*>(FindControl(parent, id));
    return label ? label->text() : QString();
}

void Click(QWidget* dialog, int id) {
    auto* button = qobject_cast<QPushButton*>(FindControl(dialog, id));
    QVERIFY2(button, qPrintable(QString::number(id)));
    QTest::mouseClick(button, Qt::LeftButton);
}

uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

}  // namespace qvr::ui::test
