// The link out of descriptors: what it leaves for the files, and an accept
// that fails for want of one (POSIX descriptor limits; Windows sockets are
// handles with no such table).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "sessions_fixture.h"
#include "support/descriptor_table.h"

namespace qvr {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::Sessions;

// However many connect, the link leaves descriptors for the ban file, the
// log and the other files.
TEST_F(Sessions, ConnectionsLeaveDescriptorsForTheFiles) {
    constexpr size_t CLIENTS = 100;
    // Room for the clients' ends and as many of the scanner's, nothing more.
    testsupport::FullDescriptorTable table(2 * CLIENTS + 8);
    table.Free(table.Fillers() > 2 * CLIENTS ? 2 * CLIENTS : table.Fillers());
    std::vector<platform::TcpSocket> clients;
    for (size_t i = 0; i < CLIENTS; ++i) clients.push_back(ConnectFrom(test::Ip(127, 0, 1, 1 + i % 200)));
    size_t greeted = 0;
    for (auto& c : clients) {
        ClientFrame f;
        if (test::ReceiveClientFrame(c, f)) ++greeted;
    }
    EXPECT_LT(greeted, CLIENTS);
    for (const char* name : {"/ban.dat", "/scan.txt"}) {
        std::FILE* file = std::fopen((fx.folder.Path() + name).c_str(), "wb");
        EXPECT_NE(file, nullptr) << name;
        if (file) std::fclose(file);
    }
}

// An accept that fails for want of descriptors is tried again after a
// pause, not at once, and said once; the waiting peer is taken when
// descriptors are free again.
TEST_F(Sessions, AnAcceptOutOfDescriptorsWaitsAndIsLoggedOnce) {
    // One entry while descriptors are still free: the sanitizers check the
    // log's first call through a pipe of their own, which a full table
    // would refuse them.
    fx.log.Log("before the table fills");
    testsupport::FullDescriptorTable table(16);
    table.Free(1);
    platform::TcpSocket client = Connect();  // takes the last one: the accept fails
    ASSERT_TRUE(Eventually([&] { return link->FailedAccepts() >= 1; }));
    const uint64_t before = link->FailedAccepts();
    std::this_thread::sleep_for(1s);  // a window to count in, not a wait for something
    EXPECT_LT(link->FailedAccepts() - before, 200u);
    EXPECT_EQ(fx.LogCount("Client link - out of descriptors"), 1);
    table.Free(8);
    ClientFrame f;
    ASSERT_TRUE(test::ReceiveClientFrame(client, f));
    EXPECT_EQ(f.type, MSG_HELLO);
}

}  // namespace
}  // namespace qvr
