// BannedPlayerStore: the list of banned players (by name or by IPv4 address),
// asked by the status poll at every poll, changed by the operator, and kept in
// "BannedPlayers.dat" of the DB folder.
//
// DESIGN. Record of the file (56 bytes, scrambled as every record file is;
// layout fixed because existing files must stay readable):
//
//   offset  size  field
//        0     4  reserved (zero)
//        4    32  name, zero-terminated, zero-filled (at most 31 characters)
//       36     1  kind: 1 by name, 2 by address (other values match nothing)
//       37     3  reserved (zero)
//       40     4  address, the four bytes in dotted-form order
//       44     4  start, u32 little-endian, StoreClock seconds
//       48     4  end, u32 little-endian, StoreClock seconds
//       52     4  reserved (zero)
//
// The list itself, with its indexes, is a BanList (stores/ban_list.h); the
// store keeps it under its lock, writes it to the file and tells its
// listeners what each change did.
//
// A ban is in force while its end lies in the future. Ends are computed in 64
// bits and held at 0xFFFFFFFF instead of wrapping past the 32-bit range, so a
// long ban can never come out as a short one; every comparison of times is a
// plain unsigned comparison of StoreClock values.
//
// The list is written after every change and once more when the store is
// destroyed. The file image is built under the store lock; the disk write
// happens outside it (serialised by a save lock of its own, and an older image
// never replaces a newer one), so the status poll does not wait for the disk.
//
// Threads: every operation takes the store lock "BannedDBSema" (shared with
// OffenderStore) for its own duration. The lock may be taken while the
// caller holds the engine's table lock; nothing here takes another lock while holding
// it, and the log sink is called with no lock held.
//
// Change listeners (the notices, the league): Ban, Add, SetDuration, Remove
// and Apply report each change they make (a BanListChange: a ban made, added or
// with a new end, a new end set, a ban removed) with the actor that asked for
// it. The events are queued under the store lock, in the order of the
// changes, and handed to the listeners once it is released: after the change
// is in the list and before the file is written, so a listener that keeps a
// durable copy of each change has it before the ban file does. Listeners run
// on the thread that made the change (or, when another thread is delivering
// at that moment, on that one; the change returns once its events are out),
// with no lock of the store held; callers make changes holding no lock of
// their own, so listeners run outside every lock. Every listener sees every
// change once, in order. A listener must be quick and only hand the event on
// (to a queue, or a flushed append): it runs inside the operator's command,
// often on the user-interface thread, so it must not wait on the network, nor
// wait for the engine's table lock (which that thread never waits for; taking it
// cannot deadlock with the store, but may stall the window). It may read the
// store (Snapshot, Count, IsBanned); a change it makes itself is delivered
// after the current event. Load and Save report nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/listeners.h"
#include "common/text.h"
#include "stores/ban_list.h"
#include "stores/scrambled_record_file.h"
#include "stores/store_clock.h"

namespace qvr {

// Who asked for a change of the ban list.
enum class BanActorKind : uint8_t {
    Unknown,      // the caller did not say
    Window,       // the operator in the desktop program (player list, listings)
    Stdin,        // the operator on qvrscannerd's standard input
    SocketUser,  // a user of qvrscannerd's operator socket
    Enforcement,  // the engine's own rules
    League,       // the league applying a change made on another server
};

struct BanActor {
    BanActorKind kind = BanActorKind::Unknown;
    // SocketUser: the user name. League: who made the change there, as that
    // server reported it (may be empty).
    std::string name;
    // League: the server that made the change. Empty for a change made here.
    std::string server;
    // Why, when the maker says ("invalid files: zzz_hack.pk3"); empty for none.
    std::string reason = {};

    static BanActor Window() { return {BanActorKind::Window, {}, {}}; }
    static BanActor Stdin() { return {BanActorKind::Stdin, {}, {}}; }
    static BanActor SocketUser(std::string user) { return {BanActorKind::SocketUser, std::move(user), {}}; }
    static BanActor Enforcement(std::string reason = {}) {
        return {BanActorKind::Enforcement, {}, {}, std::move(reason)};
    }
    static BanActor League(std::string server, std::string who = {}) {
        return {BanActorKind::League, std::move(who), std::move(server)};
    }

