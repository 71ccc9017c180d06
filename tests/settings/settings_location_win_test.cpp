// Where the settings file lives on Windows: the user's under the roaming
// application data, a service instance's under the machine's program data.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <string>

#include "settings/settings_location.h"
#include "settings/settings_store.h"

namespace qvr {
namespace {

// An instance's folder is the machine's program data folder as the system
// names it, not as a process's environment says: the service manager starts
// a service with an environment of its own (wine's names the public user's
// folder there), and the service must find the settings an administrator set
// with --set --instance from a console.
TEST(SettingsPath, TheUsersUnderAppDataAnInstancesUnderTheMachinesProgramData) {
    const QByteArray appData = qgetenv("APPDATA"), programData = qgetenv("ProgramData");
    qputenv("APPDATA", "C:\\Users\\op\\AppData\\Roaming");
    qputenv("ProgramData", "D:\\Data\\");
    EXPECT_EQ(SettingsStore::DefaultPath(), "C:/Users/op/AppData/Roaming/QVRScanner/QVRScanner.ini");
    EXPECT_EQ(InstanceSettingsPath("league1"), "C:/ProgramData/QVRScanner/league1/QVRScanner/QVRScanner.ini");
    qputenv("APPDATA", appData);
    qputenv("ProgramData", programData);
    SettingsStore store("C:/x/QVRScanner/QVRScanner.ini");
    EXPECT_EQ(store.KeyFilePath(), "C:/x/QVRScanner/QVRScanner.key");
}

TEST(SettingsPath, AnInstanceNameIsOneFileName) {
    for (const char* name : {"league1", "east-2", "a.b"}) EXPECT_TRUE(IsInstanceName(name)) << name;
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:x", "a*", "a?", "a|b", "a\"b", "a<b", "x.", "x ",
                             "a\nb"})
        EXPECT_FALSE(IsInstanceName(name)) << name;
}

}  // namespace
}  // namespace qvr
