// The control pipe on Windows: its security descriptor lets in exactly the
// Administrators, the scanner's own account and the operators' group; a
// client gets the socket's answers and end lines; a second scanner cannot
// take a name in use; a stop ends a connection that waits for a line.
#include "app/operator_pipe.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_test_helpers.h"

namespace qvr {
namespace {

// Checks the pipe in two separate ways. The descriptor text is parsed by Windows itself and
// flattened into plain records, which one test compares with the list it expects. The other test
// opens a live pipe and talks to it through raw Win32 calls, one connection for each command. That
// test depends on its order: the name has to be still in use when the second scanner tries it, and
// the stop comes last.
struct Ace {
    std::string sid;
    ACCESS_MASK mask = 0;
    bool allow = false;
};

// The entries of the descriptor an SDDL text makes, and whether its list is
// protected from inheritance.
std::vector<Ace> EntriesOf(const std::string& sddl, bool* protectedList) {
    // When the text does not parse, the list comes back empty and *protectedList is not written,
    // so the caller must set it beforehand.
    std::vector<Ace> out;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    *protectedList = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present && dacl) {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* raw = nullptr;
            if (!::GetAce(dacl, i, &raw)) continue;
            auto* header = static_cast<ACE_HEADER*>(raw);
            Ace ace;
            ace.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
            // Allow and deny entries share this layout, so a deny entry still yields its mask and
            // SID, with allow left false.
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            ace.mask = allowed->Mask;
            LPSTR text = nullptr;
            // The SID is stored inside the entry and starts at SidStart, so that field's address
            // serves as the SID pointer. It points into sd, which is why the text is copied out
            // before sd is freed.
            if (::ConvertSidToStringSidA(reinterpret_cast<PSID>(&allowed->SidStart), &text)) {
                ace.sid = text;
                ::LocalFree(text);
            }
            out.push_back(ace);
        }
    }
    ::LocalFree(sd);
    return out;
}

TEST(OperatorPipe, TheDescriptorLetsInAdministratorsTheScannerAndTheOperatorsOnly) {
    const std::string own = "S-1-5-80-1234567890-1-2-3-4";  // a service's virtual account
    const std::string operators = "S-1-5-21-1-2-3-1001";
    for (const bool withOperators : {true, false}) {
        bool protectedList = false;
        const std::vector<Ace> aces = EntriesOf(OperatorPipeSddl(own, withOperators ? operators : ""), &protectedList);
        std::vector<std::string> sids;
        for (const Ace& a : aces) {
            EXPECT_TRUE(a.allow) << a.sid;
            // The generic bit is still there because the descriptor is only parsed; Windows maps
            // it to specific rights when it is applied to an object.
            EXPECT_EQ(a.mask, static_cast<ACCESS_MASK>(GENERIC_ALL)) << a.sid;
            sids.push_back(a.sid);
        }
        std::vector<std::string> want{"S-1-5-32-544", own};  // BUILTIN\Administrators
        if (withOperators) want.push_back(operators);
        // Comparing whole vectors also fixes the order and catches an extra entry.
        EXPECT_EQ(sids, want);
        EXPECT_TRUE(protectedList) << "nothing inherited from elsewhere";
    }
}

// A client of the pipe: one line sent, the answer up to its end line read.
std::vector<std::string> Ask(const std::string& name, const std::string& line) {
    const std::wstring wide(name.begin(), name.end());
    HANDLE pipe = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The error comes back as an answer line, so a failed comparison shows its number.
    if (pipe == INVALID_HANDLE_VALUE) return {"(no pipe: " + std::to_string(::GetLastError()) + ")"};
    const std::string request = line + "\n";
    DWORD n = 0;
    ::WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &n, nullptr);
    std::string pending;
    std::vector<std::string> lines;
    char buf[4096];
    // A read may end in the middle of a line; the rest stays in pending until more arrives.
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
        pending.append(buf, n);
        size_t lf;
        bool end = false;
        while ((lf = pending.find('\n')) != std::string::npos) {
            lines.push_back(pending.substr(0, lf));
            pending.erase(0, lf + 1);
            // ".done" ends the answer, while a stuffed line such as "..dot" does not.
            end = end || (lines.back().size() > 1 && lines.back()[0] == '.' && lines.back()[1] != '.');
        }
        if (end) break;
    }
    ::CloseHandle(pipe);
    return lines;
}

TEST(OperatorPipe, AClientGetsTheAnswersAndASecondScannerCannotTakeTheName) {
    apptest::CommandRig rig;
    rig.AddPlayer(0, ".Dot Name", "10.0.0.2");
    // Declared before the pipe, whose callback refers to both, so they outlive it.
    std::vector<std::string> logged;
    std::mutex logLock;
    OperatorPipeOptions options;
    // The process id keeps test runs at the same time from sharing a name.
    options.name = OperatorPipeName("qvr-test-" + std::to_string(::GetCurrentProcessId()));
    OperatorPipe pipe(*rig.commands, [&](const std::string& l) {
        std::lock_guard<std::mutex> hold(logLock);
        logged.push_back(l);
    }, options);
    ASSERT_EQ(pipe.Open(), OPERATOR_OK) << pipe.ErrorText();
    pipe.Start();

    const std::vector<std::string> players = Ask(options.name, "players");
    ASSERT_FALSE(players.empty());
    EXPECT_EQ(players.back(), OPERATOR_END_DONE);
    EXPECT_EQ(players.front().substr(0, 4), "0, .") << "a leading dot is doubled on the wire: " << players.front();
    // The row starts with "0, ", so the name's dot is not first in its line and stays single.
    EXPECT_EQ(players.front().substr(0, 5), "0, .D");
    EXPECT_EQ(Ask(options.name, "nosuch").back(), OPERATOR_END_USAGE);
    EXPECT_EQ(Ask(options.name, "unban Nobody").back(), OPERATOR_END_FAILED);

    OperatorPipe second(*rig.commands, [](const std::string&) {}, options);
    EXPECT_EQ(second.Open(), OPERATOR_IN_USE) << second.ErrorText();

    // A client that connects and says nothing is ended by the stop.
    const std::wstring wide(options.name.begin(), options.name.end());
    HANDLE idle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(idle, INVALID_HANDLE_VALUE);
    // The client's handle is still open here, so the connection has to be ended from the server's
    // side.
    pipe.Stop();
    char c;
    DWORD n = 0;
    EXPECT_FALSE(::ReadFile(idle, &c, 1, &n, nullptr) && n > 0);
    ::CloseHandle(idle);
    std::lock_guard<std::mutex> hold(logLock);
    ASSERT_FALSE(logged.empty());
    // "players" was the first command sent, and the 17th character, a space, shows that more text
    // follows it.
    EXPECT_EQ(logged.front().substr(0, 17), "control: players ");
}

}  // namespace
}  // namespace qvr
