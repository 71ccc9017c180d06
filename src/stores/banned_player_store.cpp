// BannedPlayerStore: the ban list kept in its file, its changes told to its listeners.
#include "stores/banned_player_store.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.h"
#include "platform/named_lock.h"
#include "stores/large_array_allocator.h"

namespace qvr {

// The name is used for a socket user and for the league only, with a fixed word when it is empty.
// A kind outside the listed ones also ends up as "unknown".
std::string BanActor::Text() const {
    switch (kind) {
        case BanActorKind::Window: return "window";
        case BanActorKind::Stdin: return "stdin";
        case BanActorKind::SocketUser: return name.empty() ? "control socket" : name;
        case BanActorKind::Enforcement: return "enforcement";
        case BanActorKind::League: return name.empty() ? "league" : name;
        case BanActorKind::Unknown: break;
    }
    return "unknown";
}

// `out` must have room for BAN_RECORD_SIZE bytes. Clearing them first gives the bytes that no
// field covers (0 to 3, 37 to 39) a fixed value, so equal records encode to equal bytes. The
// offsets must stay in step with DecodeBanRecord.
void EncodeBanRecord(const BanRecord& record, uint8_t* out) {
    std::memset(out, 0, BAN_RECORD_SIZE);
    PutRecordText(out + 4, record.name.view());
    out[36] = static_cast<uint8_t>(record.kind);
    std::memcpy(out + 40, &record.address, 4);  // network order = dotted-form bytes
    WriteU32(out + 44, record.start);
    WriteU32(out + 48, record.end);
}

BanRecord DecodeBanRecord(const uint8_t* in) {
    BanRecord record;
    GetRecordText(record.name, in + 4);
    // The kind byte is taken unchecked, so a value outside BanKind survives loading and
    // EncodeBanRecord writes it back as it was.
    record.kind = static_cast<BanKind>(in[36]);
    std::memcpy(&record.address, in + 40, 4);
    record.start = ReadU32(in + 44);
    record.end = ReadU32(in + 48);
    return record;
}

std::string RemainingText(uint32_t end, uint32_t now) {
    // An end equal to `now` has expired too, the same rule as "in force while end > now". The test
    // also keeps the unsigned subtraction below from wrapping.
    if (end <= now) return "Expired";
    const uint32_t left = end - now;
    // The value handed to DurationText is signed, so a longer rest is capped: 4000000000 seconds
    // left are shown as 2147483647, not as a negative number.
    return DurationText(left > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(left));
}

uint32_t BanEnd(uint32_t now, uint64_t seconds) {
    // The sum is made in 64 bits and capped. With now = 4294967000 and 600 seconds it is
    // 4294967600, which becomes 4294967295; in 32 bits it would wrap to 304 and the ban would have
    // expired at once.
    const uint64_t end = static_cast<uint64_t>(now) + seconds;
    return end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
}

BannedPlayerStore::BannedPlayerStore(std::string dbFolder, WallClock& wall, StoreLogSink logSink)
    : m_path(JoinStorePath(dbFolder, BANNED_PLAYERS_FILE)),
      m_wall(&wall),
      m_clock(wall),
      m_logSink(std::move(logSink)),
      m_lock(platform::NamedLock(BANNED_DB_LOCK)) {}

BannedPlayerStore::~BannedPlayerStore() { (void)Save(); }  // a failed write is logged by the save; nobody is left to tell

// ---- operations ----------------------------------------------------------

void BannedPlayerStore::ReportLocked(const BanListChange& change, const BanActor& actor, uint32_t now) {
    // The caller holds m_lock. The count goes up before ChangeThenWrite takes its image, so the
    // image's generation covers this change. Posting under the same lock queues the events in the
    // order of the changes; they are delivered after the lock is released.
    ++m_generation;
    BanChangeEvent event;
    static_cast<BanListChange&>(event) = change;
    event.actor = actor;
    event.at = now;
    m_listeners.Post(std::move(event));
}

StoreResult BannedPlayerStore::Ban(std::string_view name, uint32_t address, uint32_t minutes, BanKind kind,
                                   const BanActor& actor) {
    BanRecord record;
    record.name.Set(RecordName(name));
    record.kind = kind;
    record.address = address;
    record.start = m_clock.Now();
    // Widened before multiplying: 100000000 minutes are 6000000000 seconds, more than 32 bits
    // hold. BanEnd then caps the end. Zero minutes give end == start, a ban that is never in
    // force.
    record.end = BanEnd(record.start, static_cast<uint64_t>(minutes) * 60);
    return Add(record, actor);
}

// The common path of the changes that are written. `change` runs under m_lock and returns false
// when there is nothing to write; then no image is made, nothing is delivered and *written keeps
// the caller's value. True means only that the write was tried, and its result is in *written.
template <typename Change>
bool BannedPlayerStore::ChangeThenWrite(Change change, int* written) {
    std::vector<uint8_t> image;
    uint64_t generation = 0;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        if (!change()) return false;
        // The list is copied under the lock and written after it is released, so lookups do not
        // wait for the disk.
        image = ImageLocked();
        // Cleared before the write is known to have worked. Should it fail, WriteImage sets
        // m_fileBehind, which Apply checks as well.
        m_unwritten = false;  // the image holds every change
        generation = m_generation;
    }
    // Called with m_lock released: the mutex is not recursive, so a listener asking the store
    // something would otherwise block. It comes before the write, so a failed write does not hold
    // the events back.
    m_listeners.Deliver();
    const int rc = WriteImage(std::move(image), generation);
    if (written) *written = rc;
    return true;
}

