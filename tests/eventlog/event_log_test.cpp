// EventLog: stamps and file names, the daily file, literal entries, the text
// cap, listeners, and entries from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventlog/event_log.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;

// Local calendar time, so the expectations hold in any time zone.
std::time_t Local(int day, int month, int year, int h, int m, int s) {
    std::tm t{};
    t.tm_mday = day;
    // A tm counts months from 0 and years from 1900, so 5-1-2005 is stored as month 0 of year 105.
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // A negative value leaves it to mktime to find out whether summer time is in force on that
    // day. A fixed 0 would move summer stamps by an hour in zones that have it.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Time stands still until Set moves it, so the expected stamps can be written out in full and
// midnight can be crossed at a chosen entry.
class FakeWallClock final : public WallClock {
public:
    explicit FakeWallClock(std::time_t t) : m_now(t) {}
    std::time_t Now() override { return m_now.load(); }
    void Set(std::time_t t) { m_now = t; }

private:
    // Atomic, so the clock may be read by several logging threads at once.
    std::atomic<std::time_t> m_now;
};

// Owns a fresh directory for one test and removes it with all its contents. Tests declare it
// before the log, so that it is destroyed after the log that writes into it.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer and not a
        // literal.
        std::string tmpl = (fs::temp_directory_path() / "qvr_eventlog_XXXXXX").string();
        // On failure the path stays empty, and a test that asserts OpenLogFile on it stops there,
        // since an empty directory name is answered with -1.
        m_path = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string Sub(const std::string& rel) const { return m_path + "/" + rel; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Binary mode keeps the CR LF pairs as they are on disk. A file that can't be opened reads as an
// empty string, so the comparison in the test fails and shows it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits on CR LF; a trailing CR LF gives no empty last piece.
std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A leading CR LF does give an empty first piece: "\r\na\r\nb" becomes "", "a" and "b". The
    // log's text starts that way, so tests expect lines[0] to be empty there.
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // Text after the last CR LF is kept as a piece of its own, so an unfinished line can't go
        // unnoticed.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // Steps over both bytes of the break. If it was the last thing in the text, start now
        // equals the size and the loop ends.
        start = end + 2;
    }
    return lines;
}

const std::string SEP(LOG_SEPARATOR);

// Turns a plain argument list into the va_list that FormatOutsideText takes. As with printf, each
// argument must have the type its conversion names, hence size_t{80} for %zu and -5L for %ld in
// the cases below.
std::string Outside(size_t max, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is held in a variable because va_end has to run before the function returns.
    std::string entry = FormatOutsideText(max, format, args);
    va_end(args);
    return entry;
}

