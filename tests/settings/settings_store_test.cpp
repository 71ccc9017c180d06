// The settings store on a real INI file: defaults, numbers, texts, numbered
// lists, the protected password and use from several threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_protection.h"
#include "settings/settings_store.h"
#include "settings_fixture.h"
#include "settings_test_helpers.h"

namespace qvr {
namespace {

// Drives SettingsStore on a real INI file and checks it from three sides: what its readers return,
// the file's whole text through IniText, and single values read past the store through RawValue.
// Where it matters that a value reached the file, a second store is opened on the same path. Two
// values, the password and the webhook address, are kept protected on disk, and reading one found
// in clear rewrites the file. The last test shares one store between threads.
TEST_F(Settings, WithoutTheSectionEveryReaderGetsTheDefaults) {
    for (const char* ini : {"", "[Other]\nENABLELOG=1\nLOGPATH=Elsewhere\nROTLIST0=hello\n"}) {
        // For the empty text nothing is written, so the first pass runs without a file or its
        // folder. The second has a file whose keys belong to another section and must not be
        // picked up.
        if (*ini) WriteIni(ini);
        SettingsStore store(m_ini);
        for (const SettingKey& k : SettingKeys()) EXPECT_EQ(store.ReadSetting(k.name), k.defaultText) << k.name;
        EXPECT_FALSE(store.ReadSwitch("ENABLELOG"));
        EXPECT_EQ(store.ReadSetting("LOGPATH"), "Logs");
        EXPECT_FALSE(store.ReadSwitch("RotatorEnable"));
        EXPECT_EQ(RotatorDelaySeconds(store.ReadNumber("RotatorDelay")), 120);
        // The given default 120 is far past the six entries of the delay list, yet it gives 120
        // seconds, as an index of -1 does in the next test.
        EXPECT_EQ(RotatorDelaySeconds(store.ReadNumber("RotatorDelay", "120")), 120);
        EXPECT_EQ(store.ReadListIndex("RotatorDelay", 6), 2);
        for (const char* list : {"MESSLIST", "ROTLIST", "SAYLIST"}) EXPECT_TRUE(store.ReadList(list).empty());
        EXPECT_EQ(store.ReadRconPassword(), "");
        EXPECT_EQ(store.ReadNumber("REMEMBERRCON"), 0);
        EXPECT_EQ(store.ReadSetting("SERVERHOST"), "127.0.0.1");
        EXPECT_EQ(store.ReadNumber("SERVERPORT"), 12203);
        EXPECT_EQ(store.ReadSetting("SERVERLABEL"), "Mohaa Server");
        EXPECT_EQ(store.ReadSetting("SCANNERADDRESS"), "127.0.0.1");
        EXPECT_EQ(store.ReadSetting("CLIENTURL"), "");
        EXPECT_EQ(store.ReadRconSpacingMs(), 600);
        // A key the store does not know takes the default passed by the caller.
        EXPECT_EQ(store.ReadSetting("NOSUCHKEY", "given", 100), "given");
    }
    EXPECT_FALSE(fs::exists(fs::path(m_ini).parent_path() / platform::KEY_FILE_NAME)) << "reading makes no key";
}

TEST_F(Settings, NumbersSwitchesAndListIndexesReadByTheNumberRule) {
    SettingsStore store(m_ini);
    // Leading blanks are skipped, digits count up to the first other character, and a text without
    // a number gives 0. A switch is on for a nonzero number, even -1. The index is checked against
    // 12 entries, so 11 is the last valid one and 12 gives -1.
    struct Case { const char* stored; int number; bool on; int kickSetIndex; } cases[] = {
        {"", 0, false, 0},
        {"abc", 0, false, 0},
        {" 11", 11, true, 11},
        {"12", 12, true, -1},
        {"-1", -1, true, -1},
        {"2x", 2, true, 2},
        {"1234567890", 123456789, true, -1},  // only 9 characters are read
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store.WriteSetting("KICKSET", c.stored).ok());
        EXPECT_EQ(store.ReadNumber("KICKSET"), c.number) << c.stored;
        EXPECT_EQ(store.ReadSwitch("KICKSET"), c.on) << c.stored;
        EXPECT_EQ(store.ReadListIndex("KICKSET", 12), c.kickSetIndex) << c.stored;
    }
    ASSERT_TRUE(store.WriteSetting("REMEMBERRCON", "1234567890").ok());
    // The larger capacity keeps the tenth digit, which the plain read in the table above loses.
    EXPECT_EQ(store.ReadNumber("REMEMBERRCON", "0", SETUP_NUMBER_CAPACITY), 1234567890);

