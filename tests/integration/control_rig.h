// A scanner engine on a fast clock against mohaa-sim, with its own settings
// file and data folder, recording every log entry with the engine time at
// which it was written.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"
#include "support/mohaa_sim.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qvr::controltest {

// How long the rig's waits give a condition by default (real time).
constexpr int WAIT_MS = 8000;

struct LogEntry {
    std::string text;
    uint64_t at;  // engine clock
};

class ControlRig {
public:
    // speed: how much faster than real time the engine's clock runs.
    explicit ControlRig(double speed = 4.0)
        : m_dir("qvr-control"), m_settings(m_dir.File("QVRScanner.ini")), m_clock(speed) {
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
    }

    // Starts the simulator (password "pw" unless options say otherwise) and
    // the engine with its workers.
    void Start(std::vector<std::string> simOptions = {"--password", "pw"}) {
        ASSERT_EQ(m_sim.Start(simOptions), 0);
        EngineServices s;
        s.log = &m_log;
        s.settings = &m_settings;
        s.clock = &m_clock;
        s.dataRoot = m_dir.path();
        m_engine = std::make_unique<ScannerEngine>(s);
        m_engine->SetConnection(testsupport::MohaaSim::Address(), m_sim.Port(), "127.0.0.1", "Test", "10.9.8.7");
        m_engine->LoadNoClientKick();
        m_engine->StartWorkers();
    }
    int Take(const std::string& password = "pw") {
        return m_engine->TakeControl(testsupport::MohaaSim::Address(), m_sim.Port(), password);
    }

    // Waits (real time) until a log entry contains text; returns its index
    // or -1. A timeout of 0 looks once.
    int WaitLog(const std::string& text, int timeoutMs = WAIT_MS, size_t from = 0) {
        int found = -1;
        testsupport::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(m_lock);
                for (size_t i = from; i < m_entries.size() && found < 0; ++i)
                    if (m_entries[i].text.find(text) != std::string::npos) found = static_cast<int>(i);
                return found >= 0;
            },
            timeoutMs);
        return found;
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
    void WithTable(const std::function<void(PlayerTableLease&)>& fn) {
        PlayerTableLease table = m_engine->LeaseTable();
        fn(table);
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
    const std::string& dir() const { return m_dir.path(); }

private:
    testsupport::TempDir m_dir;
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