StoreResult BannedPlayerStore::Add(const BanRecord& record, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    int written = RECORD_FILE_OK;
    // Always a change: an Add either appends or moves an end.
    (void)ChangeThenWrite(
        [&] {
            ReportLocked(m_list.Add(record), actor, now);
            return true;
        },
        &written);
    // This tells how the write went. The ban is in the list and in force even when the file could
    // not be written.
    return StoreResultOf(written);
}

bool BannedPlayerStore::IsBanned(std::string_view name, uint32_t address) const {
    const uint32_t now = m_clock.Now();
    // The query is built before the lock is taken, which keeps hashing out of the locked part.
    const BanList::Query query = BanList::QueryOf(name, address);
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_list.IsBanned(query, now);
}

void BannedPlayerStore::IsBannedEach(std::span<const BanQuery> queries, bool* banned) const {
    // The hashes are made before the lock is taken, a batch at a time.
    constexpr size_t BATCH = 64;
    BanList::Query batch[BATCH];
    // 150 queries go in batches of 64, 64 and 22. The lock is released between batches, so a
    // change made meanwhile can show in the later answers only. `banned` must have room for
    // queries.size() answers.
    for (size_t from = 0; from < queries.size(); from += BATCH) {
        const size_t n = std::min(BATCH, queries.size() - from);
        for (size_t i = 0; i < n; ++i) batch[i] = BanList::QueryOf(queries[from + i].name, queries[from + i].address);
        std::lock_guard<std::timed_mutex> hold(m_lock);
        m_list.IsBannedEach(std::span<const BanList::Query>(batch, n), m_clock.Now(), banned + from);
    }
}

bool BannedPlayerStore::IsBannedByWalk(std::string_view name, uint32_t address) const {
    const uint32_t now = m_clock.Now();
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_list.IsBannedByWalk(name, address, now);
}

BanChangeResult BannedPlayerStore::Remove(std::string_view name, uint32_t address, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    int written = RECORD_FILE_OK;
    // When no record matches, the lambda returns false and `written` stays RECORD_FILE_OK, so the
    // result reads "not found" with no write error.
    const bool found = ChangeThenWrite(
        [&] {
            BanListChange change;
            if (!m_list.Remove(name, address, &change)) return false;
            ReportLocked(change, actor, now);
            return true;
        },
        &written);
    return {found, StoreResultOf(written)};
}

BanChangeResult BannedPlayerStore::RemoveByName(std::string_view name, const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    int written = RECORD_FILE_OK;
    const bool found = ChangeThenWrite(
        [&] {
            BanListChange change;
            if (!m_list.RemoveByName(name, &change)) return false;
            ReportLocked(change, actor, now);
            return true;
        },
        &written);
    return {found, StoreResultOf(written)};
}

