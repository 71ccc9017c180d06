// Loader and lookups of the game-data databases (format drawn in the header).
#include "stores/game_data_database.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <new>

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/text.h"
#include "stores/scrambled_record_file.h"

namespace qvr {

namespace {

// deflate never makes data more than about 1032 times smaller; a header that
// claims more is damaged, and is refused before a buffer of that size is made.
constexpr uint64_t MAX_INFLATE_RATIO = 1040;

// FNV-1a over the lower-cased name: names equal ignoring case hash alike.
uint64_t NameHash(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(LowerAscii(c));
        h *= 1099511628211ull;
    }
    return h;
}

bool RecordMatches(const GameDataRecord& r, std::string_view name, uint32_t value, const unsigned char* digest) {
    return r.value == value && std::memcmp(r.digest.data(), digest, GAME_DATA_DIGEST_SIZE) == 0 &&
           EqualsNoCase(r.name, name);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

struct GameDataDatabase::Entry {
    // Open-addressing table over the records: a slot holds the record number
    // plus one (0 = empty) and the upper half of the name hash, so most
    // probes are settled without touching the record.
    struct Slot {
        uint32_t tag;
        uint32_t record;
    };
    std::vector<unsigned char> storage;   // unpacked data; the record names point into it
    std::vector<GameDataRecord> records;  // file order
    std::vector<Slot> slots;              // power-of-two size, at least twice the records
    size_t mask = 0;
};

void ScrambleGameData(unsigned char* packed, size_t size) {
    if (size <= GAME_DATA_PLAIN_TAIL) return;
    const size_t n = size - GAME_DATA_PLAIN_TAIL;
    // Byte j meets key character (pass * n + j) mod 49 in each of the four
    // passes, so the four passes fold into one key stream of period 49.
    constexpr size_t L = GAME_DATA_KEY_LENGTH;
    unsigned char folded[L];
    for (size_t j = 0; j < L; ++j) {
        unsigned char k = 0;
        for (size_t pass = 0; pass < static_cast<size_t>(GAME_DATA_SCRAMBLE_PASSES); ++pass)
            k ^= static_cast<unsigned char>(GAME_DATA_KEY[(pass * (n % L) + j) % L]);
        folded[j] = k;
    }
    constexpr size_t BLOCK = L * 64;  // a whole number of periods
    unsigned char stream[BLOCK];
    for (size_t i = 0; i < BLOCK; ++i) stream[i] = folded[i % L];
    for (size_t at = 0; at < n; at += BLOCK) {
        const size_t len = n - at < BLOCK ? n - at : BLOCK;
        unsigned char* p = packed + at;
        for (size_t i = 0; i < len; ++i) p[i] ^= stream[i];
    }
}

int UnpackGameDataImage(const unsigned char* data, size_t size, std::vector<unsigned char>& unpacked) {
    unpacked.clear();
    if (size < GAME_DATA_MAGIC_SIZE || std::memcmp(data, GAME_DATA_MAGIC, GAME_DATA_MAGIC_SIZE) != 0)
        return GAME_DATA_ERR_NOT_QVR;
    if (size < GAME_DATA_HEADER_SIZE) return GAME_DATA_ERR_CORRUPT;

    static const unsigned char zeros[4] = {};
    uint32_t crc = Crc32(data, GAME_DATA_CHECKSUM_OFFSET);
    crc = Crc32Update(crc, zeros, sizeof zeros);
    crc = Crc32Update(crc, data + GAME_DATA_CHECKSUM_OFFSET + 4, size - GAME_DATA_CHECKSUM_OFFSET - 4);
    if (crc != ReadU32(data + GAME_DATA_CHECKSUM_OFFSET)) return GAME_DATA_ERR_CORRUPT;

    const uint32_t packedSize = ReadU32(data + GAME_DATA_PACKED_SIZE_OFFSET);
    const uint32_t unpackedSize = ReadU32(data + GAME_DATA_UNPACKED_SIZE_OFFSET);
    if (packedSize < GAME_DATA_PLAIN_TAIL || packedSize > size - GAME_DATA_HEADER_SIZE) return GAME_DATA_ERR_CORRUPT;
    if (unpackedSize < 4 || unpackedSize > static_cast<uint64_t>(packedSize) * MAX_INFLATE_RATIO)
        return GAME_DATA_ERR_CORRUPT;

    std::vector<unsigned char> packed(data + GAME_DATA_HEADER_SIZE, data + GAME_DATA_HEADER_SIZE + packedSize);
    ScrambleGameData(packed.data(), packed.size());

    unpacked.resize(unpackedSize);
    uLongf produced = unpackedSize;
    if (uncompress(unpacked.data(), &produced, packed.data(), packed.size()) != Z_OK) {
        unpacked.clear();
        return GAME_DATA_ERR_CORRUPT;
    }
    // A stream shorter than U leaves the rest of the buffer unwritten: only
    // what was really unpacked is read.
    unpacked.resize(produced);
    return GAME_DATA_OK;
}

GameDataDatabase::GameDataDatabase() = default;
GameDataDatabase::~GameDataDatabase() = default;

int GameDataDatabase::LoadGameData(const std::string& folder, platform::Alerts& alerts) {
    for (const char* file : GAME_DATA_FILES) {
        if (LoadGameDataFile(JoinStorePath(folder, file), alerts) != 0) return -1;
    }
    return 0;
}

int GameDataDatabase::LoadGameDataFile(const std::string& path, platform::Alerts& alerts) {
    if (path.empty()) return -1;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat st {};
    if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        alerts.Show("", GAME_DATA_OPEN_FAILED);
        return -1;
    }
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        alerts.Show("", GAME_DATA_READ_FAILED);
        return -1;
    }
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        alerts.Show("", GAME_DATA_READ_FAILED);
        return -1;
    }
    file.reset();
    return LoadGameDataMemory(bytes.data(), bytes.size(), alerts);
}

