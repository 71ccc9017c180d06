// qvrclient-sim: a player-side anti-cheat client simulator for tests and the
// demo. It connects to the scanner's client link, answers the handshake,
// takes the session key, answers report requests with file, settings and
// idle reports (enciphered, split into frames), sends screenshots and prints
// one line per event on standard output.
//
// DESIGN. One thread per simulated client (--count); each owns its socket.
// Output lines are written whole under one lock and flushed, so tests can
// read them as they come.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientlink/cipher.h"
#include "clientlink/client_frame.h"
#include "clientlink/report_checks.h"
#include "clientlink/screenshots.h"
#include "platform/socket.h"
#include "stores/game_data_tsv.h"

namespace {

using namespace qvr;

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 25120;
    std::string name = "Player";
    std::string address = "127.0.0.1";
    std::string mode = "clean";
    std::string files;
    std::string jpeg;
    int count = 1;
    int seconds = 0;  // 0: until the scanner ends the connection
};

struct FileLine {
    std::string name;
    GameDataDigest digest{};
    uint32_t value = 0;
};

std::mutex g_outLock;
std::atomic<bool> g_running{true};  // cleared to stop: blocked reads give up

void Say(const std::string& who, const std::string& what) {
    std::lock_guard<std::mutex> g(g_outLock);
    std::printf("%s %s\n", who.c_str(), what.c_str());
    std::fflush(stdout);
}

void Usage() {
    std::fprintf(stderr,
                 "usage: qvrclient-sim [--host H] [--port P] [--name N] [--address A] [--mode M]\n"
                 "                     [--files TSV] [--jpeg FILE] [--count N] [--seconds S]\n"
                 "modes: clean cheats invalid old new wrongname slow silent\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        std::string v = argv[++i];
        if (a == "--host") o.host = v;
        else if (a == "--port") o.port = static_cast<uint16_t>(std::atoi(v.c_str()));
        else if (a == "--name") o.name = v;
        else if (a == "--address") o.address = v;
        else if (a == "--mode") o.mode = v;
        else if (a == "--files") o.files = v;
        else if (a == "--jpeg") o.jpeg = v;
        else if (a == "--count") o.count = std::max(1, std::atoi(v.c_str()));
        else if (a == "--seconds") o.seconds = std::atoi(v.c_str());
        else return false;
    }
    static const char* modes[] = {"clean", "cheats", "invalid", "old", "new", "wrongname", "slow", "silent"};
    for (const char* m : modes)
        if (o.mode == m) return true;
    return false;
}

bool LoadFiles(const std::string& path, std::vector<FileLine>& out) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "qvrclient-sim: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        GameDataEntry e;
        std::string error;
        if (ParseGameDataLine(line, e, error) != 0) {
            std::fprintf(stderr, "qvrclient-sim: %s line %d: %s\n", path.c_str(), number, error.c_str());
            return false;
        }
        out.push_back(FileLine{e.name, e.digest, e.value});
    }
    return true;
}

// A file report of the files, cut after the record that brings it near the
// largest report the scanner takes; the header counts the records it holds.
std::vector<uint8_t> FileReportBytes(const std::vector<FileLine>& files) {
    std::vector<uint8_t> r(FILE_REPORT_HEADER_SIZE, 0);
    uint32_t records = 0;
    for (const FileLine& f : files) {
        r.insert(r.end(), f.name.begin(), f.name.end());
        r.push_back(0);
        r.insert(r.end(), f.digest.begin(), f.digest.end());
        uint8_t v[4];
        WriteU32(v, f.value);
        r.insert(r.end(), v, v + 4);
        ++records;
        if (r.size() > FILE_REPORT_MAX - 300) break;
    }
    WriteU32(r.data(), static_cast<uint32_t>(r.size()));
    WriteU32(r.data() + 4, records);
    return r;
}

class SimClient {
public:
    SimClient(const Options& o, std::string name, const std::vector<FileLine>& files, const std::vector<uint8_t>& jpeg)
        : m_o(o), m_name(std::move(name)), m_files(files), m_jpeg(jpeg) {}

