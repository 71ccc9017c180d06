// The settings check, the file check and the verdict step of a client session.
#include "clientlink/report_checks.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "clientlink/snapshots.h"
#include "common/sanitise.h"
#include "engine/scanner_engine.h"
#include "stores/game_data_database.h"

namespace qvr {

// Judges what a client reports: forbidden settings from a set of bits, and files by looking up
// name, digest and value in the game data. HandleReport picks the path by the leading code and,
// for files, has the report assembled, scanned and checked. The results stay in the session's
// fileCheck and cheatCheck: 0 is undecided, 1 passed, -1 failed, and 2 and -2 mean that
// UpdateVerdict has already acted on them. UpdateVerdict must therefore run after a report is
// handled. Player records are changed only under playerTableLock and after SlotHoldsPlayer has
// confirmed the player.
const std::array<CheatSetting, CHEAT_SETTING_COUNT> CheatSettingTable = {{
    {0, "nofog", "0", "0"},
    {1, "cheat", "0", "0"},
    {2, "r_showSmp", "0", "0"},
    {3, "r_farplane", "0", "0"},
    {4, "r_farplane_nocull", "0", "0"},
    {5, "r_novis", "0", "0"},
    {6, "r_lightmap", "0", "0"},
    {7, "r_farplane_nofog", "0", "0"},
    {8, "r_fullbright", "0", "0"},
    {9, "cg_te_dietouch", "0", "0"},
    {10, "cg_acidtrip", "0", "0"},
    {11, "cg_3rd_person", "0", "0"},
    {12, "ui_voodoo", "0", "0"},
    {13, "r_light_nolight", "0", "0"},
    {14, "r_picmip", "0", "2"},
    {15, "r_showstaticbboxes", "0", "0"},
    {16, "r_showhbox", "0", "0"},
    {17, "r_nocull", "0", "0"},
    {18, "r_showcull", "0", "0"},
    {19, "r_drawsun", "0", "0"},
    {20, "r_flares", "0", "0"},
    {21, "r_roundImagesDown", "1", "1"},
    {22, "r_shownormals", "0", "0"},
    {23, "r_lockpvs", "0", "0"},
    {24, "r_fastsky", "0", "0"},
    {25, "r_overBrightBits", "0", "0"},
    {26, "r_mapOverBrightBits", "1", "1"},
    {27, "r_vertexLight", "0", "0"},
    {28, "r_drawstaticmodelpoly", "1", "1"},
    {29, "r_light_sun_line", "0", "0"},
    {30, "r_drawterrain", "1", "1"},
    {31, "r_drawbrushes", "1", "1"},
    {32, "r_drawbrushmodels", "1", "1"},
    {33, "cg_cameradist", "120", "120"},
    {34, "cg_cameraverticaldisplacement", "-2", "-2"},
    {35, "cl_timenudge", "0", "20"},
    {36, "r_intensity", "1", "1"},
    {37, "r_subdivisions", "4", "10"},
    {38, "cl_pitchspeed", "70", "70"},
    {39, "r_singleshader", "0", "0"},
    {40, "r_ignorehwgamma", "0", "0"},
}};

// A settings report's positions are kept as one bit each in a 64-bit set.
static_assert(CHEAT_SETTING_COUNT < 64);

namespace {

// A name holding "pk3" is checked whatever its extension, so ".pk3" needs no entry.
constexpr const char* CHECKED_EXTENSIONS[] = {".pk", ".exe", ".dll", ".shader", ".tik", ".tga", ".jpg", ".scr"};

// The marks of a player who failed a check; the kick follows after a delay.
// Caller holds a lease of the table.
void MarkFailedCheck(ScannerEngine& engine, PlayerRecord& r) {
    // Each call sets kickDue anew: at clock 10000 the kick is due at 15000, and a second call at
    // 10200 moves it to 15200. With several invalid files in one report the delay thus counts from
    // the last mark.
    r.scanResult = SCAN_BAD;
    r.kickReason = KICK_FAILED_CHECK;
    r.kickDue = engine.clock().NowMs() + CHECK_KICK_DELAY_MS;
}

// Whether "pk3" stands anywhere in the name, ignoring case; looked for from
// the end, where it usually is. A byte with 0x20 set equals 'p' only for 'p'
// and 'P', and 'k' only for 'k' and 'K'.
bool ContainsPk3(std::string_view name) {
    const char* p = name.data();
    // end is one past the three bytes compared, so stopping at 3 keeps p[end - 3] inside the name,
    // and shorter names skip the loop. For "x.pk3" the first window is already the match.
    for (size_t end = name.size(); end >= 3; --end)
        if (p[end - 1] == '3' && (p[end - 2] | 0x20) == 'k' && (p[end - 3] | 0x20) == 'p') return true;
    return false;
}

}  // namespace

// Decides whether a record is looked up in the game data. The two special forms come first because
// they may have no dot, and the dot test below would turn them away.
bool IsCheckedFileName(std::string_view name, uint32_t value) {
    if (name == "#CODE") return true;
    if (!name.empty() && name[0] == '<' && value == 0) return true;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    if (ContainsPk3(name)) return true;
    // The extension keeps its dot, as the table entries do, and starts at the last one:
    // "a.tik.txt" gives ".txt" and does not match, while "a.TGA" does.
    std::string_view ext = name.substr(dot);
    for (const char* e : CHECKED_EXTENSIONS)
        if (EqualsNoCase(ext, e)) return true;
    return false;
}

// Reads one record: a zero-terminated name, the digest, then the value. Returns the offset of the
// next record, 0 when no whole record is left, or -1 when the name is longer than FILE_NAME_MAX; 0
// cannot be a real next offset, since a record takes up space. The name and digest in out point
// into the report, so its buffer must outlive them.
long ReadFileRecord(const uint8_t* report, size_t size, size_t offset, FileRecord& out) {
    if (offset >= size) return 0;
    const void* end = std::memchr(report + offset, 0, size - offset);
    size_t nameLength = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (report + offset)) : size - offset;
    // Tested before the missing terminator, so an unterminated tail longer than the limit counts
    // as a name too long and not as a plain end of records.
    if (nameLength > FILE_NAME_MAX) return -1;
    if (!end) return 0;
    size_t at = offset + nameLength + 1;
    // The terminator lies inside the report, so at is at most size and the subtraction cannot
    // wrap.
    if (size - at < GAME_DATA_DIGEST_SIZE + 4) return 0;
    out.name = std::string_view(reinterpret_cast<const char*>(report + offset), nameLength);
    out.digest = report + at;
    out.value = ReadU32(report + at + GAME_DATA_DIGEST_SIZE);
    return static_cast<long>(at + GAME_DATA_DIGEST_SIZE + 4);
}

