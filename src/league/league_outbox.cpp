// LeagueOutbox and LeagueProgress: the league layer's two local files.
#include "league/league_outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/bytes.h"
#include "platform/file_io.h"
#include "stores/crc32.h"
#include "stores/scrambled_record_file.h"

namespace qvr::league {

namespace {

// A record is an 8-byte header (two magic bytes, a type byte, a zero byte, the payload length in
// four bytes), the payload, and a CRC of everything before it.
constexpr uint8_t OUTBOX_MAGIC[2] = {'Q', 'o'};
constexpr size_t HEADER_SIZE = 8;
constexpr size_t CRC_SIZE = 4;
// 16 bytes of id, action, kind and two zero bytes, 4 bytes each of address, start and end, then
// the 32-byte name: 16 + 4 + 12 + 32 = 64.
constexpr size_t BAN_PAYLOAD = 64;
constexpr size_t VISIT_PAYLOAD = 56;
constexpr size_t OFFENCE_PAYLOAD = 580;
constexpr size_t NAME_FIELD = 32;
constexpr size_t FILES_FIELD = 524;
// The stored type of a ban change that carries its actor and reason.
constexpr uint8_t TYPE_BAN_CHANGE_SIGNED = 4;
// The signed form keeps the plain ban payload and adds two 16-bit lengths, so the texts start at
// 68: first the actor, then the reason, with no terminator between them.
constexpr size_t SIGNED_FIXED = BAN_PAYLOAD + 4;
constexpr size_t SIGNED_MAX = SIGNED_FIXED + MAX_ACTOR_BYTES + MAX_REASON_BYTES;

// Low byte first, whatever the host's order: the bytes 2C 01 read as 300.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr char PROGRESS_MAGIC[8] = {'Q', 'V', 'R', 'l', 'g', 's', 't', '1'};
// 8 bytes of magic, 16 of league id, 8 of lastApplied and 4 of CRC.
constexpr size_t PROGRESS_SIZE = 36;

// Zero for a value outside the enum. The decoder casts a raw byte from the file to OutboxType and
// relies on that zero to refuse unknown types. The signed ban has no fixed size and is handled by
// the callers.
size_t PayloadSize(OutboxType type) {
    switch (type) {
        case OutboxType::BanChange: return BAN_PAYLOAD;
        case OutboxType::Visit: return VISIT_PAYLOAD;
        case OutboxType::Offence: return OFFENCE_PAYLOAD;
    }
    return 0;
}

uint64_t ReadU64(const uint8_t* p) { return static_cast<uint64_t>(ReadU32(p)) | static_cast<uint64_t>(ReadU32(p + 4)) << 32; }
void WriteU64(uint8_t* p, uint64_t v) {
    WriteU32(p, static_cast<uint32_t>(v));
    WriteU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// Builds the bytes DecodeOutboxRecord reads back; a change to an offset here must be made there
// too, and files already on disk hold the old layout. A plain ban takes 8 + 64 + 4 = 76 bytes;
// with actor "alice" and reason "spam" the payload is 68 + 5 + 4 = 77 and the record 89.
std::vector<uint8_t> EncodeOutboxRecord(const OutboxRecord& record) {
    const bool isBan = record.type == OutboxType::BanChange;
    // The texts as the league takes them (each cut to its cap, valid UTF-8).
    const std::string actor = isBan ? CutUtf8(record.ban.actor, MAX_ACTOR_BYTES) : std::string();
    const std::string reason = isBan ? CutUtf8(record.ban.reason, MAX_REASON_BYTES) : std::string();
    // A ban with neither text is stored in the plain fixed-size form.
    const bool signedBan = isBan && (!actor.empty() || !reason.empty());
    const size_t payload = signedBan ? SIGNED_FIXED + actor.size() + reason.size() : PayloadSize(record.type);
    // Filled with zeros, so the bytes not set below have a fixed value; the decoder refuses a
    // record whose byte 3 is not zero.
    std::vector<uint8_t> out(HEADER_SIZE + payload + CRC_SIZE, 0);
    out[0] = OUTBOX_MAGIC[0];
    out[1] = OUTBOX_MAGIC[1];
    out[2] = signedBan ? TYPE_BAN_CHANGE_SIGNED : static_cast<uint8_t>(record.type);
    WriteU32(&out[4], static_cast<uint32_t>(payload));
    uint8_t* p = &out[HEADER_SIZE];
    std::memcpy(p, record.id.data(), record.id.size());
    if (record.type == OutboxType::BanChange) {
        const BanRecord& r = record.ban.record;
        p[16] = static_cast<uint8_t>(record.ban.action);
        p[17] = static_cast<uint8_t>(r.kind);
        // Copied as it lies in memory, since the address is already in network byte order; start
        // and end are numbers and go low byte first.
        std::memcpy(p + 20, &r.address, 4);
        WriteU32(p + 24, r.start);
        WriteU32(p + 28, r.end);
        PutRecordText(p + 32, r.name.view());
        if (signedBan) {
            WriteU16(p + 64, static_cast<uint16_t>(actor.size()));
            WriteU16(p + 66, static_cast<uint16_t>(reason.size()));
            std::memcpy(p + SIGNED_FIXED, actor.data(), actor.size());
            std::memcpy(p + SIGNED_FIXED + actor.size(), reason.data(), reason.size());
        }
    } else {
        const HistoryRecord& h = record.history;
        std::memcpy(p + 16, &h.address, 4);
        WriteU32(p + 20, h.at);
        PutRecordText(p + 24, h.name.view());
        if (record.type == OutboxType::Offence) PutRecordText(p + 24 + NAME_FIELD, h.files.view());
    }
    // The CRC covers the header as well, so a damaged type or length is noticed, not just a
    // damaged payload.
    WriteU32(&out[HEADER_SIZE + payload], Crc32(out.data(), HEADER_SIZE + payload));
    return out;
}

// Returns the bytes the record takes up, so the caller can step to the next one, or 0 when no
// whole valid record starts here. On 0, *out is left as it was.
size_t DecodeOutboxRecord(const uint8_t* bytes, size_t size, OutboxRecord* out) {
    if (size < HEADER_SIZE || bytes[0] != OUTBOX_MAGIC[0] || bytes[1] != OUTBOX_MAGIC[1] || bytes[3] != 0) return 0;
    const bool signedBan = bytes[2] == TYPE_BAN_CHANGE_SIGNED;
    const auto type = signedBan ? OutboxType::BanChange : static_cast<OutboxType>(bytes[2]);
    const size_t payload = signedBan ? ReadU32(bytes + 4) : PayloadSize(type);
    // Only the signed form takes its length from the file, so it is bounded on both sides before
    // use; the lower bound also guarantees that the two text lengths at 64 and 66 lie inside the
    // payload. The other types must state exactly their fixed size.
    if (signedBan ? payload < SIGNED_FIXED || payload > SIGNED_MAX : payload == 0 || ReadU32(bytes + 4) != payload)
        return 0;
    const size_t whole = HEADER_SIZE + payload + CRC_SIZE;
    // The size test has to come first: it keeps the CRC from being read past the end of a torn
    // record.
    if (size < whole || ReadU32(bytes + HEADER_SIZE + payload) != Crc32(bytes, HEADER_SIZE + payload)) return 0;
    const uint8_t* p = bytes + HEADER_SIZE;
    if (signedBan) {
        const size_t a = ReadU16(p + 64), rl = ReadU16(p + 66);
        // The two lengths must fill the payload exactly. With a payload of 77, lengths 5 and 4
        // pass and 5 and 5 do not, so the text copies below stay inside the record.
        if (a > MAX_ACTOR_BYTES || rl > MAX_REASON_BYTES || SIGNED_FIXED + a + rl != payload) return 0;
    }
    OutboxRecord r;
    r.type = type;
    std::memcpy(r.id.data(), p, r.id.size());
    if (type == OutboxType::BanChange) {
        // Checked while still raw bytes, so no value outside these ranges is cast to the enums.
        if (p[16] < 1 || p[16] > 3 || p[17] < 1 || p[17] > 2) return 0;
        r.ban.action = static_cast<BanAction>(p[16]);
        r.ban.record.kind = static_cast<BanKind>(p[17]);
        std::memcpy(&r.ban.record.address, p + 20, 4);
        r.ban.record.start = ReadU32(p + 24);
        r.ban.record.end = ReadU32(p + 28);
        GetRecordText(r.ban.record.name, p + 32);
        if (signedBan) {
            const size_t a = ReadU16(p + 64), rl = ReadU16(p + 66);
            r.ban.actor = ValidUtf8(std::string_view(reinterpret_cast<const char*>(p + SIGNED_FIXED), a));
            r.ban.reason = ValidUtf8(std::string_view(reinterpret_cast<const char*>(p + SIGNED_FIXED + a), rl));
        }
    } else {
        std::memcpy(&r.history.address, p + 16, 4);
        r.history.at = ReadU32(p + 20);
        GetRecordText(r.history.name, p + 24);
        if (type == OutboxType::Offence) GetRecordText(r.history.files, p + 24 + NAME_FIELD);
    }
    static_assert(24 + NAME_FIELD + FILES_FIELD == OFFENCE_PAYLOAD);
    *out = r;
    return whole;
}

// ---- LeagueOutbox ---------------------------------------------------------------

LeagueOutbox::LeagueOutbox(std::string path) : m_path(std::move(path)) {}

LeagueOutbox::~LeagueOutbox() = default;

// The caller holds m_lock.
int LeagueOutbox::ReopenLocked() {
    m_file.Reset(platform::OpenReadWriteNoLinks(m_path, 0600));
    return m_file.IsOpen() ? OUTBOX_OK : OUTBOX_OPEN_FAILED;
}

// Rebuilds the list in memory from the file and sets m_size to the end of the last whole record,
// where the next append goes. Two plain bans followed by 10 torn bytes give m_size 152 and
// droppedBytes 10.
int LeagueOutbox::Open(size_t* droppedBytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (droppedBytes) *droppedBytes = 0;
    m_records.clear();
    m_size = 0;
    if (ReopenLocked() != OUTBOX_OK) return OUTBOX_OPEN_FAILED;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        // Reads on from the bytes already held, so a short read is simply continued; only 0 means
        // the end.
        const long n = platform::ReadAt(m_file.Get(), chunk, sizeof chunk, static_cast<int64_t>(bytes.size()));
        if (n < 0) return OUTBOX_OPEN_FAILED;
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    size_t at = 0;
    OutboxRecord record;
    // Stops at the first record that does not decode, which is also how the end of the file looks
    // (0 bytes left). Nothing searches for a later record, so whatever follows a damaged one is
    // cut off with it.
    while (size_t used = DecodeOutboxRecord(bytes.data() + at, bytes.size() - at, &record)) {
        m_records.push_back(record);
        at += used;
    }
    m_size = at;
    m_count = m_records.size();
    if (at < bytes.size()) {
        // A torn or damaged end: cut it off so that new records follow whole ones.
        if (!platform::TruncateFile(m_file.Get(), static_cast<int64_t>(at)) || !platform::SyncFileData(m_file.Get()))
            return OUTBOX_OPEN_FAILED;
        if (droppedBytes) *droppedBytes = bytes.size() - at;
    }
    return OUTBOX_OK;
}

// The list, m_size and m_count change only after the file write succeeded, so memory never runs
// ahead of the file. Without flush the record may still be lost if the machine goes down before a
// later sync.
int LeagueOutbox::Append(const OutboxRecord& record, bool flush) {
    const std::vector<uint8_t> bytes = EncodeOutboxRecord(record);
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_file.IsOpen()) return OUTBOX_NOT_OPEN;
    // The position comes from m_size, not from the file's end or the handle's last offset, so
    // bytes left by a failed append are written over.
    const bool ok = ::lseek(m_file.Get(), static_cast<off_t>(m_size), SEEK_SET) >= 0 &&
                    WriteAll(m_file.Get(), bytes.data(), bytes.size()) && (!flush || platform::SyncFileData(m_file.Get()));
    if (!ok) {
        // Leave no part of it behind for later records to follow.
        // When even this fails, the next open drops the torn record at the end.
        (void)platform::TruncateFile(m_file.Get(), static_cast<int64_t>(m_size));
        return OUTBOX_WRITE_FAILED;
    }
    m_size += bytes.size();
    m_records.push_back(record);
    m_count = m_records.size();
    return OUTBOX_OK;
}

// Copies of the oldest records, so the caller can work on them without holding the lock. Trim must
// then be given the number returned, not max: if 3 came back and a fourth was appended meanwhile,
// Trim(3) keeps the fourth, while a larger n would drop it.
std::vector<OutboxRecord> LeagueOutbox::Pending(size_t max) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t n = m_records.size() < max ? m_records.size() : max;
    return std::vector<OutboxRecord>(m_records.begin(), m_records.begin() + static_cast<ptrdiff_t>(n));
}

// skip counts records of every type, not just bans: with visit, ban, offence, ban and skip 2, only
// the last ban is returned.
std::vector<BanChange> LeagueOutbox::PendingBanChanges(size_t skip) const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<BanChange> out;
    for (size_t i = skip; i < m_records.size(); ++i)
        if (m_records[i].type == OutboxType::BanChange) out.push_back(m_records[i].ban);
    return out;
}

