// A scanner engine on a fast clock against mohaa-sim, with its own settings
// file and data folder, recording every log entry with the engine time at
// which it was written.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"
#include "support/mohaa_sim.h"

namespace qvr::controltest {

inline std::string MakeTempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qvr-control-XXXXXX").string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const char* d = ::mkdtemp(buf.data());
    return d ? std::string(d) : std::string();
}

struct LogEntry {
    std::string text;
    uint64_t at;  // engine clock
};

class ControlRig {
public:
    // speed: how much faster than real time the engine's clock runs.
    explicit ControlRig(double speed = 4.0)
        : m_dir(MakeTempDir()), m_settings(m_dir + "/QVRScanner.ini"), m_clock(speed) {
        m_listener = m_log.Subscribe([this](const std::string& entry, std::time_t) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_entries.push_back({entry, m_clock.NowMs()});
        });
    }
    ~ControlRig() {
        if (m_engine) {
            m_engine->running = false;
            m_engine.reset();
        }
        m_log.Unsubscribe(m_listener);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Starts the simulator (password "pw" unless options say otherwise) and
    // the engine with its workers.
    void Start(std::vector<std::string> simOptions = {"--password", "pw"}) {
        ASSERT_EQ(m_sim.Start(simOptions), 0);
        EngineServices s;
        s.log = &m_log;
        s.settings = &m_settings;
        s.clock = &m_clock;
        s.dataRoot = m_dir;
        m_engine = std::make_unique<ScannerEngine>(s);
        m_engine->SetConnection(testsupport::MohaaSim::Address(), m_sim.Port(), "127.0.0.1", "Test", "10.9.8.7");
        m_engine->LoadNoClientKick();
        m_engine->StartWorkers();
    }
    int Take(const std::string& password = "pw") {
        return m_engine->TakeControl(testsupport::MohaaSim::Address(), m_sim.Port(), password);
    }

    // Waits (real time) until a log entry contains text; returns its index
    // or -1.
    int WaitLog(const std::string& text, int timeoutMs = 8000, size_t from = 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                for (size_t i = from; i < m_entries.size(); ++i)
                    if (m_entries[i].text.find(text) != std::string::npos) return static_cast<int>(i);
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    LogEntry Entry(int i) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries.at(static_cast<size_t>(i));
    }
    size_t CountLog(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t n = 0;
        for (const auto& e : m_entries) n += e.text.find(text) != std::string::npos;
        return n;
    }
    // Runs fn on the player table under its lock.
    void WithTable(const std::function<void(std::array<PlayerRecord, MAX_PLAYERS>&)>& fn) {
        std::lock_guard<std::mutex> guard(m_engine->playerTableLock);
        fn(m_engine->players);
    }
    // Waits (real time) until pred holds.
    static bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 8000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The simulator's output lines holding text, after reading what it has
    // printed so far.
    size_t SimCount(const std::string& text) {
        m_sim.Drain(5);
        return m_sim.OutputLines(text).size();
    }

    ScannerEngine& engine() { return *m_engine; }
    testsupport::MohaaSim& sim() { return m_sim; }
    SettingsStore& settings() { return m_settings; }
    ScaledClock& clock() { return m_clock; }
    EventLog& log() { return m_log; }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
    SettingsStore m_settings;
    ScaledClock m_clock;
    EventLog m_log;
    int m_listener = 0;
    testsupport::MohaaSim m_sim;
    std::unique_ptr<ScannerEngine> m_engine;
    std::mutex m_lock;
    std::vector<LogEntry> m_entries;  // guarded by m_lock
};

}  // namespace qvr::controltest