// Expects a payload that is already deciphered. The first four bytes serve two purposes: they are
// either one of the two report codes or, for a file report, its total size in bytes, which
// AssembleFileReport reads again.
void HandleReport(ClientSession& session, const uint8_t* payload, size_t length) {
    if (length < 4) return;
    uint32_t code = ReadU32(payload);
    if (code == IDLE_REPORT_CODE) return;
    if (code == CHEAT_REPORT_CODE) {
        RunCheatCheck(session, payload, length);
        return;
    }
    // A failed file check stands for the rest of the session: -1 and -2 both stop here, and later
    // file reports are not assembled.
    if (session.fileCheck < 0) return;
    FileReport report;
    if (AssembleFileReport(session, payload, length, report) != 0) return;
    switch (CheckFileReport(session, report)) {
        case FileCheckOutcome::Passed:
            // A mark of 2 is kept. Setting it back to 1 would make UpdateVerdict announce the
            // player as clean again after each passing report.
            if (session.fileCheck < 1) session.fileCheck = 1;
            break;
        case FileCheckOutcome::Failed:
            session.fileCheck = -1;
            break;
        // The mark stays as it was, so a later report can still decide it.
        case FileCheckOutcome::NoResult:
            break;
    }
}

void RunCheatCheck(ClientSession& session, const uint8_t* payload, size_t length) {
    std::string list;
    std::vector<std::string> names;
    // A report is known by its set of positions: sets with the same sum
    // (nofog alone and none; 1+4 and 2+3) are different reports.
    uint64_t set = 0;
    for (const CheatSetting& s : CheatSettingTable) {
        size_t byte = 4 + static_cast<size_t>(s.position) / 8;
        if (byte >= length || !(payload[byte] >> (s.position % 8) & 1)) continue;
        list += ' ';
        list += s.name;
        list += ',';
        names.emplace_back(s.name);
        set |= uint64_t{1} << s.position;
    }
    if (set == 0) {
        session.lastCheatSet = 0;
        if (session.cheatCheck < 1) session.cheatCheck = 1;
        return;
    }
    if (set == session.lastCheatSet) return;
    session.lastCheatSet = set;
    list.pop_back();
    const std::string name = session.sessionName.str();
    std::string said = "QVRII - " + SanitiseForConsole(name) + " was detected using the following cheats:" + list;
    // The log line below keeps it whether or not the server said it.
    (void)session.engine.Say(said);
    session.engine.Log("QVRII - %s was detected using the following cheats:%s", name.c_str(), list.c_str());
    session.cheatCheck = -1;
    session.engine.ReportCheat(session.slot, session.matchedAddress, session.matchedPort, name,
                               CheatKind::ForbiddenSettings, std::move(names));
}