// Takes no lock, so the number may already be out of date when the caller uses it.
size_t LeagueOutbox::Count() const { return m_count.load(); }

// Drops the n oldest records, from the file first and then from memory. When the file step fails
// the list is unchanged and the same records are still pending.
int LeagueOutbox::Trim(size_t n) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_file.IsOpen()) return OUTBOX_NOT_OPEN;
    if (n > m_records.size()) n = m_records.size();
    if (n == 0) return OUTBOX_OK;
    // With nothing left to keep, the file is emptied in place and no temporary is needed.
    if (n == m_records.size()) {
        if (!platform::TruncateFile(m_file.Get(), 0) || !platform::SyncFileData(m_file.Get())) return OUTBOX_WRITE_FAILED;
        m_records.clear();
        m_count = 0;
        m_size = 0;
        return OUTBOX_OK;
    }
    std::vector<uint8_t> rest;
    for (size_t i = n; i < m_records.size(); ++i) {
        const std::vector<uint8_t> bytes = EncodeOutboxRecord(m_records[i]);
        rest.insert(rest.end(), bytes.begin(), bytes.end());
    }
    // The outbox's own handle is closed across the rename: Windows replaces
    // no file that is open. Whether the new file took the name or the old
    // one kept it, appends go on in the file that has it.
    m_file.Reset(-1);
    if (WriteThroughTemporary(m_path + ".tmp", m_path, rest) != RECORD_FILE_OK) {
        (void)ReopenLocked();
        return OUTBOX_WRITE_FAILED;
    }
    m_records.erase(m_records.begin(), m_records.begin() + static_cast<ptrdiff_t>(n));
    m_count = m_records.size();
    m_size = rest.size();
    // The new file is already in place here, so memory follows it whether or not the reopen works.
    // If it does not, Append and Trim answer OUTBOX_NOT_OPEN until Open succeeds.
    return ReopenLocked() == OUTBOX_OK ? OUTBOX_OK : OUTBOX_WRITE_FAILED;
}

