// The lock file on Windows: one holder at a time, the holder named, the lock
// given back with its owner.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/instance_lock.h"

namespace qvr::platform {
namespace {

TEST(InstanceLock, OneHolderAtATimeAndTheHolderIsNamed) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvr-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl + "/settings";
    {
        InstanceLock first;
        ASSERT_EQ(first.Acquire(folder), INSTANCE_LOCK_OK) << first.errorText();
        InstanceLock second;
        ASSERT_EQ(second.Acquire(folder), INSTANCE_LOCK_HELD);
        EXPECT_EQ(second.holder(), static_cast<pid_t>(::GetCurrentProcessId()));
        EXPECT_EQ(InstanceLockText(second, INSTANCE_LOCK_HELD),
                  "another QVR Scanner (process " + std::to_string(::GetCurrentProcessId()) +
                      ") is already running with the settings in " + folder);
    }
    InstanceLock again;
    EXPECT_EQ(again.Acquire(folder), INSTANCE_LOCK_OK) << "given back when its holder went";
    EXPECT_EQ(SettingsFolderOf("C:\\Users\\op\\AppData\\Roaming\\QVRScanner\\QVRScanner.ini"),
              "C:\\Users\\op\\AppData\\Roaming\\QVRScanner");
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
}  // namespace qvr::platform
