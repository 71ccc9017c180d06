// Where the settings file lives on POSIX systems: the user's, and a service
// instance's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings/settings_location.h"
#include "settings/settings_store.h"

namespace qvr {
namespace {

// Checks how the paths of the settings file and its key file are formed for a user and for a
// service instance. The first test changes XDG_CONFIG_HOME for the whole process, so it saves the
// value and puts it back.
TEST(SettingsPath, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
    std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/qvr-xdg", 1);
    EXPECT_EQ(SettingsStore::DefaultPath(), "/tmp/qvr-xdg/QVRScanner/QVRScanner.ini");
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
    EXPECT_NE(SettingsStore::DefaultPath().find("/.config/QVRScanner/QVRScanner.ini"), std::string::npos);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_NE(SettingsStore::DefaultPath().find("/.config/QVRScanner/QVRScanner.ini"), std::string::npos);
    // If the variable was not set before, the unsetenv above has already restored that state.
    if (saved) ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    SettingsStore store("/tmp/qvr-xdg/dir/QVRScanner.ini");
    EXPECT_EQ(store.KeyFilePath(), "/tmp/qvr-xdg/dir/QVRScanner.key");
}

TEST(SettingsPath, AnInstanceHasItsOwnUnderItsStateFolder) {
    EXPECT_EQ(InstanceSettingsPath("league1"), "/var/lib/qvrscannerd/league1/QVRScanner/QVRScanner.ini");
    for (const char* name : {"league1", "east-2", "a.b", "x\\y"}) EXPECT_TRUE(IsInstanceName(name)) << name;
    // The name becomes one folder in a path: a slash or ".." would lead elsewhere.
    for (const char* name : {"", ".", "..", "a/b", "../x", "a\nb"}) EXPECT_FALSE(IsInstanceName(name)) << name;
}

}  // namespace
}  // namespace qvr
