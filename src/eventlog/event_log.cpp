// EventLog: the log text, the daily file writer and the listener delivery.
#include "eventlog/event_log.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "common/sanitise.h"
#include "platform/file_io.h"
#include "platform/named_lock.h"

namespace qvr {

std::string FormatCut(size_t max, const char* format, va_list args) {
    std::vector<char> buf(max + 1);
    int n = std::vsnprintf(buf.data(), buf.size(), format, args);
    if (n < 0) return {};
    return std::string(buf.data(), std::min(static_cast<size_t>(n), max));
}

std::string FormatOutsideText(size_t max, const char* format, va_list args) {
    // Each conversion is formatted by itself with its own flags, width,
    // precision and length; a %s argument is escaped first.
    va_list ap;
    va_copy(ap, args);
    std::string out;
    const auto put = [&out](const char* conversion, auto value) {
        const int n = std::snprintf(nullptr, 0, conversion, value);
        if (n <= 0) return;
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::snprintf(buf.data(), buf.size(), conversion, value);
        out.append(buf.data(), static_cast<size_t>(n));
    };
    bool failed = false;
    for (const char* p = format; *p && !failed;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        while (*p && std::strchr("-+ #0", *p)) ++p;
        std::string directive(start, p);
        // A '*' width or precision is taken from the arguments and written in.
        const auto number = [&] {
            if (*p == '*') {
                directive += std::to_string(va_arg(ap, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') directive += *p++;
            }
        };
        number();
        if (*p == '.') {
            directive += *p++;
            number();
        }
        std::string length;
        while (*p && std::strchr("hljztL", *p)) length += *p++;
        const char conversion = *p ? *p++ : '\0';
        directive += length;
        directive += conversion;
        const char* f = directive.c_str();
        switch (conversion) {
            case 'd':
            case 'i':
                if (length == "l") put(f, va_arg(ap, long));
                else if (length == "ll") put(f, va_arg(ap, long long));
                else if (length == "z") put(f, va_arg(ap, ptrdiff_t));
                else if (length == "j") put(f, va_arg(ap, intmax_t));
                else if (length == "t") put(f, va_arg(ap, ptrdiff_t));
                else put(f, va_arg(ap, int));
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                if (length == "l") put(f, va_arg(ap, unsigned long));
                else if (length == "ll") put(f, va_arg(ap, unsigned long long));
                else if (length == "z") put(f, va_arg(ap, size_t));
                else if (length == "j") put(f, va_arg(ap, uintmax_t));
                else if (length == "t") put(f, va_arg(ap, ptrdiff_t));
                else put(f, va_arg(ap, unsigned int));
                break;
            case 'c': put(f, va_arg(ap, int)); break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (length == "L") put(f, va_arg(ap, long double));
                else put(f, va_arg(ap, double));
                break;
            case 'p': put(f, va_arg(ap, void*)); break;
            case 's': {
                const char* text = va_arg(ap, const char*);
                const std::string shown = EscapeForLog(text ? text : "(null)");
                put(f, shown.c_str());
                break;
            }
            default: failed = true; break;  // %n and anything unknown: no entry
        }
    }
    va_end(ap);
    if (failed) return {};
    if (out.size() > max) out.resize(max);
    return out;
}

namespace {

// Finished text as the line buffers hold it: up to the first NUL, at most max.
std::string_view CutText(std::string_view text, size_t max) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return text.substr(0, std::min(text.size(), max));
}

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == PATH_SEPARATOR;
#endif
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Appends `bytes` to the file at `path` (created if missing) and closes it.
// The log folder may be writable by others than the scanner: a link planted
// in place of the day's file is never written through.
// 0 when everything reached the file, -1 otherwise.
int AppendToFile(const std::string& path, std::string_view bytes) {
    const int fd = platform::OpenAppendNoLinks(path);
    if (fd < 0) return -1;
    FilePtr file(::fdopen(fd, "ab"));
    if (!file) {
        ::close(fd);
        return -1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    ok = std::fflush(file.get()) == 0 && ok;
    std::FILE* raw = file.release();
    ok = std::fclose(raw) == 0 && ok;
    return ok ? 0 : -1;
}

}  // namespace

std::string StampedLine(std::string_view entry, std::time_t when) {
    std::tm t = LocalTime(when);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d-%d-%d %02d:%02d:%02d ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::string line(stamp);
    line.append(entry);
    return line;
}

std::string LogFilePath(std::string_view directory, std::time_t when) {
    std::tm t = LocalTime(when);
    char name[64];
    std::snprintf(name, sizeof name, "scan%d-%d-%d.txt", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    std::string path(directory);
    if (!path.empty() && !IsSeparator(path.back())) path += PATH_SEPARATOR;
    path += name;
    return path;
}

EventLog::EventLog(WallClock& clock, size_t textCap)
    : m_clock(clock), m_textCap(textCap), m_session(platform::NamedLock("LogSession")) {}

EventLog::~EventLog() = default;

void EventLog::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string entry = FormatCut(LOG_ENTRY_MAX, format, args);
    va_end(args);
    LogText(entry);
}

void EventLog::LogText(std::string_view text) {
    std::string entry(CutText(text, LOG_ENTRY_MAX));
    uint64_t seq = 0;
    std::time_t when = 0;
    AppendLocked(entry, seq, when);
    Deliver(seq, std::move(entry), when);
}

int EventLog::LogToFile(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string entry = FormatCut(LOG_FILE_ENTRY_MAX, format, args);
    va_end(args);
    return LogTextToFile(entry);
}

int EventLog::LogTextToFile(std::string_view text) {
    std::string_view entry = CutText(text, LOG_FILE_ENTRY_MAX);
    std::lock_guard<std::timed_mutex> session(m_session);
    return WriteLineLocked(entry, m_clock.Now());
}

int EventLog::OpenLogFile(const std::string& directory) {
    if (directory.empty()) return -1;
    std::string line(LOG_SEPARATOR);
    line += "\r\n";
    std::lock_guard<std::timed_mutex> session(m_session);
    if (AppendToFile(LogFilePath(directory, m_clock.Now()), line) != 0) return -1;
    m_directory = directory;
    m_opened = true;
    return 0;
}

int EventLog::ReopenLogFile() {
    std::string line(LOG_SEPARATOR);
    line += "\r\n";
    std::lock_guard<std::timed_mutex> session(m_session);
    if (!m_opened) return -1;
    return AppendToFile(LogFilePath(m_directory, m_clock.Now()), line);
}

bool EventLog::IsFileOpen() const {
    std::lock_guard<std::timed_mutex> session(m_session);
    return m_opened;
}

int EventLog::CreateLogDirectory(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty()) return -1;
    std::error_code ec;
    fs::create_directories(path, ec);
    // Someone else may have created it meanwhile; what counts is that it is
    // a directory now.
    return fs::is_directory(path, ec) ? 0 : -1;
}

std::string EventLog::Text() const {
    std::lock_guard<std::timed_mutex> session(m_session);
    return m_text;
}

int EventLog::Subscribe(Listener listener) {
    std::lock_guard<std::mutex> guard(m_deliveryMutex);
    int id = m_nextId++;
    m_listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void EventLog::Unsubscribe(int id) {
    std::unique_lock<std::mutex> guard(m_deliveryMutex);
    m_listeners.erase(id);
    // A listener may unsubscribe itself from within its call.
    m_deliveryDone.wait(guard, [&] { return m_inCall != id || m_deliverer == std::this_thread::get_id(); });
}

void EventLog::AppendLocked(std::string_view entry, uint64_t& seq, std::time_t& when) {
    std::lock_guard<std::timed_mutex> session(m_session);
    when = m_clock.Now();
    seq = m_nextSeq++;
    m_text += "\r\n";
    m_text.append(entry);
    m_entrySizes.push_back(entry.size() + 2);
    if (m_text.size() > m_textCap) {
        // Drop whole oldest entries down to three quarters of the cap, so the
        // move of the remaining text happens once per quarter cap of logging.
        size_t target = m_textCap / 4 * 3;
        size_t drop = 0;
        size_t left = m_text.size();
        while (m_entrySizes.size() > 1 && left > target) {
            drop += m_entrySizes.front();
            left -= m_entrySizes.front();
            m_entrySizes.pop_front();
        }
        m_text.erase(0, drop);
    }
    // The entry is in the window's text whether or not the file took it; there is no one else to tell.
    (void)WriteLineLocked(entry, when);
}

int EventLog::WriteLineLocked(std::string_view entry, std::time_t when) {
    if (!m_opened) return -1;
    std::string line = StampedLine(entry, when);
    line += "\r\n";
    return AppendToFile(LogFilePath(m_directory, when), line);
}

void EventLog::Deliver(uint64_t seq, std::string entry, std::time_t when) {
    std::unique_lock<std::mutex> guard(m_deliveryMutex);
    m_pending.emplace(seq, Pending{std::move(entry), when});
    if (m_delivering) return;  // the thread delivering now takes this one in turn
    m_delivering = true;
    m_deliverer = std::this_thread::get_id();
    // Deliver while the next entry in order is here; an entry whose logger has
    // not queued it yet will be delivered by that logger.
    while (!m_pending.empty() && m_pending.begin()->first == m_nextDeliver) {
        Pending item = std::move(m_pending.begin()->second);
        m_pending.erase(m_pending.begin());
        // Listeners are looked up afresh for every call, so one that was
        // removed meanwhile is not called again.
        int lastId = 0;
        for (;;) {
            auto it = m_listeners.upper_bound(lastId);
            if (it == m_listeners.end()) break;
            lastId = it->first;
            std::shared_ptr<Listener> listener = it->second;
            m_inCall = lastId;
            guard.unlock();
            (*listener)(item.entry, item.when);
            guard.lock();
            m_inCall = 0;
            m_deliveryDone.notify_all();
        }
        ++m_nextDeliver;
    }
    m_delivering = false;
    m_deliverer = std::thread::id();
    m_deliveryDone.notify_all();
}

}  // namespace qvr
