// The client-link test fixture (see link_fixture.h).
#include "link_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "clientlink/report_checks.h"
#include "support/loopback.h"

namespace qvr::test {

// Only the text is kept and the caption is dropped, so tests compare message bodies alone. The
// lock is the one Texts() takes.
void RecordingAlerts::Show(const std::string&, const std::string& text) {
    std::lock_guard<std::mutex> g(m_lock);
    m_texts.push_back(text);
}
// Returns a copy made under the lock, so the caller can go through it while another thread adds
// entries.
std::vector<std::string> RecordingAlerts::Texts() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_texts;
}
int RecordingDesktop::OpenFile(const std::string& path) {
    std::lock_guard<std::mutex> g(m_lock);
    m_opened.push_back(path);
    return 0;
}
std::vector<std::string> RecordingDesktop::Opened() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_opened;
}

TempFolder::TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvr-clientlink-XXXXXX").string();
    // mkdtemp writes the folder's final name over the X characters in place, which is why tmpl
    // must be a writable string.
    char* made = ::mkdtemp(tmpl.data());
    m_path = made ? made : tmpl;
}
TempFolder::~TempFolder() {
    // The error_code form of remove_all reports failure without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void SendClientFrame(platform::TcpSocket& s, uint8_t type, const std::vector<uint8_t>& payload) {
    (void)SendFrame(s, type, payload.data(), payload.size(), 0);
}

bool ReceiveClientFrame(platform::TcpSocket& s, ClientFrame& frame, int timeoutMs) {
    LinkTimeouts t;
    t.readMs = timeoutMs;
    return ReceiveFrame(s, frame, t) == 0;
}

void SendEnciphered(platform::TcpSocket& s, SessionCipher& cipher, uint8_t type, const std::vector<uint8_t>& bytes,
                    size_t from) {
    // A report of 2500 bytes sent from 1024 goes out as parts of 1024 and 452 bytes. When `from`
    // is at or past the end, nothing is sent.
    for (size_t at = from; at < bytes.size(); at += FRAME_PAYLOAD_MAX) {
        // The part is a copy because Decipher changes its buffer in place; the caller's bytes stay
        // clear text.
        std::vector<uint8_t> part(bytes.begin() + static_cast<long>(at),
                                  bytes.begin() + static_cast<long>(std::min(bytes.size(), at + FRAME_PAYLOAD_MAX)));
        (void)Decipher(cipher, part.data(), part.size());
        SendClientFrame(s, type, part);
    }
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> MakeFileReport(const std::vector<FileEntry>& files) {
    std::vector<uint8_t> r(FILE_REPORT_HEADER_SIZE, 0);
    for (const FileEntry& f : files) {
        r.insert(r.end(), f.name.begin(), f.name.end());
        r.push_back(0);
        r.insert(r.end(), 32, f.digestByte);
        uint8_t v[4];
        WriteU32(v, f.value);
        r.insert(r.end(), v, v + 4);
    }
    // Size and count go in last, once every record is appended. The size includes the header: one
    // file named a.pk3 gives 16 + 6 + 32 + 4 = 58.
    WriteU32(r.data(), static_cast<uint32_t>(r.size()));
    WriteU32(r.data() + 4, static_cast<uint32_t>(files.size()));
    return r;
}

std::vector<uint8_t> MakeCheatReport(const std::vector<int>& positions) {
    std::vector<uint8_t> r(10, 0);
    WriteU32(r.data(), CHEAT_REPORT_CODE);
    // Position 14 sets bit 6 of byte 5. The six bytes after the code have room for positions 0 to
    // 47.
    for (int p : positions) r[4 + p / 8] |= static_cast<uint8_t>(1u << (p % 8));
    return r;
}

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t o[4] = {a, b, c, d};
    uint32_t v;
    // Copying the bytes keeps a, b, c, d in this order in memory on any host, which is network
    // byte order.
    std::memcpy(&v, o, 4);
    return v;
}

LinkFixture::LinkFixture(Clock* clock) {
    EngineServices services;
    services.log = &log;
    services.clock = clock;
    services.alerts = &alerts;
    services.desktop = &desktop;
    services.dataRoot = folder.Path();
    engine = std::make_unique<ScannerEngine>(services);
    engine->running = true;
}

LinkFixture::~LinkFixture() {
    // The engine is destroyed here, ahead of all members, because it holds pointers to the log,
    // alerts and desktop. Left to member order, `client` and `link` would go before it.
    engine->running = false;
    engine.reset();
}

void LinkFixture::AddPlayer(int slot, const std::string& name, uint32_t address, int32_t port) {
    // The lease lasts until the function returns, so it covers Take and both writes after it.
    PlayerTableLease table = engine->LeaseTable();
    PlayerRecord& r = table[slot];
    r.Take(address, port, 0, engine->clock().NowMs());
    r.name = name;
    r.seen = true;
}

PlayerRecord LinkFixture::Player(int slot) {
    return engine->PlayerRows()[static_cast<size_t>(slot)];
}

bool LinkFixture::LogHas(const std::string& text) const { return log.Text().find(text) != std::string::npos; }

int LinkFixture::LogCount(const std::string& text) const {
    std::string all = log.Text();
    int n = 0;
    // The search resumes one character further on, so overlapping matches count too.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

std::unique_ptr<ClientSession> LinkFixture::MakeSession(int slot) {
    platform::TcpSocket mine;
    testsupport::MakeSocketPair(mine, client);
    auto s = std::make_unique<ClientSession>(*engine, std::move(mine), link);
    // The slot must be filled first: the session copies the name, address and port that stand
    // there now, and later changes to the slot do not reach it.
    PlayerRecord r = Player(slot);
    s->slot = slot;
    s->sessionName = r.name.view();
    s->matchedAddress = r.address;
    s->matchedPort = r.port;
    SessionKey key;
    // The same key bytes as in frame_fixture_test.cpp: 3, 10, 17 and so on, cut to eight bits.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    s->cipher.SetKey(key);
    return s;
}

}  // namespace qvr::test
