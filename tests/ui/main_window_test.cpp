// The main window without a game server: its layout by control id, the bold
// captions, the log view, Enter, the tray, the tool-window and About rules,
// the exit question, and a rendering for a person to look at. (A desktop
// without a notification area: no_tray_test.)
#include <QApplication>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <functional>
#include <thread>

#include "engine/scanner_engine.h"
#include "ui/about_box.h"
#include "ui/dialog_layout.h"
#include "ui/log_view.h"
#include "ui/player_list.h"
#include "ui/system_tray.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;

// Drives a real main window through its public commands, hooks and key events, and reads the
// outcome back from its controls. Each test builds its own WindowFixture and opens the window from
// it, so no window state passes from one test to the next. Controls are looked up by numeric id
// with FindControl, and the exit question is answered by replacing confirmExit. Results that
// arrive through the event loop are awaited with the QTRY macros, while plain checks demand that
// the state is already right when the call returns.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void ControlsSitAtTheirConvertedPlaces() {
        WindowFixture f;
        MainWindow& w = f.Open();
        struct Place { int id, x, y, width, height; };
        // Each row is an id, then x, y, width and height in the layout's own units; Converted
        // turns them into the pixels expected for this window.
        const Place places[] = {
            {1005, 69, 14, 281, 8},   {1110, 69, 26, 277, 8},   {1000, 5, 44, 251, 132},
            {1119, 264, 58, 23, 8},   {1125, 291, 58, 54, 8},   {1123, 264, 76, 25, 8},
            {1118, 292, 76, 56, 8},   {1120, 264, 96, 25, 8},   {1117, 292, 96, 56, 8},
            {1121, 264, 114, 25, 19}, {1116, 292, 118, 54, 9},  {1122, 264, 144, 24, 19},
            {1115, 292, 144, 55, 19}, {1108, 4, 179, 37, 16},   {1020, 5, 196, 36, 8},
            {1101, 49, 179, 44, 16},  {1021, 48, 196, 45, 8},   {1109, 102, 179, 40, 16},
            {1025, 102, 196, 40, 8},  {1105, 147, 179, 45, 16}, {1022, 147, 196, 45, 8},
            {1106, 199, 179, 45, 16}, {1023, 199, 196, 45, 8},  {1107, 259, 179, 90, 10},
            {1024, 261, 188, 87, 18}, {1019, 3, 213, 351, 58},  {1010, 13, 278, 330, 10},
            {1012, 351, 288, 6, 6},
        };
        for (const Place& p : places) {
            QWidget* control = FindControl(&w, p.id);
            // A failed check leaves the whole test function, so the id is printed to tell which
            // row was missing.
            QVERIFY2(control, qPrintable(QString::number(p.id)));
            const QRect expected = Converted(w, p.x, p.y, p.width, p.height);
            if (dynamic_cast<CaptionLabel*>(control)) {
                // A bold caption may grow to the right to keep a word whole.
                QCOMPARE(control->pos(), expected.topLeft());
                QCOMPARE(control->height(), expected.height());
                QVERIFY(control->width() >= expected.width());
            } else {
                QCOMPARE(control->geometry(), expected);
            }
        }
        // Initial texts before any start.
        QCOMPARE(FieldText(&w, 1125), QStringLiteral("Offline"));
        QCOMPARE(FieldText(&w, 1024), QStringLiteral("Offline"));
        // The four value fields beside the bold captions hold a dash, not an empty text, until
        // there is something to show.
        for (int id : {1118, 1117, 1116, 1115}) QCOMPARE(FieldText(&w, id), QStringLiteral("-"));
        QVERIFY(!w.playerList()->isEnabled());
        QCOMPARE(w.playerList()->topLevelItemCount(), 0);
        QCOMPARE(w.playerList()->headerItem()->text(0), QStringLiteral("Name"));
        QCOMPARE(w.playerList()->columnWidth(0), 210);
        QCOMPARE(w.playerList()->columnWidth(1), 100);
        QCOMPARE(w.playerList()->columnWidth(2), 40);
        // isHidden, not isVisible: the window has not been shown yet, so isVisible would be false
        // for every child. isHidden is true only for a control hidden in its own right.
        QVERIFY(FindControl(&w, 1012)->isHidden());
        QCOMPARE(FieldText(&w, 1005), QStringLiteral("Mohaa Server @ 127.0.0.1:12203"));
        QCOMPARE(FieldText(&w, 1110), QStringLiteral("127.0.0.1"));
    }

    // Works out the cut text with the field's own font metrics, then compares pixels with a plain
    // label showing that text. text() must still return the whole text, so the cutting may happen
    // only in the drawing.
    void LongFieldTextsShowOnOneLineElidedWithTheWholeTextAsTooltip() {
        const std::string label(99, 'L');
        WindowFixture f({{"SERVERLABEL", label}, {"SCANNERADDRESS", "scanner.example.org"}});
        MainWindow& w = f.Open();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString tail = QStringLiteral(" @ 127.0.0.1:12203");
        struct Case { int id; QString text; QString shown; };
        auto elided = [&](QLabel* l, const QString& text) {
            return l->fontMetrics().elidedText(text, Qt::ElideRight, l->contentsRect().width());
        };
        auto* address = qobject_cast<QLabel*>(FindControl(&w, 1005));
        const QString head = QString::fromStdString(label);
        // The width left for the label once the 18 characters of host and port have their place.
        // Eliding the joined text of 99 + 18 = 117 characters would cut off the port instead.
        const int headRoom = address->contentsRect().width() - address->fontMetrics().horizontalAdvance(tail);
        const Case cases[] = {
            {1116, QStringLiteral("Team Deathmatch"), {}},
            {1115, QStringLiteral("obj/obj_team4_the_very_long_custom_map_name"), {}},
            {1117, QStringLiteral("Freeze Tag Extended Edition 3"), {}},
            {1118, QStringLiteral("Breakthrough Breakthrough"), {}},
            // The label is cut; host and port stay whole.
            {1005, head + tail, address->fontMetrics().elidedText(head, Qt::ElideRight, headRoom) + tail},
        };
        for (const Case& c : cases) {
            auto* field = qobject_cast<QLabel*>(FindControl(&w, c.id));
            QVERIFY(field);
            // Field 1005 is not set here: its text must come from the window itself, built from
            // the configured label, host and port.
            if (c.id != 1005) field->setText(c.text);
            QCOMPARE(field->text(), c.text);
            // An empty entry in the table stands for the ordinary case, where the text is cut at
            // its right end.
            const QString shown = c.shown.isEmpty() ? elided(field, c.text) : c.shown;
            // Guards the test against itself: if a text fitted its field, nothing would be cut and
            // the comparison below would prove nothing. U+2026 is the ellipsis that Qt puts at the
            // cut.
            QVERIFY2(shown.endsWith(tail) || shown.contains(QChar(0x2026)), qPrintable(shown));
            // Drawn as a one-line label of the shown text would be.
            QLabel reference(shown);
            // Font, alignment and geometry must all match the field's, or the two pictures would
            // differ for reasons other than the text.
            reference.setFont(field->font());
            reference.setAlignment(field->alignment());
            reference.setGeometry(field->geometry());
            QCOMPARE(field->grab().toImage().convertToFormat(QImage::Format_RGB32),
                     reference.grab().toImage().convertToFormat(QImage::Format_RGB32));
            // Hovering shows the whole text.
            QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), field->mapToGlobal(QPoint(2, 2)));
            // Sent directly, so the tooltip is there when the call returns and no mouse has to
            // rest on the field.
            QApplication::sendEvent(field, &hover);
            QCOMPARE(QToolTip::text(), c.text);
            QToolTip::hideText();
        }
        QVERIFY(w.grab().save(QStringLiteral("main_window_long_fields.png")));
    }

    void CaptionLabelsAreBold() {
        WindowFixture f;
        MainWindow& w = f.Open();
        for (int id : {1101, 1105, 1106, 1107, 1108, 1109, 1119, 1120, 1121, 1122, 1123}) {
            auto* caption = dynamic_cast<CaptionLabel*>(FindControl(&w, id));
            QVERIFY2(caption, qPrintable(QString::number(id)));
            QVERIFY(caption->bold());
            QCOMPARE(caption->font().weight(), QFont::Bold);
        }
        // The line break is part of the caption: this one is drawn on two lines.
        QCOMPARE(dynamic_cast<CaptionLabel*>(FindControl(&w, 1108))->text(), QStringLiteral("Player\nLoad"));
    }

    void LogViewShowsWorkerLinesInYellowOnBlack() {
        WindowFixture f;
        MainWindow& w = f.Open();
        LogView* view = w.logView();
        QCOMPARE(view->backgroundColour(), QColor(0, 0, 0));
        QCOMPARE(view->textColour(), QColor(255, 255, 0));
        QCOMPARE(view->palette().color(QPalette::Base), QColor(0, 0, 0));
        QCOMPARE(view->palette().color(QPalette::Text), QColor(255, 255, 0));
        // Without focus or text interaction the view takes no keys and no selection, so typing
        // still reaches the window.
        QCOMPARE(view->focusPolicy(), Qt::NoFocus);
        QCOMPARE(view->textInteractionFlags(), Qt::NoTextInteraction);
        // "Courier New" where installed, else the platform's fixed-width font
        // (some of which Qt does not report as fixed pitch).
        const QString expected = QFontDatabase::families().contains(QStringLiteral("Courier New"), Qt::CaseInsensitive)
                                     ? QStringLiteral("Courier New")
                                     : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        QCOMPARE(view->font().family(), expected);
        // The initialisation lines, after the empty first line.
        QTRY_VERIFY(view->toPlainText().startsWith(QStringLiteral("\nScanner Initialising...\nScanner Loaded")));

        // Logs from another thread while the window's thread is held in join. A log call that
        // waited for the window would hang here; the lines may reach the view later, when the
        // event loop turns.
        std::thread worker([&] {
            for (int i = 0; i < 50; ++i) f.log.Log("worker line %d", i);
        });
        worker.join();
        // Waits for the last of the 50 lines, numbers 0 to 49. The order of the first two can then
        // be checked without waiting.
        QTRY_VERIFY(view->toPlainText().endsWith(QStringLiteral("worker line 49")));
        QVERIFY(view->toPlainText().contains(QStringLiteral("worker line 0\nworker line 1\n")));
        // A percent sign in a finished text stays as it is.
        f.log.LogText("player %s%d joined");
        QTRY_VERIFY(view->toPlainText().endsWith(QStringLiteral("player %s%d joined")));
    }

    void EnterDoesNothing() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.show();
        bool asked = false;
        // Records that the question was asked and answers No, so the window must still be visible
        // after Escape too.
        w.confirmExit = [&] { asked = true; return false; };
        // Return and the keypad's Enter are different key codes in Qt, so both are tried.
        QTest::keyClick(&w, Qt::Key_Return);
        QTest::keyClick(&w, Qt::Key_Enter);
        QVERIFY(!asked);
        QVERIFY(w.isVisible());
        QTest::keyClick(&w, Qt::Key_Escape);  // Escape asks
        QVERIFY(asked);
        QVERIFY(w.isVisible());
    }

    void ExitAnsweredNoKeepsTheWindow() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.show();
        w.confirmExit = [] { return false; };
        w.close();
        QVERIFY(w.isVisible());
        // After a No the stop that belongs to leaving must not have run to its end; after the Yes
        // below it has finished by the time close returns.
        QVERIFY(!w.exitStopFinished());
        w.confirmExit = [] { return true; };
        w.close();
        QVERIFY(w.exitStopFinished());
        QVERIFY(!w.isVisible());
    }

    // The window's run, as the program runs it: minimising, hiding (as the
    // tray does) and answering No keep it going; only Yes ends it.
    void TheRunEndsOnlyByTheExitQuestion() {
        WindowFixture f;
        MainWindow& w = f.Open();
        QStringList done;  // the steps that ran inside the run
        bool answer = false;
        w.confirmExit = [&] { return answer; };
        // The timer fires long after step has returned, so name and fn are captured by value; only
        // done, which outlives the run, is captured by reference. A name is added after its
        // action, so done lists the actions completed, in order.
        auto step = [&](int ms, const char* name, std::function<void()> fn) {
            QTimer::singleShot(ms, &w, [&done, name, fn] {
                fn();
                done << QString::fromLatin1(name);
            });
        };
        step(100, "minimise", [&] { w.setWindowState(Qt::WindowMinimized); });
        step(300, "hide", [&] { w.hide(); });
        step(500, "restore", [&] { w.Command(CMD_SCANNER_SETTINGS); });
        step(700, "no", [&] { w.close(); });
        step(900, "yes", [&] {
            // Set before closing, because close asks the question at once and reads this variable
            // through confirmExit.
            answer = true;
            w.close();
        });
        QTimer::singleShot(10000, &w, [&] { w.done(QDialog::Rejected); });  // a run that hangs ends here
        // Blocks until the run ends, so all timers are set beforehand. A plain QDialog::exec would
        // already return when its dialog is hidden, and the steps after "hide" would be missing
        // from done.
        w.Run();
        QCOMPARE(done, (QStringList{"minimise", "hide", "restore", "no", "yes"}));
        QVERIFY(w.exitStopFinished());
        // Accepted tells the Yes from the emergency timer, which ends the run with Rejected.
        QCOMPARE(w.result(), int(QDialog::Accepted));
    }

    void ToolWindowOpensOnceAndAgainAfterClosing() {
        WindowFixture f;
        MainWindow& w = f.Open();
        int made = 0;
        // Counts how often a window is really made. A bare QWidget will do, since the rule hangs
        // on the tool's slot and not on the kind of window.
        auto make = [&] {
            ++made;
            return std::make_unique<QWidget>();
        };
        w.OpenToolWindow(MainWindow::TOOL_BANNED, make);
        QWidget* first = w.toolWindow(MainWindow::TOOL_BANNED);
        w.OpenToolWindow(MainWindow::TOOL_BANNED, make);
        QCOMPARE(made, 1);
        QCOMPARE(w.toolWindow(MainWindow::TOOL_BANNED), first);
        // The slot must be free as soon as close returns, without a turn of the event loop. The
        // pointer is not used after this.
        first->close();
        QVERIFY(!w.toolOpen(MainWindow::TOOL_BANNED));
        w.OpenToolWindow(MainWindow::TOOL_BANNED, make);
        QCOMPARE(made, 2);
        QVERIFY(w.toolOpen(MainWindow::TOOL_BANNED));
    }

    void AboutOpensOneBoxAtATime() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.show();
        w.Command(CMD_ABOUT);
        w.Command(CMD_ABOUT);
        QCOMPARE(w.findChildren<AboutBox*>().size(), 1);
        AboutBox* box = w.findChildren<AboutBox*>().front();
        QVERIFY(w.aboutOpen());
        QVERIFY(!box->isModal());
        QTest::keyClick(box, Qt::Key_Escape);
        // The box may be deleted only when the event loop runs, hence the waiting check. From here
        // on box no longer points to a live object.
        QTRY_COMPARE(w.findChildren<AboutBox*>().size(), 0);
        QVERIFY(!w.aboutOpen());
        // Opening again shows that closing with Escape cleared the mark that kept a second box
        // away.
        w.Command(CMD_ABOUT);
        QCOMPARE(w.findChildren<AboutBox*>().size(), 1);
    }

    void UptimeAndGameTypeTexts() {
        struct Case { int64_t seconds; const char* text; };
        // Below a year, units that are zero are left out, except the seconds: 3601 gives "1 Hour 1
        // Sec" and 60 gives "1 Min 0 Secs". From a year of 365 days (31536000 seconds) on, every
        // unit appears, zeros included. Only a count of one takes the singular.
        const Case cases[] = {
            {0, "0 Secs"},
            {65, "1 Min 5 Secs"},
            {60, "1 Min 0 Secs"},
            {3601, "1 Hour 1 Sec"},
            {86400 + 3600 + 61, "1 Day 1 Hour 1 Min 1 Sec"},
            {86405, "1 Day 5 Secs"},
            {31536000, "1 Year 0 Days 0 Hours 0 Mins 0 Secs"},
            {11LL * 31536000 + 2, "11 Years 0 Days 0 Hours 0 Mins 2 Secs"},
        };
        for (const Case& c : cases) QCOMPARE(QString::fromStdString(UptimeText(c.seconds)), QString(c.text));
        // Type 0 has no name and gives an empty text.
        QCOMPARE(GameTypeName(0), QString());
        QCOMPARE(GameTypeName(3), QStringLiteral("Roundbased"));
    }

    void RenderingsForAPerson() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.grab().save(QStringLiteral("main_window.png")));
        AboutBox box;
        box.show();
        // Moves the scrolling text on by 120 frames by hand, so the picture does not depend on a
        // timer. Only the saving is checked; the look is left to the person.
        for (int i = 0; i < 120; ++i) box.scroller()->Frame();
        QVERIFY(box.grab().save(QStringLiteral("about_box.png")));
    }
};

// Supplies main with a QApplication and runs the private slots as tests. The moc file is included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
