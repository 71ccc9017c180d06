// OffenderStore: the list and its file.
#include "stores/offender_store.h"

#include <algorithm>
#include <cstring>

#include "platform/named_lock.h"
#include "stores/banned_player_store.h"

namespace qvr {

namespace {

// Keeps a bounded list of offenders in memory, oldest first, and writes the whole list out after
// each change. Changes go through ChangeThenWrite, which edits and encodes under the list lock,
// then writes under a separate save lock, so readers do not wait for the disk. A generation
// number, raised with each edit, keeps a slow writer from putting an older list over a newer one.
// The constructor reads nothing: Load belongs before the first change, since each write carries
// just what is in memory.
constexpr size_t FILES_CAP = 523;
constexpr std::string_view SEPARATOR = OFFENDING_NAMES_SEPARATOR;
constexpr std::string_view MORE = OFFENDING_NAMES_MORE;
constexpr std::string_view CLOSING = ", ...";  // SEPARATOR then MORE

// True when `name` stands in the text as a whole item between separators.
// (A name that itself holds ", " may make a later name look known; names
// come from the client, so no separator is safe from them.)
bool HoldsName(std::string_view text, std::string_view name) {
    // A hit inside a longer item does not end the search. Looking for "b.pak" in "ab.pak, b.pak",
    // the hit at 1 fails the start test and the one at 8 passes both.
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        const bool starts = at == 0 || text.substr(0, at).ends_with(SEPARATOR);
        const bool ends = end == text.size() || text.substr(end).starts_with(SEPARATOR);
        if (starts && ends) return true;
    }
    return false;
}

// A text that ended for want of room.
bool IsFull(std::string_view text) { return text == MORE || text.ends_with(CLOSING); }

}  // namespace

// Adds the names not yet listed and returns whether the text grew. Once the text is closed with
// "..." it takes no more names, so later offences leave it as it is.
bool AppendOffendingNames(FixedText<523>& files, std::span<const std::string> names) {
    std::string text = files.str();
    const size_t before = text.size();
    for (const std::string& name : names) {
        if (IsFull(text)) break;
        if (name.empty() || HoldsName(text, name)) continue;
        // With 510 characters present, a 4-character name needs 510 + 2 + 4 + 5 = 521 and goes in,
        // making 516. A 1-character name would then need 524, over 523, so the closing is added
        // instead and the text ends at 521.
        const size_t lead = text.empty() ? 0 : SEPARATOR.size();
        // Room for the name and, after it, for the closing ", ...".
        if (text.size() + lead + name.size() + CLOSING.size() <= FILES_CAP) {
            if (lead) text += SEPARATOR;
            text += name;
        } else {
            // (A text read from a file may lack even the room for the
            // closing; it then stays as it is.)
            const std::string_view closing = text.empty() ? MORE : CLOSING;
            if (text.size() + closing.size() <= FILES_CAP) text += closing;
            break;
        }
    }
    if (text.size() == before) return false;
    files.Set(text);
    return true;
}

void EncodeOffenderRecord(const OffenderRecord& record, uint8_t* out) {
    // Clears the first four bytes, which no step below fills, and any gap the fields leave, so
    // equal records give equal bytes.
    std::memset(out, 0, OFFENDER_RECORD_SIZE);
    PutRecordText(out + 4, record.name.view());
    // The files field runs from 36 to 560, which is 524 bytes: 523 characters and a terminating
    // zero.
    PutRecordText(out + 36, record.offendingFiles.view());
    std::memcpy(out + 560, &record.address, 4);
    std::memcpy(out + 564, record.reserved.data(), record.reserved.size());
}

OffenderRecord DecodeOffenderRecord(const uint8_t* in) {
    OffenderRecord record;
    // The capacities are tied to the field widths of the file; changing either side alone stops
    // the build here.
    static_assert(decltype(record.name)::capacity() == RECORD_NAME_CAP);
    static_assert(decltype(record.offendingFiles)::capacity() == FILES_CAP);
    GetRecordText(record.name, in + 4);
    GetRecordText(record.offendingFiles, in + 36);
    std::memcpy(&record.address, in + 560, 4);
    std::memcpy(record.reserved.data(), in + 564, record.reserved.size());
    return record;
}

OffenderStore::OffenderStore(std::string dbFolder, StoreLogSink logSink)
    : m_path(JoinStorePath(dbFolder, OFFENDERS_FILE)),
      m_logSink(std::move(logSink)),
      m_lock(platform::NamedLock(BANNED_DB_LOCK)) {}

OffenderStore::~OffenderStore() { (void)Save(); }  // a failed write is logged by the save; nobody is left to tell

