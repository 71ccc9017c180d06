// qvrdb as a program: pack, dump and check round trip, a bad record line, and
// the loader's own messages for files that do not load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "stores/game_data_database.h"
#include "support/temp_dir.h"

namespace qvr {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct RunResult {
    // Stays -1 when the program could not be started or was ended by a signal, so such a run
    // matches none of the exit codes 0, 1 and 2 that the tests look for.
    int status = -1;
    std::string out, err;
};

// Runs build/bin/qvrdb with args, stdin from a file (or /dev/null), and
// collects its exit status and both outputs.
RunResult Qvrdb(const TempDir& dir, const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
    const std::string program = std::string(QVR_BIN_DIR) + "/qvrdb";
    const std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
    // The array holds pointers into program and args, so both must outlive the spawn call. The
    // null entry pushed last marks its end.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    // The outputs go to files, not pipes: a long output cannot block the child while nobody reads.
    // The names are fixed, so O_TRUNC is what keeps the text of an earlier run in the same folder
    // out of this one.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunResult run;
    pid_t pid = -1;
    // posix_spawn takes the path as given, without a PATH search, and the null last argument hands
    // on nothing of the test's own environment.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), nullptr) == 0) {
        int status = 0;
        // The wait must come before the files are read, or their text could be incomplete.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

// D1 is 32 bytes of 0xAB in upper case, D2 is in lower case; together they show what happens to
// the case of a digest.
const std::string D1 = "ABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB";
const std::string D2 = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

TEST(Qvrdb, PackDumpCheckRoundTrip) {
    TempDir dir("qvr-qvrdb");
    // The lines differ on purpose: a CR LF ending, an empty line, a record without its fourth
    // field, and the numbers 0 and 4294967295, the largest that 32 bits hold.
    const std::string records = "Pak0.pk3\t" + D1 + "\t123\tbase game\r\n"
                                "\n"
                                "main/x.tga\t" + D2 + "\t0\n"
                                "#CODE\t" + D2 + "\t4294967295\tcode check\n";
    WriteFile(dir.File("records.tsv"), records);

    RunResult pack = Qvrdb(dir, {"pack", dir.File("a.qvr"), dir.File("records.tsv")});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // Without a records file, pack reads standard input, and must write the same bytes.
    RunResult fromStdin = Qvrdb(dir, {"pack", dir.File("b.qvr")}, dir.File("records.tsv"));
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(ReadFile(dir.File("a.qvr")), ReadFile(dir.File("b.qvr")));

    RunResult dump = Qvrdb(dir, {"dump", dir.File("a.qvr")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::string lower = D1;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // dump gives one normal form: digests in lower case, plain line feeds, the empty line gone,
    // and a tab before the fourth field even when that is empty.
    EXPECT_EQ(dump.out, "Pak0.pk3\t" + lower + "\t123\tbase game\n"
                        "main/x.tga\t" + D2 + "\t0\t\n"
                        "#CODE\t" + D2 + "\t4294967295\tcode check\n");

    RunResult check = Qvrdb(dir, {"check", dir.File("a.qvr")});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("3 records"), std::string::npos) << check.out;

    // The scanner's loader reads what qvrdb wrote.
    class NoAlerts final : public platform::Alerts {
    public:
        void Show(const std::string&, const std::string& text) override { ADD_FAILURE() << text; }
    } alerts;
    GameDataDatabase db;
    ASSERT_EQ(db.LoadGameDataFile(dir.File("a.qvr"), alerts), 0);
    GameDataDigest digest;
    digest.fill(0xAB);
    // Stored as Pak0.pk3 and asked for as pak0.PK3: the lookup ignores the case of the name.
    EXPECT_TRUE(db.FindAllowedFile("pak0.PK3", 123, digest.data()));
}

TEST(Qvrdb, BadLineIsNamedAndNothingIsWritten) {
    TempDir dir("qvr-qvrdb");
    // The second digest has 63 digits. Lines count from 1, hence "records.tsv:2", and the good
    // first line must not leave a file behind.
    WriteFile(dir.File("records.tsv"), "good\t" + D1 + "\t1\t\nbad\t" + D1.substr(1) + "\t1\t\n");
    RunResult pack = Qvrdb(dir, {"pack", dir.File("a.qvr"), dir.File("records.tsv")});
    EXPECT_NE(pack.status, 0);
    EXPECT_NE(pack.err.find("records.tsv:2: digest must be 64 hex digits"), std::string::npos) << pack.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.qvr")));
}

TEST(Qvrdb, CheckAndDumpGiveTheLoadersMessages) {
    TempDir dir("qvr-qvrdb");
    WriteFile(dir.File("records.tsv"), "a\t" + D1 + "\t1\t\n");
    ASSERT_EQ(Qvrdb(dir, {"pack", dir.File("good.qvr"), dir.File("records.tsv")}).status, 0);
    std::string bytes = ReadFile(dir.File("good.qvr"));
    // One flipped bit in the last byte keeps the length and the start of the file, so it must be
    // reported as damaged and not as a foreign file.
    bytes[bytes.size() - 1] ^= 1;
    WriteFile(dir.File("damaged.qvr"), bytes);
    WriteFile(dir.File("other.qvr"), "not a database at all");

    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {"damaged.qvr", "Database Load Error: Database - File is currupt!"},
        {"other.qvr", "Database Load Error: Database - File is not a QVR database"},
        {"absent.qvr", "Failed to load database!"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"check", "dump"}) {
            RunResult run = Qvrdb(dir, {command, dir.File(c.file)});
            EXPECT_EQ(run.status, 1) << command << " " << c.file;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << command << " " << c.file << ": " << run.err;
            // Nothing may reach standard output, so dump cannot print records first and find the
            // damage later.
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
    }
    // Status 2 is for a wrong command line, here an unknown command and then none; a file that
    // does not load gives 1.
    EXPECT_EQ(Qvrdb(dir, {"unpack", dir.File("good.qvr")}).status, 2);
    EXPECT_EQ(Qvrdb(dir, {}).status, 2);
}

}  // namespace
}  // namespace qvr
