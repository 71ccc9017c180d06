// The Options dialog: pages store on leaving and read back on return, the
// unbound Skins page, the typed-text rule of editable lists, the hidden
// Logging controls, OK and the close box from the main window, the
// connection settings, the webhook notices, and renderings of every page for a
// person to look at.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <functional>

#include "engine/scanner_engine.h"
#include "support/http_stub.h"
#include "ui/dialog_layout.h"
#include "ui/options_dialog.h"
#include "ui/options_pages.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;

namespace {

// Looks an id up on the page the dialog shows at the moment of the call, so the same id can be
// found on one page and not on another. Null comes back when there is no page or when the control
// is not a T. A test that changes pages calls this again for the new page instead of keeping its
// earlier pointer.
template <typename T>
T* Control(OptionsDialog& d, int id) {
    return d.page() ? qobject_cast<T*>(FindControl(d.page(), id)) : nullptr;
}

}  // namespace

// Each slot is one test with its own settings, either a SettingsStore in a temporary folder or a
// WindowFixture, so no test sees what another stored. Those with a bare store check the dialog
// alone; those with the fixture also check what the main window and engine make of it. Most go the
// same way: change controls, leave through SelectPage or accept, which store the page being left,
// then read the store back.
class OptionsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void TreeOpensOnSetupWithBothRootsExpanded() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        OptionsDialog d(settings);
        QCOMPARE(d.windowTitle(), QStringLiteral("Options"));
        QVERIFY(d.page());
        QCOMPARE(d.page()->pageId(), int(PAGE_SETUP));
        QTreeWidget* tree = d.tree();
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Setup"));
        QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Player Control"));
        QCOMPARE(tree->topLevelItem(2)->text(0), QStringLiteral("League"));
        // Only the first two roots are checked for being open; League is not given any children in
        // the table below.
        QVERIFY(tree->topLevelItem(0)->isExpanded() && tree->topLevelItem(1)->isExpanded());
        // The outer index is the position of the root in the tree and the inner one that of the
        // child, so a reordered tree fails here as well as a renamed entry.
        const QStringList children[2] = {{"Logging", "Auto Update", "Notices"}, {"Skins", "Mods", "Abuse"}};
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(tree->topLevelItem(r)->childCount(), int(children[r].size()));
            for (int c = 0; c < children[r].size(); ++c) QCOMPARE(tree->topLevelItem(r)->child(c)->text(0), children[r][c]);
        }
        QVERIFY(FindControl(&d, 1039) == tree);
        QVERIFY(FindControl(&d, 1041));
        QVERIFY(qobject_cast<QPushButton*>(FindControl(&d, 1069)));
    }

    void PasswordTypedSurvivesASwitchToLoggingAndBack() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        OptionsDialog d(settings);
        auto* password = Control<QLineEdit>(d, 1089);
        QVERIFY(password);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        Control<QCheckBox>(d, 1058)->setChecked(true);
        // Leaving Setup is what stores it; the two reads that follow would find nothing typed if
        // the page waited for OK.
        QVERIFY(d.SelectPage(QStringLiteral("Logging")));
        QCOMPARE(settings.ReadRconPassword(), std::string("s3cret"));
        QCOMPARE(settings.ReadNumber("REMEMBERRCON"), 1);
        QVERIFY(d.SelectPage(QStringLiteral("Setup")));
        // The field is looked up afresh, since the pointer from before belongs to the page that
        // was left. The text it shows has to come from the store.
        QCOMPARE(Control<QLineEdit>(d, 1089)->text(), QStringLiteral("s3cret"));
        QVERIFY(Control<QCheckBox>(d, 1058)->isChecked());
    }

    // Runs three rounds on one store: an address that is refused, one that is accepted together
    // with changed topics, and a second dialog that reads the result back. The status label has to
    // follow the text as it is edited, since it is read before the page is left.
    void NoticesPageShowsTheAddressMaskedAndStoresOnlyAnAcceptedOne() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        OptionsDialog d(settings);
        QVERIFY(d.SelectPage(QStringLiteral("Notices")));
        QCOMPARE(d.page()->pageId(), int(PAGE_NOTICES));
        auto* address = Control<QLineEdit>(d, ID_WEBHOOK_ADDRESS);
        auto* status = Control<QLabel>(d, ID_WEBHOOK_STATUS);
        QVERIFY(address && status);
        QCOMPARE(address->echoMode(), QLineEdit::Password);
        QCOMPARE(status->text(), QStringLiteral("No address: no notices are sent."));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Control<QCheckBox>(d, ID_WEBHOOK_TOPIC_FIRST + i)->isChecked(), i != 2);  // all but kicks

        // A plain http:// address elsewhere is refused and not stored.
        QTest::keyClicks(address, QStringLiteral("http://hooks.example/api/webhooks/5/SECRET"));
        QVERIFY2(status->text().startsWith(QStringLiteral("Not stored: only https://")), qPrintable(status->text()));
        // The refusal may say why, but must not repeat the token part of what was typed, as the
        // label is readable while the field itself is masked.
        QVERIFY(!status->text().contains(QStringLiteral("SECRET")));
        QVERIFY(d.SelectPage(QStringLiteral("Logging")));
        QCOMPARE(settings.ReadWebhookAddress(), std::string());

        const QString good = QStringLiteral("https://discord.com/api/webhooks/123456/Tok-SECRET_xyz");
        QVERIFY(d.SelectPage(QStringLiteral("Notices")));
        // Fetched again because the page was left in between. The good address is set whole,
        // replacing any text the page shows on return.
        address = Control<QLineEdit>(d, ID_WEBHOOK_ADDRESS);
        address->setText(good);
        QCOMPARE(Control<QLabel>(d, ID_WEBHOOK_STATUS)->text(),
                 QStringLiteral("Notices go to https://discord.com/api/webhooks/123456/****"));
        Control<QCheckBox>(d, ID_WEBHOOK_TOPIC_FIRST + 2)->setChecked(true);   // kicks
        Control<QCheckBox>(d, ID_WEBHOOK_TOPIC_FIRST + 4)->setChecked(false);  // server
        d.accept();
        QCOMPARE(settings.ReadWebhookAddress(), good.toStdString());
        // The list holds the ticked topics in box order. At the start boxes 0, 1, 3 and 4 are
        // ticked; ticking 2 adds kicks and clearing 4 drops server, which leaves cheaters, bans,
        // kicks, online.
        QCOMPARE(settings.ReadSetting("WEBHOOKEVENTS"), std::string("cheaters,bans,kicks,online"));
        {
            // Closed again before the next save: Windows replaces no file
            // that is open.
            QFile ini(QString::fromStdString(settings.IniPath()));
            QVERIFY(ini.open(QIODevice::ReadOnly));
            // The store returned the full address just above, so the token is in the file in some
            // other form; its plain text must not be found there.
            QVERIFY2(!ini.readAll().contains("SECRET"), "stored protected");
        }

        // Back again: the stored address is shown (masked), no box ticked stores "none".
        OptionsDialog again(settings);
        QVERIFY(again.SelectPage(QStringLiteral("Notices")));
        QCOMPARE(Control<QLineEdit>(again, ID_WEBHOOK_ADDRESS)->text(), good);
        for (int i = 0; i < 5; ++i) Control<QCheckBox>(again, ID_WEBHOOK_TOPIC_FIRST + i)->setChecked(false);
        again.accept();
        // With every box cleared the setting is a word of its own and not an empty text. The first
        // dialog on an empty store began with four boxes ticked, so no topics chosen and nothing
        // chosen yet are different states.
        QCOMPARE(settings.ReadSetting("WEBHOOKEVENTS"), std::string("none"));
    }

    void TheWindowTakesAWebhookAddressWhenOptionsClose() {
        testsupport::HttpStub hook;
        WindowFixture f;
        MainWindow& w = f.Open();
        // Taken before Options opens, so that the line looked for later can come only from the
        // dialog's closing.
        QVERIFY2(f.log.Text().find("Webhook") == std::string::npos, "no notices without an address");
        w.Command(CMD_OPTIONS);
        auto* d = qobject_cast<OptionsDialog*>(w.toolWindow(MainWindow::TOOL_OPTIONS));
        QVERIFY(d && d->SelectPage(QStringLiteral("Notices")));
        Control<QLineEdit>(*d, ID_WEBHOOK_ADDRESS)->setText(QString::fromStdString(hook.Address()));
        Click(d, 1069);
        // The log is read directly after the click with no waiting, so the window must have taken
        // the address by the time the click on OK returns. The topics expected in the line are the
        // four that are ticked by default.
        const std::string text = f.log.Text();
        QVERIFY2(text.find("Webhook - notices to http://127.0.0.1:" + std::to_string(hook.Port()) +
                           "/api/webhooks/123456789/**** (cheaters,bans,online,server)") != std::string::npos,
                 text.c_str());
        QVERIFY(text.find("stub-Secret-Token") == std::string::npos);
        f.Close();
    }

    // A page whose settings cannot be written says so when it is left, and
    // once per page; a page that stores nothing says nothing.
    void APageWhoseSettingsCannotBeWrittenSaysSo() {
        // With a plain file named cfg in the place of the folder, cfg/s.ini cannot be created,
        // whatever rights the user running the test has.
        QTemporaryDir dir;
        QFile inTheWay(dir.filePath(QStringLiteral("cfg")));  // the settings folder is a file
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        SettingsStore settings(dir.filePath(QStringLiteral("cfg/s.ini")).toStdString());
        QStringList told;
        {
            // The inner block destroys the dialog before the messages are compared, so one given
            // during destruction would be counted too.
            OptionsDialog d(settings);
            d.notSaved = [&told](const QString& text) { told << text; };
            QVERIFY(d.SelectPage(QStringLiteral("Logging")));
            QVERIFY(d.SelectPage(QStringLiteral("Skins")));
            d.accept();
        }
        // Setup is left first and Logging second, and each gives one message in that order. Skins
        // is the page open at accept and stores nothing, so there is no third.
        QCOMPARE(told, (QStringList{"Settings not saved: the settings file cannot be written.",
                                    "Logging not saved: the settings file cannot be written."}));
    }

    void SkinsPageShowsClearedOnReturnAndStoresNothing() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        OptionsDialog d(settings);
        QVERIFY(d.SelectPage(QStringLiteral("Skins")));
        // These ticks and the list choice below are made to be lost: after a visit to Mods the
        // page must come back with its boxes clear and its lists at -1, no entry chosen. Mods is
        // put through the same with its box 1098.
        for (int id : {1057, 1051, 1052}) Control<QCheckBox>(d, id)->setChecked(true);
        Control<QComboBox>(d, 1071)->setCurrentIndex(3);
        QVERIFY(d.SelectPage(QStringLiteral("Mods")));
        Control<QCheckBox>(d, 1098)->setChecked(true);
        QCOMPARE(Control<QCheckBox>(d, 1098)->text(), QStringLiteral("Check players for invalid picmip && visablity settings"));
        QVERIFY(d.SelectPage(QStringLiteral("Skins")));
        for (int id : {1057, 1051, 1052}) QVERIFY(!Control<QCheckBox>(d, id)->isChecked());
        QCOMPARE(Control<QComboBox>(d, 1071)->currentIndex(), -1);
        QCOMPARE(Control<QComboBox>(d, 1100)->currentIndex(), -1);
        QVERIFY(d.SelectPage(QStringLiteral("Mods")));
        QVERIFY(!Control<QCheckBox>(d, 1098)->isChecked());
    }

    void PlayerControlListsStoreTheirIndexOrMinusOne() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        (void)settings.WriteNumber("KICKSET", 15);  // out of range: no entry chosen
        (void)settings.WriteNumber("KICKPERIOD", 3);
        OptionsDialog d(settings);
        QVERIFY(d.SelectPage(QStringLiteral("Player Control")));
        QCOMPARE(Control<QComboBox>(d, 1071)->currentIndex(), -1);
        // The stored number is an index counted from zero, so 3 is the fourth entry. The space at
        // the end belongs to the entry's text.
        QCOMPARE(Control<QComboBox>(d, 1096)->currentText(), QStringLiteral("4 min "));
        auto* cheat = Control<QComboBox>(d, 1073);
        auto* noClient = Control<QComboBox>(d, 1074);
        QVERIFY(cheat->isEditable() && noClient->isEditable());
        // Typed text is not a chosen entry: the list stores -1, and on return it shows an empty
        // text instead of what was typed. The other list has entry 2 chosen and comes back with
        // that entry's text.
        cheat->setEditText(QStringLiteral("7 Secs"));
        noClient->setCurrentIndex(2);
        Control<QCheckBox>(d, 1114)->setChecked(true);
        QVERIFY(d.SelectPage(QStringLiteral("Setup")));
        QCOMPARE(settings.ReadNumber("CHEATKICKDELAY"), -1);
        QCOMPARE(settings.ReadNumber("NOCLIENTKICKAFTER"), 2);
        QCOMPARE(settings.ReadNumber("NOCLIENTKICK"), 1);
        // This list was not touched. The stored 15 was read as no entry, and leaving the page
        // wrote that back as -1, while the valid 3 of KICKPERIOD came through unchanged.
        QCOMPARE(settings.ReadNumber("KICKSET"), -1);
        QCOMPARE(settings.ReadNumber("KICKPERIOD"), 3);
        QVERIFY(d.SelectPage(QStringLiteral("Player Control")));
        QCOMPARE(Control<QComboBox>(d, 1073)->currentIndex(), -1);
        QCOMPARE(Control<QComboBox>(d, 1073)->currentText(), QString());
        QCOMPARE(Control<QComboBox>(d, 1074)->currentText(), QStringLiteral(" 10 Secs"));
    }

    void HiddenLoggingControlsAreReadAndWrittenBack() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        (void)settings.WriteNumber("DATEFORMAT", 2);
        (void)settings.WriteNumber("TIMEFORMAT", 3);
        (void)settings.WriteNumber("LOGIPS", 1);
        OptionsDialog d(settings);
        // Shown before the check, because Qt also counts a widget that has not been shown yet as
        // hidden; without this the isHidden test would pass for ordinary controls too.
        d.show();
        QVERIFY(d.SelectPage(QStringLiteral("Logging")));
        for (int id : {1063, 1064, 1048, 1050, 1055, 1056, 1043}) {
            QWidget* w = FindControl(d.page(), id);
            QVERIFY2(w && w->isHidden(), qPrintable(QString::number(id)));
        }
        QCOMPARE(Control<QComboBox>(d, 1048)->currentIndex(), 2);
        QVERIFY(Control<QCheckBox>(d, 1063)->isChecked());
        Control<QCheckBox>(d, 1064)->setChecked(true);
        QCOMPARE(Control<QLineEdit>(d, 1065)->text(), QStringLiteral("Logs"));
        // Leaving the page writes the hidden controls as well. The values put in beforehand must
        // survive that, and the tick just set on a hidden box must be stored like a visible one.
        QVERIFY(d.SelectPage(QStringLiteral("Setup")));
        QCOMPARE(settings.ReadNumber("DATEFORMAT"), 2);
        QCOMPARE(settings.ReadNumber("TIMEFORMAT"), 3);
        QCOMPARE(settings.ReadNumber("LOGIPS"), 1);
        QCOMPARE(settings.ReadNumber("CHECKTUNNEL"), 1);
    }

    void OkStoresTheTrimmedPathBeforeTheWindowLoadsSettings() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.Command(CMD_OPTIONS);
        auto* d = qobject_cast<OptionsDialog*>(w.toolWindow(MainWindow::TOOL_OPTIONS));
        QVERIFY(d && d->isVisible());
        QVERIFY(d->SelectPage(QStringLiteral("Logging")));
        Control<QLineEdit>(*d, 1065)->setText(QStringLiteral("MyLogs\\/"));
        std::string seenAtLoad;
        // The window's own handler is kept and called from the replacement, so closing still does
        // its usual work. The path is read just before that call, which shows that the page was
        // stored, with its trailing backslash and slash removed, before the window loads anything.
        auto load = d->closed;
        d->closed = [&] {
            seenAtLoad = f.settings->ReadSetting("LOGPATH");
            load();
        };
        QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(d, 1069)), Qt::LeftButton);
        QCOMPARE(seenAtLoad, std::string("MyLogs"));
        QVERIFY(!d->isVisible());
        QVERIFY(!w.toolOpen(MainWindow::TOOL_OPTIONS));
    }

    void SecondOptionsOnlyFocusesAndTheCloseBoxStoresAtReplacement() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.Command(CMD_OPTIONS);
        QWidget* first = w.toolWindow(MainWindow::TOOL_OPTIONS);
        w.Command(CMD_OPTIONS);
        QCOMPARE(w.toolWindow(MainWindow::TOOL_OPTIONS), first);
        QCOMPARE(w.findChildren<OptionsDialog*>().size(), 1);

        auto* d = qobject_cast<OptionsDialog*>(first);
        QVERIFY(d->SelectPage(QStringLiteral("Logging")));
        Control<QLineEdit>(*d, 1065)->setText(QStringLiteral("Elsewhere"));
        // Escape hides the dialog and the window counts it as closed, but the edited path is not
        // stored at this point.
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(!d->isVisible());
        QVERIFY(!w.toolOpen(MainWindow::TOOL_OPTIONS));
        // The shown page keeps its last changes until the dialog is replaced.
        QCOMPARE(f.settings->ReadSetting("LOGPATH"), std::string("Logs"));
        // Opening Options again replaces the hidden dialog, and that stores its last page. The old
        // pointers are not used from here on.
        w.Command(CMD_OPTIONS);
        QVERIFY(w.toolWindow(MainWindow::TOOL_OPTIONS) != nullptr);
        QCOMPARE(f.settings->ReadSetting("LOGPATH"), std::string("Elsewhere"));
    }

    void SetupPageEditsTheConnectionAndTheWindowShowsIt() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.Command(CMD_OPTIONS);
        auto* d = qobject_cast<OptionsDialog*>(w.toolWindow(MainWindow::TOOL_OPTIONS));
        QCOMPARE(Control<QLineEdit>(*d, ID_SERVER_PORT)->text(), QStringLiteral("12203"));
        Control<QLineEdit>(*d, ID_SERVER_HOST)->setText(QStringLiteral("10.1.2.3"));
        Control<QLineEdit>(*d, ID_SERVER_LABEL)->setText(QStringLiteral("Front Line"));
        Control<QLineEdit>(*d, ID_SCANNER_ADDRESS)->setText(QStringLiteral("10.1.2.4"));
        Control<QLineEdit>(*d, ID_CLIENT_URL)->setText(QStringLiteral("http://example.org/client"));
        Control<QLineEdit>(*d, ID_SERVER_PORT)->setText(QStringLiteral("9999"));
        // Leaving the page shows the change at once.
        QVERIFY(d->SelectPage(QStringLiteral("Player Control")));
        QCOMPARE(FieldText(&w, 1005), QStringLiteral("Front Line @ 10.1.2.3:9999"));
        QCOMPARE(FieldText(&w, 1110), QStringLiteral("10.1.2.4"));
        QCOMPARE(f.settings->ReadSetting("CLIENTURL"), std::string("http://example.org/client"));

        // NOCLIENTKICK reaches the engine when the dialog closes.
        QVERIFY(!w.engine().noClientKick.load());
        // Player Control is the page open since the switch above, so the id is found there. The
        // engine's flag is checked before and after accept, to tie the change to the closing.
        Control<QCheckBox>(*d, 1114)->setChecked(true);
        d->accept();
        QVERIFY(w.engine().noClientKick.load());

        // A port that is empty or beyond 65535 keeps the stored one.
        for (const char* typed : {"", "99999"}) {
            // The first round opens a new dialog. The empty port keeps that one open, so in the
            // second round the command comes back to the same dialog.
            w.Command(CMD_OPTIONS);
            d = qobject_cast<OptionsDialog*>(w.toolWindow(MainWindow::TOOL_OPTIONS));
            Control<QLineEdit>(*d, ID_SERVER_PORT)->setText(QString::fromLatin1(typed));
            d->accept();
            QCOMPARE(f.settings->ReadNumber("SERVERPORT"), 9999);
        }
    }

    // Tries three unusable ports with four ways of leaving, twelve rounds on one dialog. The page
    // must stay the same through all of them, which is why the port and note pointers taken at the
    // start remain usable.
    void ABadPortIsToldAndKeepsTheDialogOpen() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.Command(CMD_OPTIONS);
        auto* d = qobject_cast<OptionsDialog*>(w.toolWindow(MainWindow::TOOL_OPTIONS));
        QVERIFY(d);
        d->show();
        QLineEdit* port = Control<QLineEdit>(*d, ID_SERVER_PORT);
        auto* note = Control<QLabel>(*d, ID_SERVER_PORT_NOTE);
        QVERIFY(note);
        QVERIFY(note->isHidden());
        // The name goes into the failure message, so a failed round tells which port and which way
        // of leaving it was.
        struct Leave { const char* how; std::function<void()> act; };
        const Leave ways[] = {
            {"OK", [&] { d->accept(); }},
            {"close box", [&] { d->close(); }},
            {"Escape", [&] { QTest::keyClick(d, Qt::Key_Escape); }},
            {"another page", [&] { (void)d->SelectPage(QStringLiteral("Logging")); }},
        };
        for (const char* typed : {"0", "70000", ""}) {
            for (const Leave& way : ways) {
                port->setText(QString::fromLatin1(typed));
                way.act();
                const QString where = QStringLiteral("%1 by %2").arg(QString::fromLatin1(typed), QString::fromLatin1(way.how));
                QVERIFY2(d->isVisible() && w.toolOpen(MainWindow::TOOL_OPTIONS), qPrintable(where));
                QVERIFY2(d->page() && d->page()->pageId() == PAGE_SETUP, qPrintable(where));
                QVERIFY2(!note->isHidden() && note->text().contains(QStringLiteral("65535")), qPrintable(where));
                QCOMPARE(f.settings->ReadNumber("SERVERPORT"), 12203);
            }
        }
        QVERIFY(d->grab().save(QStringLiteral("options_setup_bad_port.png")));
        port->setText(QStringLiteral("8888"));
        // The note disappears as soon as the text is a usable port, before anything is stored;
        // accept then closes the dialog and stores 8888.
        QVERIFY(note->isHidden());
        d->accept();
        QVERIFY(!d->isVisible());
        QCOMPARE(f.settings->ReadNumber("SERVERPORT"), 8888);
    }

    // Compares no pixels: it fails only when a page cannot be selected or a picture cannot be
    // saved. The files go to the working folder under the page's name in lower case with
    // underscores, so Auto Update becomes options_auto_update.png.
    void RenderingsForAPerson() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        OptionsDialog d(settings);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const char* pages[] = {"Setup", "Logging", "Auto Update", "Notices", "Player Control", "Skins", "Mods", "Abuse"};
        for (const char* p : pages) {
            QVERIFY(d.SelectPage(QString::fromLatin1(p)));
            QString file = QStringLiteral("options_%1.png").arg(QString::fromLatin1(p).toLower().replace(' ', '_'));
            QVERIFY(d.grab().save(file));
        }
    }
};

// Supplies main with a QApplication, which the widgets need, and runs the slots. The moc include
// after it is required because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_MAIN(OptionsDialogTest)
#include "options_dialog_test.moc"