// Collects a file report that may span several frames. The first frame comes deciphered from the
// caller and holds at least four bytes; the following ones are received and deciphered here. With
// a total of 3000 and a first frame of 1400, frames of 1400 and 200 complete it. Returns -1 when
// the size is out of range, a frame runs past the total, receiving fails or the engine stops.
int AssembleFileReport(ClientSession& session, const uint8_t* first, size_t length, FileReport& out) {
    // Read as signed, so a size with its top bit set turns negative and fails the lower bound.
    int32_t total = static_cast<int32_t>(ReadU32(first));
    if (total < static_cast<int32_t>(FILE_REPORT_HEADER_SIZE) || total > static_cast<int32_t>(FILE_REPORT_MAX) ||
        length > static_cast<size_t>(total))
        return -1;
    const size_t n = static_cast<size_t>(total);
    out.bytes.assign(first, first + length);
    out.bytes.reserve(n);
    ClientFrame frame;
    while (out.bytes.size() < n) {
        if (!session.engine.running.load()) return -1;
        if (session.Receive(frame) != 0) return -1;
        // The frames must add up to the total exactly; one that overshoots fails the report and is
        // not cut short. The loop condition keeps the subtraction from wrapping.
        if (frame.length > n - out.bytes.size()) return -1;
        // A length that is no whole number of blocks stays as it came and fails the report's own checks.
        (void)Decipher(session.cipher, frame.payload, frame.length);
        out.bytes.insert(out.bytes.end(), frame.payload, frame.payload + frame.length);
    }
    return 0;
}

// Writes the count, the result code and k entries, and returns the bytes used. The caller's buffer
// must hold the header plus k entries. An entry names its file by the record's position in the
// report, counted from 0.
size_t BuildInvalidFileList(const uint32_t* positions, size_t k, uint8_t* out) {
    std::memset(out, 0, INVALID_LIST_HEADER_SIZE + k * INVALID_LIST_ENTRY_SIZE);
    WriteU32(out, static_cast<uint32_t>(k));
    out[4] = INVALID_LIST_RESULT_CODE;
    for (size_t i = 0; i < k; ++i) {
        uint8_t* e = out + INVALID_LIST_HEADER_SIZE + i * INVALID_LIST_ENTRY_SIZE;
        e[0] = 0;
        WriteU32(e + 1, positions[i]);
    }
    return INVALID_LIST_HEADER_SIZE + k * INVALID_LIST_ENTRY_SIZE;
}

// Splits the report into records and sets one validity flag for each. Only names that need
// checking become queries, so checked maps a query back to its record: if records 0 and 2 of three
// are checked, it holds {0, 2} and found[1] decides valid[2]. The records point into the report.
void ScanFileReport(const GameDataDatabase& gameData, const uint8_t* report, size_t size, FileReportScan& out) {
    out.records.clear();
    out.valid.clear();
    out.longName = false;
    const uint32_t count = size >= 8 ? ReadU32(report + 4) : 0;
    // A record takes at least its name's zero byte, the digest and the value.
    const size_t most = size / (1 + GAME_DATA_DIGEST_SIZE + 4) + 1;
    // The count comes from the report itself, so the reservation is capped by what its size could
    // hold.
    out.records.reserve(count < most ? count : most);
    std::vector<GameDataQuery> queries;
    std::vector<uint32_t> checked;  // position of each query's record
    queries.reserve(out.records.capacity());
    checked.reserve(out.records.capacity());
    size_t offset = FILE_REPORT_HEADER_SIZE;
    for (uint32_t i = 0; i < count; ++i) {
        FileRecord rec;
        const long next = ReadFileRecord(report, size, offset, rec);
        if (next < 0) {
            out.longName = true;
            break;
        }
        if (next == 0) break;  // the records end before the count says
        offset = static_cast<size_t>(next);
        if (IsCheckedFileName(rec.name, rec.value)) {
            queries.push_back({rec.name, rec.value, rec.digest});
            // i is also the record's index in out.records, because each record read is appended
            // and none is skipped.
            checked.push_back(i);
        }
        out.records.push_back(rec);
    }
    // Records start as valid, and only a failed lookup changes that; names that are not checked
    // keep the 1.
    out.valid.assign(out.records.size(), 1);
    if (queries.empty()) return;
    // A plain bool array, because std::vector<bool> packs its elements and has no bool pointer to
    // pass on.
    std::unique_ptr<bool[]> found(new bool[queries.size()]);
    gameData.FindAllowedFiles(queries.data(), queries.size(), found.get());
    for (size_t q = 0; q < queries.size(); ++q) out.valid[checked[q]] = found[q] ? 1 : 0;
}