    void Run() {
        uint32_t host = 0;
        if (!platform::ResolveHost(m_o.host, &host)) {
            Say(m_name, "cannot resolve host");
            return;
        }
        if (m_socket.Connect(platform::Endpoint{host, m_o.port}, 5000) != 0) {
            Say(m_name, "cannot connect");
            return;
        }
        Say(m_name, "connected");
        if (m_o.mode == "silent") {
            uint8_t b;
            while (g_running && ReadExact(m_socket, &b, 1, Timeouts()) >= 0) {
            }
            Say(m_name, "closed");
            return;
        }
        if (!Handshake()) return;
        Cycle();
    }

private:
    LinkTimeouts Timeouts() const {
        LinkTimeouts t;
        t.readMs = 60000;
        t.running = &g_running;
        return t;
    }

    bool Handshake() {
        ClientFrame f;
        if (ReceiveFrame(m_socket, f, Timeouts()) != 0 || f.type != MSG_HELLO) {
            Say(m_name, "closed");
            return false;
        }
        std::vector<uint8_t> reply(HELLO_REPLY_SIZE, 0);
        uint32_t version = m_o.mode == "old" ? CLIENT_VERSION - 1 : m_o.mode == "new" ? CLIENT_VERSION + 1 : CLIENT_VERSION;
        WriteU32(reply.data(), version);
        std::string name = m_o.mode == "wrongname" ? m_name + "_x" : m_name;
        // A name of the field's full 32 bytes goes without a terminator, as
        // the scanner reads it.
        std::memcpy(reply.data() + HELLO_REPLY_NAME_OFFSET, name.data(),
                    std::min<size_t>(name.size(), HELLO_REPLY_NAME_SIZE));
        uint32_t address = 0;
        // The options were checked at the start; a bad one names 0.0.0.0.
        (void)platform::ParseAddress(m_o.address, &address);
        std::memcpy(reply.data() + HELLO_REPLY_ADDRESS_OFFSET, &address, 4);
        uint8_t frame[FRAME_MAX];
        int size = BuildFrame(frame, 0, reply.data(), reply.size(), 0);
        if (m_o.mode == "slow") {
            // One byte a second: never through the handshake in time.
            for (int i = 0; i < size && g_running; ++i) {
                if (SendRaw(m_socket, frame + i, 1) < 0) break;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        } else if (SendRaw(m_socket, frame, static_cast<size_t>(size)) < 0) {
            Say(m_name, "closed");
            return false;
        }
        uint8_t header[FRAME_HEADER_SIZE];
        if (ReadExact(m_socket, header, 1, Timeouts()) != 1) {
            Say(m_name, "closed");
            return false;
        }
        if (header[0] == REFUSAL_BYTE) {
            Say(m_name, "refused");
            return false;
        }
        // The first byte belonged to the Accepted frame's header.
        const long rest = static_cast<long>(FRAME_HEADER_SIZE - 1);
        if (ReadExact(m_socket, header + 1, FRAME_HEADER_SIZE - 1, Timeouts()) != rest) return false;
        if (ParseFrameHeader(header, f) != 0 || f.type != MSG_ACCEPTED ||
            ReadExact(m_socket, f.payload, f.length, Timeouts()) != static_cast<long>(f.length))
            return false;
        if (ReceiveFrame(m_socket, f, Timeouts()) != 0 || f.type != MSG_SESSION_KEY || f.length != SESSION_KEY_PAYLOAD_SIZE)
            return false;
        SessionKey key;
        std::memcpy(key.data(), f.payload + 4, key.size());
        m_cipher.SetKey(key);
        Say(m_name, "accepted");
        return true;
    }

    bool SendEnciphered(uint8_t type, std::vector<uint8_t> payload) {
        (void)Decipher(m_cipher, payload.data(), payload.size());
        return SendFrame(m_socket, type, payload.data(), payload.size(), 0) >= 0;
    }

    // Sends bytes enciphered in frames of type, FRAME_PAYLOAD_MAX bytes at most each.
    bool SendEncipheredChunks(uint8_t type, const std::vector<uint8_t>& bytes) {
        for (size_t at = 0; at < bytes.size(); at += FRAME_PAYLOAD_MAX) {
            const size_t end = std::min(bytes.size(), at + FRAME_PAYLOAD_MAX);
            std::vector<uint8_t> part(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end));
            if (!SendEnciphered(type, part)) return false;
        }
        return true;
    }