BanChangeResult BannedPlayerStore::SetDuration(std::string_view name, uint32_t address, uint32_t minutes,
                                               const BanActor& actor) {
    const uint32_t now = m_clock.Now();
    // The "forever" value is tested before the multiplication, since it is a marker and not a
    // number of minutes.
    const uint64_t seconds =
        minutes == SET_DURATION_FOREVER ? SET_DURATION_FOREVER_SECONDS : static_cast<uint64_t>(minutes) * 60;
    int written = RECORD_FILE_OK;
    const bool found = ChangeThenWrite(
        [&] {
            BanListChange change;
            // The new end counts from now, not from the record's start: 30 minutes set at time
            // 1000 give the end 2800, whenever the ban was made. Zero minutes end the ban at once
            // but leave its record in the list.
            if (!m_list.SetEnd(name, address, BanEnd(now, seconds), &change)) return false;
            ReportLocked(change, actor, now);
            return true;
        },
        &written);
    return {found, StoreResultOf(written)};
}

// Applies all edits under one hold of m_lock, so lookups see either none or all of them, and
// writes one image at most. With `write` false the changes stay in memory until a later write.
BannedPlayerStore::Applied BannedPlayerStore::Apply(std::span<const BanEdit> edits, const BanActor& actor,
                                                    bool write) {
    const uint32_t now = m_clock.Now();
    Applied applied;
    // One event serves all edits. Edit is handed only its BanListChange part, so the actor and the
    // time set here last from one edit to the next.
    BanChangeEvent event;
    event.actor = actor;
    event.at = now;
    auto edit = [&] {
        for (const BanEdit& e : edits) {
            if (!m_list.Edit(e.action, e.record, &event)) continue;
            // Set anew for each edit that changed something; otherwise an edit without a server
            // would carry the one of the edit before it.
            event.actor.server = e.server.empty() ? actor.server : e.server;
            ++m_generation;
            m_listeners.Post(event);
            applied.changes.push_back(event);
        }
    };
    if (!write) {
        {
            std::lock_guard<std::timed_mutex> hold(m_lock);
            edit();
            // Remembers that the file lacks these changes, so a later Apply with `write` set
            // writes them even if its own edits change nothing.
            if (!applied.changes.empty()) m_unwritten = true;
        }
        m_listeners.Deliver();
        return applied;
    }
    // Whether anything changed shows in `changes`: nothing written is RECORD_FILE_OK.
    (void)ChangeThenWrite(
        [&] {
            edit();
            // Earlier changes not yet in the file are reason enough to write, so Apply with no
            // edits and `write` set brings the file up to date, or tries a failed write again.
            return !applied.changes.empty() || m_unwritten || m_fileBehind.load();
        },
        &applied.written);
    return applied;
}

int BannedPlayerStore::Load() {
    struct stat st {};
    size_t expected = 0;  // records the file's size promises
    // Only a file longer than its header is counted, which keeps the subtraction from wrapping.
    // The division drops an incomplete record at the end.
    if (::stat(m_path.c_str(), &st) == 0 && st.st_size > static_cast<off_t>(RECORD_FILE_HEADER_SIZE))
        expected = (static_cast<size_t>(st.st_size) - RECORD_FILE_HEADER_SIZE) / BAN_RECORD_SIZE;
    int rc = RECORD_FILE_READ_FAILED;
    bool done = false;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        // The fast way needs an empty list, because it undoes a failed read by clearing the whole
        // list.
        if (m_list.Empty() && expected > 0) done = LoadEmptyLocked(expected, &rc);
    }
    // LoadAside takes m_lock itself, so it must run after the block above has released it.
    if (!done) rc = LoadAside(expected);
    // A missing file is no error to report: the code is returned, and the list stays as it was.
    if (rc != RECORD_FILE_OK && rc != RECORD_FILE_MISSING) {
        Report("Could not read the banned-player list " + m_path + ": " + RecordFileErrorText(rc));
        SetAsideUnreadable(rc);
    }
    return rc;
}

// The records are read and unscrambled before the store lock is taken (and
// dropped should the read fail); they then join the list in file order.
int BannedPlayerStore::LoadAside(size_t expected) {
    std::vector<uint8_t> plain;
    plain.reserve(expected * BAN_RECORD_SIZE);
    const int rc = StreamRecordFile(m_path, BAN_RECORD_SIZE, [&plain](std::span<const uint8_t> records) {
        plain.insert(plain.end(), records.begin(), records.end());
    });
    // Nothing has joined the list yet, so a read that fails halfway leaves it unchanged.
    if (rc != RECORD_FILE_OK) return rc;
    std::lock_guard<std::timed_mutex> hold(m_lock);
    const size_t count = plain.size() / BAN_RECORD_SIZE;
    m_list.Reserve(count);
    m_list.AddEach(count, [&plain](size_t i) { return DecodeBanRecord(plain.data() + i * BAN_RECORD_SIZE); });
    // Makes images taken before the load count as older, so WriteImage will not put one over an
    // image taken after it. Listeners are told nothing of loaded records.
    if (count > 0) ++m_generation;
    return RECORD_FILE_OK;
}