    // A change made elsewhere and applied here: the league does not send it back.
    bool Remote() const { return kind == BanActorKind::League; }
    // Who, in words: "window", "stdin", the user name, "enforcement", the
    // league's name for the actor (else "league"), or "unknown".
    std::string Text() const;
};

inline constexpr size_t BAN_RECORD_SIZE = 56;
inline constexpr uint32_t BAN_MINUTES_TODAY = 1440;             // "Ban For Today"
inline constexpr uint32_t BAN_MINUTES_FOREVER = 9999999;        // "Ban Forever" of the player list and offender listing
inline constexpr uint32_t SET_DURATION_FOREVER = 99999999;      // SetDuration's minute count for "Ban Forever"
inline constexpr uint32_t SET_DURATION_FOREVER_SECONDS = 999999999;
inline constexpr char BANNED_PLAYERS_FILE[] = "BannedPlayers.dat";
inline constexpr char BANNED_DB_LOCK[] = "BannedDBSema";

// Lays a record out in its 56 file bytes (unscrambled) / reads one back (the
// name ends at its first zero byte or after 31 characters).
void EncodeBanRecord(const BanRecord& record, uint8_t* out);
BanRecord DecodeBanRecord(const uint8_t* in);

// A change of the list as its listeners hear of it: what it did, who asked
// for it, and when.
struct BanChangeEvent : BanListChange {
    BanActor actor;
    uint32_t at = 0;  // StoreClock seconds when the change was made
};

// One change for Apply, made on another server: the record it concerns is the
// one of the same kind and key - kind 2 its address, any other kind its name.
struct BanEdit {
    BanAction action = BanAction::Ban;
    BanRecord record;  // Ban: the whole record; SetEnd: the key and the new end; Remove: the key
    // The server that made the change; its events carry it as their actor's
    // server (empty: the server of Apply's actor).
    std::string server = {};
};

using BanListener = std::function<void(const BanChangeEvent&)>;

// What a change of one existing ban did: whether the ban was there (true as a
// condition), and when it was, whether the file holds the change.
struct [[nodiscard]] BanChangeResult {
    bool found = false;
    StoreResult saved;
    explicit operator bool() const { return found; }
};

// The listing's "Ban Time Remaining": "Expired" once end is not after now,
// otherwise DurationText of the seconds left (spans beyond the signed 32-bit
// range read as "Banned Forever").
std::string RemainingText(uint32_t end, uint32_t now);

// now + seconds on the StoreClock, held at 0xFFFFFFFF instead of wrapping.
uint32_t BanEnd(uint32_t now, uint64_t seconds);

class BannedPlayerStore {
public:
    // dbFolder: the DB folder ("" for the working directory); the file is
    // dbFolder + "/BannedPlayers.dat". `wall` must outlive the store.
    // logSink receives one line per failed save or unreadable file.
    BannedPlayerStore(std::string dbFolder, WallClock& wall, StoreLogSink logSink = {});
    // Writes the list once more.
    ~BannedPlayerStore();
    BannedPlayerStore(const BannedPlayerStore&) = delete;
    BannedPlayerStore& operator=(const BannedPlayerStore&) = delete;

    // A ban from now for `minutes` (end = now + minutes x 60, see BanEnd),
    // given to Add. The name is cut to 31 characters.
    // The result is the save's: the list holds the ban either way.
    StoreResult Ban(std::string_view name, uint32_t address, uint32_t minutes, BanKind kind = BanKind::ByName,
                    const BanActor& actor = {});

    // Inserts `record` at the end of the list (Added), or, when a record
    // already has its name (kind 1) or its address (kind 2) - the first such
    // record in list order, whatever its own kind - sets that record's end to
    // record.end and changes nothing else of it (EndChanged). Then saves, and
    // returns what the save did.
    StoreResult Add(const BanRecord& record, const BanActor& actor = {});

    // True when a ban in force (end after now) of kind 1 has exactly this name
    // (cut to 31 characters) or one of kind 2 has this address.
    bool IsBanned(std::string_view name, uint32_t address) const;
    // IsBanned of each query at once: one hold of the lock and one reading of
    // the clock for all of them, every first slot fetched before the first
    // probe. banned[i] answers queries[i].
    struct BanQuery {
        std::string_view name;
        uint32_t address = 0;
    };
    void IsBannedEach(std::span<const BanQuery> queries, bool* banned) const;
    // The same answer found by walking the whole list.
    bool IsBannedByWalk(std::string_view name, uint32_t address) const;

    // Deletes the first record that matches by its own kind (kind 1: this
    // name; kind 2: this address), in force or expired. Found when one was
    // deleted; then `saved` tells whether the file holds the change.
    BanChangeResult Remove(std::string_view name, uint32_t address, const BanActor& actor = {});

    // Deletes the first by-name (kind 1) record of exactly this name (cut to
    // 31 characters), in force or expired; records of other kinds, such as an
    // address ban of the same player, stay. Found when one was deleted (and
    // the list saved, and the listeners told as for Remove).
    BanChangeResult RemoveByName(std::string_view name, const BanActor& actor = {});

    // For the first record matching as in Remove: end = now + minutes x 60, or
    // now + 999999999 s for SET_DURATION_FOREVER; start stays. Found when
    // there was such a record; `saved` as for Remove.
    BanChangeResult SetDuration(std::string_view name, uint32_t address, uint32_t minutes, const BanActor& actor = {});

