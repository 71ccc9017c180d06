// Loader and lookups of the game-data databases (format drawn in the header).
#include "stores/game_data_database.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <condition_variable>
#include <thread>

#include "common/bytes.h"
#include "stores/crc32.h"
#include "common/text.h"
#include "platform/zeroed_pages.h"
#include "stores/large_array_allocator.h"
#include "stores/scrambled_record_file.h"

namespace qvr {

namespace {

// deflate never makes data more than about 1032 times smaller; a header that
// claims more is damaged, and is refused before a buffer of that size is made.
constexpr uint64_t MAX_INFLATE_RATIO = 1040;

// Eight bytes with their ASCII capitals made small letters, all at once:
// a byte gets 0x20 added when, high bit clear, it lies in 'A'..'Z'.
uint64_t LowerAscii8(uint64_t x) {
    constexpr uint64_t HIGH = 0x8080808080808080ull;
    const uint64_t low7 = x & ~HIGH;
    const uint64_t atLeastA = low7 + 0x3F3F3F3F3F3F3F3Full;   // 0x80 - 'A'
    const uint64_t aboveZ = low7 + 0x2525252525252525ull;     // 0x80 - ('Z' + 1)
    const uint64_t capital = atLeastA & ~aboveZ & ~x & HIGH;
    return x | (capital >> 2);
}

uint64_t Load64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

uint64_t Load32(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// A hash of the lower-cased name, eight bytes at a time: names equal ignoring
// case hash alike, since which bytes are read depends on the length alone.
// The last bytes are read as whole words ending at the name's end (they may
// overlap bytes already taken), never past it. Only this process's index
// uses it.
uint64_t NameHash(std::string_view name) {
    constexpr uint64_t M1 = 0xFF51AFD7ED558CCDull;
    constexpr uint64_t M2 = 0xC4CEB9FE1A85EC53ull;
    const char* p = name.data();
    const size_t size = name.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (size * M2);
    uint64_t tail;
    if (size >= 8) {
        for (size_t n = size; n > 8; p += 8, n -= 8) {
            h = (h ^ LowerAscii8(Load64(p))) * M1;
            h ^= h >> 29;
        }
        tail = Load64(name.data() + size - 8);
    } else if (size >= 4) {
        tail = Load32(p) | Load32(p + size - 4) << 32;
    } else if (size > 0) {
        tail = static_cast<uint64_t>(static_cast<unsigned char>(p[0])) |
               static_cast<uint64_t>(static_cast<unsigned char>(p[size / 2])) << 8 |
               static_cast<uint64_t>(static_cast<unsigned char>(p[size - 1])) << 16;
    } else {
        tail = 0;
    }
    h = (h ^ LowerAscii8(tail)) * M2;
    h ^= h >> 32;
    h *= M1;
    h ^= h >> 29;
    return h;
}

bool RecordMatches(const GameDataRecord& r, std::string_view name, uint32_t value, const unsigned char* digest) {
    return r.value == value && std::memcmp(r.digest.data(), digest, GAME_DATA_DIGEST_SIZE) == 0 &&
           EqualsNoCase(r.name, name);
}

// Names of equal length, equal ignoring ASCII letter case; most reported
// names are spelled exactly as their record, which one memcmp settles.
bool SameNameNoCase(const char* a, std::string_view b) {
    return std::memcmp(a, b.data(), b.size()) == 0 || EqualsNoCase(std::string_view(a, b.size()), b);
}

void Prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// One loaded database. The load keeps of each record only where its name
// lies and the name's hash, which is all the index needs; the records as
// GameDataRecord (the scan and Records) are made from the data the first
// time they are asked for.
struct GameDataDatabase::Entry {
    struct Name {
        uint32_t at;      // where the name starts in `storage`
        uint32_t length;
        uint64_t hash;    // NameHash of the name
    };
    std::unique_ptr<unsigned char[]> storage;  // unpacked data; the record names point into it
    size_t storageSize = 0;
    std::vector<Name> names;  // file order

    const std::vector<GameDataRecord>& Records() const {
        std::call_once(recordsMade, [this] {
            records.reserve(names.size());
            // The storage was walked without a fault when the file was loaded.
            (void)WalkGameDataRecords(storage.get(), storageSize, [this](const GameDataRecordView& r) {
                GameDataRecord& rec = records.emplace_back();
                rec.name = r.name;
                std::memcpy(rec.digest.data(), r.digest, GAME_DATA_DIGEST_SIZE);
                rec.value = r.value;
            });
        });
        return records;
    }

private:
    mutable std::once_flag recordsMade;
    mutable std::vector<GameDataRecord> records;  // file order, once made
};

// Open-addressing table over the records of the databases [0, n), linear
// probing. A slot names a record by where its name stands in the unpacked
// data, which hold right after the name its zero byte, the 32 digest bytes
// and the value: one fetch of the record's bytes settles a probe, and the tag
// (the upper half of the name hash) and the length settle most probes
// without it.
struct GameDataDatabase::Index {
    struct Slot {
        const char* name;  // null: empty slot
        uint32_t tag;
        uint32_t length;
    };
    // The slots of a table come straight from anonymous memory: the system
    // hands out pages zeroed, and they are faulted in by whichever thread
    // first fills them (the allocator would otherwise zero a large table
    // itself, on one thread, once it reuses freed memory).
    Slot* slots = nullptr;  // power-of-two size, at least twice the records
    size_t mask = 0;

    Index() = default;
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;
    ~Index() {
        if (slots) platform::FreeZeroedPages(slots, (mask + 1) * sizeof(Slot));
    }

    // An index of `records` records, every slot empty.
    static std::unique_ptr<Index> Empty(size_t records) {
        auto index = std::make_unique<Index>();
        size_t capacity = 16;
        while (capacity < 2 * records) capacity *= 2;
        index->slots = static_cast<Slot*>(platform::AllocateZeroedPages(capacity * sizeof(Slot)));
        index->mask = capacity - 1;
        return index;
    }

    // Adds the records of an entry; one thread at a time.
    void Add(const Entry& e);
    // Adds the records [from, to) of an entry (all of them by default)
    // while other threads add others: a slot is claimed by setting its name
    // pointer from null, once.
    void AddConcurrently(const Entry& e, size_t from = 0, size_t to = SIZE_MAX);

    // The record of a slot whose tag and length agree: digest and value
    // follow its name and zero byte.
    static bool Matches(const Slot& s, std::string_view name, uint32_t value, const unsigned char* digest) {
        const auto* d = reinterpret_cast<const unsigned char*>(s.name) + s.length + 1;
        return ReadU32(d + GAME_DATA_DIGEST_SIZE) == value && std::memcmp(d, digest, GAME_DATA_DIGEST_SIZE) == 0 &&
               SameNameNoCase(s.name, name);
    }

    bool Find(uint64_t hash, std::string_view name, uint32_t value, const unsigned char* digest) const {
        const uint32_t tag = static_cast<uint32_t>(hash >> 32);
        for (size_t at = static_cast<size_t>(hash) & mask; slots[at].name; at = (at + 1) & mask) {
            const Slot& s = slots[at];
            if (s.tag == tag && s.length == name.size() && Matches(s, name, value, digest)) return true;
        }
        return false;
    }

    // Fetches the bytes of the first record along the probe of `hash` whose
    // tag and length agree, looking at a few slots only: a longer run is
    // rare, and its probe is left to the lookup itself.
    void FetchRecord(uint64_t hash, size_t length) const {
        const uint32_t tag = static_cast<uint32_t>(hash >> 32);
        size_t at = static_cast<size_t>(hash) & mask;
        for (int seen = 0; seen < 4 && slots[at].name; ++seen, at = (at + 1) & mask) {
            const Slot& s = slots[at];
            if (s.tag == tag && s.length == length) {
                Prefetch(s.name);
                Prefetch(s.name + s.length + GAME_DATA_DIGEST_SIZE + 4);  // the value's last byte
                return;
            }
        }
    }
};

void GameDataDatabase::Index::Add(const Entry& e) {
    Slot* s = slots;
    const char* base = reinterpret_cast<const char*>(e.storage.get());
    for (const Entry::Name& n : e.names) {
        size_t at = static_cast<size_t>(n.hash) & mask;
        while (s[at].name) at = (at + 1) & mask;
        s[at] = {base + n.at, static_cast<uint32_t>(n.hash >> 32), n.length};
    }
}

void GameDataDatabase::Index::AddConcurrently(const Entry& e, size_t from, size_t to) {
    Slot* s = slots;
    const char* base = reinterpret_cast<const char*>(e.storage.get());
    // The table is far larger than the caches: the first slot of a name a
    // few places ahead is fetched while this one is added.
    constexpr size_t AHEAD = 16;
    const size_t count = std::min(to, e.names.size());
    for (size_t r = from; r < count; ++r) {
        if (r + AHEAD < count) __builtin_prefetch(&s[static_cast<size_t>(e.names[r + AHEAD].hash) & mask], 1, 3);
        const Entry::Name& n = e.names[r];
        const uint64_t h = n.hash;
        const char* name = base + n.at;
        for (size_t at = static_cast<size_t>(h) & mask;; at = (at + 1) & mask) {
            std::atomic_ref<const char*> claim(s[at].name);
            const char* empty = nullptr;
            if (claim.load(std::memory_order_relaxed) == nullptr &&
                claim.compare_exchange_strong(empty, name, std::memory_order_relaxed)) {
                // Only the claiming thread writes the rest of the slot; the
                // others look at its name alone until every thread is joined.
                s[at].tag = static_cast<uint32_t>(h >> 32);
                s[at].length = n.length;
                break;
            }
        }
    }
}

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

// What one file came to before it is put in the table: a complete entry, or
// the alert its failure shows.
struct GameDataDatabase::Prepared {
    int code = GAME_DATA_ERR_CORRUPT;
    const char* caption = "";
    const char* text = nullptr;  // no alert when null
    std::unique_ptr<Entry> entry;
};

// The index of one load of the six files, filled by the files' walks while
// they unpack. Each file tells its record count as soon as its first bytes
// are unpacked (or that it has none to tell: it failed first); once every
// file has told, the index is made for all of them and the databases loaded
// before, and each walk adds its records from then on. A file that fails,
// or no room for the index, leaves it unmade: the commit then indexes the
// files on its own.
struct GameDataDatabase::SharedIndex {
    SharedIndex(size_t files, uint64_t recordsBefore, bool room)
        : waiting(files), records(recordsBefore), failed(!room), done(!room) {}

    // Once per file: its record count (ok), or that it has none.
    void Tell(bool ok, uint64_t count) {
        std::lock_guard<std::mutex> hold(lock);
        if (!ok) failed = true;
        records += ok ? count : 0;
        --waiting;
        if (done || (!failed && waiting > 0)) return;
        if (!failed) {
            try {
                index = Index::Empty(records);
            } catch (const std::bad_alloc&) {
                index.reset();  // the commit tries again, and says so when it fails
            }
        }
        done = true;
        ready.store(index.get(), std::memory_order_release);
        decided.notify_all();
    }
    // The index once it is made, without waiting; null before and when none.
    Index* Ready() const { return ready.load(std::memory_order_acquire); }
    // Waits until every file has told (or one failed): the index, or null.
    Index* Wait() {
        std::unique_lock<std::mutex> hold(lock);
        decided.wait(hold, [this] { return done; });
        return index.get();
    }

    std::mutex lock;  // guards the fields up to `index`
    std::condition_variable decided;
    size_t waiting;    // files that have not told yet
    uint64_t records;  // the records told so far and those loaded before
    bool failed;       // a file told none, or there is no room for all six
    bool done;         // the index is made, or will not be
    std::unique_ptr<Index> index;
    std::atomic<Index*> ready{nullptr};
};

namespace {

// A count that threads take down and wait to reach zero, as std::latch, on a
// mutex and a condition variable: the C++ library of the Windows build (no
// futex under it) now and then misses the wake-up of its std::latch.
class CountDown {
public:
    explicit CountDown(size_t count) : m_count(count) {}
    void count_down() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_count > 0 && --m_count == 0) m_zero.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_zero.wait(hold, [this] { return m_count == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_zero;
    size_t m_count;
};

// Checks magic, checksum and header sizes of a file image and unscrambles its
// packed data in place (`data` is the caller's own copy): where they lie, and
// the unpacked size U the header gives.
int CheckAndUnscramble(unsigned char* data, size_t size, unsigned char** packed, uint32_t* packedSize,
                       uint32_t* unpackedSize) {
    if (size < GAME_DATA_MAGIC_SIZE || std::memcmp(data, GAME_DATA_MAGIC, GAME_DATA_MAGIC_SIZE) != 0)
        return GAME_DATA_ERR_NOT_QVR;
    if (size < GAME_DATA_HEADER_SIZE) return GAME_DATA_ERR_CORRUPT;

    static const unsigned char zeros[4] = {};
    uint32_t crc = Crc32(data, GAME_DATA_CHECKSUM_OFFSET);
    crc = Crc32Update(crc, zeros, sizeof zeros);
    crc = Crc32Update(crc, data + GAME_DATA_CHECKSUM_OFFSET + 4, size - GAME_DATA_CHECKSUM_OFFSET - 4);
    if (crc != ReadU32(data + GAME_DATA_CHECKSUM_OFFSET)) return GAME_DATA_ERR_CORRUPT;

    *packedSize = ReadU32(data + GAME_DATA_PACKED_SIZE_OFFSET);
    *unpackedSize = ReadU32(data + GAME_DATA_UNPACKED_SIZE_OFFSET);
    if (*packedSize < GAME_DATA_PLAIN_TAIL || *packedSize > size - GAME_DATA_HEADER_SIZE) return GAME_DATA_ERR_CORRUPT;
    if (*unpackedSize < 4 || *unpackedSize > static_cast<uint64_t>(*packedSize) * MAX_INFLATE_RATIO)
        return GAME_DATA_ERR_CORRUPT;

    *packed = data + GAME_DATA_HEADER_SIZE;
    ScrambleGameData(*packed, *packedSize);
    return GAME_DATA_OK;
}

// The unpacked bytes an inflate gives out between two reports of progress.
constexpr size_t INFLATE_PIECE = 256 * 1024;

// Inflates a whole zlib stream into out[0, outSize) as zlib's uncompress
// does - the same inflate, whose refusals are the definition of a damaged
// stream here (libdeflate gives a meaning to streams zlib refuses: a codeword
// a one-codeword code leaves unused, more than 286 literal/length or 30
// distance lengths, the fixed block's symbols 286 and 287) - handing out the
// output a piece at a time: progress(total) after each piece. The stream
// ends at its own end (bytes after it are not read) and may give fewer than
// outSize bytes; more is damage. GAME_DATA_OK with *produced, or
// GAME_DATA_ERR_CORRUPT; no room for zlib's state is thrown as bad_alloc.
template <typename Progress>
int InflateInPieces(const unsigned char* in, uint32_t inSize, unsigned char* out, uint32_t outSize, size_t* produced,
                    Progress progress) {
    *produced = 0;
    z_stream z{};
    z.next_in = const_cast<unsigned char*>(in);  // zlib's interface; the input is only read
    z.avail_in = inSize;
    int rc = inflateInit(&z);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) return GAME_DATA_ERR_CORRUPT;
    for (;;) {
        const size_t done = z.total_out;
        z.next_out = out + done;
        z.avail_out = static_cast<uInt>(std::min<size_t>(INFLATE_PIECE, outSize - done));
        rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR: no progress was possible (the output is full, or the
        // input ended inside the stream); uncompress refuses both.
        if (rc != Z_OK) break;
        progress(static_cast<size_t>(z.total_out));
    }
    const size_t total = z.total_out;
    (void)inflateEnd(&z);  // frees the state; nothing to report
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_STREAM_END) return GAME_DATA_ERR_CORRUPT;
    *produced = total;
    return GAME_DATA_OK;
}

// Checks and unscrambles a file image (CheckAndUnscramble) and inflates its
// stream (InflateInPieces) into a buffer of U bytes; `produced` receives how
// many bytes the stream really gave (at most U).
int UnpackOwnedImage(unsigned char* data, size_t size, std::unique_ptr<unsigned char[]>& unpacked,
                     size_t& produced) {
    unpacked.reset();
    produced = 0;
    unsigned char* packed = nullptr;
    uint32_t packedSize = 0, unpackedSize = 0;
    const int code = CheckAndUnscramble(data, size, &packed, &packedSize, &unpackedSize);
    if (code != GAME_DATA_OK) return code;
    // Not zero-filled: the inflate writes every byte that is read later.
    unpacked = std::make_unique_for_overwrite<unsigned char[]>(unpackedSize);
    if (InflateInPieces(packed, packedSize, unpacked.get(), unpackedSize, &produced, [](size_t) {}) != GAME_DATA_OK) {
        unpacked.reset();
        return GAME_DATA_ERR_CORRUPT;
    }
    return GAME_DATA_OK;
}

}  // namespace

int UnpackGameDataImage(const unsigned char* data, size_t size, std::vector<unsigned char>& unpacked) {
    unpacked.clear();
    std::vector<unsigned char> copy(data, data + size);
    std::unique_ptr<unsigned char[]> out;
    size_t produced = 0;
    const int code = UnpackOwnedImage(copy.data(), copy.size(), out, produced);
    // A stream shorter than U leaves the rest of the buffer unwritten: only
    // what was really unpacked is handed over.
    if (code == GAME_DATA_OK) unpacked.assign(out.get(), out.get() + produced);
    return code;
}

GameDataDatabase::GameDataDatabase() = default;
GameDataDatabase::~GameDataDatabase() = default;

// Reads, checks, unpacks and indexes one file; touches no database. With
// `shared`, the file tells it its count, or that it has none.
GameDataDatabase::Prepared GameDataDatabase::PrepareFile(const std::string& path, SharedIndex* shared) {
    Prepared out;
    bool told = false;
    [&] {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        struct stat st {};
        if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
            out.text = GAME_DATA_OPEN_FAILED;
            return;
        }
        std::unique_ptr<unsigned char[]> bytes;
        const size_t size = static_cast<size_t>(st.st_size);
        try {
            bytes = std::make_unique_for_overwrite<unsigned char[]>(size);
            AdviseHugePages(bytes.get(), size);
        } catch (const std::bad_alloc&) {
            out.text = GAME_DATA_READ_FAILED;
            return;
        }
        if (std::fread(bytes.get(), 1, size, file.get()) != size) {
            out.text = GAME_DATA_READ_FAILED;
            return;
        }
        file.reset();
        PrepareImage(bytes.get(), size, out, shared, &told);
    }();
    if (shared && !told) shared->Tell(false, 0);
    return out;
}

// The checks, unpacking and index of a file image the caller owns (its
// packed data are unscrambled in place); the result and alert go to `out`.
void GameDataDatabase::PrepareImage(unsigned char* data, size_t size, Prepared& out, SharedIndex* shared,
                                    bool* told) {
    out.code = GAME_DATA_ERR_CORRUPT;
    try {
        auto entry = std::make_unique<Entry>();
        out.code = UnpackEntry(data, size, *entry, shared, told);
        if (out.code == GAME_DATA_OK) out.entry = std::move(entry);
    } catch (const std::bad_alloc&) {
        out.code = GAME_DATA_ERR_CORRUPT;  // sizes beyond what this machine can hold
    }
    if (out.code != GAME_DATA_OK) {
        out.caption = GAME_DATA_ERROR_CAPTION;
        out.text = out.code == GAME_DATA_ERR_NOT_QVR ? GAME_DATA_NOT_QVR : GAME_DATA_CORRUPT;
    }
}

// Unpacks a file image into `e` and walks its records. A walker thread takes
// the records as the inflate gives them out, so the walk overlaps the
// inflate; without a thread to be had the walk follows the inflate. Either
// way the result is what unpacking the whole stream and then walking it
// gives (GameDataRecordWalker). With `shared`, the walk tells it the record
// count (and sets *told) and adds the records to its index once that is made.
int GameDataDatabase::UnpackEntry(unsigned char* data, size_t size, Entry& e, SharedIndex* shared, bool* told) {
    unsigned char* packed = nullptr;
    uint32_t packedSize = 0, unpackedSize = 0;
    int code = CheckAndUnscramble(data, size, &packed, &packedSize, &unpackedSize);
    if (code != GAME_DATA_OK) return code;
    // Not zero-filled: the inflate writes every byte that is read later.
    e.storage = std::make_unique_for_overwrite<unsigned char[]>(unpackedSize);
    AdviseHugePages(e.storage.get(), unpackedSize);
    const unsigned char* const base = e.storage.get();

    // What the inflate has given out so far, and whether it ended; under `lock`.
    std::mutex lock;
    std::condition_variable more;
    size_t given = 0;
    bool ended = false;
    int walked = GAME_DATA_ERR_CORRUPT;
    bool walkOutOfRoom = false;
    auto walk = [&] {
        GameDataRecordWalker walker;
        bool reserved = false;
        size_t added = 0;  // records in the shared index
        auto add = [&](Index* index) {
            if (!index) return;
            index->AddConcurrently(e, added, e.names.size());
            added = e.names.size();
        };
        auto visit = [&e, base](const GameDataRecordView& r) {
            e.names.push_back({static_cast<uint32_t>(reinterpret_cast<const unsigned char*>(r.name.data()) - base),
                               static_cast<uint32_t>(r.name.size()), NameHash(r.name)});
        };
        try {
            size_t seen = 0;
            for (;;) {
                size_t upTo = 0;
                bool last = false;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    more.wait(hold, [&] { return given != seen || ended; });
                    upTo = given;
                    last = ended;
                }
                // Room only for what the data can hold; the walk refuses
                // larger counts.
                if (!reserved && upTo >= 4) {
                    reserved = true;
                    const uint32_t count = ReadU32(base);
                    const bool fits = count <= (unpackedSize - 4) / GAME_DATA_MIN_RECORD;
                    if (fits) e.names.reserve(count);
                    if (shared) {
                        shared->Tell(fits, count);  // a count that does not fit fails the walk
                        *told = true;
                    }
                }
                seen = upTo;
                const int rc = walker.Walk(base, upTo, last, visit);
                if (rc == GameDataRecordWalker::MORE) {
                    if (shared) add(shared->Ready());
                    continue;
                }
                if (rc == GAME_DATA_OK && shared) add(shared->Wait());
                walked = rc;
                return;
            }
        } catch (const std::bad_alloc&) {
            walkOutOfRoom = true;
        }
    };
    auto tell = [&](size_t total, bool end) {
        {
            std::lock_guard<std::mutex> hold(lock);
            given = total;
            ended = end;
        }
        more.notify_one();
    };