FileCheckOutcome CheckFileReport(ClientSession& session, const FileReport& report) {
    ScannerEngine& engine = session.engine;
    const uint8_t* data = report.bytes.data();
    const size_t size = report.bytes.size();
    // It logs and alerts a failure itself; the checks go on without the snapshot.
    (void)WriteSnapshot(session, data, size);

    // The lookups answer without side effects, so all are made first; the
    // records are then taken in order as if each had been looked up in turn.
    FileReportScan scan;
    ScanFileReport(engine.gameData(), data, size, scan);
    const std::string name = session.sessionName.str();
    uint32_t positions[INVALID_LIST_MAX];
    std::vector<std::string> invalidNames;
    size_t k = 0;  // invalid files found so far
    bool tooMany = false;
    for (size_t i = 0; i < scan.records.size(); ++i) {
        if (scan.valid[i]) continue;
        const FileRecord& rec = scan.records[i];
        if (k == INVALID_LIST_MAX) {
            engine.Log("%s has too many invalid files to list", name.c_str());
            tooMany = true;
            break;
        }
        if (k == 0) {
            engine.Log("%s has invalid mohaa files which do not correspond to major league rules (Player Will Be "
                       "Removed From This Server)",
                       name.c_str());
            // The log line above keeps it whether or not the server said it.
            (void)engine.Say(SanitiseForConsole(name) +
                                    " has invalid mohaa files which do not correspond to major league rules (Player "
                                    "Will Be Removed From This Server)");
            PlayerTableLease table = engine.LeaseTable();  // the counters are written under the table lock
            ++engine.cheatersToday;
            ++engine.cheatersTotal;
        }
        positions[k++] = static_cast<uint32_t>(i);
        const std::string file(rec.name);
        engine.Log("%s has a invalid File/Hack %s! (Player will be kicked from the server)", name.c_str(), file.c_str());
        invalidNames.push_back(file);
        PlayerTableLease table = engine.LeaseTable();
        if (session.SlotHoldsPlayer(table)) MarkFailedCheck(engine, table[session.slot]);
    }
    // The scan ended at a name too long, unless the list filled up before it.
    if (scan.longName && !tooMany) engine.Log("Image Sent was currupt!");
    if (k > 0)
        engine.ReportCheat(session.slot, session.matchedAddress, session.matchedPort, name, CheatKind::InvalidFiles,
                           std::move(invalidNames));

    {
        PlayerTableLease table = engine.LeaseTable();
        if (!session.SlotHoldsPlayer(table)) return FileCheckOutcome::NoResult;
    }
    if (k == 0) return FileCheckOutcome::Passed;
    if (session.Send(MSG_VERDICT_NOT_CLEAN) < 0) return FileCheckOutcome::NoResult;
    uint8_t list[INVALID_LIST_HEADER_SIZE + INVALID_LIST_MAX * INVALID_LIST_ENTRY_SIZE];
    size_t bytes = BuildInvalidFileList(positions, k, list);
    if (session.Send(MSG_INVALID_FILE_LIST, list, bytes) < 0) return FileCheckOutcome::NoResult;
    return FileCheckOutcome::Failed;
}

void UpdateVerdict(ClientSession& session) {
    ScannerEngine& engine = session.engine;
    const bool clean =
        session.fileCheck > 0 && session.cheatCheck > 0 && (session.fileCheck == 1 || session.cheatCheck == 1);
    const bool bad = session.fileCheck == -1 || session.cheatCheck == -1;
    if (!clean && !bad) return;  // nothing to write: the table lock is not needed
    uint8_t verdict = 0;
    {
        PlayerTableLease table = engine.LeaseTable();
        // A slot taken over by another player is left alone; the session
        // ends at its next identity check.
        if (!session.SlotHoldsPlayer(table)) return;
        PlayerRecord& r = table[session.slot];
        if (clean) {
            r.foundClean = true;
            r.scanResult = SCAN_CLEAN;
            session.fileCheck = 2;
            session.cheatCheck = 2;
            verdict = MSG_VERDICT_CLEAN;
        } else {
            r.invalidFilesWarning = true;
            MarkFailedCheck(engine, r);
            if (session.fileCheck < 0) session.fileCheck = -2;
            if (session.cheatCheck < 0) session.cheatCheck = -2;
            verdict = MSG_VERDICT_NOT_CLEAN;
        }
    }
    if (verdict == MSG_VERDICT_CLEAN) engine.Log("%s is clean", session.sessionName.c_str());
    // A send that fails ends the session at its next read.
    if (verdict) (void)session.Send(verdict);
}

}  // namespace qvr