// The read of an empty store, with its lock held throughout: a reader thread
// reads and unscrambles the file straight into one buffer while this one adds
// the records that are in, so the index work overlaps the unscrambling. A failed
// read clears the list again (it held nothing before). False when this way
// cannot be taken (no thread, or the file grew past its size): nothing was
// changed then.
bool BannedPlayerStore::LoadEmptyLocked(size_t expected, int* result) {
    const size_t capacity = expected * BAN_RECORD_SIZE;
    std::unique_ptr<uint8_t[]> plain;
    try {
        // The buffer is left unfilled, which saves clearing memory the file is about to fill. Only
        // bytes counted in `ready` may be read.
        plain = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        AdviseHugePages(plain.get(), capacity);
        m_list.Reserve(expected);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // How many bytes of `plain` are ready, and whether the read ended (`rc`
    // holds its result then); under `lock`.
    std::mutex lock;
    std::condition_variable more;
    size_t ready = 0;
    bool ended = false;
    int rc = RECORD_FILE_READ_FAILED;
    bool overflow = false;
    // Runs on the reader thread and uses this function's locals by reference, so every way out
    // after the thread has started must join it first.
    auto read = [&] {
        bool over = false;
        const int code = StreamRecordFileInto(m_path, BAN_RECORD_SIZE, std::span<uint8_t>(plain.get(), capacity),
                                              [&](size_t filled) {
                                                  {
                                                      std::lock_guard<std::mutex> guard(lock);
                                                      // `filled` counts from the start of the buffer, not
                                                      // from the last call, which is why it can be
                                                      // compared with `used`.
                                                      ready = filled;
                                                  }
                                                  more.notify_one();
                                              },
                                              &over);
        {
            std::lock_guard<std::mutex> guard(lock);
            rc = code;
            overflow = over;
            ended = true;
        }
        more.notify_one();
    };
    std::thread reader;
    try {
        reader = std::thread(read);
    } catch (const std::system_error&) {
        return false;
    }
    size_t used = 0;  // bytes of `plain` added to the list
    try {
        for (;;) {
            size_t upTo = 0;
            {
                std::unique_lock<std::mutex> guard(lock);
                // The first condition also catches bytes that came in while the last ones were
                // being added: with 3 records used and 5 ready, the next pass goes on at once with
                // the other 2.
                more.wait(guard, [&] { return ready != used || ended; });
                if (ready == used) break;  // ended, and every byte is in
                upTo = ready;
            }
            // Read without holding `lock`: the bytes below `upTo` count as finished, and taking
            // `lock` to read `ready` made them visible to this thread.
            const uint8_t* at = plain.get() + used;
            m_list.AddEach((upTo - used) / BAN_RECORD_SIZE,
                           [at](size_t i) { return DecodeBanRecord(at + i * BAN_RECORD_SIZE); });
            used = upTo;
        }
    } catch (...) {
        // A std::thread destroyed while joinable ends the program, and the reader still uses the
        // locals here, so it is joined before the exception goes on.
        reader.join();
        m_list.Clear();
        throw;
    }
    reader.join();
    if (rc != RECORD_FILE_OK || overflow) {
        m_list.Clear();
        // The file held more than its size promised. Load then reads it again through LoadAside,
        // whose buffer can grow. With a read error as well, the error is returned and there is no
        // second read.
        if (overflow && rc == RECORD_FILE_OK) return false;
        *result = rc;
        return true;
    }
    if (used > 0) ++m_generation;
    *result = RECORD_FILE_OK;
    return true;
}

void BannedPlayerStore::SetAsideUnreadable(int code) {
    // Files with any other error code stay where they are, and saving is not blocked for them.
    if (code != RECORD_FILE_READ_FAILED) return;
    const std::tm t = LocalTime(m_wall->Now());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    // Two failed starts in one second must not put the second file over the
    // first one set aside.
    std::string aside = m_path + ".unreadable-" + stamp;
    // A name is free only when access fails with ENOENT; any other failure leaves that open and
    // counts as taken. The plain name and the endings -2 to -100 are tried, then `aside` is
    // emptied to say that none was found.
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0 || errno != ENOENT; ++n) {
        if (n > 100) { aside.clear(); break; }
        aside = m_path + ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    std::string problem;
    if (!aside.empty() && ::rename(m_path.c_str(), aside.c_str()) == 0) {
        problem = "The banned-player list " + m_path + " could not be read. It was moved to " + aside +
                  " and the list starts empty.";
    } else {
        // Saved first, since building the text below may change errno.
        const int error = errno;
        problem = "The banned-player list " + m_path + " could not be read and could not be moved aside (" +
                  (aside.empty() ? std::string("no free name") : std::string(std::strerror(error))) +
                  "). It is kept as it is: no ban is saved until the scanner is restarted.";
        // Held only to the end of this branch. m_saveLock is taken again below, and holding it
        // until then would deadlock.
        std::lock_guard<std::mutex> hold(m_saveLock);
        m_keepUnreadable = true;
    }
    Report(problem);
    std::lock_guard<std::mutex> hold(m_saveLock);
    m_loadProblem = problem;
}

std::string BannedPlayerStore::LoadProblem() const {
    std::lock_guard<std::mutex> hold(m_saveLock);
    return m_loadProblem;
}

// Writes even when nothing changed since the last save: the generation then equals the saved one,
// and WriteImage turns away only lower ones.
int BannedPlayerStore::Save() {
    int rc = RECORD_FILE_OK;
    // Always a change: a save writes whatever the list holds.
    (void)ChangeThenWrite([] { return true; }, &rc);
    return rc;
}

// `visit` runs with m_lock held, so it must not call back into the store, and a slow one holds up
// lookups. Snapshot gives a copy to work on without the lock.
void BannedPlayerStore::ForEach(const std::function<void(const BanRecord&)>& visit) const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    m_list.ForEach(visit);
}