// Existence alone counts: an outbox trimmed to zero bytes still says yes.
bool HasFollowedALeague(const std::string& dbFolder) {
    struct stat st {};
    return ::stat(JoinStorePath(dbFolder, OUTBOX_FILE).c_str(), &st) == 0 ||
           ::stat(JoinStorePath(dbFolder, PROGRESS_FILE).c_str(), &st) == 0;
}

// Writes a new outbox holding the given changes in order, each under a fresh id, and refuses when
// one already exists so that pending records are not replaced. It works on the path alone; a
// LeagueOutbox sees the records once it is opened.
int SeedOutbox(const std::string& dbFolder, std::span<const BanChange> changes) {
    const std::string path = JoinStorePath(dbFolder, OUTBOX_FILE);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return OUTBOX_OPEN_FAILED;
    std::vector<uint8_t> bytes;
    OutboxRecord r;
    r.type = OutboxType::BanChange;
    for (const BanChange& c : changes) {
        r.id = NewChangeId();
        r.ban.action = c.action;
        r.ban.record = c.record;
        r.ban.actor = c.actor;
        r.ban.reason = c.reason;
        const std::vector<uint8_t> one = EncodeOutboxRecord(r);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return WriteThroughTemporary(path + ".tmp", path, bytes) == RECORD_FILE_OK ? OUTBOX_OK : OUTBOX_WRITE_FAILED;
}

// ---- LeagueProgress ---------------------------------------------------------------

int ReadProgress(const std::string& path, LeagueProgress* out) {
    *out = LeagueProgress{};
    const int fd = OpenForReading(path);
    // A missing file has its own code, so the caller can tell a first start from a file that
    // cannot be read. In both cases *out is already the default progress.
    if (fd < 0) return errno == ENOENT ? RECORD_FILE_MISSING : OUTBOX_OPEN_FAILED;
    // One byte more than a valid file, so that a longer one reads as 37 bytes and fails the size
    // test below.
    uint8_t bytes[PROGRESS_SIZE + 1];
    const long n = platform::ReadAt(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    if (n != static_cast<long>(PROGRESS_SIZE) || std::memcmp(bytes, PROGRESS_MAGIC, sizeof PROGRESS_MAGIC) != 0 ||
        ReadU32(bytes + 32) != Crc32(bytes, 32))
        return OUTBOX_OPEN_FAILED;
    std::memcpy(out->leagueId.data(), bytes + 8, 16);
    out->lastApplied = ReadU64(bytes + 24);
    return 0;
}

// Replaces the whole file through a temporary instead of writing over it. The result is a
// RECORD_FILE code, not an OUTBOX one.
int WriteProgress(const std::string& path, const LeagueProgress& progress) {
    uint8_t bytes[PROGRESS_SIZE];
    std::memcpy(bytes, PROGRESS_MAGIC, sizeof PROGRESS_MAGIC);
    std::memcpy(bytes + 8, progress.leagueId.data(), 16);
    WriteU64(bytes + 24, progress.lastApplied);
    WriteU32(bytes + 32, Crc32(bytes, 32));
    return WriteThroughTemporary(path + ".tmp", path, bytes);
}

}  // namespace qvr::league
