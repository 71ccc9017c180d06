// The league in the desktop program: the window's league line in place of
// the notice (and only while a league is set), the connection string's
// password in neither the log nor the settings file, and the Options
// dialog's League page - shown masked, a masked password kept, a string
// libpq cannot read refused, the league following what OK stores.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "engine/scanner_engine.h"
#include "league/league_settings.h"
#include "support/pg_cluster.h"
#include "ui/dialog_layout.h"
#include "ui/league_page.h"
#include "ui/options_dialog.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;

namespace {

// A distinctive word, so that finding it anywhere in the log, the settings file or a shown text
// can only mean the password got there.
constexpr char SECRET[] = "Tr0ub4dor-window";

// A league database that cannot be reached: nothing listens on port 1.
std::string Unreachable(const std::string& dbname = "league") {
    // The password stands inside the connection string, as an operator would enter it; the short
    // timeout keeps each failed attempt brief.
    return "host=127.0.0.1 port=1 dbname=" + dbname + " user=qvr password=" + SECRET + " connect_timeout=1";
}

// The settings file as it lies on disk, not as the store reads it back, so a password kept in
// clear would be seen. A file that cannot be opened reads as empty.
QString IniText(const SettingsStore& s) {
    QFile f(QString::fromStdString(s.IniPath()));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QLineEdit* Edit(OptionsDialog& d, int id) { return qobject_cast<QLineEdit*>(FindControl(d.page(), id)); }

// The Options dialog of the window, showing the League page.
OptionsDialog* LeaguePage(MainWindow& w) {
    // Goes through the window's own command, so the dialog is the one whose OK the window acts on.
    // The result is null when the dialog did not open or has no such page; callers check it before
    // use.
    w.Command(CMD_OPTIONS);
    auto* d = qobject_cast<OptionsDialog*>(w.toolWindow(MainWindow::TOOL_OPTIONS));
    return d && d->SelectPage(QStringLiteral("League")) ? d : nullptr;
}

bool NoticeShown(MainWindow& w) {
    // The notice is found by its wording, so a changed text must be changed here too. isHidden()
    // is asked because isVisible() is also false for each label of a window that has not been
    // shown yet.
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Keeps cheaters off your game server.")) return !l->isHidden();
    return false;
}

}  // namespace

class LeagueWindowTest : public QObject {
    Q_OBJECT

private slots:
    void TheLeagueLineShowsOnlyWithALeagueAndNoPasswordLeaks() {
        {
            // The inner block ends the window without a league, and its fixture, before the one
            // with a league opens.
            WindowFixture plain;
            MainWindow& w = plain.Open();
            QVERIFY(!w.league());
            QVERIFY(FindControl(&w, ID_LEAGUE_STATUS)->isHidden());
            QVERIFY(NoticeShown(w));
        }
        WindowFixture f({{"LEAGUEDB", Unreachable()}, {"LEAGUESERVER", "Desk"}, {"LEAGUERETRYMAX", "1"}});
        MainWindow& w = f.Open();
        QVERIFY(w.league());
        QVERIFY(!FindControl(&w, ID_LEAGUE_STATUS)->isHidden());
        QVERIFY(!NoticeShown(w));
        QCOMPARE(FieldText(&w, ID_LEAGUE_STATUS), QStringLiteral("League: unreachable, 0 changes queued"));
        // A ban made in the window waits in the outbox while the database is away.
        QVERIFY(w.engine()
                    .bannedPlayers()
                    .Ban("Cheater", Address(10, 0, 0, 5), BAN_MINUTES_TODAY, BanKind::ByName, BanActor::Window())
                    .ok());
        // The line follows the ban a little later, hence the wait. One change also checks the
        // singular: "1 change", against "0 changes" above.
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, ID_LEAGUE_STATUS),
                                  QStringLiteral("League: unreachable, 1 change queued"), 5000);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.grab().save(QStringLiteral("main_window_league.png")));
        // The log has to hold the failure before it is searched for the password; an empty log
        // would pass that search without proving anything.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(f.log.Text()).contains("League database unreachable"), 5000);
        const QString log = QString::fromStdString(f.log.Text());
        // Finding the mask shows that the connection string really was logged, which gives the
        // next check its meaning.
        QVERIFY(log.contains(QStringLiteral("password=********")));
        QVERIFY(!log.contains(QLatin1String(SECRET)));
        QVERIFY(!IniText(*f.settings).contains(QLatin1String(SECRET)));
    }

    // With a league that answers, the window's server has its live row
    // and the league's commands are run here, as the web's user who asked.
    void TheWindowPublishesItsServerAndRunsTheLeaguesCommands() {
        // Declared before the window's fixture, so the database server outlives the window that is
        // connected to it.
        testsupport::PgCluster cluster;
        QCOMPARE(cluster.Start(), 0);
        QCOMPARE(cluster.CreateDatabase("desk"), 0);
        // Gives psql's output without its trailing newlines. The exit code is dropped on purpose:
        // a query that fails simply does not match yet, and the QTRY macros run it again until
        // their time is up.
        auto query = [&](const std::string& sql) {
            std::string out;
            (void)cluster.Psql("desk", sql, &out);
            while (!out.empty() && out.back() == '\n') out.pop_back();
            return QString::fromStdString(out);
        };
        WindowFixture f({{"LEAGUEDB", cluster.SocketConnInfo("desk")}, {"LEAGUESERVER", "Desk"}});
        MainWindow& w = f.Open();
        QVERIFY(w.league());
        // This test starts no game server, so the row reads Offline with 0 players. Its presence
        // shows that the window has reached the database, and the command is sent only after that.
        QTRY_COMPARE_WITH_TIMEOUT(query("SELECT state || '|' || players FROM qvr_servers WHERE server = 'Desk'"),
                                  QStringLiteral("Offline|0"), 20000);
        // The returned id picks out this one command's row in the query below.
        const std::string id = query("SELECT qvr_send_command('Desk', 'kick', 'Nobody', 'alice')").toStdString();
        // Until done_at is set the query returns nothing, so the wait ends only on a finished
        // command. The kick fails because nobody of that name is playing, and the failure and its
        // reason must still reach the league. The cast to text spells out "false" where psql would
        // print "f".
        QTRY_COMPARE_WITH_TIMEOUT(
            query("SELECT ok::text || '|' || answer FROM qvr_commands WHERE done_at IS NOT NULL AND id = " + id),
            QStringLiteral("false|no player named Nobody on the server"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            QString::fromStdString(f.log.Text()).contains("league: kick Nobody (by alice on the web)"), 5000);
    }

    void TheLeaguePageShowsTheStringMaskedAndTheLeagueFollowsOk() {
        // LEAGUESERVER is left out, so the league takes its server name from SERVERLABEL. The page
        // shows the same fallback as the placeholder of its empty edit.
        WindowFixture f({{"LEAGUEDB", Unreachable()}, {"SERVERLABEL", "Label"}, {"LEAGUERETRYMAX", "1"}});
        MainWindow& w = f.Open();
        QCOMPARE(QString::fromStdString(w.league()->server()), QStringLiteral("Label"));
        OptionsDialog* d = LeaguePage(w);
        QVERIFY(d);
        QLineEdit* database = Edit(*d, ID_LEAGUE_DATABASE);
        QVERIFY(database);
        QVERIFY(!database->text().contains(QLatin1String(SECRET)));
        QVERIFY(database->text().contains(QStringLiteral("password=********")));
        QCOMPARE(Edit(*d, ID_LEAGUE_SERVER)->placeholderText(), QStringLiteral("Label"));

        // A new database name with the password left masked keeps the password.
        database->setText(database->text().replace(QStringLiteral("dbname=league"), QStringLiteral("dbname=other")));
        // The check line answers to the edited text at once, before OK is pressed.
        QVERIFY(FieldText(d->page(), ID_LEAGUE_CHECK).startsWith(QStringLiteral("Understood as: ")));
        Edit(*d, ID_LEAGUE_SERVER)->setText(QStringLiteral("East"));
        d->accept();
        std::string clear;
        // The edit held only asterisks for the password, yet the string read back has both
        // dbname=other and the real password: OK put the stored one in place of the mask. The file
        // on disk must still not show it.
        QCOMPARE(league::ReadLeagueConnInfo(*f.settings, &clear), league::LEAGUE_OK);
        QCOMPARE(QString::fromStdString(clear).contains(QStringLiteral("dbname=other")), true);
        QCOMPARE(QString::fromStdString(clear).contains(QLatin1String(SECRET)), true);
        QVERIFY(!IniText(*f.settings).contains(QLatin1String(SECRET)));
        // Read without waiting: by the time accept() returns, the league already runs under the
        // new name.
        QCOMPARE(QString::fromStdString(w.league()->server()), QStringLiteral("East"));

        // A string libpq cannot read is refused and the stored one stays.
        d = LeaguePage(w);
        // The page is fetched anew after each accept(); the pointers of the dialog before it are
        // not used again.
        QVERIFY(d);
        Edit(*d, ID_LEAGUE_DATABASE)->setText(QStringLiteral("host='unterminated"));
        QVERIFY(FieldText(d->page(), ID_LEAGUE_CHECK).startsWith(QStringLiteral("Not a connection string")));
        d->accept();
        // OK with an unreadable string leaves the earlier one in force, so the stored string still
        // names "other" and the league keeps running.
        QCOMPARE(league::ReadLeagueConnInfo(*f.settings, &clear), league::LEAGUE_OK);
        QVERIFY(QString::fromStdString(clear).contains(QStringLiteral("dbname=other")));
        QVERIFY(w.league());

        // Emptied: no league, and the notice is back.
        d = LeaguePage(w);
        QVERIFY(d);
        // An empty string is a valid answer meaning no league, unlike an unreadable one, so this
        // OK does take effect.
        Edit(*d, ID_LEAGUE_DATABASE)->clear();
        QVERIFY(FieldText(d->page(), ID_LEAGUE_CHECK).startsWith(QStringLiteral("No league")));
        d->accept();
        QVERIFY(!w.league());
        QVERIFY(FindControl(&w, ID_LEAGUE_STATUS)->isHidden());
        QVERIFY(NoticeShown(w));
    }

    void ATypedPasswordIsNeverShownAndABrokenLeagueIsToldOnce() {
        // With a single pair the map type is written out, which leaves the nested braces only one
        // reading.
        WindowFixture f(std::map<std::string, std::string>{{"LEAGUEDB", "host='unterminated"}});
        MainWindow& w = f.Open();
        QVERIFY(!w.league());
        // Counts the message over the whole log since the window opened, so a repeat at any later
        // point shows.
        const auto told = [&] {
            return QString::fromStdString(f.log.Text()).count(QStringLiteral("LEAGUEDB is not a connection string"));
        };
        QCOMPARE(told(), 1);
        // Each round opens the page, types a password in clear and then presses OK on the same
        // broken string. The count has to stay at the 1 from opening the window, after the second
        // round as well.
        for (int round = 0; round < 2; ++round) {
            OptionsDialog* d = LeaguePage(w);
            QVERIFY(d);
            QLineEdit* database = Edit(*d, ID_LEAGUE_DATABASE);
            database->setText(QStringLiteral("host=db.example password=") + QLatin1String(SECRET));
            // displayText() is what the screen shows, and it can differ from the text the edit
            // holds.
            QVERIFY(!database->displayText().contains(QLatin1String(SECRET)));
            QVERIFY(!FieldText(d->page(), ID_LEAGUE_CHECK).contains(QLatin1String(SECRET)));
            database->setText(QStringLiteral("host='unterminated"));
            d->accept();
            QCOMPARE(told(), 1);
        }
    }

    void RenderingForAPerson() {
        // The directory is declared first and so is removed last, after the dialog and the store
        // that use it.
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")).toStdString());
        QCOMPARE(league::WriteLeagueConnInfo(settings, Unreachable()), league::LEAGUE_OK);
        // The dialog needs only a settings store, so no main window is opened here. The picture is
        // left in the working directory to be looked at; the test itself checks only that it could
        // be saved.
        OptionsDialog d(settings);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(d.SelectPage(QStringLiteral("League")));
        QVERIFY(d.grab().save(QStringLiteral("options_league.png")));
    }
};

QTEST_MAIN(LeagueWindowTest)
#include "league_window_test.moc"