int GameDataDatabase::LoadGameDataMemory(const void* data, size_t size, platform::Alerts& alerts) {
    std::lock_guard<std::mutex> guard(m_loadLock);
    const int loaded = m_count.load(std::memory_order_relaxed);
    if (loaded >= MAX_GAME_DATABASES) return -1;

    int code = GAME_DATA_ERR_CORRUPT;
    auto entry = std::make_unique<Entry>();
    try {
        std::vector<unsigned char> unpacked;
        code = UnpackGameDataImage(static_cast<const unsigned char*>(data), size, unpacked);
        if (code == GAME_DATA_OK) code = BuildEntry(std::move(unpacked), *entry);
    } catch (const std::bad_alloc&) {
        code = GAME_DATA_ERR_CORRUPT;  // sizes beyond what this machine can hold
    }
    if (code != GAME_DATA_OK) {
        alerts.Show(GAME_DATA_ERROR_CAPTION, code == GAME_DATA_ERR_NOT_QVR ? GAME_DATA_NOT_QVR : GAME_DATA_CORRUPT);
        return -1;
    }
    m_entries[static_cast<size_t>(loaded)] = std::move(entry);
    m_count.store(loaded + 1, std::memory_order_release);
    return 0;
}

int GameDataDatabase::BuildEntry(std::vector<unsigned char>&& unpacked, Entry& slot) {
    slot.storage = std::move(unpacked);
    const size_t size = slot.storage.size();
    // Reserve only what the data can hold; the walk refuses larger counts.
    if (size >= 4 && ReadU32(slot.storage.data()) <= (size - 4) / GAME_DATA_MIN_RECORD)
        slot.records.reserve(ReadU32(slot.storage.data()));
    int code = WalkGameDataRecords(slot.storage.data(), slot.storage.size(), [&slot](const GameDataRecordView& r) {
        GameDataRecord rec;
        rec.name = r.name;
        std::memcpy(rec.digest.data(), r.digest, GAME_DATA_DIGEST_SIZE);
        rec.value = r.value;
        slot.records.push_back(rec);
    });
    if (code != GAME_DATA_OK) return code;

    size_t capacity = 16;
    while (capacity < 2 * slot.records.size()) capacity *= 2;
    slot.slots.assign(capacity, Entry::Slot{0, 0});
    slot.mask = capacity - 1;
    for (size_t i = 0; i < slot.records.size(); ++i) {
        const uint64_t h = NameHash(slot.records[i].name);
        size_t at = static_cast<size_t>(h) & slot.mask;
        while (slot.slots[at].record != 0) at = (at + 1) & slot.mask;
        slot.slots[at] = {static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(i + 1)};
    }
    return GAME_DATA_OK;
}

bool GameDataDatabase::FindAllowedFile(std::string_view name, uint32_t value, const unsigned char* digest) const {
    const uint64_t hash = NameHash(name);
    const int count = DatabaseCount();
    for (int i = 0; i < count; ++i) {
        const Entry& e = *m_entries[static_cast<size_t>(i)];
        const uint32_t tag = static_cast<uint32_t>(hash >> 32);
        for (size_t at = static_cast<size_t>(hash) & e.mask; e.slots[at].record != 0; at = (at + 1) & e.mask) {
            const Entry::Slot& s = e.slots[at];
            if (s.tag == tag && RecordMatches(e.records[s.record - 1], name, value, digest)) return true;
        }
    }
    return false;
}

bool GameDataDatabase::FindAllowedFileByScan(std::string_view name, uint32_t value, const unsigned char* digest) const {
    const int count = DatabaseCount();
    for (int i = 0; i < count; ++i)
        for (const GameDataRecord& r : m_entries[static_cast<size_t>(i)]->records)
            if (RecordMatches(r, name, value, digest)) return true;
    return false;
}

const std::vector<GameDataRecord>& GameDataDatabase::Records(int i) const {
    static const std::vector<GameDataRecord> none;
    if (i < 0 || i >= DatabaseCount()) return none;
    return m_entries[static_cast<size_t>(i)]->records;
}

size_t GameDataDatabase::TotalRecords() const {
    size_t total = 0;
    const int count = DatabaseCount();
    for (int i = 0; i < count; ++i) total += m_entries[static_cast<size_t>(i)]->records.size();
    return total;
}

}  // namespace qvr