template <typename Change>
bool OffenderStore::ChangeThenWrite(Change change, int* written) {
    // Returns whether the list changed, not whether it reached the disk: a failed write is logged
    // and passed out through written, while the change stays in memory and goes out with the next
    // image.
    std::vector<uint8_t> image;
    uint64_t generation = 0;
    {
        std::lock_guard<std::timed_mutex> hold(m_lock);
        if (!change()) return false;
        image = EncodeRecords(m_list, OFFENDER_RECORD_SIZE, EncodeOffenderRecord);
        // Taken under the same lock as the image, so the number describes exactly these bytes.
        generation = m_generation;
    }
    int rc = RECORD_FILE_OK;
    {
        // The list lock is already released here, so the two locks are never held together. If
        // changes 5 and 6 reach this point in reverse order, 6 is written first and 5 then returns
        // without writing.
        std::lock_guard<std::mutex> hold(m_saveLock);
        // A later change has already been written: this older image must not replace it.
        if (generation < m_savedGeneration) return true;
        rc = WriteRecordFile(m_path, OFFENDER_RECORD_SIZE, image);
        if (rc == RECORD_FILE_OK) m_savedGeneration = generation;
    }
    // Both locks are free by now, so a slow log sink holds up no other caller.
    if (rc != RECORD_FILE_OK && m_logSink)
        m_logSink("Could not save the offender list to " + m_path + ": " + RecordFileErrorText(rc));
    if (written) *written = rc;
    return true;
}

// Drops the oldest records from the front until MAX_OFFENDERS remain. The caller holds m_lock.
void OffenderStore::TrimLocked() {
    if (m_list.size() > MAX_OFFENDERS)
        m_list.erase(m_list.begin(), m_list.begin() + static_cast<std::ptrdiff_t>(m_list.size() - MAX_OFFENDERS));
}

int OffenderStore::Load() {
    // Records are gathered aside without the lock, so a read that fails midway leaves the list
    // untouched.
    std::vector<OffenderRecord> records;
    const int rc = ReadRecordFile(m_path, OFFENDER_RECORD_SIZE, [&records](std::span<const uint8_t> block) {
        records.push_back(DecodeOffenderRecord(block.data()));
    });
    if (rc != RECORD_FILE_OK) {
        // A missing file is returned to the caller but not logged, as a store that has never been
        // saved has none.
        if (rc != RECORD_FILE_MISSING && m_logSink)
            m_logSink("Could not read the offender list " + m_path + ": " + RecordFileErrorText(rc));
        return rc;
    }
    std::lock_guard<std::timed_mutex> hold(m_lock);
    // The records join the end of the list and do not replace it, so a second Load would enter
    // them twice.
    m_list.insert(m_list.end(), records.begin(), records.end());
    TrimLocked();
    ++m_generation;
    return RECORD_FILE_OK;
}

void OffenderStore::Record(std::string_view name, uint32_t address, std::span<const std::string> names) {
    // The name takes its record form first, so that it compares equal to the names already stored.
    name = RecordName(name);
    // A write that fails is logged by ChangeThenWrite and made good by the next change or save.
    (void)ChangeThenWrite([&] {
        auto it = std::find_if(m_list.begin(), m_list.end(), [&](const OffenderRecord& r) {
            return r.address == address && r.name.view() == name;
        });
        bool changed = true;
        if (it == m_list.end()) {
            OffenderRecord record;
            record.name.Set(name);
            record.address = address;
            m_list.push_back(record);
            TrimLocked();
        } else if (it + 1 != m_list.end()) {
            // With A, B, C in the list and A offending again, the order becomes B, C, A. Trimming
            // from the front therefore drops whoever has been quiet longest.
            std::rotate(it, it + 1, m_list.end());  // the newest offender goes last
        } else {
            changed = false;  // the newest already
        }
        // In all three cases the offender is now the last record. The call stands before the || so
        // that names are still added when changed is already true.
        changed = AppendOffendingNames(m_list.back().offendingFiles, names) || changed;
        if (changed) ++m_generation;
        return changed;  // an offence that changes nothing rewrites nothing
    });
}

// Appends the record as given, without looking for one of the same name and address as Record
// does.
void OffenderStore::Add(const OffenderRecord& record) {
    // A write that fails is logged by ChangeThenWrite and made good by the next change or save.
    (void)ChangeThenWrite([&] {
        m_list.push_back(record);
        TrimLocked();
        ++m_generation;
        return true;
    });
}

bool OffenderStore::Remove(std::string_view name, uint32_t address) {
    name = RecordName(name);
    return ChangeThenWrite([&] {
        auto it = std::find_if(m_list.begin(), m_list.end(), [&](const OffenderRecord& r) {
            return r.address == address && r.name.view() == name;
        });
        if (it == m_list.end()) return false;
        // Takes out the first match, the oldest; a duplicate brought in by Add or Load needs
        // another call.
        m_list.erase(it);
        ++m_generation;
        return true;
    });
}

int OffenderStore::Save() {
    int rc = RECORD_FILE_OK;
    // Whether it changed is always true here; the write's result is rc.
    (void)ChangeThenWrite([] { return true; }, &rc);
    return rc;
}

void OffenderStore::ForEach(const std::function<void(const OffenderRecord&)>& visit) const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    // visit runs with the list lock held, and that lock is not recursive: it must not call back
    // into this store, and should be quick. Snapshot suits longer work.
    for (const OffenderRecord& r : m_list) visit(r);
}

std::vector<OffenderRecord> OffenderStore::Snapshot() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_list;
}

size_t OffenderStore::Count() const {
    std::lock_guard<std::timed_mutex> hold(m_lock);
    return m_list.size();
}

}  // namespace qvr