    std::thread walker;
    try {
        walker = std::thread(walk);
    } catch (const std::system_error&) {
    }
    size_t produced = 0;
    try {
        code = walker.joinable()
                   ? InflateInPieces(packed, packedSize, e.storage.get(), unpackedSize, &produced,
                                     [&](size_t total) { tell(total, false); })
                   : InflateInPieces(packed, packedSize, e.storage.get(), unpackedSize, &produced, [](size_t) {});
    } catch (...) {
        if (walker.joinable()) {
            tell(0, true);  // the walk of nothing ends at once
            walker.join();
        }
        throw;
    }
    if (walker.joinable()) {
        // A failed inflate ends the walk at what it had; its result is not used.
        tell(code == GAME_DATA_OK ? produced : 0, true);
        walker.join();
    } else if (code == GAME_DATA_OK) {
        tell(produced, true);
        walk();
    }
    if (code != GAME_DATA_OK) {
        e.storage.reset();
        return GAME_DATA_ERR_CORRUPT;
    }
    if (walkOutOfRoom) throw std::bad_alloc();
    e.storageSize = produced;
    return walked;
}

// Puts a prepared file into the next free entry, or shows its alert. The
// caller holds m_loadLock.
int GameDataDatabase::CommitLocked(Prepared* prepared, size_t count, platform::Alerts& alerts,
                                   std::unique_ptr<Index> built) {
    const size_t loaded = static_cast<size_t>(m_count.load(std::memory_order_relaxed));
    size_t added = 0;
    const Prepared* failed = nullptr;  // the first that failed, with its alert
    for (; added < count; ++added) {
        Prepared& p = prepared[added];
        if (p.text) {
            failed = &p;
            break;
        }
        if (loaded + added >= static_cast<size_t>(MAX_GAME_DATABASES) || !p.entry) break;
        // Entries at or past the published count are not read by lookups.
        m_entries[loaded + added] = std::move(p.entry);
    }
    if (added > 0) {
        const size_t total = loaded + added;
        try {
            if (!built) {
                // Every record of the table's databases, in any order: a
                // lookup only asks whether one of them matches.
                size_t records = 0;
                for (size_t i = 0; i < total; ++i) records += m_entries[i]->names.size();
                built = Index::Empty(records);
                for (size_t i = 0; i < total; ++i) built->Add(*m_entries[i]);
            }
            m_indexes.push_back(std::move(built));
        } catch (const std::bad_alloc&) {
            // No room for the index: the new files stay out, as does any file
            // too large for this machine.
            for (size_t i = loaded; i < total; ++i) m_entries[i].reset();
            alerts.Show(GAME_DATA_ERROR_CAPTION, GAME_DATA_CORRUPT);
            return -1;
        }
        m_index.store(m_indexes.back().get(), std::memory_order_release);
        m_count.store(static_cast<int>(total), std::memory_order_release);
    }
    if (failed) {
        alerts.Show(failed->caption, failed->text);
        return -1;
    }
    return added == count ? 0 : -1;
}

int GameDataDatabase::LoadGameData(const std::string& folder, platform::Alerts& alerts) {
    // The six files are read and unpacked side by side, one thread each;
    // they join the table in their order, up to the first that failed, and
    // only that one's alert is shown: what the operator sees is what loading
    // them one after another shows. When there is room for all six, their
    // walks fill one new index while they unpack (SharedIndex), and this
    // thread adds the records of databases loaded before; when a file fails
    // (or no thread can be had for one) the commit indexes them on its own.
    constexpr size_t N = GAME_DATA_FILE_COUNT;
    std::array<Prepared, N> prepared;
    std::lock_guard<std::mutex> guard(m_loadLock);
    const size_t loaded = static_cast<size_t>(m_count.load(std::memory_order_relaxed));
    uint64_t recordsBefore = 0;
    for (size_t i = 0; i < loaded; ++i) recordsBefore += m_entries[i]->names.size();
    SharedIndex shared(N, recordsBefore, loaded + N <= static_cast<size_t>(MAX_GAME_DATABASES));
    Index* index = nullptr;
    {
        std::vector<std::thread> workers;
        for (size_t i = 1; i < N; ++i) {
            const std::string path = JoinStorePath(folder, GAME_DATA_FILES[i]);
            try {
                workers.emplace_back([&prepared, &shared, i, path] { prepared[i] = PrepareFile(path, &shared); });
            } catch (const std::system_error&) {
                // No thread to be had: on this one, after the others, whose
                // walks then leave the index to the commit.
                shared.Tell(false, 0);
                prepared[i] = PrepareFile(path);
            }
        }
        prepared[0] = PrepareFile(JoinStorePath(folder, GAME_DATA_FILES[0]), &shared);
        index = shared.Wait();
        // Until the workers are joined this thread claims slots as they do.
        if (index)
            for (size_t i = 0; i < loaded; ++i) index->AddConcurrently(*m_entries[i]);
        for (std::thread& w : workers) w.join();
    }
    bool all = index != nullptr;
    for (const Prepared& p : prepared) all = all && !p.text && p.entry;
    return CommitLocked(prepared.data(), prepared.size(), alerts, all ? std::move(shared.index) : nullptr);
}

int GameDataDatabase::LoadGameDataFile(const std::string& path, platform::Alerts& alerts) {
    if (path.empty()) return -1;
    Prepared prepared = PrepareFile(path);
    std::lock_guard<std::mutex> guard(m_loadLock);
    return CommitLocked(&prepared, 1, alerts);
}

int GameDataDatabase::LoadGameDataMemory(const void* data, size_t size, platform::Alerts& alerts) {
    Prepared prepared;
    try {
        std::vector<unsigned char> copy(static_cast<const unsigned char*>(data),
                                        static_cast<const unsigned char*>(data) + size);
        PrepareImage(copy.data(), copy.size(), prepared);
    } catch (const std::bad_alloc&) {
        prepared.caption = GAME_DATA_ERROR_CAPTION;
        prepared.text = GAME_DATA_CORRUPT;
    }
    std::lock_guard<std::mutex> guard(m_loadLock);
    return CommitLocked(&prepared, 1, alerts);
}

bool GameDataDatabase::FindAllowedFile(std::string_view name, uint32_t value, const unsigned char* digest) const {
    const Index* index = m_index.load(std::memory_order_acquire);
    return index && index->Find(NameHash(name), name, value, digest);
}

void GameDataDatabase::FindAllowedFiles(const GameDataQuery* queries, size_t count, bool* found) const {
    const Index* index = m_index.load(std::memory_order_acquire);
    if (!index) {
        std::fill(found, found + count, false);
        return;
    }
    // Three steps per query, each some queries ahead of the next: hash the
    // name and fetch its index slot; read the slot and fetch the record's
    // bytes; compare. The fetches of about a dozen queries are under way at
    // any moment.
    constexpr size_t SLOT_AHEAD = 24;
    constexpr size_t RECORD_AHEAD = 12;
    constexpr size_t RING = 32;  // hashes of queries [i, i + SLOT_AHEAD]
    static_assert(SLOT_AHEAD < RING && RECORD_AHEAD < SLOT_AHEAD);
    uint64_t hashes[RING];
    auto fetchSlot = [&](size_t i) {
        const uint64_t h = NameHash(queries[i].name);
        hashes[i % RING] = h;
        Prefetch(&index->slots[static_cast<size_t>(h) & index->mask]);
    };
    for (size_t i = 0; i < count && i < SLOT_AHEAD; ++i) fetchSlot(i);
    for (size_t i = 0; i < count && i < RECORD_AHEAD; ++i) index->FetchRecord(hashes[i % RING], queries[i].name.size());
    for (size_t i = 0; i < count; ++i) {
        if (i + SLOT_AHEAD < count) fetchSlot(i + SLOT_AHEAD);
        if (i + RECORD_AHEAD < count)
            index->FetchRecord(hashes[(i + RECORD_AHEAD) % RING], queries[i + RECORD_AHEAD].name.size());
        const GameDataQuery& q = queries[i];
        found[i] = index->Find(hashes[i % RING], q.name, q.value, q.digest);
    }
}

bool GameDataDatabase::FindAllowedFileByScan(std::string_view name, uint32_t value, const unsigned char* digest) const {
    const int count = DatabaseCount();
    for (int i = 0; i < count; ++i)
        for (const GameDataRecord& r : m_entries[static_cast<size_t>(i)]->Records())
            if (RecordMatches(r, name, value, digest)) return true;
    return false;
}

const std::vector<GameDataRecord>& GameDataDatabase::Records(int i) const {
    static const std::vector<GameDataRecord> none;
    if (i < 0 || i >= DatabaseCount()) return none;
    return m_entries[static_cast<size_t>(i)]->Records();
}

size_t GameDataDatabase::TotalRecords() const {
    size_t total = 0;
    const int count = DatabaseCount();
    for (int i = 0; i < count; ++i) total += m_entries[static_cast<size_t>(i)]->names.size();
    return total;
}

}  // namespace qvr