    ASSERT_TRUE(store.WriteNumber("KICKSET", 11).ok());
    EXPECT_EQ(MaxPingFromKickSet(store.ReadNumber("KICKSET")), 700);
    ASSERT_TRUE(store.WriteNumber("RotatorDelay", -1).ok());
    EXPECT_EQ(store.ReadSetting("RotatorDelay"), "-1");
    // -1 is stored and read as it is; RotatorDelaySeconds is what turns it into the default delay.
    EXPECT_EQ(RotatorDelaySeconds(store.ReadNumber("RotatorDelay")), 120);
    ASSERT_TRUE(store.WriteSwitch("AUTOSTART", true).ok());
    EXPECT_EQ(store.ReadSetting("AUTOSTART"), "1");

    // 600 is the lower bound as well as the default: 100 and -5 are raised to it, "abc" falls back
    // to it, and 750 stands.
    for (auto [stored, ms] : {std::pair{"100", 600}, {"abc", 600}, {"-5", 600}, {"750", 750}}) {
        ASSERT_TRUE(store.WriteSetting("RCONSPACING", stored).ok());
        EXPECT_EQ(store.ReadRconSpacingMs(), ms) << stored;
    }
}

TEST_F(Settings, TextsSurviveTheFileWholeAndAreCutToTheReadersCapacity) {
    // Most of these mean something to the INI format or to QSettings: commas separate list items,
    // a semicolon starts a comment, and a leading @ marks an encoded value. Each must come back
    // byte for byte.
    const std::string values[] = {
        "a,b", "\"quoted\"", "semi;colon", "back\\slash", "@Invalid()", "@@x", "line\nbreak", " lead and trail ",
        "=equals", "#hash", "[brackets]", "p\xC3\xA4sse \xE2\x82\xAC", "", std::string(1999, 'z'),
    };
    {
        SettingsStore store(m_ini);
        for (size_t i = 0; i < std::size(values); ++i)
            ASSERT_TRUE(store.WriteSetting("CUSTOM" + std::to_string(i), values[i]).ok());
    }
    // The first store is gone by now, so these values have to come from the file.
    SettingsStore reopened(m_ini);
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(reopened.ReadSetting("CUSTOM" + std::to_string(i), "absent", NO_CAPACITY_LIMIT), values[i]) << i;

    ASSERT_TRUE(reopened.WriteSetting("LOGPATH", "abcdefghijklmnop").ok());
    // A capacity counts a closing zero as C buffers do: 10 leaves nine characters and 1 leaves
    // none. A default text is cut in the same way.
    EXPECT_EQ(reopened.ReadSetting("LOGPATH", "Logs", 10), "abcdefghi");
    EXPECT_EQ(reopened.ReadSetting("ABSENTKEY", "abcdefghijklmnop", 10), "abcdefghi");
    EXPECT_EQ(reopened.ReadSetting("LOGPATH", "Logs", 1), "");
}

TEST_F(Settings, KeysAreCaseInsensitiveAndMustBePlainNames) {
    SettingsStore store(m_ini);
    ASSERT_TRUE(store.WriteNumber("rotatorenable", 1).ok());
    ASSERT_TRUE(store.WriteSetting("rotlist0", "hi").ok());
    EXPECT_EQ(store.ReadNumber("RotatorEnable"), 1);
    EXPECT_EQ(store.ReadNumber("ROTATORENABLE"), 1);
    EXPECT_EQ(store.ReadList("ROTLIST"), std::vector<std::string>{"hi"});
    std::string ini = IniText();
    // The file gets the known spelling of a key, whatever case the caller used; this holds for
    // numbered list slots too.
    EXPECT_NE(ini.find("RotatorEnable=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ROTLIST0=hi"), std::string::npos) << ini;

    // A slash would divide groups in QSettings and an equals sign would end the key in the file.
    // Writing under such a name is an error, while reading just gives the caller's default.
    for (const char* bad : {"", "A/B", "A\\B", "TWO WORDS", "KEY="}) {
        EXPECT_EQ(store.WriteSetting(bad, "x"), SETTINGS_BAD_KEY) << bad;
        EXPECT_EQ(store.ReadSetting(bad, "dflt", 100), "dflt") << bad;
    }
}

TEST_F(Settings, NumberedListsStopAtTheFirstEmptySlot) {
    // Slot 3 is there but empty, so "five" and "six" are not reached. MESSLIST has no slot 1 at
    // all, which ends that list in the same way after "m0".
    WriteIni("[QVRScanner]\nROTLIST0=one\nROTLIST1=two\nROTLIST2=three\nROTLIST3=\nROTLIST4=five\nROTLIST5=six\n"
             "MESSLIST0=m0\nMESSLIST2=m2\n");
    SettingsStore store(m_ini);
    EXPECT_EQ(store.ReadList("ROTLIST"), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(store.ReadList("MESSLIST"), std::vector<std::string>{"m0"});

    std::vector<std::string> two{"bird", "cat"};
    ASSERT_TRUE(store.WriteList("ROTLIST", two).ok());
    EXPECT_EQ(store.ReadList("ROTLIST"), two);
    EXPECT_EQ(store.ReadSetting("ROTLIST0", "absent", 256), "bird");
    EXPECT_EQ(store.ReadSetting("ROTLIST1", "absent", 256), "cat");
    // A shorter list has to clear the slots behind it, or the old "three" in slot 2 would follow
    // "cat" again. The slots are emptied rather than removed, since "absent" would come back for a
    // missing key.
    for (int slot = 2; slot < LIST_SLOTS; ++slot)
        EXPECT_EQ(store.ReadSetting(ListSlotKey("ROTLIST", slot), "absent", 256), "") << slot;
    EXPECT_EQ(store.ReadSetting("ROTLIST50", "absent", 256), "absent");
}

TEST_F(Settings, WriteListKeepsFiftyTextsAndSkipsEmptyOnes) {
    SettingsStore store(m_ini);
    std::vector<std::string> many;
    for (int i = 0; i < 51; ++i) many.push_back("line " + std::to_string(i));
    ASSERT_TRUE(store.WriteList("SAYLIST", many).ok());
    std::vector<std::string> back = store.ReadList("SAYLIST");
    ASSERT_EQ(back.size(), 50u);
    EXPECT_EQ(back.front(), "line 0");
    EXPECT_EQ(back.back(), "line 49");

    // An empty text in the middle would end the list and lose what follows it.
    ASSERT_TRUE(store.WriteList("MESSLIST", std::vector<std::string>{"a", "", "c"}).ok());
    // "c" moves up to the slot right after "a", since reading stops at an empty one.
    EXPECT_EQ(store.ReadList("MESSLIST"), (std::vector<std::string>{"a", "c"}));

    // Each list reads with its own capacity: 255 characters for the rotator, 1999 for the say history.
    std::vector<std::string> longText{std::string(2500, 'q')};
    ASSERT_TRUE(store.WriteList("ROTLIST", longText).ok());
    ASSERT_TRUE(store.WriteList("SAYLIST", longText).ok());
    EXPECT_EQ(store.ReadList("ROTLIST").at(0).size(), 255u);
    EXPECT_EQ(store.ReadList("SAYLIST").at(0).size(), 1999u);
    // A capacity given by the caller replaces the list's own; 10 leaves nine characters.
    EXPECT_EQ(store.ReadList("SAYLIST", 10).at(0), "qqqqqqqqq");
}

TEST_F(Settings, PasswordIsStoredProtectedAndNeverInClear) {
    SettingsStore store(m_ini);
    ASSERT_TRUE(store.WriteRconPassword("hunter2").ok());
    EXPECT_EQ(IniText().find("hunter2"), std::string::npos) << IniText();
    EXPECT_EQ(store.ReadRconPassword(), "hunter2");
    // The generic reader undoes the protection as well, so both ways of reading agree.
    EXPECT_EQ(store.ReadSetting("RCONPASSWORD"), "hunter2");

    // The generic writer goes through the same protection.
    ASSERT_TRUE(store.WriteSetting("rconpassword", "swordfish").ok());
    EXPECT_EQ(IniText().find("swordfish"), std::string::npos);
    // A new store has nothing in memory, so this shows that the file and the key file beside it
    // are enough to get the password back.
    EXPECT_EQ(SettingsStore(m_ini).ReadRconPassword(), "swordfish");

    ASSERT_TRUE(store.WriteRconPassword(std::string(150, 'p')).ok());
    // The password's capacity is 100 with the closing zero, so 99 of the 150 characters come back.
    EXPECT_EQ(store.ReadRconPassword(), std::string(99, 'p'));

    ASSERT_TRUE(store.WriteRconPassword("").ok());
    // Getting "" and not "absent" shows that the key exists: a cleared password differs from one
    // never set.
    EXPECT_EQ(store.ReadSetting("RCONPASSWORD", "absent", 100), "") << "an empty password is stored as empty text";
    EXPECT_NE(IniText().find("RCONPASSWORD="), std::string::npos);
}

TEST_F(Settings, WebhookAddressIsStoredProtectedLikeThePassword) {
    const std::string address = "https://discord.com/api/webhooks/123456789012345678/Secret-Token_abc";
    SettingsStore store(m_ini);
    EXPECT_EQ(store.ReadWebhookAddress(), "");
    EXPECT_EQ(store.ReadSetting("WEBHOOKEVENTS"), "cheaters,bans,online,server");
    ASSERT_TRUE(store.WriteWebhookAddress(address).ok());
    EXPECT_EQ(IniText().find("Secret-Token"), std::string::npos) << IniText();
    EXPECT_TRUE(platform::LooksProtected(RawValue("WEBHOOKURL")));
    EXPECT_EQ(SettingsStore(m_ini).ReadWebhookAddress(), address);
    EXPECT_EQ(store.ReadSetting("webhookurl"), address);

    // The key's case makes no difference to the protection; otherwise this spelling would put the
    // address into the file in clear.
    ASSERT_TRUE(store.WriteSetting("WebhookUrl", address + "2").ok());
    EXPECT_EQ(IniText().find("Secret-Token"), std::string::npos);
    EXPECT_EQ(store.ReadWebhookAddress(), address + "2");

    ASSERT_TRUE(store.WriteWebhookAddress(std::string(1500, 'u')).ok());
    // The address has a larger capacity than the password: 1023 of the 1500 characters come back.
    EXPECT_EQ(store.ReadWebhookAddress(), std::string(1023, 'u'));
    ASSERT_TRUE(store.WriteWebhookAddress("").ok());
    EXPECT_EQ(store.ReadSetting("WEBHOOKURL", "absent", 100), "");
}

TEST_F(Settings, ClearTextWrittenByHandIsReadThenStoredProtected) {
    WriteIni("[QVRScanner]\nRCONPASSWORD=oldpass\nREMEMBERRCON=1\n"
             "WEBHOOKURL=http://127.0.0.1:8080/api/webhooks/1/handtoken\n");
    SettingsStore store(m_ini);
    EXPECT_EQ(store.ReadRconPassword(), "oldpass");
    EXPECT_EQ(store.ReadWebhookAddress(), "http://127.0.0.1:8080/api/webhooks/1/handtoken");
    // Taken after both reads, because each read replaces its own clear text in the file with the
    // protected form.
    std::string ini = IniText();
    EXPECT_EQ(ini.find("oldpass"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("handtoken"), std::string::npos) << ini;
    EXPECT_TRUE(platform::LooksProtected(RawValue("RCONPASSWORD")));
    EXPECT_TRUE(platform::LooksProtected(RawValue("WEBHOOKURL")));
    EXPECT_NE(ini.find("REMEMBERRCON=1"), std::string::npos) << "other keys are kept";
    // The second read starts from the protected text and must give the same password as the first
    // did from the clear one.
    EXPECT_EQ(store.ReadRconPassword(), "oldpass");
    EXPECT_EQ(store.ReadWebhookAddress(), "http://127.0.0.1:8080/api/webhooks/1/handtoken");
}

// Settings carried over from the other system: its protected texts can never
// be undone here, so they are no stored value (the operator is asked again),
// never the secret, and they stay in the file until a new value is set.
TEST_F(Settings, ASecretProtectedOnTheOtherSystemIsNoStoredValue) {
    {
        // Written with QSettings directly, because the store's own writers would protect the text
        // once more.
        QSettings raw(QString::fromStdString(m_ini), QSettings::IniFormat);
        raw.setValue(QStringLiteral("QVRScanner/REMEMBERRCON"), QStringLiteral("1"));
        for (const char* key : {"RCONPASSWORD", "WEBHOOKURL"})
            raw.setValue(QStringLiteral("QVRScanner/") + QLatin1String(key),
                         QString::fromStdString(OtherSystemProtectedText()));
        raw.sync();
    }
    const std::string before = IniText();
    SettingsStore store(m_ini);
    // The second round would show a first read that had changed the file or remembered a wrong
    // value.
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(store.ReadRconPassword(), "");
        EXPECT_EQ(store.ReadWebhookAddress(), "");
        // The caller's default comes back as if the key were missing, so the protected text is
        // never mistaken for the secret.
        EXPECT_EQ(store.ReadSetting("RCONPASSWORD", "absent", 100), "absent");
        EXPECT_EQ(store.ReadSetting("WEBHOOKURL", "absent", 100), "absent");
    }
    EXPECT_EQ(IniText(), before);
    ASSERT_TRUE(store.WriteRconPassword("swordfish").ok());
    EXPECT_EQ(SettingsStore(m_ini).ReadRconPassword(), "swordfish");
    // Setting a new password replaces that one value; the webhook text that cannot be undone stays
    // as it was.
    EXPECT_EQ(RawValue("WEBHOOKURL"), OtherSystemProtectedText());
}

TEST_F(Settings, ConcurrentReadersAndWriters) {
    SettingsStore store(m_ini);
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 25;
    // Each thread counts in its own element, so the counters need no lock, and they are read only
    // after the joins.
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::string own = "THREAD" + std::to_string(t);
            for (int i = 0; i < ROUNDS; ++i) {
                // No other thread writes this key, so the value just written must come back
                // exactly. SHARED may hold the number of whichever thread wrote last, so there
                // only the range 0 to 5 can be checked.
                if (store.WriteNumber(own, i) != SETTINGS_OK || store.ReadNumber(own, "-1") != i) ++failures[t];
                if (store.WriteNumber("SHARED", t) != SETTINGS_OK) ++failures[t];
                int shared = store.ReadNumber("SHARED", "0");
                if (shared < 0 || shared >= THREADS) ++failures[t];
                if (t % 2 == 0) {
                    if (store.WriteRconPassword("pw" + std::to_string(t)) != SETTINGS_OK) ++failures[t];
                } else {
                    std::string pw = store.ReadRconPassword();
                    // The writers store pw0, pw2 and pw4, so a read gives three characters
                    // starting with "pw", or nothing before the first write. A half-written or
                    // still protected text would fail this.
                    if (!pw.empty() && (pw.size() != 3 || pw.compare(0, 2, "pw") != 0)) ++failures[t];
                }
                // Every writer stores two texts, so a longer list would be a mix of several
                // writes.
                if (store.ReadList("ROTLIST").size() > 2) ++failures[t];
                if (store.WriteList("ROTLIST", std::vector<std::string>{own, "x"}) != SETTINGS_OK) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        // All keys share one file, so a write based on an old copy of it could undo another
        // thread's last value, which is 24 here.
        EXPECT_EQ(store.ReadNumber("THREAD" + std::to_string(t)), ROUNDS - 1);
    }
    // A password stored in clear would stand right after the equals sign of its key.
    EXPECT_EQ(IniText().find("=pw"), std::string::npos);
}

}  // namespace
}  // namespace qvr