std::vector<BanRecord> BannedPlayerStore::Snapshot() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    std::vector<BanRecord> out;
    out.reserve(m_list.Count());
    m_list.ForEach([&out](const BanRecord& r) { out.push_back(r); });
    return out;
}

size_t BannedPlayerStore::Count() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_list.Count();
}

// ---- file ----------------------------------------------------------------

std::vector<uint8_t> BannedPlayerStore::ImageLocked() const {
    // The caller holds m_lock. Count leaves out the gaps just as ForEach skips them, so `out` ends
    // exactly at the end of the image.
    std::vector<uint8_t> image(m_list.Count() * BAN_RECORD_SIZE);
    uint8_t* out = image.data();
    m_list.ForEach([&out](const BanRecord& r) {
        EncodeBanRecord(r, out);
        out += BAN_RECORD_SIZE;
    });
    return image;
}

// Images are made under m_lock but written under m_saveLock, so they can arrive out of order. If
// generation 8 is written before 7 gets here, 7 is dropped and reported as saved, since the file
// already holds its changes.
int BannedPlayerStore::WriteImage(std::vector<uint8_t> image, uint64_t generation) {
    int rc = RECORD_FILE_OK;
    {
        std::lock_guard<std::mutex> hold(m_saveLock);
        // A later change has already been written: this older image must not
        // replace it.
        if (generation < m_savedGeneration) return RECORD_FILE_OK;
        if (m_keepUnreadable) {
            // The file that could not be read holds bans nobody has seen.
            if (m_keptReported) return RECORD_FILE_KEPT;
            // The refusal is logged once; later calls return the same code silently. m_fileBehind
            // stays set from the first one.
            m_keptReported = true;
            rc = RECORD_FILE_KEPT;
        } else {
            rc = WriteRecordFile(m_path, BAN_RECORD_SIZE, image);
        }
        // Moves on success only, so a failed image does not stop the same generation from being
        // written later.
        if (rc == RECORD_FILE_OK) m_savedGeneration = generation;
        m_fileBehind = rc != RECORD_FILE_OK;
    }
    // Logged after m_saveLock is released, so a log sink that calls LoadProblem does not deadlock.
    if (rc != RECORD_FILE_OK)
        Report("Could not save the banned-player list to " + m_path + ": " + RecordFileErrorText(rc));
    return rc;
}

void BannedPlayerStore::Report(const std::string& line) const {
    if (m_logSink) m_logSink(line);
}

}  // namespace qvr
