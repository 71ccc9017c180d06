// qvrctl: gives one command to a running qvrscannerd through its control
// socket and prints the answer; its exit status tells scripts how it went.
//
//   qvrctl [--socket PATH | --instance NAME] [--json] COMMAND [ARGS...]
//
// Exit status: 0 the command was done; 1 it was refused (also by the
// socket's permissions), failed, or the server on the socket is not one
// qvrctl trusts with a command (see WhyNotTrusted); 2 usage (of qvrctl or of
// the command), or no scanner answers on the socket. Control bytes of an
// answer are printed as \xNN.
// The protocol is in src/app/operator_protocol.h.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/operator_protocol.h"
#include "common/program_options.h"
#include "common/visible_text.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// The longest a command may take to answer (a say or a ban's kick waits for
// a busy console); after that the scanner is taken for not answering.
constexpr int ANSWER_TIMEOUT_MS = 60000;

constexpr const char* USAGE =
    "usage: qvrctl [--socket PATH | --instance NAME] [--json] COMMAND [ARGS...]\n"
    "       qvrctl --help | --version\n"
    "  --socket PATH    the scanner's control socket (default ./qvrscannerd.sock)\n"
    "  --instance NAME  the socket of the service qvrscannerd@NAME\n"
    "  --json           players, bans, status and history as JSON\n"
    "COMMAND is one of the scanner's commands (say, kick, ban, unban, bans, players, kill,\n"
    "screenshot, status, history NAME, ...); an unknown one is answered with the scanner's\n"
    "usage line. See qvrctl(1).\n";

int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "qvrctl: %s\n", why.c_str());
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

int NoScanner(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "qvrctl: no scanner answers on %s: %s\n", path.c_str(), why.c_str());
    return EXIT_USAGE;
}

bool SendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string UserName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry && entry->pw_name ? entry->pw_name : std::to_string(uid);
}

// The folder that holds path's last part.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the server connected on fd may be given the command: another
// process may have taken the socket's path before the scanner did (in a
// folder others may write) and would read every command. Root and this
// user's own processes are trusted; any other user only as the owner of the
// socket file itself (not a link to it) in a folder that nobody but that
// user and root may write, as the service's runtime folder is. Empty when
// trusted, else the message why not.
std::string WhyNotTrusted(int fd, const std::string& path) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return path + ": the server's user cannot be told";
    if (cred.uid == 0 || cred.uid == ::geteuid()) return "";
    const std::string served = path + " is served by " + UserName(cred.uid);
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode))
        return served + ", and the path is no socket file of its own";
    if (file.st_uid != cred.uid) return served + ", not by the socket file's owner " + UserName(file.st_uid);
    struct stat folder {};
    const std::string folderPath = FolderOf(path);
    if (::stat(folderPath.c_str(), &folder) != 0 || (folder.st_uid != cred.uid && folder.st_uid != 0) ||
        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return served + " in " + folderPath + ", a folder others may write, so it need not be the scanner";
    return "";
}

// Prints one answer line as the terminal should show it.
void PrintAnswerLine(const std::string& line, bool json) {
    const std::string shown = (json ? qvr::TerminalJson(line) : qvr::TerminalText(line)) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
}

// Reads the answer, printing its lines, until the end line. The exit status.
// sendError: why the command could not be sent, when it could not; named if
// no answer comes either.
int ReadAnswer(int fd, const std::string& path, const std::string& sendError, bool json) {
    std::string pending;
    std::vector<std::string> lines;
    for (;;) {
        size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (line == qvr::OPERATOR_END_DONE) return EXIT_DONE;
            if (line == qvr::OPERATOR_END_FAILED) return EXIT_FAILED;
            if (line == qvr::OPERATOR_END_USAGE) return EXIT_USAGE;
            if (!line.empty() && line.front() == '.') line.erase(0, 1);
            PrintAnswerLine(line, json);
            lines.push_back(line);
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, ANSWER_TIMEOUT_MS);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return NoScanner(path, "no answer within " + std::to_string(ANSWER_TIMEOUT_MS / 1000) + " s");
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (lines.size() == 1 && lines[0] == qvr::OPERATOR_NOT_ALLOWED) {
                std::fprintf(stderr, "qvrctl: the scanner on %s does not take commands from this user\n",
                             path.c_str());
                return EXIT_FAILED;
            }
            return NoScanner(path, sendError.empty() ? "the connection ended before the answer did" : sendError);
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string path = qvr::OPERATOR_SOCKET_NAME;
    bool json = false, placed = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (const auto answered = qvr::AnswerStandardOption(a, qvr::ProgramUsage{"qvrctl", USAGE})) return *answered;
        if (a == "--json") {
            json = true;
        } else if (a == "--socket" || a == "--instance") {
            if (placed) return Usage("give --socket or --instance once");
            if (i + 1 >= argc) return Usage(std::string(a) + " needs a value");
            const std::string value = argv[++i];
            if (a == "--socket") {
                if (value.empty()) return Usage("--socket needs a path");
                path = value;
            } else {
                if (value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos)
                    return Usage("not an instance name: " + value);
                path = std::string(qvr::OPERATOR_RUN_FOLDER) + "/" + value + "/" + qvr::OPERATOR_SOCKET_NAME;
            }
            placed = true;
        } else if (a.substr(0, 2) == "--") {
            return Usage("unknown option " + std::string(a));
        } else {
            break;
        }
    }
    if (i >= argc) return Usage("no command given");
    std::string line;
    for (int k = i; k < argc; ++k) {
        if (k > i) line += ' ';
        line += argv[k];
    }
    // One line is one command: a line break would give a second one.
    if (line.find_first_of("\r\n") != std::string::npos) return Usage("a command cannot hold a line break");
    if (line.size() > qvr::OPERATOR_MAX_LINE) return Usage("the command is longer than the scanner takes");
    if (json) line = qvr::OPERATOR_JSON_PREFIX + line;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return NoScanner(path, "the path is too long for a socket");
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NoScanner(path, std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EACCES || e == EPERM) {
            // The socket's permissions refuse this user: refused, not absent.
            std::fprintf(stderr,
                         "qvrctl: %s: %s (the scanner takes commands from its own user, root and members of the "
                         "socket's group)\n",
                         path.c_str(), std::strerror(e));
            return EXIT_FAILED;
        }
        return NoScanner(path, std::strerror(e));
    }
    const std::string untrusted = WhyNotTrusted(fd, path);
    if (!untrusted.empty()) {
        ::close(fd);
        std::fprintf(stderr, "qvrctl: %s; nothing was sent\n", qvr::TerminalText(untrusted).c_str());
        return EXIT_FAILED;
    }
    // A refusal ("not allowed") is sent at once and the connection closed
    // without reading the command, so the send may fail on a closed peer:
    // the answer waiting in the socket is read all the same.
    const bool sent = SendAll(fd, line + "\n");
    const int sendError = errno;
    int status = ReadAnswer(fd, path, sent ? "" : std::strerror(sendError), json);
    ::close(fd);
    return status;
}
