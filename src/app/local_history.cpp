// A player's history from this scanner's own stores (see local_history.h).
#include "app/local_history.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/socket.h"
#include "stores/offender_store.h"
#include "stores/player_database.h"
#include "stores/scrambled_record_file.h"

namespace qvr {

namespace {

// Keeps the first LOCAL_HISTORY_ROWS rows and counts the rest.
template <typename Row>
void Keep(std::vector<Row>& rows, uint64_t* leftOut) {
    // Exactly LOCAL_HISTORY_ROWS rows are left whole and *leftOut keeps its 0; 250 rows become 200
    // with 50 counted. The count has to be taken before the resize, which loses the old size.
    if (rows.size() <= LOCAL_HISTORY_ROWS) return;
    *leftOut = rows.size() - LOCAL_HISTORY_ROWS;
    rows.resize(LOCAL_HISTORY_ROWS);
}

// The offender list's text as its names, and whether it ended for want of room.
std::vector<std::string> FileNames(std::string_view files, bool* cut) {
    // Splits the text at each separator: "a, b, ..." gives a and b with *cut true, while "a, b"
    // gives the same names with *cut false.
    std::vector<std::string> out;
    const std::string_view sep = OFFENDING_NAMES_SEPARATOR;
    *cut = false;
    while (!files.empty()) {
        const size_t at = files.find(sep);
        const std::string_view one = files.substr(0, at);
        // The mark counts only as the last piece, where no separator follows; the same text
        // earlier in the list is kept as a name. Empty pieces are dropped.
        if (at == std::string_view::npos && one == OFFENDING_NAMES_MORE) {
            *cut = true;
        } else if (!one.empty()) {
            out.emplace_back(one);
        }
        // The last piece must end the loop here: at is npos, and adding the separator's length to
        // it would wrap round to a small number.
        if (at == std::string_view::npos) break;
        files.remove_prefix(at + sep.size());
    }
    return out;
}

// Any kind other than ByName reads as "address". The text lines and the JSON both use this word.
const char* KindText(BanKind kind) { return kind == BanKind::ByName ? "name" : "address"; }

}  // namespace

// Works in two passes over the copies. The first gathers the addresses recorded with the name in
// offences and bans; the second uses the finished set to find other names at those addresses and
// the bans that apply. Merging the passes would miss records listed ahead of the one that brings
// in their address.
LocalHistory ReadLocalHistory(const BannedPlayerStore& bans, const OffenderStore& offenders,
                              const PlayerDatabase& players, std::string_view name) {
    LocalHistory h;
    h.name = std::string(name);
    // Records are compared with this cut key, while h.name keeps the full text asked for.
    const std::string_view key = RecordName(name);
    const std::vector<OffenderRecord> offenderList = offenders.Snapshot();
    const std::vector<BanRecord> banList = bans.Snapshot();
    h.visits = players.VisitsOf(key);

    // The set answers whether an address is known; the vector beside it keeps the order. Address 0
    // enters neither, so records without an address are not tied to each other.
    std::unordered_set<uint32_t> addresses;
    auto addAddress = [&](uint32_t a) {
        if (a != 0 && addresses.insert(a).second) h.addresses.push_back(a);
    };
    for (const OffenderRecord& r : offenderList) {
        if (r.name.view() != key) continue;
        addAddress(r.address);
        h.offences.push_back({r.address, r.offendingFiles.str()});
    }
    // Either kind of ban adds its address here, so a ban by name also leads to other names at that
    // address.
    for (const BanRecord& r : banList)
        if (r.name.view() == key) addAddress(r.address);

    // Each other name and address once, found again through its place in h.names.
    std::unordered_map<std::string, size_t> named;
    // Returns the entry for this name and address, made on first sight, or null when the record is
    // the player's own, has no name or lies at another address. The pointer goes into h.names and
    // holds only until the next entry is added, so callers set their flag at once.
    auto seen = [&](std::string_view other, uint32_t address) -> LocalHistory::NameSeen* {
        if (other == key || other.empty() || !addresses.count(address)) return nullptr;
        // The address takes a fixed four bytes in front of the name, so two different pairs cannot
        // give the same id. One name at two addresses makes two entries.
        std::string id(reinterpret_cast<const char*>(&address), sizeof address);
        id += other;
        // The size before the push is the index the new entry will get; for a known id try_emplace
        // leaves the stored index alone.
        const auto [at, added] = named.try_emplace(std::move(id), h.names.size());
        if (added) h.names.push_back({std::string(other), address});
        return &h.names[at->second];
    };
    for (const OffenderRecord& r : offenderList)
        if (LocalHistory::NameSeen* n = seen(r.name.view(), r.address)) n->inOffences = true;
    for (const BanRecord& r : banList) {
        if (LocalHistory::NameSeen* n = seen(r.name.view(), r.address)) n->inBans = true;
        // An address ban counts whatever name it was recorded under, but a name ban only for this
        // name: another player's name ban at a shared address shows up in h.names, not in h.bans.
        const bool ofName = r.kind == BanKind::ByName && r.name.view() == key;
        const bool ofAddress = r.kind == BanKind::ByAddress && addresses.count(r.address);
        if (ofName || ofAddress) h.bans.push_back(r);
    }
    // Cutting comes last because the indexes in named need h.names whole. The address set is not
    // cut, so names and bans at addresses past the limit were still found and counted.
    Keep(h.addresses, &h.leftOut.addresses);
    Keep(h.names, &h.leftOut.names);
    Keep(h.offences, &h.leftOut.offences);
    Keep(h.bans, &h.leftOut.bans);
    return h;
}

HistoryAnswer FormatLocalHistory(const LocalHistory& h, uint32_t now) {
    HistoryAnswer answer;
    nlohmann::ordered_json& json = answer.json;
    json = nlohmann::ordered_json::object();
    json["name"] = h.name;
    json["scope"] = "this server only";
    // The lines stop at LOCAL_HISTORY_ANSWER_BYTES (and the JSON entries with
    // them); the last line then says how many more there were.
    size_t used = 0, cutLines = 0;
    auto line = [&](const std::string& text) {
        // Once one line is refused all later ones are, even short ones, so the text has no gaps.
        // The 1 is for each line's break, and the 100 bytes held back leave room for the closing
        // line about the cut.
        if (cutLines == 0 && used + text.size() + 1 <= LOCAL_HISTORY_ANSWER_BYTES - 100) {
            used += text.size() + 1;
            answer.lines.push_back(text);
            return true;
        }
        ++cutLines;
        return false;
    };
    auto section = [&line](const char* title, bool empty) { line(std::string(title) + (empty ? ": none" : ":")); };
    auto more = [&line](uint64_t count, const char* what) {
        if (count > 0) line("  ... and " + std::to_string(count) + " more " + what + " not shown");
    };
    if (h.Empty()) {
        line("this server knows nothing of " + h.name + " (this server only)");
        // The same keys are written as for a known player, so a reader of the JSON finds empty
        // arrays and a zero instead of missing fields.
        for (const char* part : {"addresses", "names", "offences", "bans"}) json[part] = nlohmann::ordered_json::array();
        json["visits"] = 0;
    } else {
        line(h.name + " on this server only:");
        std::string addresses;
        json["addresses"] = nlohmann::ordered_json::array();
        for (uint32_t a : h.addresses) {
            addresses += (addresses.empty() ? "" : ", ") + platform::AddressText(a);
            json["addresses"].push_back(platform::AddressText(a));
        }
        if (h.leftOut.addresses > 0)
            addresses += ", and " + std::to_string(h.leftOut.addresses) + " more not shown";
        line("Addresses: " + (addresses.empty() ? std::string("none") : addresses));

        section("Names seen from these addresses", h.names.empty());
        json["names"] = nlohmann::ordered_json::array();
        for (const LocalHistory::NameSeen& n : h.names) {
            // ReadLocalHistory sets at least one flag on each entry, so the last case means bans
            // alone.
            const char* where = n.inOffences && n.inBans ? "in the offender and ban lists"
                                : n.inOffences          ? "in the offender list"
                                                        : "in the ban list";
            // A refused line also skips its JSON entry, which keeps the two forms of the answer in
            // step; the loop runs on so that cutLines counts the rest.
            if (!line("  " + n.name + ", " + platform::AddressText(n.address) + ", " + where)) continue;
            nlohmann::ordered_json in = nlohmann::ordered_json::array();
            if (n.inOffences) in.push_back("offences");
            if (n.inBans) in.push_back("bans");
            json["names"].push_back({{"name", n.name}, {"address", platform::AddressText(n.address)}, {"in", in}});
        }
        more(h.leftOut.names, "names");

        line("Visits: " + (h.visits == 0 ? std::string("none") : std::to_string(h.visits)));
        json["visits"] = h.visits;

        section("Offences", h.offences.empty());
        json["offences"] = nlohmann::ordered_json::array();
        for (const LocalHistory::Offence& o : h.offences) {
            if (!line("  " + platform::AddressText(o.address) + ": " + o.files)) continue;
            bool cut = false;
            // FileNames sets cut while the entry is built, so cut can be read only after this
            // statement. The text line above shows the stored list unsplit.
            nlohmann::ordered_json entry = {{"address", platform::AddressText(o.address)},
                                            {"files", FileNames(o.files, &cut)}};
            if (cut) entry["filesCut"] = true;
            json["offences"].push_back(std::move(entry));
        }
        more(h.leftOut.offences, "offences");

        section("Bans", h.bans.empty());
        json["bans"] = nlohmann::ordered_json::array();
        for (const BanRecord& b : h.bans) {
            const std::string remaining = RemainingText(b.end, now);
            if (!line("  " + b.name.str() + ", by " + KindText(b.kind) + ", " + platform::AddressText(b.address) +
                      ", " + remaining))
                continue;
            // The seconds are 0 for an end at or before now, so the subtraction cannot go below
            // zero; an end of 5000 with now at 4400 gives 600.
            json["bans"].push_back({{"name", b.name.str()},
                                    {"kind", KindText(b.kind)},
                                    {"address", platform::AddressText(b.address)},
                                    {"remaining", remaining},
                                    {"remainingSeconds", b.end > now ? b.end - now : 0}});
        }
        more(h.leftOut.bans, "bans");
    }
    // Pushed directly, since line() refuses everything once cutLines is above 0.
    if (cutLines > 0)
        answer.lines.push_back("(the answer is cut at " + std::to_string(LOCAL_HISTORY_ANSWER_BYTES) + " bytes: " +
                               std::to_string(cutLines) + " more lines not shown)");
    const LocalHistory::LeftOut& left = h.leftOut;
    // The key is absent when nothing was left out. Rows over the row limit and lines over the byte
    // limit are counted apart: an offence dropped for want of bytes shows in "lines", not in
    // "offences".
    if (left.addresses + left.names + left.offences + left.bans + cutLines > 0)
        json["leftOut"] = {{"addresses", left.addresses},
                           {"names", left.names},
                           {"offences", left.offences},
                           {"bans", left.bans},
                           {"lines", cutLines}};
    return answer;
}

}  // namespace qvr
