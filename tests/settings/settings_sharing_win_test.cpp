// The settings file on Windows, where another program (a virus scanner, a
// backup, an editor) may hold it for a moment without letting it be
// replaced: a write waits for the file instead of failing.
#include <windows.h>

#include <chrono>
#include <thread>

#include "settings/settings_store.h"
#include "settings_fixture.h"

namespace qvr {
namespace {

TEST_F(Settings, AWriteWaitsForTheFileAnotherProgramHoldsForAMoment) {
    WriteIni("[QVRScanner]\r\nSERVERPORT=12203\r\n");
    SettingsStore store(m_ini);
    // Read and written, but not to be replaced, until it lets go.
    HANDLE other = ::CreateFileW(fs::path(m_ini).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::thread letGo([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::CloseHandle(other);
    });
    EXPECT_EQ(store.WriteNumber("SERVERPORT", 27411), SETTINGS_OK);
    letGo.join();
    EXPECT_EQ(store.ReadNumber("SERVERPORT"), 27411);
    EXPECT_EQ(RawValue("SERVERPORT"), "27411");
}

}  // namespace
}  // namespace qvr