    bool SendReport() {
        const int step = m_reports++ % 3;
        if (step == 0 && m_o.mode != "cheats") {
            std::vector<FileLine> files = m_files;
            if (m_o.mode == "invalid") files.push_back(FileLine{"zzz_qvrhack.pk3", GameDataDigest{}, 1});
            return SendEncipheredChunks(0, FileReportBytes(files));
        }
        std::vector<uint8_t> r(8, 0);
        if (step == 1 || m_o.mode == "cheats") {
            r.resize(16, 0);
            WriteU32(r.data(), CHEAT_REPORT_CODE);
            if (m_o.mode == "cheats") {
                r[4] |= 1;                 // nofog
                r[4 + 14 / 8] |= 1 << 6;   // r_picmip
            }
        } else {
            WriteU32(r.data(), IDLE_REPORT_CODE);
        }
        return SendEnciphered(0, r);
    }

    bool SendScreenshot() {
        std::vector<uint8_t> header(4);
        WriteU32(header.data(), static_cast<uint32_t>(m_jpeg.size()));
        if (SendFrame(m_socket, MSG_SCREENSHOT_HEADER, header.data(), 4, 0) < 0) return false;
        if (!SendEncipheredChunks(MSG_SCREENSHOT_DATA, m_jpeg)) return false;
        Say(m_name, "screenshot sent " + std::to_string(m_jpeg.size()) + " bytes");
        return true;
    }

    void Cycle() {
        ClientFrame f;
        while (g_running) {
            if (ReceiveFrame(m_socket, f, Timeouts()) != 0) break;
            bool ok = true;
            switch (f.type) {
                case MSG_REPORT_REQUEST: ok = SendReport(); break;
                case MSG_KILL_PLAYER: Say(m_name, "kill request"); break;
                case MSG_SCREENSHOT_REQUEST: ok = SendScreenshot(); break;
                case MSG_VERDICT_CLEAN: Say(m_name, "verdict clean"); break;
                case MSG_VERDICT_NOT_CLEAN: Say(m_name, "verdict not clean"); break;
                case MSG_INVALID_FILE_LIST:
                    Say(m_name, "invalid files " + std::to_string(f.length >= 4 ? ReadU32(f.payload) : 0));
                    break;
                default: Say(m_name, "unknown frame " + std::to_string(f.type)); break;
            }
            if (!ok) break;
        }
        Say(m_name, "closed");
    }

    const Options& m_o;
    std::string m_name;
    const std::vector<FileLine>& m_files;
    const std::vector<uint8_t>& m_jpeg;
    platform::TcpSocket m_socket;
    SessionCipher m_cipher;
    int m_reports = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage();
        return 2;
    }
    std::vector<FileLine> files;
    if (!o.files.empty() && !LoadFiles(o.files, files)) return 1;
    if (files.empty()) files.push_back(FileLine{"readme.txt", GameDataDigest{}, 0});  // not a checked name
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9};
    if (!o.jpeg.empty()) {
        std::ifstream in(o.jpeg, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "qvrclient-sim: cannot read %s\n", o.jpeg.c_str());
            return 1;
        }
        jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (jpeg.size() >= SCREENSHOT_LIMIT) {
            std::fprintf(stderr, "qvrclient-sim: %s is too large for a screenshot\n", o.jpeg.c_str());
            return 1;
        }
    }
    std::vector<std::unique_ptr<SimClient>> clients;
    std::vector<std::thread> threads;
    std::atomic<int> running{o.count};
    for (int i = 0; i < o.count; ++i) {
        std::string name = i == 0 ? o.name : o.name + std::to_string(i + 1);
        clients.push_back(std::make_unique<SimClient>(o, name, files, jpeg));
        threads.emplace_back([c = clients.back().get(), &running] {
            c->Run();
            --running;
        });
    }
    if (o.seconds > 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
        while (running > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_running = false;
    }
    for (auto& t : threads) t.join();
    return 0;
}