// Entries with outside text: each %s argument has its control bytes shown as
// '?', every other conversion is formatted as printf does, and the format's
// own line break stays.
TEST(EventLogFormat, OutsideTextIsEscapedAndTheRestFormattedAsPrintfDoes) {
    struct Case {
        std::string got;
        std::string want;
    };
    // In the second case the CR, the escape byte and the delete byte each become one '?', while
    // the printable "[2J" between them stays. In the fifth, the arguments 4 and 2 are the width
    // and the precision taken by the two stars. The last case shows the cut: a limit of 5 leaves
    // "abcde".
    const Case cases[] = {
        {Outside(1999, "%s (%d.%d.%d.%d) Connecting..", "A\nB", 127, 0, 0, 1), "A?B (127.0.0.1) Connecting.."},
        {Outside(1999, "%s has a older version of the client\nUser must download new client", "S\r\x1b[2J\x7f"),
         "S??[2J? has a older version of the client\nUser must download new client"},
        {Outside(1999, "Client link - %zu connections from %s", size_t{80}, "10.0.0.3"),
         "Client link - 80 connections from 10.0.0.3"},
        {Outside(1999, "%-6s|%5.2s|%%|%u|%ld|%c|%x|%05.1f", "ab", "xyz", 4000000000u, -5L, 'Q', 255u, 2.5),
         "ab    |   xy|%|4000000000|-5|Q|ff|002.5"},
        {Outside(1999, "%*d|%.*s|%lld", 4, 7, 2, "hello", -9000000000LL), "   7|he|-9000000000"},
        {Outside(5, "%s", "abcdefgh"), "abcde"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(EventLogFormat, StampsAndFileNames) {
    // Day and month are written without a leading zero in both the stamp and the file name, while
    // hour, minute and second always have two digits: 7:03:09 on 5 January gives "5-1-2005
    // 07:03:09".
    struct Case {
        std::time_t when;
        const char* line;
        const char* file;
    } cases[] = {
        {Local(5, 1, 2005, 7, 3, 9), "5-1-2005 07:03:09 Scanner Loaded", "scan5-1-2005.txt"},
        {Local(9, 3, 2005, 14, 5, 9), "9-3-2005 14:05:09 Scanner Loaded", "scan9-3-2005.txt"},
        {Local(31, 12, 2024, 23, 59, 59), "31-12-2024 23:59:59 Scanner Loaded", "scan31-12-2024.txt"},
        {Local(1, 10, 2023, 0, 0, 0), "1-10-2023 00:00:00 Scanner Loaded", "scan1-10-2023.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StampedLine("Scanner Loaded", c.when), c.line);
        EXPECT_EQ(LogFilePath("Logs", c.when), std::string("Logs") + PATH_SEPARATOR + c.file);
        // A directory that already ends in a separator must not get a second one.
        EXPECT_EQ(LogFilePath(std::string("Logs") + PATH_SEPARATOR, c.when), std::string("Logs") + PATH_SEPARATOR + c.file);
    }
}

TEST(EventLogFile, OpenWritesSeparatorThenStampedEntriesEachOnce) {
    TempDir tmp;
    std::time_t when = Local(5, 1, 2005, 7, 3, 9);
    FakeWallClock clock(when);
    EventLog log(clock);
    int heard = 0;
    log.Subscribe([&](const std::string&, std::time_t) { ++heard; });

    ASSERT_EQ(log.OpenLogFile(tmp.path()), 0);
    EXPECT_TRUE(log.IsFileOpen());
    log.Log("Player %s joined (%d)", "Bob", 3);
    EXPECT_EQ(log.LogToFile("Scanner Started"), 0);
    // The break inside an entry is written as it stands, and the second line gets no stamp: there
    // is one stamp for each entry, not for each line.
    log.LogText("line one\r\nline two");

    std::string file = ReadAll(tmp.Sub("scan5-1-2005.txt"));
    EXPECT_EQ(file, SEP + "\r\n"
                    "5-1-2005 07:03:09 Player Bob joined (3)\r\n"
                    "5-1-2005 07:03:09 Scanner Started\r\n"
                    "5-1-2005 07:03:09 line one\r\nline two\r\n");
    // The file-only line stays out of the text and reaches no listener.
    EXPECT_EQ(log.Text(), "\r\nPlayer Bob joined (3)\r\nline one\r\nline two");
    // Log and LogText were heard, LogToFile was not.
    EXPECT_EQ(heard, 2);
}

TEST(EventLogFile, TwoStartsOnOneDayShareTheFileWithTwoSeparators) {
    TempDir tmp;
    FakeWallClock clock(Local(9, 3, 2005, 14, 5, 9));
    {
        // The inner block ends the first log's life before the second one opens the same file, as
        // a restart of the program would.
        EventLog first(clock);
        ASSERT_EQ(first.OpenLogFile(tmp.path()), 0);
        first.Log("run one");
    }
    clock.Set(Local(9, 3, 2005, 18, 0, 0));
    {
        EventLog second(clock);
        ASSERT_EQ(second.OpenLogFile(tmp.path()), 0);
        second.Log("run two");
    }
    // Opening appends. If it truncated the file, the first separator and "run one" would be gone.
    EXPECT_EQ(ReadAll(tmp.Sub("scan9-3-2005.txt")), SEP + "\r\n9-3-2005 14:05:09 run one\r\n" + SEP +
                                                         "\r\n9-3-2005 18:00:00 run two\r\n");
}

TEST(EventLogFile, EntriesAroundMidnightLandInTheirOwnDaysFiles) {
    TempDir tmp;
    FakeWallClock clock(Local(5, 1, 2005, 23, 59, 59));
    EventLog log(clock);
    ASSERT_EQ(log.OpenLogFile(tmp.path()), 0);
    log.Log("late");
    // The file is chosen by the time of each entry and not by the day of OpenLogFile, so two
    // seconds are enough to change files without a new call.
    clock.Set(Local(6, 1, 2005, 0, 0, 1));
    log.Log("early");
    EXPECT_EQ(ReadAll(tmp.Sub("scan5-1-2005.txt")), SEP + "\r\n5-1-2005 23:59:59 late\r\n");
    // No separator here, because it marks a start of the log and not the start of a day.
    EXPECT_EQ(ReadAll(tmp.Sub("scan6-1-2005.txt")), "6-1-2005 00:00:01 early\r\n");
}

TEST(EventLogFile, PlaceholdersInsideFinishedTextAreWrittenLiterally) {
    TempDir tmp;
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    std::vector<std::string> heard;
    log.Subscribe([&](const std::string& e, std::time_t) { heard.push_back(e); });
    ASSERT_EQ(log.OpenLogFile(tmp.path()), 0);

    // If finished text were used as a format again, these placeholders would read arguments nobody
    // passed, and %n would even write through one.
    const char* name = "%s%d%n 100%";
    // Here the name goes in as an argument, and in the next call as the finished entry itself.
    // Both have to come out unchanged in the text, at the listener and in the file.
    log.Log("Player %s has invalid files", name);
    log.LogText(name);
    EXPECT_EQ(log.LogToFile("Kicked %s", name), 0);

    std::string a = "Player %s%d%n 100% has invalid files";
    std::string b = "%s%d%n 100%";
    EXPECT_EQ(log.Text(), "\r\n" + a + "\r\n" + b);
    EXPECT_EQ(heard, (std::vector<std::string>{a, b}));
    EXPECT_EQ(ReadAll(tmp.Sub("scan5-1-2005.txt")),
              SEP + "\r\n5-1-2005 07:03:09 " + a + "\r\n5-1-2005 07:03:09 " + b +
                  "\r\n5-1-2005 07:03:09 Kicked " + b + "\r\n");
}

TEST(EventLogFile, LongEntriesAreCut) {
    TempDir tmp;
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    ASSERT_EQ(log.OpenLogFile(tmp.path()), 0);
    // Longer than both limits, so each of the three calls below has to cut it.
    std::string big(12000, 'x');
    log.Log("%s", big.c_str());
    log.LogText(big);
    EXPECT_EQ(log.LogTextToFile(big), 0);
    // The length is given because the literal would otherwise end at its zero byte: 6 + 1 + 5 =
    // 12. The entry itself is then cut at that zero and only "before" is kept.
    log.LogText(std::string_view("before\0after", 12));

    std::string cut = "\r\n" + std::string(LOG_ENTRY_MAX, 'x');
    // The entry from LogTextToFile is missing here because it goes to the file only.
    EXPECT_EQ(log.Text(), cut + cut + "\r\nbefore");
    auto lines = CrLfLines(ReadAll(tmp.Sub("scan5-1-2005.txt")));
    // The separator and four entries. The assertion must stop the test on a shorter file, since
    // the lines are indexed up to 4 below.
    ASSERT_EQ(lines.size(), 5u);
    // The 18 characters of the stamp don't count against the limit, which applies to the entry
    // alone.
    const size_t stamp = std::string("5-1-2005 07:03:09 ").size();
    EXPECT_EQ(lines[1].size(), stamp + LOG_ENTRY_MAX);
    EXPECT_EQ(lines[2].size(), stamp + LOG_ENTRY_MAX);
    EXPECT_EQ(lines[3].size(), stamp + LOG_FILE_ENTRY_MAX);
    EXPECT_EQ(lines[4], "5-1-2005 07:03:09 before");
}

TEST(EventLogFile, NotOpenedWritesAndCreatesNothing) {
    TempDir tmp;
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    log.Log("shown only");
    // Without an open file a file-only entry has nowhere to go, and the caller is told so with -1.
    EXPECT_EQ(log.LogToFile("file only"), -1);
    EXPECT_FALSE(log.IsFileOpen());
    EXPECT_EQ(log.Text(), "\r\nshown only");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(EventLogFile, UncreatableDirectoryLeavesFileLoggingOff) {
    TempDir tmp;
    // An ordinary file where a parent directory should be makes every path below it impossible to
    // create. The temporary stream closes at the end of the statement, so the file exists before
    // the calls that follow.
    std::ofstream(tmp.Sub("plainfile")) << "x";
    std::string bad = tmp.Sub("plainfile/Logs");
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);

    EXPECT_EQ(EventLog::CreateLogDirectory(bad), -1);
    EXPECT_EQ(EventLog::CreateLogDirectory(tmp.Sub("plainfile")), -1);  // exists, but not a directory
    EXPECT_EQ(EventLog::CreateLogDirectory(""), -1);
    log.Log("Warning - Failed to create log file");
    EXPECT_EQ(log.OpenLogFile(bad), -1);
    EXPECT_EQ(log.OpenLogFile(""), -1);
    EXPECT_FALSE(log.IsFileOpen());
    EXPECT_EQ(log.LogToFile("lost"), -1);
    log.Log("still shown");
    EXPECT_EQ(log.Text(), "\r\nWarning - Failed to create log file\r\nstill shown");
}

TEST(EventLogFile, FailedReopenKeepsTheWorkingFile) {
    TempDir tmp;
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    ASSERT_EQ(log.OpenLogFile(tmp.path()), 0);
    // The directory doesn't exist, and OpenLogFile doesn't create it. The failed call must leave
    // the log on the directory it had.
    EXPECT_EQ(log.OpenLogFile(tmp.Sub("missing/dir")), -1);
    EXPECT_EQ(log.LogToFile("kept"), 0);
    // Only one separator: the failed call wrote nothing to the old file either.
    EXPECT_EQ(ReadAll(tmp.Sub("scan5-1-2005.txt")), SEP + "\r\n5-1-2005 07:03:09 kept\r\n");
}

TEST(EventLogFile, UnwritableDayFileReportsFailureAndNextEntryTriesAgain) {
    TempDir tmp;
    FakeWallClock clock(Local(5, 1, 2005, 23, 59, 59));
    EventLog log(clock);
    ASSERT_EQ(log.OpenLogFile(tmp.path()), 0);
    // A folder in the way of the new day's file: it can be neither opened nor created.
    fs::create_directory(tmp.Sub("scan6-1-2005.txt"));
    clock.Set(Local(6, 1, 2005, 0, 0, 1));
    // The clock has passed midnight, so this entry needs the new day's file, and the failure comes
    // back to the caller.
    EXPECT_EQ(log.LogToFile("lost"), -1);
    log.Log("shown anyway");
    EXPECT_EQ(log.Text(), "\r\nshown anyway");
    fs::remove(tmp.Sub("scan6-1-2005.txt"));
    // No second OpenLogFile is needed, because the log tries the day's file again with the next
    // entry.
    EXPECT_EQ(log.LogToFile("back"), 0);
    // Entries that failed are not kept for later: neither "lost" nor "shown anyway" turns up once
    // the file can be written.
    EXPECT_EQ(ReadAll(tmp.Sub("scan6-1-2005.txt")), "6-1-2005 00:00:01 back\r\n");
}

TEST(EventLogDirectory, CreatesMissingLevelsAndAcceptsExisting) {
    TempDir tmp;
    std::string deep = tmp.Sub("a/b/c");
    EXPECT_EQ(EventLog::CreateLogDirectory(deep), 0);
    EXPECT_TRUE(fs::is_directory(tmp.Sub("a")));
    EXPECT_TRUE(fs::is_directory(tmp.Sub("a/b")));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(EventLog::CreateLogDirectory(deep), 0);
    // A trailing slash adds no empty level to the path.
    EXPECT_EQ(EventLog::CreateLogDirectory(tmp.Sub("x/y/")), 0);
    EXPECT_TRUE(fs::is_directory(tmp.Sub("x/y")));

    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    ASSERT_EQ(log.OpenLogFile(deep), 0);
    EXPECT_EQ(ReadAll(deep + "/scan5-1-2005.txt"), SEP + "\r\n");
}

TEST(EventLogText, CapDropsWholeOldestEntries) {
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    // The second argument limits the text kept in memory, in bytes.
    EventLog log(clock, 100);
    log.LogText("first\r\nwith a line break inside");
    // Each of these takes 10 bytes, CR LF and "entry 00", so at most ten of the twenty fit into
    // 100 bytes and the two-line entry before them has to go.
    for (int i = 0; i < 20; ++i) log.Log("entry %02d", i);
    std::string text = log.Text();
    EXPECT_LE(text.size(), 100u);
    EXPECT_EQ(text.substr(text.size() - 10), "\r\nentry 19");
    // Starts at the beginning of an entry, none cut in half.
    auto lines = CrLfLines(text);
    ASSERT_GE(lines.size(), 2u);
    // Every entry brings its CR LF in front, so a text that begins with a whole entry splits into
    // an empty first piece.
    EXPECT_EQ(lines[0], "");
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("entry ", 0), 0u) << lines[i];

    // An entry longer than the cap is still kept whole as the newest.
    log.LogText(std::string(150, 'z'));
    // That is 152 bytes against a limit of 100: the older entries are dropped, but the newest
    // stays whatever its length.
    EXPECT_EQ(log.Text(), "\r\n" + std::string(150, 'z'));
}

TEST(EventLogListeners, CalledOutsideTheLockAndMayLogOrUnsubscribe) {
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    std::vector<std::string> seen;
    // Declared before the call so that the listener can refer to it. It gets its value when
    // Subscribe returns, which is before the first entry is logged.
    int selfId = 0;
    selfId = log.Subscribe([&](const std::string& entry, std::time_t when) {
        // The text already holds the entry, and the lock is free to take again.
        EXPECT_NE(log.Text().find(entry), std::string::npos);
        EXPECT_EQ(when, clock.Now());
        seen.push_back(entry);
        if (entry == "ping") log.Log("pong");
        // Unsubscribe otherwise waits for a running call to finish. From inside that call it must
        // not, or the listener would wait for itself for ever.
        if (entry == "last") log.Unsubscribe(selfId);
    });
    std::vector<std::string> other;
    int otherId = log.Subscribe([&](const std::string& entry, std::time_t) { other.push_back(entry); });

    log.Log("ping");
    log.Log("last");
    log.Log("unheard by the first");
    log.Unsubscribe(otherId);
    log.Log("unheard by both");

    EXPECT_EQ(seen, (std::vector<std::string>{"ping", "pong", "last"}));
    // "pong" is logged while "ping" is still being delivered, yet this listener hears "ping"
    // first: the nested entry waits until the current one has reached everybody.
    EXPECT_EQ(other, (std::vector<std::string>{"ping", "pong", "last", "unheard by the first"}));
    EXPECT_EQ(log.Text(), "\r\nping\r\npong\r\nlast\r\nunheard by the first\r\nunheard by both");
}

TEST(EventLogConcurrency, EntriesFromManyThreadsAreWholeAndInOneOrder) {
    TempDir tmp;
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    ASSERT_EQ(log.OpenLogFile(tmp.path()), 0);
    std::mutex heardLock;
    std::vector<std::string> heard;
    // The listener may be called from any of the logging threads, so the list has its own lock.
    log.Subscribe([&](const std::string& entry, std::time_t) {
        std::lock_guard<std::mutex> g(heardLock);
        heard.push_back(entry);
    });

    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 200;
    const std::string padding(300, '.');
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Start together, so the entries really contend.
            ++ready;
            while (ready.load() < THREADS) std::this_thread::yield();
            for (int i = 0; i < PER_THREAD; ++i) {
                // Odd numbers go through the formatting call and even ones through LogText, in the
                // same shape "t3 n007 ...", so that both ways in compete with each other.
                if (i % 2) log.Log("t%d n%03d %s", t, i, padding.c_str());
                else log.LogText("t" + std::to_string(t) + " n" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") +
                                 std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& th : threads) th.join();

    auto textLines = CrLfLines(log.Text());
    // 8 * 200 = 1600 entries and the empty piece before the first. At 310 bytes each the text
    // comes to 496000 bytes, which the default limit has to hold for the count to be right.
    ASSERT_EQ(textLines.size(), 1u + THREADS * PER_THREAD);
    EXPECT_EQ(textLines[0], "");
    std::vector<std::string> entries(textLines.begin() + 1, textLines.end());

    std::vector<int> next(THREADS, 0);
    for (const auto& e : entries) {
        int t = -1, n = -1;
        char rest[400] = {};
        // %d reads "007" as decimal in spite of its leading zeros. The padding has no blanks, so
        // %399s takes it whole, and the buffer has room for the closing zero.
        ASSERT_EQ(std::sscanf(e.c_str(), "t%d n%d %399s", &t, &n, rest), 3) << e;
        ASSERT_TRUE(t >= 0 && t < THREADS) << e;
        EXPECT_EQ(n, next[t]++) << e;  // each thread's entries in its own order, none lost or doubled
        EXPECT_EQ(rest, padding) << e;
    }

    auto fileLines = CrLfLines(ReadAll(tmp.Sub("scan5-1-2005.txt")));
    ASSERT_EQ(fileLines.size(), 1u + entries.size());
    EXPECT_EQ(fileLines[0], SEP);
    for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(fileLines[i + 1], "5-1-2005 07:03:09 " + entries[i]) << i;

    std::lock_guard<std::mutex> g(heardLock);
    // The same sequence in the text, the file and the listener shows that one order holds for all
    // three, not merely within each thread.
    EXPECT_EQ(heard, entries);
}

TEST(EventLogConcurrency, ALaterEntryWaitsForTheEarlierOnesListenersButItsLoggerDoesNot) {
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    std::mutex heardLock;
    std::vector<std::string> heard;
    std::atomic<bool> inFirst{false};
    std::atomic<bool> release{false};
    log.Subscribe([&](const std::string& entry, std::time_t) {
        auto note = [&](const std::string& what) {
            std::lock_guard<std::mutex> g(heardLock);
            heard.push_back(what);
        };
        // Noting both ends of a call shows any overlap: a second call let in too early would put
        // "second begins" before "first ends".
        note(entry + " begins");
        if (entry == "first") {
            inFirst = true;
            while (!release) std::this_thread::yield();
        }
        note(entry + " ends");
    });
    std::thread first([&] { log.Log("first"); });
    while (!inFirst) std::this_thread::yield();

    std::atomic<bool> secondReturned{false};
    // Runs on its own thread so that a Log call that blocked would fail the expectation below and
    // not hang the test.
    std::thread second([&] {
        log.Log("second");
        secondReturned = true;
    });
    // The second logger returns although the first entry's listener still runs.
    for (int i = 0; i < 5000 && !secondReturned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above gives up after about five seconds. This is an EXPECT because leaving the test
    // here, with both threads still unjoined, would end the program through std::terminate.
    EXPECT_TRUE(secondReturned.load());
    EXPECT_EQ(log.Text(), "\r\nfirst\r\nsecond");
    // Must come before the joins, since the first thread can't return while its listener waits for
    // this flag.
    release = true;
    first.join();
    second.join();
    // Read without the lock, which is fine once both threads are joined.
    EXPECT_EQ(heard, (std::vector<std::string>{"first begins", "first ends", "second begins", "second ends"}));
}

TEST(EventLogConcurrency, UnsubscribeWaitsForARunningCall) {
    FakeWallClock clock(Local(5, 1, 2005, 7, 3, 9));
    EventLog log(clock);
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
    auto state = std::make_shared<std::atomic<int>>(0);
    int id = log.Subscribe([&, state](const std::string&, std::time_t) {
        inCall = true;
        while (!release) std::this_thread::yield();
        // The last step of the call, so a 1 seen after Unsubscribe proves that the call ran to its
        // end.
        state->store(1);
    });
    std::thread logger([&] { log.Log("slow"); });
    while (!inCall) std::this_thread::yield();
    // Needs its own thread: Unsubscribe returns only after release is set, and the main thread is
    // the one that sets it.
    std::thread remover([&] {
        log.Unsubscribe(id);
        // The call that was running has finished by now.
        EXPECT_EQ(state->load(), 1);
    });
    // Give the remover time to reach Unsubscribe while the call still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The remover's check holds whether or not it got to Unsubscribe in that time, so a slow
    // machine can't make the test fail.
    release = true;
    remover.join();
    logger.join();
    log.Log("after");
    EXPECT_EQ(log.Text(), "\r\nslow\r\nafter");
}

}  // namespace
}  // namespace qvr
