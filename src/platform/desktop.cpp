// Default desktop services for a Linux machine.
#include "platform/desktop.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

extern char** environ;

namespace qvr::platform {

void StderrAlerts::Show(const std::string& caption, const std::string& text) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (caption.empty())
        std::fprintf(stderr, "alert: %s\n", text.c_str());
    else
        std::fprintf(stderr, "alert: %s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

namespace {
// Starts xdg-open with the argument as one argv entry (no shell, so nothing in
// the argument is interpreted) and reaps it on a detached thread.
int SpawnOpener(const std::string& arg) {
    if (arg.empty()) return -1;
    const char* argv[] = {"xdg-open", arg.c_str(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 1, 0);
    int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    std::thread([pid] { int status = 0; ::waitpid(pid, &status, 0); }).detach();
    return 0;
}
}  // namespace

int SystemDesktop::OpenFile(const std::string& path) { return SpawnOpener(path); }
int SystemDesktop::OpenUrl(const std::string& url) { return SpawnOpener(url); }

void SystemDesktop::Beep(int, int) {
    if (::isatty(STDERR_FILENO)) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

}  // namespace qvr::platform
