// The message rotator dialogs: sorted lists, the place of moved entries,
// New, Edit and Delete, empty texts refused, Apply and Cancel from the main
// window with the rotation reloaded after both, and renderings.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <mutex>

#include "engine/scanner_engine.h"
#include "ui/dialog_layout.h"
#include "ui/rotator_dialogs.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;

namespace {

using Texts = std::vector<std::string>;

// Returns the rows in displayed order as std::string, so they compare directly with what
// SettingsStore reads and writes.
Texts Rows(QListWidget* list) {
    Texts rows;
    for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
    return rows;
}

// A failed QVERIFY returns from this helper only; the calling test is marked as failed but goes on
// to its next line.
void Select(QListWidget* list, const QString& text) {
    const auto found = list->findItems(text, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    list->setCurrentItem(found.front());
}

// Runs the main window's "Message Rotator" command with `act` applied to the
// open dialog, which act must close.
void RunRotatorCommand(MainWindow& w, const std::function<void(CMessageRotator&)>& act) {
    // The timer must be set before Command, which blocks while the modal dialog is open; the
    // lambda then runs inside the dialog's event loop. If no modal dialog is found, the lambda
    // returns early, `ran` stays false and the last check fails.
    bool ran = false;
    QTimer::singleShot(0, &w, [&] {
        auto* dialog = w.findChild<CMessageRotator*>();
        QVERIFY(dialog && dialog->isModal());
        ran = true;
        act(*dialog);
        // A dialog that `act` left open would keep Command from ever returning, so it is rejected
        // here.
        if (dialog->isVisible()) dialog->reject();
    });
    w.Command(CMD_MESSAGE_ROTATOR);
    QVERIFY(ran);
}

struct EngineRotation {
    int count;
    int delay;
};
// The count is read under the engine's rotation lock, the delay through its own atomic load. The
// delay is in seconds.
EngineRotation Rotation(ScannerEngine& e) {
    std::lock_guard<std::timed_mutex> lock(e.rotationLock);
    return {e.rotationCount, e.rotatorDelay.load()};
}

// A file that cannot be opened reads as an empty array.
QByteArray FileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Controls are reached by their numeric ids. In these dialogs button 1 accepts and button 2
// cancels. The first tests drive the dialog directly on a settings file of their own; the later
// ones go through the main window's command, since that is what makes the engine reload the
// rotation.
class RotatorDialogTest : public QObject {
    Q_OBJECT

private slots:
    void ListsShowSortedAndMovedEntriesKeepTheirPlace() {
        // Declared before the store so that it is destroyed after it, and the ini file's directory
        // exists as long as the store does.
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        (void)settings.WriteList("ROTLIST", Texts{"cat", "apple", "bird"});
        {
            CMessageRotator d(settings);
            QCOMPARE(Rows(d.rotationList()), (Texts{"apple", "bird", "cat"}));
            // Options read with the dialog's defaults.
            QCOMPARE(qobject_cast<QComboBox*>(FindControl(&d, 1071))->currentText(), QStringLiteral("2 Min"));
            QVERIFY(qobject_cast<QAbstractButton*>(FindControl(&d, 1073))->isChecked());
            Click(&d, 1);
            QCOMPARE(d.result(), int(QDialog::Accepted));
        }
        // Accepting writes the rows in the order shown, so the sorting done on opening reaches the
        // settings too.
        QCOMPARE(settings.ReadList("ROTLIST"), (Texts{"apple", "bird", "cat"}));

        (void)settings.WriteList("ROTLIST", Texts{"bird", "cat"});
        (void)settings.WriteList("MESSLIST", Texts{"apple", "zoo"});
        {
            CMessageRotator d(settings);
            Select(d.stackList(), QStringLiteral("apple"));
            // Moves the selected stack entry to the end of the rotation. The list is not sorted
            // again, so apple stands after cat and is saved that way; only the next opening sorts
            // it to the front.
            Click(&d, 1076);
            QCOMPARE(Rows(d.rotationList()), (Texts{"bird", "cat", "apple"}));
            QCOMPARE(Rows(d.stackList()), (Texts{"zoo"}));
            Click(&d, 1);
        }
        QCOMPARE(settings.ReadList("ROTLIST"), (Texts{"bird", "cat", "apple"}));
        QCOMPARE(settings.ReadList("MESSLIST"), (Texts{"zoo"}));
        {
            CMessageRotator d(settings);
            QCOMPARE(Rows(d.rotationList()), (Texts{"apple", "bird", "cat"}));
            // "<--" puts an entry into its sorted place in the stack.
            Select(d.rotationList(), QStringLiteral("cat"));
            Click(&d, 1075);
            QCOMPARE(Rows(d.stackList()), (Texts{"cat", "zoo"}));
            // Nothing selected: the move buttons do nothing.
            d.rotationList()->clearSelection();
            // clearSelection leaves Qt's current item alone, so the button has to go by the
            // selection; going by the current item would move another entry.
            Click(&d, 1075);
            QCOMPARE(Rows(d.rotationList()), (Texts{"apple", "bird"}));
        }
    }

    void NewEditAndDeleteWorkOnTheStack() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        (void)settings.WriteList("MESSLIST", Texts{"mouse", "zebra"});
        CMessageRotator d(settings);
        QStringList notices;
        // The two hooks stand in for the message box and the text dialog, which would otherwise
        // wait for a user.
        d.notify = [&](const QString& text) { notices << text; };
        std::string answer;
        bool editing = false;
        std::string shown;
        // `text` goes both ways: it arrives with the text to be edited, kept in `shown`, and
        // leaves with the answer. Returning true confirms the entry.
        d.askMessage = [&](bool edit, std::string& text) {
            editing = edit;
            shown = text;
            text = answer;
            return true;
        };
        d.stackList()->clearSelection();
        Click(&d, 1013);
        QCOMPARE(notices, QStringList{QStringLiteral("Please Select A Message First.")});

        answer = "apple";
        // New inserts in sorted order, so apple goes above mouse.
        Click(&d, 1082);
        QVERIFY(!editing);
        QCOMPARE(Rows(d.stackList()), (Texts{"apple", "mouse", "zebra"}));
        // Edit puts the new text where the old one was.
        Select(d.stackList(), QStringLiteral("zebra"));
        answer = "ant";
        Click(&d, 1013);
        QVERIFY(editing);
        QCOMPARE(shown, std::string("zebra"));
        // Ant would sort before apple, but an edited entry keeps its place and the list is not
        // sorted again.
        QCOMPARE(Rows(d.stackList()), (Texts{"apple", "mouse", "ant"}));
        Select(d.stackList(), QStringLiteral("mouse"));
        Click(&d, 1086);
        QCOMPARE(Rows(d.stackList()), (Texts{"apple", "ant"}));
        Click(&d, 1);
        QCOMPARE(settings.ReadList("MESSLIST"), (Texts{"apple", "ant"}));
    }

    void MessageDialogsRefuseEmptyTextAndCutTo255() {
        CNewRotatorMessage add;
        QCOMPARE(add.windowTitle(), QStringLiteral("Add New Message To Rotator "));
        QCOMPARE(CEditMessage().windowTitle(), QStringLiteral("Edit Rotator Message "));
        QStringList notices;
        add.notify = [&](const QString& text) { notices << text; };
        // The dialog has to be shown first, because the checks below tell a refused text from an
        // accepted one by whether it is still visible.
        add.show();
        auto* edit = qobject_cast<QLineEdit*>(FindControl(&add, 1083));
        QVERIFY(edit);
        // Blanks alone count as empty. Each refusal gives one notice and leaves the dialog open,
        // which makes two in all.
        for (const char* typed : {"", "   "}) {
            edit->setText(QString::fromLatin1(typed));
            Click(&add, 1);
            QVERIFY(add.isVisible());
        }
        QCOMPARE(notices.size(), 2);
        edit->setText(QString(300, QChar('w')));
        Click(&add, 1);
        QVERIFY(!add.isVisible());
        QCOMPARE(add.text(), std::string(255, 'w'));
    }

    void CancelWritesNothingAndTheRotationStillReloads() {
        WindowFixture f(std::map<std::string, std::string>{{"RotatorDelay", "0"}});
        MainWindow& w = f.Open();
        (void)f.settings->WriteList("ROTLIST", Texts{"one", "two"});
        (void)f.settings->WriteList("MESSLIST", Texts{"pool"});
        // Taken after both lists are written, so any later difference could only come from the
        // cancelled dialog.
        const QByteArray before = FileBytes(f.settings->IniPath());
        RunRotatorCommand(w, [](CMessageRotator& d) {
            d.askMessage = [](bool, std::string& text) {
                text = "extra";
                return true;
            };
            Click(&d, 1082);
            Select(d.stackList(), QStringLiteral("pool"));
            Click(&d, 1076);
            // An option is changed besides the two lists, so that Cancel is shown to drop every
            // kind of edit made here.
            qobject_cast<QAbstractButton*>(FindControl(&d, 1087))->setChecked(true);
            Click(&d, 2);
        });
        QCOMPARE(FileBytes(f.settings->IniPath()), before);
        const EngineRotation r = Rotation(w.engine());
        // The lists were written after the window opened, so a count of 2 shows that the command
        // loaded them again. Had the moved "pool" been saved, it would be 3.
        QCOMPARE(r.count, 2);
        QCOMPARE(r.delay, 30);
    }

    void TypedIntervalStoresMinusOneAndTheRotatorUses120Seconds() {
        WindowFixture f(std::map<std::string, std::string>{{"RotatorDelay", "0"}});
        MainWindow& w = f.Open();
        // Sets the starting point: a stored delay of 0 is the "30 Secs" entry and gives the engine
        // 30 seconds.
        w.engine().LoadRotation();
        QCOMPARE(Rotation(w.engine()).delay, 30);
        RunRotatorCommand(w, [](CMessageRotator& d) {
            auto* interval = qobject_cast<QComboBox*>(FindControl(&d, 1071));
            QVERIFY(interval->isEditable());
            QCOMPARE(interval->currentText(), QStringLiteral("30 Secs"));
            // The typed text is none of the list's entries, so -1 is stored in place of an entry's
            // index, and the engine turns -1 into 120 seconds, not the 10 that were typed.
            interval->setEditText(QStringLiteral("10 Secs"));
            qobject_cast<QAbstractButton*>(FindControl(&d, 1072))->setChecked(true);
            Click(&d, 1);
        });
        QCOMPARE(f.settings->ReadNumber("RotatorDelay"), -1);
        QCOMPARE(f.settings->ReadNumber("RotatorRand"), 1);
        QCOMPARE(Rotation(w.engine()).delay, 120);
        CMessageRotator again(*f.settings);
        // The typed text itself is not stored, so on reopening -1 selects no entry and the box is
        // blank.
        QCOMPARE(qobject_cast<QComboBox*>(FindControl(&again, 1071))->currentIndex(), -1);
        QCOMPARE(qobject_cast<QComboBox*>(FindControl(&again, 1071))->currentText(), QString());
        QVERIFY(qobject_cast<QAbstractButton*>(FindControl(&again, 1072))->isChecked());
    }

    // Nothing is compared here: the test only requires that the windows appear and that both
    // pictures can be saved, under relative names and so in the working directory.
    void RenderingsForAPerson() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        (void)settings.WriteList("ROTLIST", Texts{"Welcome to the server", "No camping in spawn", "Visit our forum"});
        (void)settings.WriteList("MESSLIST", Texts{"Be fair, play fair", "Server restarts at midnight"});
        CMessageRotator d(settings);
        d.show();
        // The window must be on screen before it is grabbed, so that the picture shows it laid out
        // and painted.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(d.grab().save(QStringLiteral("message_rotator.png")));
        CEditMessage edit;
        edit.SetText("No camping in spawn");
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QVERIFY(edit.grab().save(QStringLiteral("edit_message.png")));
    }
};

// Supplies main with the application object the widgets need and runs each private slot as a test.
// The moc file is included below because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_MAIN(RotatorDialogTest)
#include "rotator_dialog_test.moc"
