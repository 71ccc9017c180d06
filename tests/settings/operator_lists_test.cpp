// The operator's list rules without a window: the say history, the sorted
// lists, the choice of an editable drop-down list and the rotator's edits
// read from and written to a real settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "settings/operator_lists.h"
#include "settings/settings_store.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Checks the list rules on plain text vectors, then RotatorEdit, both alone and through a
// SettingsStore on a temporary file. RotatorEdit is a working copy: Read fills it from the store,
// the moves and edits take no store and change just its two lists, and Write puts the rotation and
// the options into the file.
TEST(SayHistory, DuplicatesIgnoringCaseAndTheFiftyLineLimit) {
    Texts history;
    EXPECT_TRUE(AddToSayHistory(history, "good luck"));
    EXPECT_FALSE(AddToSayHistory(history, "GOOD LUCK"));
    EXPECT_TRUE(AddToSayHistory(history, "have fun"));
    // The refused duplicate leaves the first spelling in place, and the newer line goes in front
    // of it.
    EXPECT_EQ(history, (Texts{"have fun", "good luck"}));

    history.clear();
    for (int i = 0; i < 51; ++i) ASSERT_TRUE(AddToSayHistory(history, "line " + std::to_string(i)));
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front(), "line 50");  // most recent first
    EXPECT_EQ(history.back(), "line 1");    // the oldest, line 0, is gone
}

TEST(TextRules, LeadingBlanksSortOrderAndEntryIndex) {
    // Blanks are taken from the front alone; the one at the end stays.
    EXPECT_EQ(TrimLeadingBlanks(" \t\r\n hi there "), "hi there ");
    EXPECT_EQ(TrimLeadingBlanks(" \t "), "");
    EXPECT_TRUE(IsBlankText(" \t\n"));
    EXPECT_FALSE(IsBlankText(" x"));

    Texts list;
    for (const char* t : {"cat", "apple", "Bird", "bird", "", "apples"}) InsertSorted(list, t);
    // The order ignores case: by byte value "Bird" would come before "apple". Equal texts are both
    // kept, and the empty text sorts first.
    EXPECT_EQ(list, (Texts{"", "apple", "apples", "Bird", "bird", "cat"}));

    const Texts entries = {"Kick Instantly", " 5 Secs", " 10 Secs"};
    EXPECT_EQ(EntryIndexForText(entries, " 10 Secs"), 2);
    EXPECT_EQ(EntryIndexForText(entries, "7 Secs"), -1);
    EXPECT_EQ(EntryIndexForText(entries, "10 Secs"), -1);  // the entries start with a blank
    EXPECT_EQ(EntryIndexForText(entries, ""), -1);
}

// Gives each test a folder and a store of its own, so that no test sees the settings another one
// wrote.
class Rotator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qvr-rotator-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // mkdtemp replaces the X's inside tmpl itself, so the folder's name is known only after
        // the call.
        m_dir = tmpl;
        store = std::make_unique<SettingsStore>((m_dir / "QVRScanner.ini").string());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    std::unique_ptr<SettingsStore> store;
};

TEST_F(Rotator, ShownSortedAndMovedEntriesKeepTheirPlace) {
    ASSERT_TRUE(store->WriteList("ROTLIST", Texts{"cat", "apple", "bird"}).ok());
    RotatorEdit edit = RotatorEdit::Read(*store);
    // Read sorts what it shows; the file still holds cat, apple, bird.
    EXPECT_EQ(edit.rotation, (Texts{"apple", "bird", "cat"}));
    // Defaults of the dialog.
    EXPECT_FALSE(edit.enabled);
    EXPECT_EQ(edit.delayIndex, 2);
    EXPECT_FALSE(edit.random);

    // apple moved out and back in goes to the end of the rotation.
    ASSERT_TRUE(edit.MoveToStack(0));
    // Index 0 counts in the sorted list shown, so it moves "apple" and not "cat", which is first
    // in the file.
    EXPECT_EQ(edit.stack, (Texts{"apple"}));
    ASSERT_TRUE(edit.MoveToRotation(0));
    EXPECT_EQ(edit.rotation, (Texts{"bird", "cat", "apple"}));
    ASSERT_TRUE(edit.Write(*store).ok());
    // Write stores the rotation in its current order without sorting it. The next Read sorts
    // again, so the moved entry's place can be seen in the file but not in a freshly read edit.
    EXPECT_EQ(store->ReadList("ROTLIST"), (Texts{"bird", "cat", "apple"}));
    EXPECT_EQ(RotatorEdit::Read(*store).rotation, (Texts{"apple", "bird", "cat"}));
}

TEST_F(Rotator, EditsRefuseBlankTextsAndBadIndexes) {
    RotatorEdit edit;
    EXPECT_FALSE(edit.AddToStack(""));
    EXPECT_FALSE(edit.AddToStack("  "));
    ASSERT_TRUE(edit.AddToStack("zebra"));
    ASSERT_TRUE(edit.AddToStack("mouse"));
    EXPECT_EQ(edit.stack, (Texts{"mouse", "zebra"}));
    // Edit keeps the position even when the new text sorts elsewhere.
    ASSERT_TRUE(edit.ReplaceInStack(1, "ant"));
    EXPECT_EQ(edit.stack, (Texts{"mouse", "ant"}));
    EXPECT_FALSE(edit.ReplaceInStack(0, ""));
    // The stack has two entries, so 2 is the first index past its end.
    EXPECT_FALSE(edit.ReplaceInStack(2, "x"));
    EXPECT_FALSE(edit.DeleteFromStack(2));
    EXPECT_FALSE(edit.MoveToRotation(5));
    // The rotation is still empty, so even index 0 is refused.
    EXPECT_FALSE(edit.MoveToStack(0));
    EXPECT_EQ(edit.stack, (Texts{"mouse", "ant"}));

    // A message is cut to 255 characters.
    ASSERT_TRUE(edit.AddToStack(std::string(300, 'q')));
    // The text of q's sorts after both "mouse" and "ant", so it is the last entry.
    EXPECT_EQ(edit.stack.back().size(), 255u);
}

TEST_F(Rotator, FiftyOneMessagesStoreTheFirstFiftyAndOptionsRoundTrip) {
    RotatorEdit edit;
    // Filling the vector directly goes round the edit methods, so the limit of fifty seen below is
    // applied on the way to the file. The texts run from m100 to m150; m149 is the fiftieth and
    // m150 is dropped.
    for (int i = 0; i < 51; ++i) edit.rotation.push_back("m" + std::to_string(100 + i));
    edit.enabled = true;
    edit.delayIndex = -1;
    edit.random = true;
    ASSERT_TRUE(edit.Write(*store).ok());
    const Texts stored = store->ReadList("ROTLIST");
    ASSERT_EQ(stored.size(), 50u);
    EXPECT_EQ(stored.back(), "m149");
    EXPECT_EQ(store->ReadNumber("RotatorEnable"), 1);
    EXPECT_EQ(store->ReadNumber("RotatorDelay"), -1);
    EXPECT_EQ(store->ReadNumber("RotatorRand"), 1);
    const RotatorEdit back = RotatorEdit::Read(*store);
    EXPECT_TRUE(back.enabled);
    // A stored -1 comes back as -1; the default index 2 stands in only when nothing is stored.
    EXPECT_EQ(back.delayIndex, -1);
    EXPECT_TRUE(back.random);
}

}  // namespace
}  // namespace qvr
