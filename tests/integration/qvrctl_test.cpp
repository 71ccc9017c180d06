// qvrctl against stand-in servers on a Unix socket: which servers it gives a
// command to (their user, the socket file's owner and who may write the
// socket's folder), and how it prints answer bytes that a terminal would
// take as controls.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qvr {
namespace {

using testsupport::RunTool;
using testsupport::ToolRun;

const std::string BIN = QVR_BIN_DIR;
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
constexpr uid_t SELF = static_cast<uid_t>(-1);

// A server on a Unix socket in a child process, run as another user when
// asked. It answers each connection with `answer` once a line has come (or
// the client ended) and hands what the connection sent to the test.
class StandInServer {
public:
    StandInServer(const std::string& path, const std::string& answer, uid_t uid = SELF) {
        int ready[2], data[2];
        if (::pipe(ready) != 0 || ::pipe(data) != 0) return;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        const char* text = answer.data();
        const size_t length = answer.size();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: this process was forked from
            // one with threads.
            ::close(ready[0]);
            ::close(data[0]);
            if (uid != SELF && (::setgroups(0, nullptr) != 0 || ::setresgid(NOGROUP, NOGROUP, NOGROUP) != 0 ||
                                ::setresuid(uid, uid, uid) != 0))
                ::_exit(1);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "L", 1);
            for (;;) {
                const int c = ::accept(listener, nullptr, nullptr);
                if (c < 0) ::_exit(0);
                char buf[4096];
                ssize_t n;
                bool line = false;
                while (!line && (n = ::read(c, buf, sizeof buf)) > 0) {
                    (void)!::write(data[1], buf, static_cast<size_t>(n));
                    line = std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr;
                }
                (void)!::write(c, text, length);
                ::close(c);
            }
        }
        ::close(ready[1]);
        ::close(data[1]);
        m_data = data[0];
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        listening = m_pid > 0 && ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~StandInServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_data >= 0) ::close(m_data);
    }
    // What the connections sent so far (read until a moment of quiet).
    std::string Received() {
        std::string all;
        pollfd p{m_data, POLLIN, 0};
        char buf[4096];
        ssize_t n;
        while (::poll(&p, 1, 100) == 1 && (n = ::read(m_data, buf, sizeof buf)) > 0)
            all.append(buf, static_cast<size_t>(n));
        return all;
    }
    bool listening = false;

private:
    pid_t m_pid = -1;
    int m_data = -1;
};

void NeedRoot() {
    if (::geteuid() == 0) return;
    if (std::getenv("CI")) FAIL() << "CI runs as root; this test needs it";
    GTEST_SKIP() << "needs root to run a server as another user";
}

// qvrctl gives its command only to a server it can trust with it: root, its
// own user, or the owner of the socket file in a folder nobody else may
// write (the service's runtime folder). A server of another user in a
// folder others can write may have taken the path before the scanner.
TEST(Qvrctl, GivesItsCommandOnlyToTheScannersUser) {
    NeedRoot();
    if (HasFatalFailure() || IsSkipped()) return;
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t server;
        uid_t fileOwner;  // SELF: as the server made it
        bool served;
    };
    const Case cases[] = {
        {"another user in a folder everyone may write", 01777, 0, NOBODY, SELF, false},
        {"another user in a folder its group may write", 0770, NOBODY, NOBODY, SELF, false},
        {"this user in a folder everyone may write", 01777, 0, SELF, SELF, true},
        {"the folder's owner, nobody else writing there", 0750, NOBODY, NOBODY, SELF, true},
        {"a server that is not the socket file's owner", 0750, NOBODY, NOBODY, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("qvr-ctl-peer");
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string folder = dir.File("run");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, NOGROUP), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string path = folder + "/qvrscannerd.sock";
        StandInServer server(path, "banned Bad Guy (0.0.0.0) for 60 minutes\n.done\n", c.server);
        ASSERT_TRUE(server.listening);
        if (c.fileOwner != SELF) {
            ASSERT_EQ(::chown(path.c_str(), c.fileOwner, 0), 0);
        }

        ToolRun r = RunTool(BIN + "/qvrctl", {"--socket", path, "ban", "Bad Guy", "60"});
        if (c.served) {
            EXPECT_EQ(r.status, 0) << r.Text();
            EXPECT_EQ(r.Text(), "banned Bad Guy (0.0.0.0) for 60 minutes\n");
            EXPECT_EQ(server.Received(), "ban Bad Guy 60\n");
        } else {
            EXPECT_EQ(r.status, 1) << r.Text();
            ASSERT_EQ(r.lines.size(), 1u) << r.Text();
            EXPECT_EQ(r.lines[0].rfind("qvrctl: " + path + " is served by nobody", 0), 0u) << r.Text();
            EXPECT_NE(r.lines[0].find("nothing was sent"), std::string::npos) << r.Text();
            EXPECT_EQ(server.Received(), "");
        }
    }
}

// Answer bytes that a terminal takes as controls are printed as \xNN; text
// and UTF-8 pass as they are. A JSON answer stays valid JSON with the same
// values.
TEST(Qvrctl, PrintsControlBytesOfAnAnswerVisibly) {
    testsupport::TempDir dir("qvr-ctl-text");
    const std::string path = dir.File("text.sock");
    struct Case {
        const char* what;
        bool json;
        std::string answer;
        std::string printed;
    };
    const Case cases[] = {
        {"C0 controls and DEL", false, "A\x1b[2JB\rC\x07\x7f\n.done\n", "A\\x1b[2JB\\x0dC\\x07\\x7f\n"},
        {"C1 controls in UTF-8", false, "x\xc2\x9b" "1m\xc2\x85y\n.done\n", "x\\xc2\\x9b1m\\xc2\\x85y\n"},
        {"bytes that are no UTF-8", false, "J\xfcrgen \xe2\x82\n.done\n", "J\\xfcrgen \\xe2\\x82\n"},
        {"printable text and UTF-8", false, "^1Caf\xc3\xa9 \\x41 \xe2\x82\xac\n.done\n",
         "^1Caf\xc3\xa9 \\x41 \xe2\x82\xac\n"},
        {"JSON with DEL and C1 in a string", true, "[{\"name\":\"a\\u0001\x7f\xc2\x85\xc3\xa9\"}]\n.done\n",
         "[{\"name\":\"a\\u0001\\u007f\\u0085\xc3\xa9\"}]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInServer server(path, c.answer);
        ASSERT_TRUE(server.listening);
        std::vector<std::string> args = {"--socket", path};
        if (c.json) args.push_back("--json");
        args.push_back("bans");
        ToolRun r = RunTool(BIN + "/qvrctl", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.Text(), c.printed);
        if (c.json) {
            EXPECT_EQ(nlohmann::json::parse(r.Text())[0]["name"], "a\x01\x7f\xc2\x85\xc3\xa9");
        }
        ::unlink(path.c_str());
    }
}

}  // namespace
}  // namespace qvr
