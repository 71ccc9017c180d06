// The say window (history rules, "Busy" while a say runs on its worker, the
// history kept across windows and restarts, one window at a time) and the
// password prompt (OK hands back what was typed, Escape the preset values).
#include <QComboBox>
#include <QLineEdit>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/scanner_engine.h"
#include "ui/dialog_layout.h"
#include "ui/password_prompt.h"
#include "ui/say_window.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;

namespace {

using Texts = std::vector<std::string>;

// Records the lines said; while held, a say waits until released.
class FakeServer {
public:
    // The returned callable keeps a pointer to this server, so the server has to outlive any say
    // still running through it.
    std::function<int(const std::string&)> Sayer() {
        return [this](const std::string& text) {
            std::unique_lock<std::mutex> lock(m_lock);
            // The line is recorded before the wait, so Said() already shows a say that is still
            // held.
            m_said.push_back(text);
            // Waiting gives up the lock, which lets the test thread call Said() and Hold()
            // meanwhile. When nothing is held the predicate is true at once and the say returns
            // without pausing.
            m_changed.wait(lock, [this] { return !m_held; });
            return 0;
        };
    }
    void Hold(bool held) {
        {
            // The inner block ends before the notify, so a woken say doesn't run straight into a
            // lock that is still taken.
            std::lock_guard<std::mutex> lock(m_lock);
            m_held = held;
        }
        m_changed.notify_all();
    }
    // Hands back a copy made under the lock, because a worker may be adding a line while the test
    // compares.
    Texts Said() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_said;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    Texts m_said;
};

// Types a line and presses Enter; waits until the say has ended.
void SayLine(CSayWindow& w, const QString& line) {
    // The key goes to the combo box's inner line edit, the widget that receives typed keys. If the
    // wait for busy() times out, the macro returns from this helper only; the test is marked
    // failed but its next lines still run.
    w.line()->setEditText(line);
    QTest::keyClick(w.line()->lineEdit(), Qt::Key_Return);
    QTRY_VERIFY(!w.busy());
}

}  // namespace

// Each test that needs settings builds its own WindowFixture and so starts from an empty temporary
// folder. The FakeServer replaces the window's sayLine before the first line is said, so nothing
// is sent to a game server.
class SayWindowTest : public QObject {
    Q_OBJECT

private slots:
    void HistoryIgnoresCaseDuplicatesAndLeadingBlanks() {
        WindowFixture f;
        MainWindow& mw = f.Open();
        FakeServer server;
        CSayWindow w(mw.engine(), *f.settings);
        w.sayLine = server.Sayer();
        w.show();
        SayLine(w, QStringLiteral("good luck"));
        SayLine(w, QStringLiteral("GOOD LUCK"));
        SayLine(w, QStringLiteral(" \t have fun"));
        SayLine(w, QStringLiteral("   "));  // blank: nothing sent
        // Four lines were entered and three sent: the repeat goes out as typed although it adds
        // nothing to the history, and the tab and blanks before "have fun" are stripped.
        QCOMPARE(server.Said(), (Texts{"good luck", "GOOD LUCK", "have fun"}));
        // Newest first. "GOOD LUCK" matches the stored "good luck" without regard to case, so one
        // entry remains, in its first spelling.
        QCOMPARE(w.history(), (Texts{"have fun", "good luck"}));
        QCOMPARE(w.line()->count(), 2);
        QCOMPARE(w.line()->itemText(0), QStringLiteral("have fun"));
        QCOMPARE(w.sayButton()->text(), QStringLiteral("Say"));
        QVERIFY(w.sayButton()->isEnabled());
    }

    void BusyWhileTheSayRunsAndTheWindowStaysResponsive() {
        WindowFixture f;
        MainWindow& mw = f.Open();
        FakeServer server;
        // Held before the click, so the say can't end before the "Busy" state has been looked at.
        server.Hold(true);
        CSayWindow w(mw.engine(), *f.settings);
        w.sayLine = server.Sayer();
        w.show();
        w.line()->setEditText(QStringLiteral("hello"));
        QTest::mouseClick(w.sayButton(), Qt::LeftButton);
        // Compared without waiting: the click itself has to change the button, before any event
        // from the worker is handled.
        QCOMPARE(w.sayButton()->text(), QStringLiteral("Busy"));
        QVERIFY(!w.sayButton()->isEnabled());
        // The worker reaches the server in its own time, so this comparison has to be retried.
        QTRY_COMPARE(server.Said().size(), size_t(1));
        // The GUI thread goes on handling events while the say waits.
        QTest::qWait(50);
        QVERIFY(w.busy());
        QTest::mouseClick(w.sayButton(), Qt::LeftButton);  // disabled: no second say
        server.Hold(false);
        QTRY_VERIFY(!w.busy());
        QCOMPARE(w.sayButton()->text(), QStringLiteral("Say"));
        // Still one line, which shows that the click on the disabled button started nothing.
        QCOMPARE(server.Said().size(), size_t(1));
        QCOMPARE(w.line()->currentText(), QStringLiteral("hello"));

        // Closed while a say runs: the line still reaches the stored history.
        server.Hold(true);
        w.line()->setEditText(QStringLiteral("late line"));
        QTest::mouseClick(w.sayButton(), Qt::LeftButton);
        QTRY_COMPARE(server.Said().size(), size_t(2));
        // Escape closes the window while "late line" is still held at the server, so at this
        // moment the stored list has only "hello".
        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(f.settings->ReadList("SAYLIST"), (Texts{"hello"}));
        server.Hold(false);
        // Once released, the say ends and its line is stored in front. That happens after the
        // window was closed, hence the retrying comparison.
        QTRY_COMPARE(f.settings->ReadList("SAYLIST"), (Texts{"late line", "hello"}));
    }