    // Applies the edits in order under one hold of the store lock (no poll
    // sees half of them) and writes the file once. Each edit concerns the
    // first record of its own kind and key (unlike Add, which extends a record
    // of another kind with the same name or address: a league keeps every
    // server's list the same, so a ban by name must never land on an address
    // ban that happens to carry the name): Ban gives that record the edit's
    // end, or appends the edit's record when there is none; SetEnd gives it
    // the edit's end; Remove takes it out. An edit that changes nothing (no
    // such record, or the end it has already) reports nothing, so applying
    // the same edits twice leaves the list as applying them once and tells
    // the listeners once; when no edit changed anything and the file holds
    // the list, nothing is written. The league applies the changes of other
    // servers with its own actor (BanActor::League), so its listener can tell
    // them from local ones. The result holds the changes made, in order (the
    // listeners have had them when Apply returns), and `written`: 0 when the
    // file holds the result, else a negative RECORD_FILE_ code (logged; the
    // list holds the edits all the same, and the next Apply writes the file
    // again). With `write` false the list takes the edits and the listeners
    // hear of them as above, but the file is left for the next write (any
    // change's, or the next Apply's, which then writes even when its own
    // edits change nothing): a long series of edits is written once.
    struct [[nodiscard]] Applied {
        int written = RECORD_FILE_OK;
        std::vector<BanChangeEvent> changes;
    };
    Applied Apply(std::span<const BanEdit> edits, const BanActor& actor, bool write = true);

    // Change listeners (see the DESIGN note at the top). AddListener returns
    // the listener's id; once RemoveListener returns, that listener is not
    // called again (it may wait for a call under way on another thread, so
    // call it holding no lock a listener takes). A listener that is not
    // removed must outlive the store.
    int AddListener(BanListener listener) { return m_listeners.Add(std::move(listener)); }
    void RemoveListener(int id) { m_listeners.Remove(id); }

    // Reads the file and gives each record, in file order, to Add (without a
    // save per record). 0 when read, RECORD_FILE_MISSING when there is no file
    // (the list stays as it was), another negative code when it cannot be read
    // (logged). A file that exists but cannot be read is never replaced by a
    // save: it is renamed to "<file>.unreadable-YYYYMMDD-HHMMSS" (local time)
    // and the list starts empty; when even the rename fails, the file stays as
    // it is and no save writes over it for the life of the store. Either way
    // LoadProblem() then holds a line for the operator.
    [[nodiscard]] int Load();
    // What Load found wrong with the file, for an alert; empty when nothing.
    std::string LoadProblem() const;

    // Writes the whole list. 0 or a negative RECORD_FILE_ code (logged).
    int Save();

    // Calls `visit` for every record in list order while holding the store
    // lock; `visit` must not call back into either store.
    void ForEach(const std::function<void(const BanRecord&)>& visit) const;
    // A copy of the list in list order.
    std::vector<BanRecord> Snapshot() const;
    size_t Count() const;

    // StoreClock now, as the store reads it.
    uint32_t Now() const { return m_clock.Now(); }
    const std::string& FilePath() const { return m_path; }

private:
    // All below: caller holds m_lock.
    // Queues the event of `change` for the listeners, and counts a change of
    // the list.
    void ReportLocked(const BanListChange& change, const BanActor& actor, uint32_t now);
    int LoadAside(size_t expected);
    bool LoadEmptyLocked(size_t expected, int* result);
    std::vector<uint8_t> ImageLocked() const;  // the plain records, list order

    // Runs change() under m_lock; when it reports a change (true), takes the
    // image and its generation there, then, with the lock released, delivers
    // the events change() posted and writes the image. Returns what change()
    // returned; `written` receives WriteImage's code.
    template <typename Change>
    bool ChangeThenWrite(Change change, int* written = nullptr);
    int WriteImage(std::vector<uint8_t> image, uint64_t generation);
    void Report(const std::string& line) const;
    // Load's way with a file that exists but cannot be read (see Load).
    void SetAsideUnreadable(int code);

    std::string m_path;
    WallClock* m_wall;
    StoreClock m_clock;
    StoreLogSink m_logSink;

    std::timed_mutex& m_lock;  // "BannedDBSema"; guards everything below it
    BanList m_list;
    uint64_t m_generation = 0;  // counts changes of the list

    mutable std::mutex m_saveLock;  // serialises disk writes; taken without m_lock held
    uint64_t m_savedGeneration = 0;  // guarded by m_saveLock
    bool m_keepUnreadable = false;   // guarded by m_saveLock: the unreadable file could not be moved
    bool m_keptReported = false;     // guarded by m_saveLock
    std::string m_loadProblem;       // guarded by m_saveLock
    bool m_unwritten = false;  // guarded by m_lock: Apply changed the list without writing the file
    std::atomic<bool> m_fileBehind{false};  // the last write failed: the file lacks changes of the list

    ListenerList<BanChangeEvent> m_listeners;  // events posted under m_lock, delivered without it
};

}  // namespace qvr
