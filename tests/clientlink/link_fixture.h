// Shared test fixture of the client-link tests: an engine with a temporary
// data folder, an event log whose entries can be read back, recording
// alerts and desktop, and a socket pair (support/loopback.h) standing for one
// client connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientlink/client_frame.h"
#include "clientlink/client_session.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "platform/desktop.h"

namespace qvr::test {

class RecordingAlerts final : public platform::Alerts {
public:
    void Show(const std::string& caption, const std::string& text) override;
    std::vector<std::string> Texts();

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

class RecordingDesktop final : public platform::Desktop {
public:
    int OpenFile(const std::string& path) override;
    int OpenUrl(const std::string&) override { return 0; }
    void Beep(int, int) override {}
    std::vector<std::string> Opened();

private:
    std::mutex m_lock;
    std::vector<std::string> m_opened;
};

// A temporary folder removed with its contents at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Frame helpers for the test's side of the link.
void SendClientFrame(platform::TcpSocket& s, uint8_t type, const std::vector<uint8_t>& payload);
// Receives one frame within timeoutMs; false when none came.
bool ReceiveClientFrame(platform::TcpSocket& s, ClientFrame& frame, int timeoutMs = 5000);
// Sends bytes from `from` on the way a client sends report and screenshot
// data: frames of `type` of up to 1024 bytes, each enciphered by itself.
void SendEnciphered(platform::TcpSocket& s, SessionCipher& cipher, uint8_t type, const std::vector<uint8_t>& bytes,
                    size_t from = 0);

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

struct FileEntry {
    std::string name;
    uint8_t digestByte = 0;  // the 32 digest bytes all hold this value
    uint32_t value = 0;
};
// A whole FileReport image of these files.
std::vector<uint8_t> MakeFileReport(const std::vector<FileEntry>& files);
// A CheatReport payload with the given table positions set (10 bytes).
std::vector<uint8_t> MakeCheatReport(const std::vector<int>& positions);

class LinkFixture {
public:
    explicit LinkFixture(Clock* clock = nullptr);
    ~LinkFixture();

    // Puts a seen player into slot i.
    void AddPlayer(int slot, const std::string& name, uint32_t address, int32_t port);
    PlayerRecord Player(int slot);
    bool LogHas(const std::string& text) const;
    int LogCount(const std::string& text) const;
    std::string LogText() const { return log.Text(); }

    // A session on one end of a socket pair, already past its handshake on
    // slot `slot`; the other end is `client`.
    std::unique_ptr<ClientSession> MakeSession(int slot);

    TempFolder folder;
    EventLog log;
    RecordingAlerts alerts;
    RecordingDesktop desktop;
    std::unique_ptr<ScannerEngine> engine;
    std::shared_ptr<LinkState> link = std::make_shared<LinkState>();
    platform::TcpSocket client;
};

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

}  // namespace qvr::test
