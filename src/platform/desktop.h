// What logic code needs of the desktop and of the operator's attention. Hosts
// (the desktop program, qvrscannerd, tests) provide their own; the defaults
// below suit a process without a window.
#pragma once

#include <string>

namespace qvr::platform {

// Message boxes raised by logic code ("Failed to load database!", ...).
class Alerts {
public:
    virtual ~Alerts() = default;
    // Shows a message with a caption. Must not block a worker for long.
    virtual void Show(const std::string& caption, const std::string& text) = 0;
};

// Opening files and addresses, and the beep.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Opens a saved file in the default viewer; returns 0 or -1.
    virtual int OpenFile(const std::string& path) = 0;
    // Opens a web address in the browser; returns 0 or -1.
    virtual int OpenUrl(const std::string& url) = 0;
    // A beep of the given frequency (Hz) and length (ms). May do nothing.
    virtual void Beep(int frequencyHz, int durationMs) = 0;
};

// Alerts written to standard error.
class StderrAlerts final : public Alerts {
public:
    void Show(const std::string& caption, const std::string& text) override;
};

// xdg-open for files and addresses (started without a shell, never waited
// for); the beep is the terminal bell when standard error is a terminal.
class SystemDesktop final : public Desktop {
public:
    int OpenFile(const std::string& path) override;
    int OpenUrl(const std::string& url) override;
    void Beep(int frequencyHz, int durationMs) override;
};

// Silent stand-in for tests.
class NullDesktop final : public Desktop {
public:
    int OpenFile(const std::string&) override { return 0; }
    int OpenUrl(const std::string&) override { return 0; }
    void Beep(int, int) override {}
};

}  // namespace qvr::platform
