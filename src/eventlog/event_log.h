// EventLog: what the scanner tells its operator. Every entry is one line kept in
// the on-screen log text and, once the log file is opened, appended to the
// daily file "scan<day>-<month>-<year>.txt" with a local date and time stamp.
//
// DESIGN. Any thread may log. The named lock "LogSession" guards the log text
// and every file write; it is always the innermost lock: while it is held
// nothing else is locked, no listener is called and nothing waits for the GUI.
// Holding it across "append to text + write file line" keeps the text and the
// file in the same order with no interleaving. The file is opened, appended to
// and closed for every entry, so others may read, copy or delete it at any
// time and a new day needs no handling.
// Listeners are told about each Log/LogText entry after "LogSession" is
// released. Each entry takes a sequence number under "LogSession"; a small
// delivery queue (its own mutex, never held during a call) hands entries to the
// listeners strictly in that order. Normally the logging thread delivers its own
// entry; if another thread is delivering at that moment, that thread delivers it
// too, so a logger never waits for someone else's listener.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "platform/printf_format.h"

namespace qvr {

// Longest entry text that Log/LogText keep (the 2000-byte line buffer).
inline constexpr size_t LOG_ENTRY_MAX = 1999;
// Longest entry text that LogToFile/LogTextToFile write (the writer's 10000-byte
// buffer, less CR LF and the terminator).
inline constexpr size_t LOG_FILE_ENTRY_MAX = 9997;
// Default cap of the in-memory log text.
inline constexpr size_t LOG_TEXT_CAP = 1024 * 1024;
// The line written to the day's file each time the log file is opened.
inline constexpr std::string_view LOG_SEPARATOR = "----------------------------------------";

// Formats printf style into a buffer of max + 1 bytes, as the fixed line
// buffers do: longer results are cut to `max` characters. Empty when the
// format fails.
std::string FormatCut(size_t max, const char* format, va_list args);
// As FormatCut, for an entry whose %s arguments are outside text (names,
// file names, what a client or another server said): each is shown through
// EscapeForLog, so the format's own line breaks are the entry's only ones.
std::string FormatOutsideText(size_t max, const char* format, va_list args);

// The platform's path separator.
#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// The file line of `entry` logged at `when`, without its CR LF:
// local "day-month-year hh:mm:ss " (no leading zeros in the date, two digits in
// the time) followed by the entry text unchanged. The headless runner prints
// entries in this form.
std::string StampedLine(std::string_view entry, std::time_t when);

// The day's log file for `when`: directory, path separator (unless the
// directory already ends in one), "scan%d-%d-%d.txt" of the local day, month
// and year.
std::string LogFilePath(std::string_view directory, std::time_t when);

class EventLog {
public:
    // A listener gets each entry's text and the time it was logged.
    using Listener = std::function<void(const std::string& entry, std::time_t when)>;

    // `clock` gives the calendar time of the stamps and file names and must
    // outlive the log. `textCap` bounds the in-memory log text (see Text()).
    explicit EventLog(WallClock& clock = WallClock::System(), size_t textCap = LOG_TEXT_CAP);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Formats an entry (printf style, cut to LOG_ENTRY_MAX characters), appends
    // CR LF and the entry to the log text, writes it to the day's file when the
    // log file is open, then tells the listeners. Callable from any thread.
    void Log(const char* format, ...) QVR_PRINTF_FORMAT(2, 3);
    // As Log for finished text: written literally, never taken as a format.
    // The text ends at its first NUL byte, if any.
    void LogText(std::string_view text);

    // Writes one entry to the day's file only (no log text, no listeners).
    // Returns 0 when written; -1 when the log file was never opened, the day's
    // file can neither be opened nor created, or the write fails (the entry is
    // then lost, nothing is shown).
    int LogToFile(const char* format, ...) QVR_PRINTF_FORMAT(2, 3);
    // As LogToFile for finished text, written literally.
    int LogTextToFile(std::string_view text);

    // Opens logging to `directory`: appends the separator line to the day's
    // file (creating it if needed) and from then on every entry also goes to
    // the file. Returns 0, or -1 when the directory is empty or the file can be
    // neither opened nor created; then file logging stays as it was (off for a
    // first call). The directory itself is not created here.
    int OpenLogFile(const std::string& directory);
    // True once OpenLogFile has succeeded; never cleared.
    bool IsFileOpen() const;
    // After the log files were moved away (log rotation, SIGHUP): starts the
    // day's file afresh with the separator line, as a start does. Every
    // write opens the file by its name, so entries go to the new file either
    // way. 0, or -1 when file logging is off or the file cannot be written.
    int ReopenLogFile();

    // Makes sure `path` is a directory, creating missing parents first.
    // Returns 0 when `path` is a directory afterwards, -1 otherwise.
    [[nodiscard]] static int CreateLogDirectory(const std::string& path);

    // The log text: CR LF before every entry, so the first line is empty and
    // the newest entry is the last line. The scanner runs for weeks, so the
    // text is capped: when it grows past the cap, whole oldest entries are
    // dropped until it is back to three quarters of the cap (the newest entry
    // is always kept). The file keeps everything.
    std::string Text() const;

    // Adds a listener; returns its id (> 0). Listeners are called in entry
    // order, outside every log lock, usually on the logging thread (on another
    // logging thread when that one is delivering at the moment). A listener may
    // log, read Text() or unsubscribe itself; it must not throw, and must not
    // wait for a thread that may be logging or calling Unsubscribe.
    int Subscribe(Listener listener);
    // Removes a listener. When it returns, the listener is not running on
    // another thread and will not be called again.
    void Unsubscribe(int id);

private:
    struct Pending {
        std::string entry;
        std::time_t when;
    };

    // Under "LogSession": appends to the text, writes the file line; returns the
    // entry's sequence number and time.
    void AppendLocked(std::string_view entry, uint64_t& seq, std::time_t& when);
    // Under "LogSession": writes one stamped line to the day's file.
    int WriteLineLocked(std::string_view entry, std::time_t when);
    void Deliver(uint64_t seq, std::string entry, std::time_t when);

    WallClock& m_clock;
    const size_t m_textCap;
    std::timed_mutex& m_session;  // "LogSession"

    // Guarded by m_session.
    std::string m_text;
    std::deque<size_t> m_entrySizes;  // size in m_text of each entry with its CR LF, oldest first
    std::string m_directory;
    bool m_opened = false;
    uint64_t m_nextSeq = 0;

    // Delivery to listeners, guarded by m_deliveryMutex (never held during a call).
    mutable std::mutex m_deliveryMutex;
    std::condition_variable m_deliveryDone;
    std::map<int, std::shared_ptr<Listener>> m_listeners;
    std::map<uint64_t, Pending> m_pending;
    uint64_t m_nextDeliver = 0;
    bool m_delivering = false;
    std::thread::id m_deliverer;
    int m_inCall = 0;  // id of the listener being called, 0 when none
    int m_nextId = 1;
};

}  // namespace qvr