    void FiftyLinesSurviveClosingAndARestart() {
        WindowFixture f;
        MainWindow& mw = f.Open();
        Texts stored;
        // Fifty entries, "old 0" to "old 49", fill the history exactly, so the next line has to
        // push one out.
        for (int i = 0; i < 50; ++i) stored.push_back("old " + std::to_string(i));
        (void)f.settings->WriteList("SAYLIST", stored);
        FakeServer server;
        {
            // The block destroys the first window before the settings are read back.
            CSayWindow w(mw.engine(), *f.settings);
            w.sayLine = server.Sayer();
            w.show();
            QCOMPARE(w.history(), stored);
            SayLine(w, QStringLiteral("newest"));
            QCOMPARE(w.history().size(), size_t(50));
            QCOMPARE(w.history().front(), std::string("newest"));
            // "newest" took the front place and "old 49" fell off the end, which leaves "old 48"
            // last and the size at 50.
            QCOMPARE(w.history().back(), std::string("old 48"));
            QTest::keyClick(&w, Qt::Key_Escape);
            QVERIFY(!w.isVisible());
        }
        Texts expected = {"newest"};
        // Leaves out the last stored entry: 1 new line plus 49 old ones make 50.
        expected.insert(expected.end(), stored.begin(), stored.end() - 1);
        // A restart reads the same file afresh.
        SettingsStore restarted(f.settings->IniPath());
        QCOMPARE(restarted.ReadList("SAYLIST"), expected);
        // The window is never shown; its history has to be loaded by the constructor.
        CSayWindow again(mw.engine(), restarted);
        QCOMPARE(again.history(), expected);
    }

    void SayWindowCommandOpensOneWindowThatSavesOnDestruction() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.Command(CMD_SAY_WINDOW);
        auto* say = qobject_cast<CSayWindow*>(w.toolWindow(MainWindow::TOOL_SAY));
        QVERIFY(say && say->isVisible());
        w.Command(CMD_SAY_WINDOW);
        // The same pointer after a second command means that the open window was reused.
        QCOMPARE(w.toolWindow(MainWindow::TOOL_SAY), say);
        FakeServer server;
        say->sayLine = server.Sayer();
        SayLine(*say, QStringLiteral("bye all"));
        // Closing here rather than in the fixture's destructor destroys the window while the
        // server still exists and the settings can still be read.
        f.Close();  // destroyed with the main window while open
        QCOMPARE(f.settings->ReadList("SAYLIST"), (Texts{"bye all"}));
    }

    void PasswordPromptEscapeKeepsThePresetValues() {
        struct Case {
            bool ok;
            const char* expectedPassword;
            bool expectedRemember;
        };
        // Both cases make the same edits, and both edits differ from the preset, so the results
        // tell which way the prompt was left: Escape gives "preset" and true, the button gives
        // "typed" and false.
        for (const Case& c : {Case{false, "preset", true}, Case{true, "typed", false}}) {
            PasswordPrompt prompt;
            QCOMPARE(prompt.windowTitle(), QStringLiteral("Enter RCON Password"));
            prompt.Preset("preset", true);
            prompt.show();
            auto* edit = qobject_cast<QLineEdit*>(FindControl(&prompt, 1009));
            auto* remember = qobject_cast<QCheckBox*>(FindControl(&prompt, 1094));
            QVERIFY(edit && remember);
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            edit->setText(QStringLiteral("typed"));
            remember->setChecked(false);
            if (c.ok) QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(&prompt, 1)), Qt::LeftButton);
            else QTest::keyClick(&prompt, Qt::Key_Escape);
            QVERIFY(!prompt.isVisible());
            QCOMPARE(prompt.password(), std::string(c.expectedPassword));
            QCOMPARE(prompt.remember(), c.expectedRemember);
        }
    }

    // Writes two pictures to the working directory for someone to look at. The test checks that
    // they could be saved, not what they show.
    void RenderingsForAPerson() {
        WindowFixture f;
        MainWindow& mw = f.Open();
        (void)f.settings->WriteList("SAYLIST", Texts{"Welcome all", "Map change in 5 minutes"});
        CSayWindow w(mw.engine(), *f.settings);
        w.show();
        w.line()->setEditText(QStringLiteral("Good game everyone"));
        // The window has to be on screen before it is grabbed, so that its final layout is in the
        // picture.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.grab().save(QStringLiteral("say_window.png")));
        PasswordPrompt prompt;
        prompt.Preset("secret", true);
        prompt.show();
        QVERIFY(QTest::qWaitForWindowExposed(&prompt));
        QVERIFY(prompt.grab().save(QStringLiteral("password_prompt.png")));
    }
};

// Supplies main() with a QApplication and runs the private slots. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SayWindowTest)
#include "say_window_test.moc"
