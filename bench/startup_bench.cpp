// Start-up speed: qvrscannerd (the release build's, beside this program's
// folder) from its launch until it says "Ready..", in a working folder with
// six game-data files of 50 MB unpacked and a ban file of 100 000 bans. The
// start-up pauses 1.1 s on purpose before "Ready.." (its plugin and game-data
// stages); the figure is the time beyond those pauses, the work of starting.
// Its limit is the sum of the limits of the two loads it makes, measured in
// the same run: the bare inflates side by side and the ban file read and
// unscrambled (scripts/bench adds them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ban_file_fixture.h"
#include "gamedata_fixture.h"
#include "stores/banned_player_store.h"

namespace {

using namespace qvr;

constexpr int BAN_COUNT = 100000;
constexpr double STARTUP_PAUSES_S = 1.1;

std::string PlayerName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Player^%d_%06d", i % 7, i);
    return name;
}

// config/QVRScanner/QVRScanner.ini, run/Database (the six files) and
// run/DB/BannedPlayers.dat in a temporary folder.
struct StartupFolder {
    bench::TempFolder root{"qvr-startup-bench"};
    StartupFolder() {
        namespace fs = std::filesystem;
        const fs::path r = root.path();
        fs::create_directories(r / "config/QVRScanner");
        fs::create_directories(r / "run/DB");
        {
            // A server nobody answers: start-up comes before taking control.
            std::ofstream ini(r / "config/QVRScanner/QVRScanner.ini");
            ini << "[QVRScanner]\nSERVERHOST=127.0.0.1\nSERVERPORT=9\nREMEMBERRCON=1\nRCONPASSWORD=bench\n"
                   "CONTROLSOCKET=\n";
        }
        {
            bench::LoadSet files("qvr-startup-gamedata");
            fs::copy(files.folder.path(), r / "run/Database", fs::copy_options::recursive);
        }
        bench::BanFileFixture bans("qvr-startup-bans", BAN_COUNT, PlayerName);
        fs::copy_file(fs::path(bans.folder()) / BANNED_PLAYERS_FILE, r / "run/DB" / BANNED_PLAYERS_FILE);
    }
};

std::string Scannerd() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin/qvrscannerd").string();
}

// Seconds from the launch of qvrscannerd until its "Ready.." line.
double StartOnce(const StartupFolder& folder, const std::string& program) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) std::abort();
    const std::string config = folder.root.path() + "/config";
    const std::string run = folder.root.path() + "/run";
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::dup2(err[1], 2);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (::chdir(run.c_str()) != 0) ::_exit(127);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    std::string seen;
    char buf[4096];
    bool ready = false;
    while (!ready) {
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        ready = seen.find("qvrscannerd: Ready..") != std::string::npos;
    }
    const auto t1 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ready) {
        std::fprintf(stderr, "qvrscannerd did not get ready:\n%s\n", seen.c_str());
        std::abort();
    }
    return std::chrono::duration<double>(t1 - t0).count() - STARTUP_PAUSES_S;
}

void BM_StartupToReady(benchmark::State& state) {
    static StartupFolder folder;
    const std::string program = Scannerd();
    for (auto _ : state) state.SetIterationTime(StartOnce(folder, program));
}
BENCHMARK(BM_StartupToReady)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
