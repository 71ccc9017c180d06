// qvrdb: makes game-data database files from text lines, prints them back as
// lines, and checks them with the scanner's own loader.
//
//   qvrdb pack OUT.qvr [RECORDS.tsv]   (records from standard input when absent)
//   qvrdb dump FILE.qvr
//   qvrdb check FILE.qvr
//
// Exit status: 0 done, 1 bad input or a file that does not load, 2 usage.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_options.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "stores/game_data_database.h"
#include "stores/game_data_tsv.h"
#include "stores/game_data_writer.h"

namespace {

using namespace qvr;

constexpr int EXIT_BAD = 1;
constexpr int EXIT_USAGE = 2;

constexpr std::string_view USAGE =
    "usage: qvrdb pack OUT.qvr [RECORDS.tsv]\n"
    "       qvrdb dump FILE.qvr\n"
    "       qvrdb check FILE.qvr\n"
    "       qvrdb --help | --version\n"
    "Records are lines of name<TAB>digest<TAB>value<TAB>description: the digest\n"
    "as 64 hex digits, the value as a decimal number; pack reads standard input\n"
    "when RECORDS.tsv is not given. See qvrdb(1).\n";

int Usage() {
    std::fwrite(USAGE.data(), 1, USAGE.size(), stderr);
    return EXIT_USAGE;
}

// The loader's alerts, on standard error.
class PrintedAlerts final : public platform::Alerts {
public:
    explicit PrintedAlerts(std::string file) : m_file(std::move(file)) {}
    // An empty caption drops its field, so the line reads "qvrdb: FILE: text" with no stray colon;
    // Dump uses that form when the file cannot be read.
    void Show(const std::string& caption, const std::string& text) override {
        if (caption.empty()) std::fprintf(stderr, "qvrdb: %s: %s\n", m_file.c_str(), text.c_str());
        else std::fprintf(stderr, "qvrdb: %s: %s: %s\n", m_file.c_str(), caption.c_str(), text.c_str());
    }

private:
    std::string m_file;
};

// Parses the whole input and builds the image in memory before the output file is touched, so a
// bad line or a read error leaves OUT.qvr as it was. A null recordsPath selects standard input.
int Pack(const std::string& out, const char* recordsPath) {
    std::ifstream file;
    std::istream* in = &std::cin;
    const std::string source = recordsPath ? recordsPath : "<stdin>";
    if (recordsPath) {
        // Binary mode gives the parser the same bytes as standard input, which main has already
        // switched to binary.
        file.open(recordsPath, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "qvrdb: %s: cannot be opened\n", recordsPath);
            return EXIT_BAD;
        }
        in = &file;
    }
    std::vector<GameDataEntry> entries;
    std::string line, error;
    int bad = 0;
    for (long number = 1; std::getline(*in, line); ++number) {
        // getline removes only the line feed, so a blank line from a CRLF file arrives here as a
        // lone "\r".
        if (line.empty() || line == "\r") continue;
        GameDataEntry entry;
        if (ParseGameDataLine(line, entry, error) != 0) {
            std::fprintf(stderr, "qvrdb: %s:%ld: %s\n", source.c_str(), number, error.c_str());
            ++bad;
            // Carrying on after a bad line reports all of them in one run; the count then stops
            // the write below.
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // getline ends the loop on a read error just as at the end of the input. Without this test,
    // records cut short by an error would be packed as if complete.
    if (in->bad()) {
        std::fprintf(stderr, "qvrdb: %s: read error\n", source.c_str());
        return EXIT_BAD;
    }
    if (bad > 0) {
        std::fprintf(stderr, "qvrdb: %d bad line%s; %s not written\n", bad, bad == 1 ? "" : "s", out.c_str());
        return EXIT_BAD;
    }
    std::vector<unsigned char> image;
    if (MakeGameDataImage(entries, image) != 0) {
        std::fprintf(stderr, "qvrdb: the records do not fit a database file; %s not written\n", out.c_str());
        return EXIT_BAD;
    }
    if (WriteGameDataFile(out, image) != 0) {
        std::fprintf(stderr, "qvrdb: %s: cannot be written\n", out.c_str());
        return EXIT_BAD;
    }
    std::printf("%s: %zu records\n", out.c_str(), entries.size());
    return 0;
}

// Replaces the contents of bytes. An empty file that opens is no failure here: it gives true and
// no bytes, and the caller has to judge them.
bool ReadWhole(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Unpacks the image, then formats each record into text, which is printed only once all records
// have passed. A failed dump therefore leaves standard output empty instead of holding part of a
// database.
int Dump(const std::string& path) {
    PrintedAlerts alerts(path);
    std::vector<unsigned char> bytes, unpacked;
    if (!ReadWhole(path, bytes)) {
        alerts.Show("", GAME_DATA_OPEN_FAILED);
        return EXIT_BAD;
    }
    int code = UnpackGameDataImage(bytes.data(), bytes.size(), unpacked);
    std::string text, line, error;
    long number = 0, unprintable = 0;
    if (code == GAME_DATA_OK) {
        // The walk's result replaces the unpacking code, so one test below handles failures of
        // both steps.
        code = WalkGameDataRecords(unpacked.data(), unpacked.size(), [&](const GameDataRecordView& r) {
            ++number;
            if (FormatGameDataLine(r, line, error) != 0) {
                std::fprintf(stderr, "qvrdb: %s: record %ld: %s\n", path.c_str(), number, error.c_str());
                ++unprintable;
                // This leaves only the callback, not the walk, so later records are still checked
                // and numbered.
                return;
            }
            text += line;
            text += '\n';
        });
    }
    if (code != GAME_DATA_OK) {
        alerts.Show(GAME_DATA_ERROR_CAPTION, code == GAME_DATA_ERR_NOT_QVR ? GAME_DATA_NOT_QVR : GAME_DATA_CORRUPT);
        return EXIT_BAD;
    }
    if (unprintable > 0) return EXIT_BAD;
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output may still sit in the stdio buffer; flushing here lets a failed flush reach the exit
    // status.
    return std::fflush(stdout) == 0 ? 0 : EXIT_BAD;
}

// Prints no message of its own on failure, since the loader is handed alerts to report through.
int Check(const std::string& path) {
    PrintedAlerts alerts(path);
    GameDataDatabase db;
    if (db.LoadGameDataFile(path, alerts) != 0) return EXIT_BAD;
    std::printf("%s: OK, %zu records\n", path.c_str(), db.TotalRecords());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Records go in and out as the same bytes on every system.
    qvr::platform::UseBinaryStandardStreams();
    const ProgramUsage usage{"qvrdb", USAGE};
    // Looks at every argument before any command runs, so "qvrdb pack --help" is answered as a
    // request for help and not taken as an output name.
    for (int i = 1; i < argc; ++i) {
        if (const auto answered = AnswerStandardOption(argv[i], usage)) return *answered;
    }
    if (argc >= 2 && argv[1][0] == '-') return UsageError(usage, "unknown option " + std::string(argv[1]));
    // Each command needs a file name, so argv[2] exists from here on.
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    // Argument counts are matched exactly: "dump A B" has argc 4, fits no branch and ends in the
    // usage text.
    if (command == "pack" && (argc == 3 || argc == 4)) return Pack(argv[2], argc == 4 ? argv[3] : nullptr);
    if (command == "dump" && argc == 3) return Dump(argv[2]);
    if (command == "check" && argc == 3) return Check(argv[2]);
    return Usage();
}
