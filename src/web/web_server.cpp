// qvrweb's routes: pages, the JSON API, logins and sessions.
#include "web/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "web/web_assets.h"
#include "web/web_auth.h"
#include "web/web_chart.h"
#include "web/web_live.h"
#include "web/web_script.h"
#include "web/web_text.h"
#include "stores/store_clock.h"

namespace qvr::web {

namespace {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

// The cookie carries the session token itself, while the store is asked by its hash.
constexpr char SESSION_COOKIE[] = "qvrweb_session";
// The public appeal form takes its CSRF token from this cookie too, so one visitor has one such
// token for both kinds of form.
constexpr char PRE_COOKIE[] = "qvrweb_pre";  // before a login: the login form's CSRF token comes from it
// httplib refuses a larger body with status 413 before a route runs, and the error handler in
// Routes gives that refusal its words.
constexpr size_t MAX_BODY = 64 * 1024;
constexpr size_t MAX_QUERY = 64;    // bytes of a search
// The byte limits of this group also stand as plain numbers in the messages and in the maxlength
// of the forms, so a change here has to be made there too.
constexpr size_t MAX_REASON = 200;
constexpr size_t MAX_NOTE = 2000;
// Checked in the login before the password is verified, so an oversized one is refused without
// that work.
constexpr size_t MAX_PASSWORD = 1024;
constexpr size_t MAX_COMMAND_TEXT = 200;  // a say line or a player's name
constexpr size_t MAX_APPEAL = 2000;
constexpr size_t MAX_CONTACT = 200;
// Live pages open at once in one process; each holds a worker of the pool.
constexpr size_t MAX_STREAMS = 400;
// The pool may grow to 16 + 400 = 416 workers, so with all 400 live pages open there are still 16
// for other connections.
constexpr size_t LEAST_WORKERS = 16;
constexpr int STREAM_PING_MS = 15000;          // a comment line keeps proxies from closing a quiet stream
constexpr int STREAM_RECHECK_SECONDS = 60;     // a stream's session or token is looked at again this often

// The pool of workers: LEAST_WORKERS from the start, one more whenever a
// connection comes and none is idle, up to `most`; beyond, connections wait
// their turn. Each connection holds a worker as long as it lasts, so a
// live page (one long answer) holds one.
class GrowingPool : public httplib::TaskQueue {
public:
    // The lock is held because Spawn requires it: a worker starts at once and takes the same lock
    // to count itself idle, so it waits until the constructor has filled m_threads.
    GrowingPool(size_t least, size_t most) : m_most(most) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (size_t i = 0; i < least; ++i) Spawn();
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_jobs.push_back(std::move(fn));
            // Compares the idle workers with the jobs still queued, the new one included. With one
            // idle worker and one job it has not picked up yet, a second job makes 1 < 2 and
            // starts another worker. Comparing with zero would leave the second job waiting behind
            // the first.
            if (m_idle < m_jobs.size() && m_threads.size() < m_most) Spawn();
        }
        // One job needs one worker. A worker that is busy now looks at the queue before it sleeps,
        // so a notification nobody hears loses nothing.
        m_ready.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Set under the lock, so a worker cannot test the condition, miss the change and then
            // sleep through the notification.
            m_shutdown = true;
        }
        m_ready.notify_all();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // The threads are moved out so that the joins run without the lock; the workers need
            // it to wake and leave, and joining while holding it would deadlock.
            threads.swap(m_threads);
        }
        // Waits for each worker to finish its present job and for the queue to run empty. A live
        // stream ends when the hub stops, which is why the hub has to be stopped before.
        for (std::thread& t : threads) t.join();
    }

private:
    void Spawn() {  // m_lock held
        m_threads.emplace_back([this] { Work(); });
    }
    // A worker's whole life: count itself idle, wait for a job, run it, and start over. It ends
    // when it wakes to an empty queue, which happens only after shutdown.
    void Work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                ++m_idle;
                m_ready.wait(hold, [this] { return !m_jobs.empty() || m_shutdown; });
                // Taken off under the same lock that takes the job from the queue, so enqueue
                // never sees the one without the other.
                --m_idle;
                // The queue is tested and not the flag, so jobs that were waiting at shutdown are
                // still run.
                if (m_jobs.empty()) return;  // shut down
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without the lock. A live stream keeps its worker here for as long as it lasts,
            // and the others must be able to take jobs meanwhile.
            fn();
        }
    }
    const size_t m_most;
    std::mutex m_lock;  // guards the five below
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    // Workers inside the wait, including one that was notified but has not run yet. Its job is
    // then still in m_jobs, so the comparison in enqueue stays right.
    size_t m_idle = 0;
    bool m_shutdown = false;
};
// Scripts and styles load only from this server's own addresses, so inline ones do not run: the
// live script is a file of its own and gets its settings through data attributes. connect-src lets
// that script open /api/live, and img-src lets the charts and screenshots load.
constexpr char CSP[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

// ---- small helpers ----------------------------------------------------------

std::string TimeText(int64_t unixSeconds) {
    // Zero and below stand for no time and give an empty text, so a row without a time shows an
    // empty cell instead of a date in 1970.
    if (unixSeconds <= 0) return "";
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // The reentrant form, because many workers draw pages at once and gmtime shares one buffer
    // between them.
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M UTC", &tm);
    return buffer;
}

// The time left until a Unix time, rounded down to minutes. 90061 seconds left give "1 d 1 h 1
// min", and 59 seconds give "0 min".
std::string Remaining(int64_t end) {
    const int64_t left = end - static_cast<int64_t>(std::time(nullptr));
    if (left <= 0) return "ended";
    // An end more than ten years away is shown as no end at all.
    if (left > 10LL * 365 * 86400) return "forever";
    const int64_t d = left / 86400, h = (left % 86400) / 3600, m = (left % 3600) / 60;
    std::string out;
    if (d) out += std::to_string(d) + " d ";
    // The hours are shown whenever there are days, so exactly one day reads "1 d 0 h 0 min" and
    // not "1 d 0 min".
    if (d || h) out += std::to_string(h) + " h ";
    return out + std::to_string(m) + " min";
}

// Walks the parts of the Cookie header between semicolons and gives the value of the first one
// with this name, or an empty text when there is none.
std::string CookieValue(const Request& req, const char* name) {
    const std::string header = req.get_header_value("Cookie");
    const std::string key = std::string(name) + "=";
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
        const size_t end = header.find(';', at);
        const std::string part = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The key includes the equals sign, so a cookie whose name merely begins with the one
        // asked for does not match.
        if (part.compare(0, key.size(), key) == 0) return part.substr(key.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

// Exactly 64 lowercase hex digits. Whatever else a client sends as a token is turned away here,
// before it is hashed and looked up in the database.
bool ValidTokenText(const std::string& t) {
    if (t.size() != 64) return false;
    for (const char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Who makes a request and how they proved it. The second field decides more than it seems to:
// csrfOk asks a CSRF token of session callers and none of API tokens, and the forms need it to
// make their token.
struct Caller {
    Principal who;
    std::string sessionToken;  // empty for an API token
};

// A refusal on its way from a shared check to its route, which turns it into a page or into JSON.
// It is filled in when the check returns false and means nothing otherwise.
struct BadInput {
    int status;
    std::string message;
};

// A page number of the query: 1 when absent; an error for anything else
// than 1..MAX_PAGE.
bool PageOf(const Request& req, int* page, std::string* error) {
    *page = 1;
    // `page=` with nothing after it is present but empty, and is refused below; a missing
    // parameter means the first page.
    if (!req.has_param("page")) return true;
    const std::string v = req.get_param_value("page");
    // Five digits at most and nothing but digits, so std::stoi below can neither throw nor
    // overflow. A sign or a space is refused too.
    if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos) {
        *error = "page must be a number from 1 to " + std::to_string(MAX_PAGE);
        return false;
    }
    *page = std::stoi(v);
    // Catches 0 and the numbers of up to five digits that lie beyond MAX_PAGE.
    if (*page < 1 || *page > MAX_PAGE) {
        *error = "page must be a number from 1 to " + std::to_string(MAX_PAGE);
        return false;
    }
    return true;
}

// Where a page of the whole bans list starts: before=ID or after=ID (a ban's
// id), or neither; never both, nor with a search.
bool BanCursorOf(const Request& req, BanCursor* cursor, std::string* error) {
    *cursor = {};
    // The two parallel arrays let one loop read both parameters under the same rules.
    int64_t* const ends[] = {&cursor->before, &cursor->after};
    const char* const names[] = {"before", "after"};
    for (int i = 0; i < 2; ++i) {
        if (!req.has_param(names[i])) continue;
        const std::string v = req.get_param_value(names[i]);
        // Eighteen digits always fit an int64_t, so std::stoll cannot throw. The assignment inside
        // the condition stores the value and refuses 0 in one go; 0 in the cursor means the
        // parameter was not given.
        if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos ||
            (*ends[i] = std::stoll(v)) < 1) {
            *error = std::string(names[i]) + " must be the id of a ban";
            return false;
        }
    }
    if (cursor->before > 0 && cursor->after > 0) {
        *error = "give before or after, not both";
        return false;
    }
    // The links made by Pager for a search carry a page number and no cursor, so a request with
    // both was not made by this panel.
    if (cursor->Set() && !req.get_param_value("q").empty()) {
        *error = "before and after page the whole list; a search pages by page";
        return false;
    }
    return true;
}

// The search text of the query: a name part, or an address or prefix.
bool SearchOf(const Request& req, const Principal& who, std::string* namePart, std::string* cidr,
              std::string* error) {
    const std::string q = req.get_param_value("q");
    // Counts bytes, while the maxlength of the search field counts characters, so a text the
    // browser accepts can still be refused here.
    if (q.size() > MAX_QUERY) {
        *error = "q holds at most " + std::to_string(MAX_QUERY) + " bytes";
        return false;
    }
    if (!IsUtf8(q)) {
        *error = "q is not UTF-8";
        return false;
    }
    // Fills exactly one of the two outputs: `cidr` when the text reads as an address or prefix,
    // otherwise `namePart`. The other stays as the caller passed it.
    if (AddressQuery(q, cidr)) {
        // A viewer sees addresses to /24 only, and searches no finer.
        if (!Allowed(who, Action::SeeAddresses)) {
            const size_t slash = cidr->find('/');
            // A length of 24 or less is as coarse as what a viewer sees and stays. A longer one,
            // such as /32, is rewritten to /24; otherwise a viewer could find the hidden last part
            // by trying one address after another.
            if (std::stoi(cidr->substr(slash + 1)) > 24) {
                std::string widened;
                // The same address at /24 is always a query when the finer one was.
                (void)AddressQuery(cidr->substr(0, slash) + "/24", &widened);
                *cidr = widened;
            }
        }
    } else {
        *namePart = q;
    }
    return true;
}

// Names and texts can hold bytes that are not UTF-8. The replace handler puts a replacement
// character in their place, where the default one would throw and turn the answer into a 500.
void SendJson(Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void JsonError(Response& res, int status, const std::string& message) { SendJson(res, status, {{"error", message}}); }

// The start of most JSON rows about a player. Different bytes may show as the same readable name,
// so the key is what a client should send back to mean this very player.
Json NameJson(const std::string& bytes) { return {{"name", DisplayText(bytes)}, {"key", Hex(bytes)}}; }

// ---- the pages' frame -------------------------------------------------------

void Head(Html& h, const std::string& title, const Caller* caller, const std::string& current) {
    h << Markup("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                "<link rel=\"stylesheet\" href=\"/static/app.css\"><title>")
      << title << Markup(" - QVR league</title></head><body>");
    h << Markup("<header><span class=\"brand\">QVR league</span>");
    // Pages drawn for nobody in particular, such as the login, the public pages and httplib's own
    // refusals, pass null and get no menu.
    if (caller) {
        h << Markup("<nav>");
        struct Link {
            const char* path;
            Markup label;
            Action needs;
        };
        static constexpr Link LINKS[] = {
            {"/servers", "Servers", Action::Read},       {"/players", "Players", Action::Read},
            {"/bans", "Bans", Action::Read},             {"/offences", "Offences", Action::Read},
            {"/notes", "Notes", Action::Read},           {"/appeals", "Appeals", Action::ReadAppeals},
            {"/audit", "Audit", Action::ReadAudit},      {"/accounts", "Accounts", Action::ManageAccounts}};
        for (const Link& l : LINKS) {
            // Hides the links a caller could not follow. This is a convenience alone: the routes
            // behind the restricted ones check the same action again.
            if (!Allowed(caller->who, l.needs)) continue;
            h << Markup("<a href=\"") << std::string_view(l.path) << Markup("\"");
            // The comparison is with the menu path and not with the request, so a player's page
            // can mark "Players" by passing "/players". An empty text marks nothing.
            if (current == l.path) h << Markup(" class=\"current\"");
            h << Markup(">") << l.label << Markup("</a>");
        }
        h << Markup("</nav><span class=\"who\">") << caller->who.name << Markup(" (")
          << std::string_view(RoleName(caller->who.role)) << Markup(")</span>");
        // An API token has no session to end and nothing to derive the form's CSRF token from.
        if (!caller->sessionToken.empty()) {
            h << Markup("<form method=\"post\" action=\"/logout\" class=\"inline\"><input type=\"hidden\" "
                        "name=\"csrf\" value=\"")
              << CsrfFor(caller->sessionToken) << Markup("\"><button type=\"submit\">Log out</button></form>");
        }
    }
    h << Markup("</header><main><h1>") << title << Markup("</h1>");
}

void Foot(Html& h) { h << Markup("</main></body></html>\n"); }

// Closes the page itself, so a caller that has used Head must not call Foot as well.
void SendPage(Response& res, Html& h, int status = 200) {
    Foot(h);
    res.status = status;
    res.set_content(h.Take(), "text/html; charset=utf-8");
}

// Belongs in each form that posts to a route guarded by `writer`; without the field the post is
// refused with 403.
void CsrfField(Html& h, const Caller& c) {
    h << Markup("<input type=\"hidden\" name=\"csrf\" value=\"") << CsrfFor(c.sessionToken) << Markup("\">");
}

// Pages by number, for lists whose total is known. The search text goes into both links, or the
// second page would be one of the whole list.
void Pager(Html& h, const std::string& base, const std::string& q, int page, int64_t total) {
    // Rounds up: with 50 rows a page, 101 rows would make (101 + 49) / 50 = 3 pages. An empty list
    // counts as one page, so the line never reads "page 1 of 0".
    const int64_t pages = total == 0 ? 1 : (total + PAGE_ROWS - 1) / PAGE_ROWS;
    h << Markup("<p class=\"pager\">") << total << Markup(" in all; page ") << static_cast<int64_t>(page)
      << Markup(" of ") << pages;
    const std::string query = q.empty() ? "" : "q=" + UrlEncode(q) + "&";
    if (page > 1)
        h << Markup(" <a href=\"") << base + "?" + query + "page=" + std::to_string(page - 1)
          << Markup("\">previous</a>");
    // Stops at MAX_PAGE even when there are more rows, because PageOf refuses a higher number and
    // the link would lead to an error.
    if (page < pages && page < MAX_PAGE)
        h << Markup(" <a href=\"") << base + "?" + query + "page=" + std::to_string(page + 1) << Markup("\">next</a>");
    h << Markup("</p>");
}

// The whole bans list's pager: its links start each page from the ban next
// to it, so a page far down the list costs no more than the first.
void BanPager(Html& h, int page, const BanPage& bans) {
    h << Markup("<p class=\"pager\">");
    // A negative total means it was not counted. The pager then shows the page number alone and
    // relies on the `newer` and `older` ids for its links.
    if (bans.total >= 0) {
        const int64_t pages = bans.total == 0 ? 1 : (bans.total + PAGE_ROWS - 1) / PAGE_ROWS;
        h << bans.total << Markup(" in all; page ") << static_cast<int64_t>(page) << Markup(" of ") << pages;
    } else {
        h << Markup("page ") << static_cast<int64_t>(page);
    }
    // From page 2 back, the link is plain /bans, which starts at the true top of the list. From
    // page 3 it is page 2 with `after` set to the nearest newer ban. The page number is for
    // display; the cursor says where to start.
    if (bans.newer > 0) {
        h << Markup(" <a href=\"")
          << (page <= 2 ? std::string("/bans")
                        : "/bans?page=" + std::to_string(page - 1) + "&after=" + std::to_string(bans.newer))
          << Markup("\">previous</a>");
    }
    if (bans.older > 0 && page < MAX_PAGE)
        h << Markup(" <a href=\"") << "/bans?page=" + std::to_string(page + 1) + "&before=" + std::to_string(bans.older)
          << Markup("\">next</a>");
    h << Markup("</p>");
}

// Sends the search by GET, so a result has an address that can be kept and shared. No page number
// goes along, and a new search starts on page 1.
void SearchForm(Html& h, const std::string& action, const std::string& q, Markup placeholder) {
    h << Markup("<form method=\"get\" action=\"") << action << Markup("\" class=\"search\"><input name=\"q\" value=\"")
      << q << Markup("\" maxlength=\"64\" placeholder=\"") << placeholder
      << Markup("\"><button type=\"submit\">Search</button></form>");
}

// An offence's file and setting names (one a line, as the scanners keep
// them) as one readable list.
std::string FilesText(std::string_view lines) {
    std::string out;
    // Splits at line feeds without copying. The lines "a", "" and "b" give "a, b": empty lines are
    // skipped, and so is the one after a final line feed.
    while (!lines.empty()) {
        const size_t lf = lines.find('\n');
        const std::string_view one = lines.substr(0, lf);
        if (!one.empty()) out += (out.empty() ? "" : ", ") + DisplayText(one);
        // With no line feed left this was the last line, and remove_prefix with npos + 1 would
        // remove nothing and loop for ever.
        if (lf == std::string_view::npos) break;
        lines.remove_prefix(lf + 1);
    }
    return out;
}

// A table body without rows says so.
void EmptyRow(Html& h, bool empty, int64_t columns) {
    if (empty) h << Markup("<tr><td class=\"none\" colspan=\"") << columns << Markup("\">none</td></tr>");
}

std::string ProfileLink(const std::string& bytes) { return "/players/p/" + Hex(bytes); }

// The link uses the hex of the name's bytes, so names with slashes, spaces or unprintable bytes
// still lead to the right profile.
void NameLink(Html& h, const std::string& bytes) {
    h << Markup("<a href=\"") << ProfileLink(bytes) << Markup("\">");
    h.Name(bytes);
    h << Markup("</a>");
}

// ---- the league live ----

std::string ServerTitle(const LiveServerRow& s) { return DisplayText(s.label.empty() ? s.server : s.label); }

// For a stale server the state it last sent is replaced and not added to, since nobody has
// confirmed it lately. The map and the player count still show the last values known.
void StateLine(Html& h, const LiveServerRow& s) {
    std::string line = s.stale ? "not reporting for more than " + std::to_string(STALE_SECONDS) + " s (last word " +
                                     TimeText(s.seenAt) + ")"
                               : DisplayText(s.state);
    if (!s.map.empty()) line += " \u00b7 map " + DisplayText(s.map);
    if (!s.gameType.empty()) line += " \u00b7 " + DisplayText(s.gameType);
    line += " \u00b7 " + std::to_string(s.players) + (s.players == 1 ? " player" : " players");
    h << Markup("<p class=\"meta state") << (s.stale ? Markup(" stale") : Markup("")) << Markup("\">") << line
      << Markup("</p>");
}

// Each button is a small form of its own, with everything in hidden fields, so the actions work
// without any script.
void CommandForm(Html& h, const std::string& key, const std::string& csrf, Markup command, const std::string& args,
                 Markup label) {
    h << Markup("<form method=\"post\" action=\"/servers/s/") << key
      << Markup("/commands\" class=\"inline\"><input type=\"hidden\" name=\"csrf\" value=\"") << csrf
      << Markup("\"><input type=\"hidden\" name=\"command\" value=\"") << command
      << Markup("\"><input type=\"hidden\" name=\"arguments\" value=\"") << args << Markup("\"><button type=\"submit\"");
    // Matches the rule in the live script, which gives the kick button the same class when it
    // redraws.
    if (command.text() == "kick") h << Markup(" class=\"danger\"");
    h << Markup(">") << label << Markup("</button></form>");
}

// One server's section, as live.js draws it too. `detail`: the server's own
// page (its commands; the action buttons when `csrf` is not empty).
void ServerSection(Html& h, const LiveServerRow& s, const Principal& who, bool detail, const std::string& csrf) {
    // Also written as data-key on the section and used in its links, and the live script compares
    // the same value with data-server.
    const std::string key = Hex(s.server);
    // Both are needed: the list of all servers has no buttons, and a caller who may not act gets
    // an empty token and so no extra column.
    const bool actions = detail && !csrf.empty();
    h << Markup("<section class=\"server\" data-key=\"") << key << Markup("\"><h2>");
    if (detail) h << ServerTitle(s);
    else h << Markup("<a href=\"/servers/s/") << key << Markup("\">") << ServerTitle(s) << Markup("</a>");
    h << Markup("</h2>");
    StateLine(h, s);
    h << Markup("<table class=\"live\"><thead><tr><th>Name</th><th>Scan</th><th>Ping</th><th>Address</th>");
    if (actions) h << Markup("<th></th>");
    h << Markup("</tr></thead><tbody>");
    for (const LivePlayerRow& p : s.live) {
        // A space inside a class attribute separates two classes, so "a b" becomes "a-b" and stays
        // one class for the style sheet.
        std::string scanClass = p.scan;
        std::replace(scanClass.begin(), scanClass.end(), ' ', '-');
        h << Markup("<tr><td>");
        NameLink(h, p.name);
        h << Markup("</td><td class=\"scan scan-") << scanClass << Markup("\">") << p.scan << Markup("</td><td>")
          << p.ping << Markup("</td><td>") << AddressFor(who, p.address) << Markup("</td>");
        if (actions) {
            h << Markup("<td class=\"actions\">");
            // The argument is the readable form of the name, the same text the live script puts
            // into its own buttons.
            CommandForm(h, key, csrf, "kick", DisplayText(p.name), "Kick");
            CommandForm(h, key, csrf, "screenshot", DisplayText(p.name), "Screenshot");
            h << Markup("</td>");
        }
        h << Markup("</tr>");
    }
    // The extra column of buttons has to be counted, hence 5 or 4.
    EmptyRow(h, s.live.empty(), actions ? 5 : 4);
    h << Markup("</tbody></table>");
    // The same permission decides in LiveJson whether the commands are sent, so the table does not
    // appear or vanish when the script redraws the section.
    if (detail && Allowed(who, Action::SeeAddresses)) {
        h << Markup("<h2>Commands</h2><table class=\"commands\"><thead><tr><th>#</th><th>Command</th><th>By</th>"
                    "<th>When</th><th>State</th><th>Answer</th></tr></thead><tbody>");
        for (const CommandRow& c : s.commands) {
            // The order matters: a finished command shows its outcome even if it is marked as
            // taken as well.
            const char* state = c.done ? (c.ok ? "done" : "failed") : c.taken ? "taken" : "waiting";
            h << Markup("<tr data-id=\"") << c.id << Markup("\"><td>") << c.id << Markup("</td><td>")
              << DisplayText(c.command) + " " + DisplayText(c.arguments) << Markup("</td><td>")
              << DisplayText(c.requestedBy) << Markup("</td><td>") << TimeText(c.requestedAt)
              << Markup("</td><td class=\"command-") << std::string_view(state) << Markup("\">")
              << std::string_view(state) << Markup("</td><td class=\"answer\">") << DisplayText(c.answer)
              << Markup("</td></tr>");
        }
        EmptyRow(h, s.commands.empty(), 6);
        h << Markup("</tbody></table>");
    }
    h << Markup("</section>");
}

// A command a form or a JSON body asks for; false with the refusal.
bool CommandOf(const std::string& command, const std::string& arguments, BadInput* bad) {
    // A closed list: whatever is not one of these three words is refused before the store is asked
    // anything.
    if (command != "kick" && command != "say" && command != "screenshot") {
        *bad = {400, "command must be kick, say or screenshot"};
        return false;
    }
    // The size is in bytes, so 200 letters of two bytes each are too long although the form's
    // maxlength lets them through.
    if (arguments.empty() || arguments.size() > MAX_COMMAND_TEXT || !IsUtf8(arguments)) {
        *bad = {400, command == "say" ? "a line to say is UTF-8 text of 1 to 200 bytes"
                                      : "the player's name is UTF-8 text of 1 to 200 bytes"};
        return false;
    }
    // A line break or another control character would end the console line
    // and start one of its own.
    for (const char ch : arguments) {
        // Plain char may be signed. The byte 0xC3 of a UTF-8 letter would then be -61, which is
        // below 0x20, and names outside ASCII would be refused.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            *bad = {400, "the arguments hold a control character"};
            return false;
        }
    }
    return true;
}

// `c` may be null, which gives the page without a menu. The title comes from the status: 403 and
// 404 have their own, and others read "Refused".
void ErrorPage(Response& res, const Caller* c, int status, const std::string& message) {
    Html h;
    Head(h, status == 403 ? "Not allowed" : status == 404 ? "Not found" : "Refused", c, "");
    h << Markup("<p class=\"error\">") << message << Markup("</p>");
    SendPage(res, h, status);
}

}  // namespace

// ---- the server -------------------------------------------------------------

WebServer::WebServer(WebConfig config, WebStore& store)
    : m_config(std::move(config)), m_store(store), m_hub(std::make_unique<LiveHub>(store.ConnInfo())) {
    // Both kinds share the base class, so Routes and the rest need not know which one runs. A
    // certificate that cannot be read does not throw here; Bind finds out through is_valid.
    if (m_config.Https())
        m_http = std::make_unique<httplib::SSLServer>(m_config.certFile.c_str(), m_config.keyFile.c_str());
    else
        m_http = std::make_unique<httplib::Server>();
    // Comes last because the routes take references to the store, the hub and the HTTP server,
    // which must exist by then. Neither the hub's thread nor any listening starts before Run.
    Routes();
}

// Stops the hub and the HTTP server before any member is destroyed, since the handlers hold
// references to them.
WebServer::~WebServer() { Stop(); }

// Separate from Run so that a bad certificate or a port in use is reported before the program
// starts to serve. It returns 0, or -1 with the reason in *error, and has to succeed before Run.
int WebServer::Bind(std::string* error) {
    if (!m_http->is_valid()) {
        *error = "the certificate or key cannot be read (WEBCERT, WEBKEY)";
        return -1;
    }
    // Port 0 lets the system choose a free port. m_port then holds the chosen one, so it is m_port
    // and not the configuration that tells where the server listens.
    if (m_config.port == 0) {
        m_port = m_http->bind_to_any_port(m_config.host);
        if (m_port <= 0) {
            *error = "cannot listen on " + m_config.host;
            return -1;
        }
        return 0;
    }
    if (!m_http->bind_to_port(m_config.host, m_config.port)) {
        *error = "cannot listen on " + m_config.host + ":" + std::to_string(m_config.port);
        return -1;
    }
    m_port = m_config.port;
    return 0;
}

// Blocks until Stop is called or listening fails. The hub is started first, so a live page that
// arrives early finds a reader at work. It runs once for each object, because a stopped hub does
// not start again.
int WebServer::Run() {
    m_hub->Start();
    const bool ok = m_http->listen_after_bind();
    // Also reached when listening ends by itself; after a call of Stop the hub is stopped already
    // and this changes nothing.
    m_hub->Stop();
    return ok ? 0 : -1;
}

void WebServer::Stop() {
    // The live pages first: they hold workers the server waits for.
    if (m_hub) m_hub->Stop();
    // Makes listen_after_bind in Run return once the workers have finished.
    if (m_http) m_http->stop();
}

// Registers the handlers once. They run later, on several workers at a time, long after this
// function has returned. So its local helpers are captured by value, and only the store and the
// hub, which outlive the handlers, are captured by reference.
void WebServer::Routes() {
    httplib::Server& http = *m_http;
    WebStore& store = m_store;
    const bool https = m_config.Https();
    const bool behindProxy = m_config.behindProxy;

    LiveHub& hub = *m_hub;
    // httplib takes ownership of the pool it gets here and calls its shutdown when listening ends.
    http.new_task_queue = [] { return new GrowingPool(LEAST_WORKERS, LEAST_WORKERS + MAX_STREAMS); };
    http.set_payload_max_length(MAX_BODY);
    // Ten seconds for a client to send something, so an idle connection gives its worker back; the
    // write limit below does the same for a client that stops reading.
    http.set_read_timeout(10, 0);
    http.set_write_timeout(10, 0);
    // Apply to the answers of all routes. "no-store" matters most: pages show addresses, CSRF
    // tokens and, once, a fresh API token, and none of it should stay in a browser's cache.
    http.set_default_headers({{"Content-Security-Policy", CSP},
                              {"X-Frame-Options", "DENY"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}});
    // Answers httplib refused itself (a body too large, no such route); an
    // answer of the routes keeps its own words.
    const httplib::Server::HandlerWithResponse onError = [](const Request& req, Response& res) -> httplib::Server::HandlerResponse {
        // The routes set a status of 400 and above themselves and put their own text in the body,
        // and httplib calls this handler for those too. Without the test their messages would be
        // overwritten.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const std::string message = res.status == 413   ? "the request is too large"
                                    : res.status == 414 ? "the address is too long"
                                    : res.status == 404 ? "no such page"
                                                        : "the request was refused";
        // API clients get JSON and everyone else a page, judged by the path because no route may
        // have run that could tell.
        if (req.path.rfind("/api/", 0) == 0) {
            JsonError(res, res.status, message);
        } else {
            Html h;
            Head(h, "Refused", nullptr, "");
            h << Markup("<p class=\"error\">") << message << Markup("</p>");
            // Foot is called directly and SendPage is not used, since the status httplib has set
            // must stay as it is.
            Foot(h);
            res.set_content(h.Take(), "text/html; charset=utf-8");
        }
        return httplib::Server::HandlerResponse::Handled;
    };
    http.set_error_handler(onError);
    // Catches what a handler throws, so one failed request does not end the process. The
    // exception's own text is not sent. The answer is JSON for pages as well.
    http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        JsonError(res, 500, "the request could not be answered");
    });

    // Where a request comes from: the peer, or behind a proxy the address it
    // says (the last of X-Forwarded-For, the one the proxy itself added).
    auto address = [behindProxy](const Request& req) {
        // The header counts only when the configuration says there is a proxy. Otherwise any
        // client could write it and choose the address that login locks, appeal limits and the
        // audit see.
        if (behindProxy) {
            const std::string forwarded = req.get_header_value("X-Forwarded-For");
            if (!forwarded.empty()) {
                // From "a, b" this takes "b". What stands before the last comma came with the
                // request and may be anything the client wrote.
                const size_t comma = forwarded.rfind(',');
                std::string last = forwarded.substr(comma == std::string::npos ? 0 : comma + 1);
                while (!last.empty() && last.front() == ' ') last.erase(0, 1);
                // An entry that is empty or longer than 45 bytes is passed over, and the address
                // of the peer is used instead.
                if (!last.empty() && last.size() <= 45) return last;
            }
        }
        return req.remote_addr;
    };

    // HttpOnly keeps the tokens out of reach of scripts, and SameSite=Strict keeps the browser
    // from sending them along with requests that start on another site.
    auto cookie = [https](const char* name, const std::string& value, int maxAge) {
        std::string c = std::string(name) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
        if (https) c += "; Secure";
        // A negative age leaves Max-Age out, and the cookie lasts until the browser closes. Zero
        // deletes the cookie at once, which is how the logouts use it. A positive number is its
        // life in seconds.
        if (maxAge >= 0) c += "; Max-Age=" + std::to_string(maxAge);
        return c;
    };

    // The caller of a request: API token first, then the session cookie.
    auto callerOf = [&store](const std::string& auth, const std::string& cookieToken) -> std::optional<Caller> {
        // A request with a Bearer header is judged by that header alone. If the token is bad there
        // is no falling back to the cookie, so a caller accepted here without a CSRF check really
        // did send a token.
        if (auth.rfind("Bearer ", 0) == 0) {
            const std::string token = auth.substr(7);
            if (!ValidTokenText(token)) return std::nullopt;
            // The store is asked by the hash, so the token itself does not reach the database.
            auto p = store.TokenPrincipal(TokenHash(token));
            if (!p) return std::nullopt;
            return Caller{*p, ""};
        }
        // Also ends here when there is no cookie at all, since CookieValue then gives an empty
        // text.
        if (!ValidTokenText(cookieToken)) return std::nullopt;
        auto p = store.SessionPrincipal(TokenHash(cookieToken));
        if (!p) return std::nullopt;
        return Caller{*p, cookieToken};
    };
    // Splits the request into the two texts callerOf needs. The live stream keeps those texts and
    // calls callerOf again later, without a request in hand.
    auto caller = [callerOf](const Request& req) {
        return callerOf(req.get_header_value("Authorization"), CookieValue(req, SESSION_COOKIE));
    };
    // A write's CSRF check: a token caller needs none.
    auto csrfOk = [](const Request& req, const Caller& c) {
        // A browser adds cookies by itself but never an Authorization header of this kind, so
        // another site cannot make it send a token. Only session callers need the further proof.
        if (c.sessionToken.empty()) return true;
        // Scripts send the header and plain forms the hidden field; the header wins when both are
        // there. The value is checked against the session's own token, so one taken from another
        // session does not fit.
        std::string sent = req.get_header_value("X-CSRF-Token");
        if (sent.empty()) sent = req.get_param_value("csrf");
        return CsrfMatches(sent, c.sessionToken);
    };

    // ---- static files ----
    http.Get("/static/app.css", [](const Request&, Response& res) {
        res.set_content(std::string(APP_CSS), "text/css; charset=utf-8");
        res.set_header("Cache-Control", "max-age=3600");
    });
    // Serves the script as a file of this server, since the content policy does not let inline
    // scripts run.
    http.Get("/static/live.js", [](const Request&, Response& res) {
        res.set_content(std::string(LIVE_JS), "text/javascript; charset=utf-8");
        res.set_header("Cache-Control", "max-age=3600");
    });

    // ---- login and logout ----
    auto loginPage = [cookie](Response& res, const std::string& message, int status, const std::string& name) {
        // A new token each time the form is drawn, refused tries included. The cookie holds the
        // token and the form the value derived from it, and the post must bring a matching pair.
        const std::string pre = NewToken();
        // Good for one hour. A form left open longer is answered with 403 and a fresh form that
        // still holds the name.
        res.set_header("Set-Cookie", cookie(PRE_COOKIE, pre, 3600));
        Html h;
        Head(h, "Log in", nullptr, "");
        if (!message.empty()) h << Markup("<p class=\"error\" id=\"login-error\">") << message << Markup("</p>");
        h << Markup("<form method=\"post\" action=\"/login\" class=\"login\"><input type=\"hidden\" name=\"csrf\" "
                    "value=\"")
          << CsrfFor(pre)
          << Markup("\"><label>Name <input name=\"name\" autocomplete=\"username\" maxlength=\"32\" required "
                    "value=\"")
          << name
          << Markup("\"></label><label>Password <input name=\"password\" type=\"password\" "
                    "autocomplete=\"current-password\" required></label><button type=\"submit\">Log in</button></form>");
        SendPage(res, h, status);
    };

    // One login try: 0 with the new session's token, or the HTTP status and
    // message of the refusal.
    struct LoginResult {
        // Zero is success; any other value is both the HTTP status to answer with and the sign
        // that `token` must not be used.
        int status = 0;
        std::string message, token;
        Principal who;
    };
    // Shared by the login form and the API, so both obey the same limits and locks. The order
    // counts: cheap checks of the input, then the lock, then the account and password, and a
    // session last.
    auto login = [&store, address](const Request& req, const std::string& name, const std::string& password) {
        LoginResult r;
        const std::string from = address(req);
        if (name.empty() || name.size() > 32 || password.size() > MAX_PASSWORD || !IsUtf8(name)) {
            r.status = 400;
            r.message = "a name of at most 32 characters and a password are needed";
            return r;
        }
        // Asked with both the name and the address, and before the password is looked at, so while
        // the lock lasts even the right password is refused.
        const int64_t locked = store.LoginLockMinutes(name, from);
        if (locked > 0) {
            r.status = 429;
            r.message = "too many failed logins: try again in " + std::to_string(locked) + " minute" +
                        (locked == 1 ? "" : "s");
            return r;
        }
        int64_t id = 0;
        std::string hash;
        const int found = store.FindLogin(name, &id, &hash);
        // Told apart from an unknown name: a database failure must not be recorded as a failed
        // login or shown as a wrong password.
        if (found == STORE_DB) {
            r.status = 503;
            r.message = "the league database cannot be reached";
            return r;
        }
        // An unknown name and a wrong password take the same way from here: both are recorded and
        // get the same answer, so the message does not tell which names exist.
        if (!VerifyPassword(found == STORE_OK ? hash : "", password)) {
            store.RecordLoginFailure(name, from);
            r.status = 401;
            r.message = "wrong name or password";
            return r;
        }
        r.token = NewToken();
        // The session is stored under the token's hash. The token itself exists only in this
        // answer, and if the store fails it is dropped unused.
        if (store.CreateSession(TokenHash(r.token), id, from) != STORE_OK) {
            r.status = 503;
            r.message = "the league database cannot be reached";
            return r;
        }
        // Reads the new session back to get the name and role, which the audit entry and the
        // answer of /api/login need.
        auto p = store.SessionPrincipal(TokenHash(r.token));
        if (p) r.who = *p;
        // Writer holds a pointer to the principal, so it must not outlive what it points to; here
        // it is used before `r` is returned.
        Writer w{&r.who, from};
        store.AuditOnly(w, "login", "");
        return r;
    };

    http.Get("/login", [loginPage](const Request&, Response& res) { loginPage(res, "", 200, ""); });
    http.Post("/login", [loginPage, login, cookie](const Request& req, Response& res) {
        const std::string pre = CookieValue(req, PRE_COOKIE);
        const std::string name = req.get_param_value("name");
        // The check comes before the login itself, so a post without a matching form neither tries
        // a password nor counts as a failed login.
        if (!ValidTokenText(pre) || !CsrfMatches(req.get_param_value("csrf"), pre)) {
            loginPage(res, "the form has expired: please log in again", 403, name);
            return;
        }
        const LoginResult r = login(req, name, req.get_param_value("password"));
        if (r.status) {
            loginPage(res, r.message, r.status, name);
            return;
        }
        // No Max-Age, so the browser forgets the cookie when it closes.
        res.set_header("Set-Cookie", cookie(SESSION_COOKIE, r.token, -1));
        // Status 303 turns the post into a GET, so reloading the next page does not send the
        // password again.
        res.set_redirect("/players", 303);
    });
    http.Post("/logout", [&store, caller, csrfOk, cookie](const Request& req, Response& res) {
        auto c = caller(req);
        // Someone who is not logged in, or whose session has already ended, is not refused: the
        // cookie is cleared and the login shown all the same.
        if (c && !c->sessionToken.empty()) {
            if (!csrfOk(req, *c)) {
                ErrorPage(res, &*c, 403, "the form's CSRF token is missing or wrong");
                return;
            }
            // Ends the session in the store as well. Clearing the cookie alone would leave the
            // token usable by whoever still has it.
            store.EndSession(TokenHash(c->sessionToken));
        }
        res.set_header("Set-Cookie", cookie(SESSION_COOKIE, "", 0));
        res.set_redirect("/login", 303);
    });
    http.Post("/api/login", [login, cookie](const Request& req, Response& res) {
        // With exceptions switched off, a text that is not JSON gives a discarded value. It is not
        // an object, so the first test below turns it into a 400.
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || !body.contains("password") ||
            !body["password"].is_string()) {
            JsonError(res, 400, "the body must be {\"name\": ..., \"password\": ...}");
            return;
        }
        const LoginResult r = login(req, body["name"].get<std::string>(), body["password"].get<std::string>());
        if (r.status) {
            JsonError(res, r.status, r.message);
            return;
        }
        res.set_header("Set-Cookie", cookie(SESSION_COOKIE, r.token, -1));
        // The client has to keep `csrf` and send it in the X-CSRF-Token header with each later
        // write made with this cookie.
        SendJson(res, 200, {{"csrf", CsrfFor(r.token)}, {"name", r.who.name}, {"role", RoleName(r.who.role)}});
    });
    http.Post("/api/logout", [&store, caller, csrfOk, cookie](const Request& req, Response& res) {
        auto c = caller(req);
        if (!c) return JsonError(res, 401, "not logged in");
        // Other than the page's logout, this one refuses a caller who is not logged in, since an
        // API client can act on the status.
        if (!csrfOk(req, *c)) return JsonError(res, 403, "the X-CSRF-Token header is missing or wrong");
        // For an API token there is no session to end, and the token stays valid.
        if (!c->sessionToken.empty()) store.EndSession(TokenHash(c->sessionToken));
        res.set_header("Set-Cookie", cookie(SESSION_COOKIE, "", 0));
        SendJson(res, 200, {{"ok", true}});
    });

    // ---- the guards of every other route ----
    // A page: its caller, or a redirect to the login.
    auto pageCaller = [caller](const Request& req, Response& res) -> std::optional<Caller> {
        auto c = caller(req);
        // The redirect is already the answer, so a handler that gets nothing back must return
        // without touching the response. The same holds for apiCaller and writer.
        if (!c) res.set_redirect("/login", 303);
        return c;
    };
    // The API's counterpart of pageCaller: a program would follow a redirect to the login page and
    // take its HTML for the answer, so it gets a 401 in JSON.
    auto apiCaller = [caller](const Request& req, Response& res) -> std::optional<Caller> {
        auto c = caller(req);
        if (!c) JsonError(res, 401, "log in first (POST /api/login) or send Authorization: Bearer TOKEN");
        return c;
    };
    // A write of a page or the API: its caller when it may, else the answer is made.
    auto writer = [caller, csrfOk](const Request& req, Response& res, bool api) -> std::optional<Caller> {
        // Tells who is calling and that the request is meant, not what they may do. Each route
        // still has to check the action with Allowed.
        auto c = caller(req);
        if (!c) {
            if (api) JsonError(res, 401, "log in first (POST /api/login) or send Authorization: Bearer TOKEN");
            else res.set_redirect("/login", 303);
            return std::nullopt;
        }
        // Comes after the caller is known, because the expected value is derived from that
        // caller's session token.
        if (!csrfOk(req, *c)) {
            if (api) JsonError(res, 403, "the X-CSRF-Token header is missing or wrong");
            else ErrorPage(res, &*c, 403, "the form's CSRF token is missing or wrong");
            return std::nullopt;
        }
        return c;
    };
    // Passes on the store's own error text. The routes that use it have a known caller by then;
    // the login and the public pages answer with a fixed sentence instead.
    auto storeFailed = [&store](Response& res, const Caller* c, bool api) {
        const std::string message = "the league database failed: " + store.Error();
        if (api) JsonError(res, 503, message);
        else ErrorPage(res, c, 503, message);
    };

    http.Get("/", [](const Request&, Response& res) { res.set_redirect("/players", 303); });


    // ---- servers, live ----
    http.Get("/servers", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        std::vector<LiveServerRow> servers;
        // Reads the store itself and not the hub's last view, so the page is current when it
        // arrives, and its first live event redraws it.
        if (store.Live(&servers) != STORE_OK) return storeFailed(res, &*c, false);
        Html h;
        Head(h, "Servers", &*c, "/servers");
        h << Markup("<div id=\"live\">");
        // No detail and no token: the overview shows neither commands nor buttons. The element
        // around it carries no data attributes either, so the script redraws it in the same way.
        for (const LiveServerRow& s : servers) ServerSection(h, s, c->who, false, "");
        if (servers.empty()) h << Markup("<p class=\"none\">no servers</p>");
        h << Markup("</div><script src=\"/static/live.js\" defer></script>");
        SendPage(res, h);
    });
    // The name is in the path as hex, at most 400 digits or 200 bytes, so a name with slashes or
    // spaces needs no escaping.
    http.Get(R"(/servers/s/([0-9a-f]{0,400}))", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        std::string server;
        if (!FromHex(req.matches[1].str(), &server) || server.empty()) return ErrorPage(res, &*c, 404, "no such server");
        std::vector<LiveServerRow> servers;
        if (store.Live(&servers) != STORE_OK) return storeFailed(res, &*c, false);
        // Compares the exact bytes. The whole live list is read even for one server, and a server
        // missing from it is answered with 404.
        const auto it = std::find_if(servers.begin(), servers.end(),
                                     [&server](const LiveServerRow& s) { return s.server == server; });
        if (it == servers.end()) return ErrorPage(res, &*c, 404, "no such server");
        // Needs the right to command this very server and a browser session. For an API token
        // there is nothing to derive a form's CSRF token from, so it gets the page without forms.
        const bool acts = Allowed(c->who, Action::Command, server) && !c->sessionToken.empty();
        const std::string csrf = acts ? CsrfFor(c->sessionToken) : "";
        Html h;
        Head(h, "Server " + ServerTitle(*it), &*c, "/servers");
        // Stands outside the "live" element on purpose: the script replaces that element's whole
        // content with each view, which would wipe a line someone is typing.
        if (acts) {
            h << Markup("<form method=\"post\" action=\"/servers/s/") << Hex(server)
              << Markup("/commands\" class=\"ban-form\" id=\"say\"><input type=\"hidden\" name=\"csrf\" value=\"")
              << csrf
              << Markup("\"><input type=\"hidden\" name=\"command\" value=\"say\"><label>Say on the server "
                        "<input name=\"arguments\" maxlength=\"200\" required></label><button type=\"submit\">Say"
                        "</button></form>");
        }
        // The data attributes are what the script works from: which server to keep from each view,
        // that it is the detailed page, and the token for the buttons. An empty token means no
        // buttons.
        h << Markup("<div id=\"live\" data-detail=\"1\" data-server=\"") << Hex(server) << Markup("\" data-csrf=\"")
          << csrf << Markup("\">");
        ServerSection(h, *it, c->who, true, csrf);
        h << Markup("</div><section class=\"charts\"><h2>Players</h2>");
        // The three words have to match the names in RANGES of the chart route, which answers any
        // other with 400.
        for (const char* range : {"day", "week", "month"})
            h << Markup("<img class=\"chart\" src=\"/servers/s/") << Hex(server) << Markup("/chart.svg?range=")
              << std::string_view(range) << Markup("\" alt=\"players over the last ") << std::string_view(range)
              << Markup("\">");
        h << Markup("</section><script src=\"/static/live.js\" defer></script>");
        SendPage(res, h);
    });
    // A command for a server: the page's forms and the API. The id to *id.
    auto sendCommand = [&store, address](const Request& req, const Caller& c, const std::string& server,
                                         const std::string& command, const std::string& arguments, int64_t* id,
                                         BadInput* bad) {
        // This limit is wider than the 200 bytes the page's path allows, because the API passes
        // the name as it is.
        if (server.empty() || server.size() > 255 || !IsUtf8(server)) {
            *bad = {404, "no such server"};
            return false;
        }
        if (!CommandOf(command, arguments, bad)) return false;
        // Asked before the right to act, so a mistyped name gets 404 and not a misleading 403, and
        // a command cannot be stored for a server the league does not know.
        bool known = false;
        if (store.ServerKnown(server, &known) != STORE_OK) {
            *bad = {503, "the league database failed: " + store.Error()};
            return false;
        }
        if (!known) {
            *bad = {404, "no such server"};
            return false;
        }
        // The right depends on the server: a moderator of some servers passes for those and is
        // refused for the rest.
        if (!Allowed(c.who, Action::Command, server)) {
            *bad = {403, "you may not act on " + server};
            return false;
        }
        // Stores the command and sets *id. The answer comes later, and its state can be followed
        // in the page's table or through /api/commands.
        if (store.SendCommand(server, command, arguments, Writer{&c.who, address(req)}, id) != STORE_OK) {
            *bad = {503, "the league database failed: " + store.Error()};
            return false;
        }
        return true;
    };
    http.Post(R"(/servers/s/([0-9a-f]{0,400})/commands)", [writer, sendCommand](const Request& req, Response& res) {
        auto c = writer(req, res, false);
        if (!c) return;
        std::string server;
        if (!FromHex(req.matches[1].str(), &server)) return ErrorPage(res, &*c, 404, "no such server");
        int64_t id = 0;
        BadInput bad;
        if (!sendCommand(req, *c, server, req.get_param_value("command"), req.get_param_value("arguments"), &id, &bad))
            return ErrorPage(res, &*c, bad.status, bad.message);
        // Back to the server's page, where the new command stands in the table as soon as it is
        // stored.
        res.set_redirect("/servers/s/" + Hex(server), 303);
    });
    http.Get("/api/servers", [apiCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        std::vector<LiveServerRow> servers;
        if (store.Live(&servers) != STORE_OK) return storeFailed(res, &*c, true);
        res.status = 200;
        // The text is finished JSON, so it goes out directly; SendJson would need it as an object
        // again. The time of the read is put in as `at`.
        res.set_content(LiveJson(servers, Allowed(c->who, Action::SeeAddresses), static_cast<int64_t>(std::time(nullptr))),
                        "application/json");
    });
    // Here the path holds the server's name itself and not its hex key. A name with a slash does
    // not match the pattern.
    http.Post(R"(/api/servers/([^/]+)/commands)", [writer, sendCommand](const Request& req, Response& res) {
        auto c = writer(req, res, true);
        if (!c) return;
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("command") || !body["command"].is_string() ||
            (body.contains("arguments") && !body["arguments"].is_string()))
            return JsonError(res, 400, "the body must be {\"command\": \"kick\"|\"say\"|\"screenshot\", \"arguments\": ...}");
        int64_t id = 0;
        BadInput bad;
        // Left-out arguments become an empty text, which CommandOf refuses with its own message,
        // so the rule stands in one place.
        if (!sendCommand(req, *c, req.matches[1].str(), body["command"].get<std::string>(),
                         body.contains("arguments") ? body["arguments"].get<std::string>() : std::string(), &id, &bad))
            return JsonError(res, bad.status, bad.message);
        // The id is what a client asks /api/commands/ID with to learn when the command is done and
        // what was answered.
        SendJson(res, 201, {{"id", id}});
    });
    // At most 18 digits, which always fit an int64_t, so std::stoll cannot throw. The other
    // numeric paths with this pattern rely on the same limit.
    http.Get(R"(/api/commands/(\d{1,18}))", [apiCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        CommandRow cmd;
        // The row has to be read first, because the right to see it depends on the server it
        // names.
        const int rc = store.FindCommand(std::stoll(req.matches[1].str()), &cmd);
        if (rc == STORE_NOT_FOUND) return JsonError(res, 404, "no such command");
        if (rc != STORE_OK) return storeFailed(res, &*c, true);
        // The answer of a command is for those who may give it there.
        if (!Allowed(c->who, Action::Command, cmd.server)) return JsonError(res, 403, "you may not act on " + cmd.server);
        // `ok` and `answer` are null until the command is done, so a client can tell "not yet"
        // from "failed" and from an empty answer.
        SendJson(res, 200,
                 {{"id", cmd.id},
                  {"server", DisplayText(cmd.server)},
                  {"command", DisplayText(cmd.command)},
                  {"arguments", DisplayText(cmd.arguments)},
                  {"requestedBy", DisplayText(cmd.requestedBy)},
                  {"requestedAt", cmd.requestedAt},
                  {"state", cmd.done ? (cmd.ok ? "done" : "failed") : cmd.taken ? "taken" : "waiting"},
                  {"ok", cmd.done ? Json(cmd.ok) : Json(nullptr)},
                  {"answer", cmd.done ? Json(DisplayText(cmd.answer)) : Json(nullptr)}});
    });
    // The live view as Server-Sent Events: each new view as one event
    // "live", a comment line when nothing changed for a while. The caller
    // is looked at again every minute; a session that ended ends the stream.
    http.Get("/api/live", [apiCaller, callerOf, &hub](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        // Takes a place before any streaming starts. From here on the place has to be given back
        // once, which the last function passed to set_chunked_content_provider does when httplib
        // is finished with the answer.
        if (!hub.Enter(MAX_STREAMS)) return JsonError(res, 429, "too many live pages are open: try again later");
        // What one open stream remembers between two calls of its provider: the version last sent,
        // when the caller was last checked, and the two texts to check again. Only the worker that
        // serves this stream touches it.
        struct Stream {
            // Zero is also the version of the hub's empty first view, so a page opened before the
            // first read gets comment lines until there is something to show.
            uint64_t known = 0;
            int64_t checkedAt = 0;
            bool full = false;
            std::string auth, cookie;
        };
        // Shared because the provider is copied into a std::function, and each copy has to see the
        // same state.
        auto st = std::make_shared<Stream>();
        // Decides once which of the two finished texts this stream gets, so nothing is rendered
        // per viewer.
        st->full = Allowed(c->who, Action::SeeAddresses);
        st->checkedAt = static_cast<int64_t>(std::time(nullptr));
        st->auth = req.get_header_value("Authorization");
        // Empty for a token caller, in which case callerOf decides by the Authorization text
        // again.
        st->cookie = c->sessionToken;
        // Asks a proxy that knows this header to pass the events on at once and not collect them
        // first.
        res.set_header("X-Accel-Buffering", "no");
        // httplib calls the provider again and again until the sink is done or a write fails. Each
        // call waits for a view, sends one piece and returns.
        res.set_chunked_content_provider(
            "text/event-stream",
            [st, &hub, callerOf](size_t, httplib::DataSink& sink) {
                auto view = hub.Wait(st->known, STREAM_PING_MS);
                // Null means the hub is stopping. Ending the stream in good order frees the
                // worker, which the server waits for when it shuts down.
                if (!view) {
                    sink.done();
                    return true;
                }
                const int64_t now = static_cast<int64_t>(std::time(nullptr));
                // Checked each time the wait returns, so on a quiet stream after 15, 30, 45 and 60
                // seconds, and it is the last one that asks the database. A busy stream asks no
                // more often.
                if (now - st->checkedAt >= STREAM_RECHECK_SECONDS) {
                    st->checkedAt = now;
                    if (!callerOf(st->auth, st->cookie)) {
                        sink.done();
                        return true;
                    }
                }
                std::string out;
                // The version is compared because the wait also returns at its time-out, with the
                // view already sent.
                if (view->version > st->known) {
                    out = (st->known == 0 ? "retry: 3000\n" : "") + std::string("event: live\ndata: ") +
                          (st->full ? view->full : view->masked) + "\n\n";
                    // Set before the write: if the write fails the stream ends anyway, and the
                    // browser's next connection starts from 0 with a whole view.
                    st->known = view->version;
                } else {
                    // A line that begins with a colon is a comment in Server-Sent Events. The
                    // browser ignores it, but sending it shows whether the client is still there.
                    out = ":\n\n";
                }
                // False when the client has gone, which ends the stream.
                return sink.write(out.data(), out.size());
            },
            [&hub](bool) { hub.Leave(); });
    });

    // ---- screenshots and charts: images for any account, never without one ----
    http.Get(R"(/screenshots/(\d{1,18})\.jpg)", [caller, &store](const Request& req, Response& res) {
        auto c = caller(req);
        // An image is fetched by the browser for a page, where a redirect to the login form would
        // be of no use, so the answer is a plain 401.
        if (!c) return JsonError(res, 401, "log in first");
        std::string jpeg;
        const int rc = store.ScreenshotImage(std::stoll(req.matches[1].str()), &jpeg);
        if (rc == STORE_NOT_FOUND) return JsonError(res, 404, "no such screenshot");
        if (rc != STORE_OK) return JsonError(res, 503, "the league database failed: " + store.Error());
        // The bytes are what a player's client sent: never anything but an image.
        res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
        res.set_header("Content-Disposition", "inline; filename=\"screenshot-" + req.matches[1].str() + ".jpg\"");
        // The headers are a multimap and set_header adds to it, so the default "no-store" has to
        // be removed or both values would be sent.
        res.headers.erase("Cache-Control");
        // The browser of this user may keep the picture for a day; "private" keeps shared caches
        // from storing what needs a login.
        res.set_header("Cache-Control", "private, max-age=86400");
        res.set_content(std::move(jpeg), "image/jpeg");
    });
    http.Get(R"(/servers/s/([0-9a-f]{0,400})/chart\.svg)", [caller, &store](const Request& req, Response& res) {
        auto c = caller(req);
        if (!c) return JsonError(res, 401, "log in first");
        std::string server;
        if (!FromHex(req.matches[1].str(), &server) || server.empty() || !IsUtf8(server))
            return JsonError(res, 404, "no such server");
        // Without the parameter the chart shows the last day; an empty value is refused like any
        // unknown word.
        const std::string range = req.has_param("range") ? req.get_param_value("range") : "day";
        struct Range {
            const char* name;
            int64_t seconds, bucket;
        };
        // Longer ranges use wider buckets, so the number of points stays about the same: 86400 /
        // 300 = 288 for the day, 336 for the week and 360 for the month.
        static constexpr Range RANGES[] = {{"day", 86400, 300}, {"week", 7 * 86400, 1800}, {"month", 30 * 86400, 7200}};
        const Range* r = nullptr;
        for (const Range& one : RANGES)
            if (range == one.name) r = &one;
        if (!r) return JsonError(res, 400, "range must be day, week or month");
        std::vector<SamplePoint> points;
        if (store.Samples(server, r->seconds, r->bucket, &points) != STORE_OK)
            return JsonError(res, 503, "the league database failed: " + store.Error());
        // The chart's right edge is now and not the time of the last sample, so a server that has
        // been silent shows a gap there.
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        res.set_content(PlayersChartSvg(server + ": players, last " + r->name, points, now - r->seconds, now),
                        "image/svg+xml");
    });

    // ---- appeals: the public pages (WEBPUBLIC=1) and the moderators' ----
    // An id of the path or the query; 0 when it is none.
    auto idOf = [](const std::string& text) -> int64_t {
        // Turns bad input into 0, and the callers treat 0 as an id that does not exist. That gives
        // one "not found" answer for a missing, malformed or unknown number.
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
        return std::stoll(text);
    };
    auto appealText = [](const std::string& body, const std::string& contact, BadInput* bad) {
        // The limit is in bytes and the form's maxlength in characters, so a long text in a
        // non-Latin script can pass the browser and be refused here.
        if (body.empty() || body.size() > MAX_APPEAL || !IsUtf8(body)) {
            *bad = {400, "an appeal is UTF-8 text of 1 to 2000 bytes"};
            return false;
        }
        if (contact.empty() || contact.size() > MAX_CONTACT || !IsUtf8(contact)) {
            *bad = {400, "a contact (an e-mail address, a chat name) of 1 to 200 bytes is needed"};
            return false;
        }
        return true;
    };
    // When the setting is off these routes are not registered at all, and a request for one gets
    // the ordinary "no such page".
    if (m_config.publicPages) {
        // The public pages' forms carry the CSRF token of a cookie of their own.
        auto preToken = [cookie](const Request& req, Response& res) {
            // A valid cookie is used again and not replaced, so several appeal forms open in
            // different tabs all stay usable.
            std::string pre = CookieValue(req, PRE_COOKIE);
            if (!ValidTokenText(pre)) {
                pre = NewToken();
                res.set_header("Set-Cookie", cookie(PRE_COOKIE, pre, 3600));
            }
            return pre;
        };
        // No caller is passed, so there is no menu even when the visitor happens to be logged in.
        auto publicHead = [](Html& h, const std::string& title) {
            Head(h, title, nullptr, "");
            h << Markup("<p class=\"meta\"><a href=\"/public\">The league's bans</a> \u00b7 <a href=\"/login\">Log in"
                        "</a></p>");
        };
        // The public pages' own error page. The messages given to it are fixed sentences without
        // the store's error text.
        auto publicError = [publicHead](Response& res, int status, const std::string& message) {
            Html h;
            publicHead(h, status == 429 ? "Not now" : status == 404 ? "Not found" : "Refused");
            h << Markup("<p class=\"error\" id=\"refused\">") << message << Markup("</p>");
            SendPage(res, h, status);
        };
        http.Get("/public", [&store, publicHead, publicError](const Request& req, Response& res) {
            int page;
            std::string error;
            // The same rules for page numbers as behind the login, with the refusal shown in the
            // public frame.
            if (!PageOf(req, &page, &error)) return publicError(res, 400, error);
            const std::string q = req.get_param_value("q");
            if (q.size() > MAX_QUERY || !IsUtf8(q)) return publicError(res, 400, "a search is UTF-8 text of at most 64 bytes");
            BanPage bans;
            // By a part of a name only: the public pages never tell an address.
            if (store.SearchBans(q.empty() ? "" : q, "", page, &bans) != STORE_OK)
                return publicError(res, 503, "the league database cannot be reached");
            Html h;
            publicHead(h, "The league's bans");
            SearchForm(h, "/public", q, "part of a name");
            h << Markup("<table class=\"public-bans\"><thead><tr><th>Name</th><th>Made on</th><th>Reason</th><th>Left"
                        "</th><th></th></tr></thead><tbody>");
            // The rows leave out who made the ban and the address, which the page behind the login
            // does show.
            for (const BanRow& b : bans.rows) {
                h << Markup("<tr><td>");
                h.Name(b.name);
                h << Markup("</td><td>") << DisplayText(b.server) << Markup("</td><td>") << b.reason
                  << Markup("</td><td>") << Remaining(b.end) << Markup("</td><td><a href=\"/public/appeal?ban=")
                  << std::to_string(b.id) << Markup("\">Appeal</a></td></tr>");
            }
            EmptyRow(h, bans.rows.empty(), 5);
            h << Markup("</tbody></table>");
            // The numbered pager serves both cases, since the links of BanPager lead to /bans
            // behind the login. Without a search the total may be unknown, and then there is no
            // pager.
            if (q.empty() && bans.total >= 0) Pager(h, "/public", "", page, bans.total);
            else if (!q.empty()) Pager(h, "/public", q, page, bans.total);
            h << Markup("<p><a href=\"/public/appeals\">An appeal's answer</a>: open it by its number.</p>");
            SendPage(res, h);
        });
        http.Get("/public/appeal", [&store, idOf, preToken, publicHead, publicError](const Request& req, Response& res) {
            BanRow ban;
            const int64_t id = idOf(req.get_param_value("ban"));
            // An id of 0 never reaches the database. The lookup also means the form is offered
            // only for a ban the store can still find.
            const int rc = id ? store.FindBan(id, &ban) : STORE_NOT_FOUND;
            if (rc == STORE_NOT_FOUND) return publicError(res, 404, "no such ban: it may have ended or been lifted");
            if (rc != STORE_OK) return publicError(res, 503, "the league database cannot be reached");
            // Has to run before the page is sent, as it may add the cookie that the form's token
            // is derived from.
            const std::string pre = preToken(req, res);
            Html h;
            publicHead(h, "Appeal a ban");
            h << Markup("<p>The ban of ");
            h.Name(ban.name);
            h << Markup(", made on ") << DisplayText(ban.server) << Markup(" (")
              << (ban.reason.empty() ? std::string("no reason given") : ban.reason) << Markup("), ")
              << Remaining(ban.end) << Markup(" left.</p><form method=\"post\" action=\"/public/appeals\" "
                                               "class=\"note-form\" id=\"appeal\"><input type=\"hidden\" name=\"csrf\" "
                                               "value=\"")
              << CsrfFor(pre) << Markup("\"><input type=\"hidden\" name=\"ban\" value=\"") << std::to_string(ban.id)
              << Markup("\"><label>Why the ban should end <textarea name=\"text\" maxlength=\"2000\" rows=\"5\" "
                        "required></textarea></label><label>How to reach you <input name=\"contact\" maxlength=\"200\" "
                        "required></label><button type=\"submit\">Send the appeal</button></form>");
            SendPage(res, h);
        });
        http.Post("/public/appeals", [&store, idOf, appealText, address, publicError](const Request& req, Response& res) {
            // The cookie is only read here. Making a new one would be no use, because the form
            // that was sent cannot carry its token.
            const std::string pre = CookieValue(req, PRE_COOKIE);
            if (!ValidTokenText(pre) || !CsrfMatches(req.get_param_value("csrf"), pre))
                return publicError(res, 403, "the form has expired: please open it again");
            BadInput bad;
            if (!appealText(req.get_param_value("text"), req.get_param_value("contact"), &bad))
                return publicError(res, bad.status, bad.message);
            const int64_t ban = idOf(req.get_param_value("ban"));
            int64_t id = 0;
            // The store decides whether the ban exists and whether the limits allow one more
            // appeal. It gets the address from `address`, so that behind a proxy the limit counts
            // visitors and not the proxy.
            const int rc = ban ? store.AddAppeal(ban, req.get_param_value("text"), req.get_param_value("contact"),
                                                 address(req), &id)
                               : STORE_NOT_FOUND;
            if (rc == STORE_NOT_FOUND) return publicError(res, 404, "no such ban: it may have ended or been lifted");
            // Both limits answer with 429 but say different things: this one passes with time,
            // while the other lasts until the open appeal is answered.
            if (rc == STORE_LIMIT_ADDRESS)
                return publicError(res, 429,
                                   "too many appeals from your address: at most " + std::to_string(APPEALS_PER_ADDRESS) +
                                       " in " + std::to_string(APPEAL_WINDOW_HOURS) + " hours");
            if (rc == STORE_LIMIT_NAME)
                return publicError(res, 429, "this ban has an open appeal already: its answer will show under its number");
            if (rc != STORE_OK) return publicError(res, 503, "the league database cannot be reached");
            // The number in the path is all the sender needs to look up the answer later, and a
            // reload does not send the appeal twice.
            res.set_redirect("/public/appeals/" + std::to_string(id), 303);
        });
        http.Get("/public/appeals", [publicHead](const Request&, Response& res) {
            Html h;
            publicHead(h, "An appeal's answer");
            h << Markup("<form method=\"get\" action=\"/public/appeals/find\" class=\"search\"><input name=\"id\" "
                        "maxlength=\"18\" placeholder=\"the appeal's number\"><button type=\"submit\">Open</button>"
                        "</form>");
            SendPage(res, h);
        });
        // A plain form can only send ?id=N, so this turns it into the path of the appeal. Text
        // that is no number becomes 0 and ends at the appeal page's own check.
        http.Get("/public/appeals/find", [idOf](const Request& req, Response& res) {
            res.set_redirect("/public/appeals/" + std::to_string(idOf(req.get_param_value("id"))), 303);
        });
        http.Get(R"(/public/appeals/(\d{1,18}))", [&store, publicHead, publicError](const Request& req, Response& res) {
            AppealRow a;
            const int rc = store.FindAppeal(std::stoll(req.matches[1].str()), &a);
            if (rc == STORE_NOT_FOUND) return publicError(res, 404, "no appeal has this number");
            if (rc != STORE_OK) return publicError(res, 503, "the league database cannot be reached");
            Html h;
            publicHead(h, "Appeal " + std::to_string(a.id));
            // Never the contact or the address it came from.
            h << Markup("<p>The appeal of ");
            h.Name(a.player);
            h << Markup(", sent ") << TimeText(a.at) << Markup(": <strong id=\"appeal-state\">")
              << std::string_view(AppealStateText(a.state)) << Markup("</strong></p><blockquote>") << a.body
              << Markup("</blockquote>");
            // The reply and its time mean something only once the appeal has been answered,
            // whichever way it was decided.
            if (a.state != AppealState::Open)
                h << Markup("<h2>The league's answer</h2><p class=\"meta\">") << TimeText(a.repliedAt)
                  << Markup("</p><p id=\"appeal-reply\">") << a.reply << Markup("</p>");
            else
                h << Markup("<p class=\"meta\">Not answered yet: the answer will show here.</p>");
            SendPage(res, h);
        });
    }

    // Holds the contact and the address the appeal came from, so it is for routes that have
    // checked ReadAppeals.
    auto appealJson = [](const AppealRow& a) {
        Json j = NameJson(a.player);
        j["id"] = a.id;
        j["ban"] = a.banId;
        j["text"] = a.body;
        j["contact"] = a.contact;
        j["address"] = a.address;
        j["at"] = a.at;
        j["state"] = AppealStateText(a.state);
        j["reply"] = a.reply;
        j["repliedBy"] = a.repliedBy;
        j["repliedAt"] = a.repliedAt;
        return j;
    };
    http.Get("/api/appeals", [apiCaller, &store, storeFailed, appealJson](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        // Being logged in is not enough here. The check comes before the query, so a refused
        // caller costs no read.
        if (!Allowed(c->who, Action::ReadAppeals)) return JsonError(res, 403, "appeals are for moderators");
        int page;
        std::string error;
        if (!PageOf(req, &page, &error)) return JsonError(res, 400, error);
        std::vector<AppealRow> rows;
        int64_t total = 0;
        if (store.Appeals(page, &rows, &total) != STORE_OK) return storeFailed(res, &*c, true);
        Json list = Json::array();
        for (const AppealRow& a : rows) list.push_back(appealJson(a));
        SendJson(res, 200, {{"page", page}, {"pageSize", PAGE_ROWS}, {"total", total}, {"appeals", list}});
    });
    http.Get("/appeals", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        if (!Allowed(c->who, Action::ReadAppeals)) return ErrorPage(res, &*c, 403, "appeals are for moderators");
        int page;
        std::string error;
        if (!PageOf(req, &page, &error)) return ErrorPage(res, &*c, 400, error);
        std::vector<AppealRow> rows;
        int64_t total = 0;
        if (store.Appeals(page, &rows, &total) != STORE_OK) return storeFailed(res, &*c, false);
        Html h;
        Head(h, "Appeals", &*c, "/appeals");
        h << Markup("<table><thead><tr><th>#</th><th>Player</th><th>Sent</th><th>State</th><th>Appeal</th></tr></thead>"
                    "<tbody>");
        // The list shows the first 120 bytes of a longer appeal. The cut can fall inside a UTF-8
        // character, so the shortened text goes through DisplayText.
        for (const AppealRow& a : rows) {
            h << Markup("<tr><td><a href=\"/appeals/") << std::to_string(a.id) << Markup("\">") << a.id
              << Markup("</a></td><td>");
            NameLink(h, a.player);
            h << Markup("</td><td>") << TimeText(a.at) << Markup("</td><td class=\"appeal-")
              << std::string_view(a.state == AppealState::Open ? "open" : "answered") << Markup("\">")
              << std::string_view(AppealStateText(a.state)) << Markup("</td><td>")
              << (a.body.size() > 120 ? DisplayText(a.body.substr(0, 120)) + "..." : a.body) << Markup("</td></tr>");
        }
        EmptyRow(h, rows.empty(), 5);
        h << Markup("</tbody></table>");
        Pager(h, "/appeals", "", page, total);
        SendPage(res, h);
    });
    // Gathers on one page what a decision needs: the appeal, the ban if there still is one, and
    // the player's offences, screenshots and visits.
    http.Get(R"(/appeals/(\d{1,18}))", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        if (!Allowed(c->who, Action::ReadAppeals)) return ErrorPage(res, &*c, 403, "appeals are for moderators");
        AppealRow a;
        int rc = store.FindAppeal(std::stoll(req.matches[1].str()), &a);
        if (rc == STORE_NOT_FOUND) return ErrorPage(res, &*c, 404, "no such appeal");
        if (rc != STORE_OK) return storeFailed(res, &*c, false);
        BanRow ban;
        // A ban that is gone is an ordinary case here, since it may have run out or been lifted
        // after the appeal was sent. Only a database failure stops the page.
        rc = a.banId ? store.FindBan(a.banId, &ban) : STORE_NOT_FOUND;
        if (rc == STORE_DB) return storeFailed(res, &*c, false);
        // Kept in a variable of its own because `rc` is used again for the profile just below.
        const bool banThere = rc == STORE_OK;
        Profile p;
        // A player without a profile is no error either: `p` stays empty and the tables say
        // "none".
        rc = store.ReadProfile(a.player, &p);
        if (rc == STORE_DB) return storeFailed(res, &*c, false);
        const Principal& who = c->who;
        Html h;
        Head(h, "Appeal " + std::to_string(a.id), &*c, "/appeals");
        h << Markup("<p>From ");
        NameLink(h, a.player);
        h << Markup(", sent ") << TimeText(a.at) << Markup(" from ") << AddressFor(who, a.address)
          << Markup("; contact: <span id=\"appeal-contact\">") << a.contact << Markup("</span>; <strong id=\"appeal-state\">")
          << std::string_view(AppealStateText(a.state)) << Markup("</strong></p><blockquote id=\"appeal-text\">")
          << a.body << Markup("</blockquote>");
        if (a.state != AppealState::Open)
            h << Markup("<p>Answered by ") << a.repliedBy << Markup(", ") << TimeText(a.repliedAt)
              << Markup(": ") << a.reply << Markup("</p>");
        h << Markup("<h2>The ban</h2>");
        if (banThere)
            h << Markup("<p id=\"appeal-ban\">") << (ban.kind == 1 ? Markup("By name") : Markup("By address"))
              << Markup(", made on ") << DisplayText(ban.server) << Markup(" by ") << ban.actor << Markup(", ")
              << TimeText(ban.start) << Markup("; reason: ") << (ban.reason.empty() ? std::string("none") : ban.reason)
              << Markup("; ") << Remaining(ban.end) << Markup(" left.</p>");
        else
            h << Markup("<p class=\"none\" id=\"appeal-ban\">it has ended or been lifted</p>");
        // The evidence beside it.
        auto store32 = [](uint32_t t) { return static_cast<int64_t>(t) + STORE_CLOCK_EPOCH; };
        // The history keeps an IPv4 address as a 32-bit number in network byte order, while the
        // ban rows have it as text. This makes the text and passes it through the same masking.
        auto dotted = [&who](uint32_t a32) {
            // After the conversion the first part is in the top byte whatever the machine:
            // 0x01020304 gives 1, 2, 3 and 4.
            const uint32_t n = ntohl(a32);
            return AddressFor(who, std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." +
                                       std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255));
        };
        h << Markup("<h2>Offences</h2><table class=\"evidence\"><thead><tr><th>Server</th><th>Address</th><th>Offences"
                    "</th><th>Files</th><th>Last seen</th></tr></thead><tbody>");
        for (const auto& o : p.history.offences)
            h << Markup("<tr><td>") << DisplayText(o.server) << Markup("</td><td>") << dotted(o.address)
              << Markup("</td><td>") << static_cast<int64_t>(o.count) << Markup("</td><td class=\"files\">")
              << FilesText(o.files) << (o.filesCut ? Markup(", ...") : Markup("")) << Markup("</td><td>")
              << TimeText(store32(o.lastSeen)) << Markup("</td></tr>");
        EmptyRow(h, p.history.offences.empty(), 5);
        h << Markup("</tbody></table><h2>Screenshots</h2>");
        if (p.screenshots.empty()) h << Markup("<p class=\"none\">none</p>");
        else h << Markup("<ul class=\"shots\">");
        for (const ScreenshotRow& shot : p.screenshots) {
            const std::string url = "/screenshots/" + std::to_string(shot.id) + ".jpg";
            h << Markup("<li><a href=\"") << url << Markup("\"><img src=\"") << url
              << Markup("\" width=\"240\" alt=\"screenshot ") << shot.id << Markup("\"></a><span class=\"meta\">")
              << DisplayText(shot.server) << Markup(", ") << TimeText(shot.takenAt) << Markup("</span></li>");
        }
        if (!p.screenshots.empty()) h << Markup("</ul>");
        h << Markup("<h2>History</h2><table><thead><tr><th>Server</th><th>Visits</th><th>First seen</th><th>Last seen"
                    "</th></tr></thead><tbody>");
        for (const auto& v : p.history.visits)
            h << Markup("<tr><td>") << DisplayText(v.server) << Markup("</td><td>") << static_cast<int64_t>(v.visits)
              << Markup("</td><td>") << TimeText(store32(v.firstSeen)) << Markup("</td><td>")
              << TimeText(store32(v.lastSeen)) << Markup("</td></tr>");
        EmptyRow(h, p.history.visits.empty(), 4);
        h << Markup("</tbody></table>");
        // Three conditions: the appeal is still open, the caller may change this ban or there is
        // none left, and the caller has a session to make the form's token from. Hiding the form
        // is no check; the route below makes its own.
        if (a.state == AppealState::Open && (!banThere || Allowed(who, Action::ChangeBan, ban.server)) &&
            !c->sessionToken.empty()) {
            h << Markup("<h2>Answer</h2><form method=\"post\" action=\"/appeals/") << std::to_string(a.id)
              << Markup("/answer\" class=\"note-form\" id=\"answer\">");
            CsrfField(h, *c);
            // Both buttons send the same field, and the browser includes only the one pressed, so
            // `decision` holds either "lift" or "refuse".
            h << Markup("<label>Reply (shown on the public page) <textarea name=\"reply\" maxlength=\"2000\" rows=\"3\" "
                        "required></textarea></label><button type=\"submit\" name=\"decision\" value=\"lift\" "
                        "class=\"lift\">Lift the ban</button><button type=\"submit\" name=\"decision\" "
                        "value=\"refuse\">Refuse</button></form>");
        }
        SendPage(res, h);
    });
    http.Post(R"(/appeals/(\d{1,18})/answer)", [writer, &store, storeFailed, address](const Request& req, Response& res) {
        auto c = writer(req, res, false);
        if (!c) return;
        if (!Allowed(c->who, Action::ReadAppeals)) return ErrorPage(res, &*c, 403, "appeals are for moderators");
        const int64_t id = std::stoll(req.matches[1].str());
        const std::string decision = req.get_param_value("decision"), reply = req.get_param_value("reply");
        // Also refuses a post that reached the form without a button's value, so there is no
        // default decision.
        if (decision != "lift" && decision != "refuse") return ErrorPage(res, &*c, 400, "lift or refuse");
        // Shares its limit with the appeal text and is required, because the reply is what the
        // public page shows as the league's answer.
        if (reply.empty() || reply.size() > MAX_APPEAL || !IsUtf8(reply))
            return ErrorPage(res, &*c, 400, "a reply is UTF-8 text of 1 to 2000 bytes");
        AppealRow a;
        int rc = store.FindAppeal(id, &a);
        if (rc == STORE_NOT_FOUND) return ErrorPage(res, &*c, 404, "no such appeal");
        if (rc != STORE_OK) return storeFailed(res, &*c, false);
        BanRow ban;
        if (a.banId && store.FindBan(a.banId, &ban) == STORE_OK && !Allowed(c->who, Action::ChangeBan, ban.server))
            return ErrorPage(res, &*c, 403, "this ban was made on " + DisplayText(ban.server) + ", where you may not act");
        rc = store.AnswerAppeal(id, decision == "lift" ? AppealState::Lifted : AppealState::Refused, DisplayText(reply),
                                Writer{&c->who, address(req)});
        // Two moderators may have the same open appeal before them. The first answer stands, and
        // the second is told so and does not replace it.
        if (rc == STORE_ANSWERED) return ErrorPage(res, &*c, 400, "this appeal was answered already");
        if (rc != STORE_OK) return storeFailed(res, &*c, false);
        res.set_redirect("/appeals/" + std::to_string(id), 303);
    });
    // ---- players ----
    http.Get("/players", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        int page;
        std::string name, cidr, error;
        // The checks run from left to right and stop at the first failure, so `error` holds the
        // message of the one that failed.
        if (!PageOf(req, &page, &error) || !SearchOf(req, c->who, &name, &cidr, &error))
            return ErrorPage(res, &*c, 400, error);
        PlayerPage players;
        // At most one of `name` and `cidr` holds something, and SearchOf has already widened a
        // viewer's address to what they may see.
        if (store.SearchPlayers(name, cidr, page, &players) != STORE_OK) return storeFailed(res, &*c, false);
        const std::string q = req.get_param_value("q");
        Html h;
        Head(h, "Players", &*c, "/players");
        // Gives the text back as it was typed, even when the search itself was widened.
        SearchForm(h, "/players", q, "part of a name, an address or a prefix (10.0.0.)");
        h << Markup("<table><thead><tr><th>Name</th><th>Last seen</th><th>Visits</th><th>Servers</th></tr></thead>"
                    "<tbody>");
        for (const PlayerRow& p : players.rows) {
            h << Markup("<tr><td>");
            NameLink(h, p.name);
            h << Markup("</td><td>") << TimeText(p.lastSeen) << Markup("</td><td>") << p.visits << Markup("</td><td>")
              << p.servers << Markup("</td></tr>");
        }
        h << Markup("</tbody></table>");
        Pager(h, "/players", q, page, players.total);
        SendPage(res, h);
    });
    http.Get(R"(/players/p/([0-9a-f]{0,200}))", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        std::string name;
        // An empty key matches the pattern of the route, so it has to be turned away here.
        if (!FromHex(req.matches[1].str(), &name) || name.empty()) return ErrorPage(res, &*c, 400, "no such name");
        Profile p;
        const int rc = store.ReadProfile(name, &p);
        if (rc == STORE_NOT_FOUND) return ErrorPage(res, &*c, 404, "this name is not known to the league");
        if (rc != STORE_OK) return storeFailed(res, &*c, false);
        const Principal& who = c->who;
        Html h;
        Head(h, "Player " + DisplayText(name), &*c, "/players");
        const auto& hist = p.history;
        // The history's addresses are numbers in network byte order, so they are turned into text
        // before AddressFor can mask them. The names of this table come from many players, hence
        // an address on each row.
        auto addr = [&who](uint32_t a) {
            const uint32_t n = ntohl(a);
            return AddressFor(who, std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." +
                                       std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255));
        };
        // The history counts its 32-bit seconds from STORE_CLOCK_EPOCH and TimeText wants Unix
        // time. The value is widened first, so the sum cannot wrap at 32 bits.
        auto store32 = [](uint32_t s) { return static_cast<int64_t>(s) + STORE_CLOCK_EPOCH; };
        h << Markup("<section><h2>Names seen from his addresses</h2><table><thead><tr><th>Name</th><th>Address</th>"
                    "<th>Server</th><th>First seen</th><th>Last seen</th></tr></thead><tbody>");
        for (const auto& n : hist.names) {
            h << Markup("<tr><td>");
            NameLink(h, n.name);
            h << Markup("</td><td>") << addr(n.address) << Markup("</td><td>") << DisplayText(n.server)
              << Markup("</td><td>") << TimeText(store32(n.firstSeen)) << Markup("</td><td>")
              << TimeText(store32(n.lastSeen)) << Markup("</td></tr>");
        }
        EmptyRow(h, hist.names.empty(), 5);
        h << Markup("</tbody></table></section><section><h2>Visits</h2><table><thead><tr><th>Server</th><th>Visits"
                    "</th><th>First seen</th><th>Last seen</th></tr></thead><tbody>");
        for (const auto& v : hist.visits)
            h << Markup("<tr><td>") << DisplayText(v.server) << Markup("</td><td>") << static_cast<int64_t>(v.visits)
              << Markup("</td><td>") << TimeText(store32(v.firstSeen)) << Markup("</td><td>")
              << TimeText(store32(v.lastSeen)) << Markup("</td></tr>");
        EmptyRow(h, hist.visits.empty(), 4);
        h << Markup("</tbody></table></section><section><h2>Offences</h2><table><thead><tr><th>Server</th><th>Address"
                    "</th><th>Offences</th><th>Files</th><th>Last seen</th></tr></thead><tbody>");
        for (const auto& o : hist.offences) {
            h << Markup("<tr><td>") << DisplayText(o.server) << Markup("</td><td>") << addr(o.address)
              << Markup("</td><td>") << static_cast<int64_t>(o.count) << Markup("</td><td class=\"files\">")
              << FilesText(o.files) << (o.filesCut ? Markup(", ...") : Markup(""))
              << Markup("</td><td>") << TimeText(store32(o.lastSeen)) << Markup("</td></tr>");
        }
        EmptyRow(h, hist.offences.empty(), 5);
        h << Markup("</tbody></table></section><section><h2>Bans</h2><table><thead><tr><th>Kind</th><th>Address</th>"
                    "<th>Made on</th><th>By</th><th>Reason</th><th>Left</th></tr></thead><tbody>");
        // Kind 1 is a ban by name and anything else is shown as one by address, the same test as
        // in the other lists.
        for (const BanRow& b : p.bans)
            h << Markup("<tr><td>") << (b.kind == 1 ? Markup("by name") : Markup("by address")) << Markup("</td><td>")
              << AddressFor(who, b.address) << Markup("</td><td>") << DisplayText(b.server) << Markup("</td><td>")
              << b.actor << Markup("</td><td>") << b.reason << Markup("</td><td>") << Remaining(b.end)
              << Markup("</td></tr>");
        EmptyRow(h, p.bans.empty(), 6);
        h << Markup("</tbody></table>");
        // Asks for the right to make league-wide bans, which the route that takes this form checks
        // again.
        if (Allowed(who, Action::AddBan)) {
            h << Markup("<form method=\"post\" action=\"/bans\" class=\"ban-form\">");
            CsrfField(h, *c);
            // Sends the name as hex and not as shown, so the ban hits exactly these bytes even
            // when the readable form differs. The 1440 minutes proposed are one day.
            h << Markup("<input type=\"hidden\" name=\"key\" value=\"") << Hex(name)
              << Markup("\"><label>Minutes (0 = forever) <input name=\"minutes\" value=\"1440\" size=\"8\"></label>"
                        "<label>Reason <input name=\"reason\" maxlength=\"200\"></label>"
                        "<button type=\"submit\" class=\"danger\">Ban this name</button></form>");
        }
        h << Markup("</section><section><h2>Screenshots</h2>");
        if (p.screenshots.empty()) h << Markup("<p class=\"none\">none</p>");
        else h << Markup("<ul class=\"shots\">");
        // The pictures load from /screenshots by id, each with its own check of the caller; 240 is
        // just the width they are shown at.
        for (const ScreenshotRow& shot : p.screenshots) {
            const std::string url = "/screenshots/" + std::to_string(shot.id) + ".jpg";
            h << Markup("<li><a href=\"") << url << Markup("\"><img src=\"") << url
              << Markup("\" width=\"240\" alt=\"screenshot ") << shot.id << Markup("\"></a><span class=\"meta\">")
              << DisplayText(shot.server) << Markup(", ") << TimeText(shot.takenAt) << Markup(", ")
              << AddressFor(who, shot.address) << Markup("</span></li>");
        }
        if (!p.screenshots.empty()) h << Markup("</ul>");
        h << Markup("</section><section><h2>Notes</h2><ul class=\"notes\">");
        for (const NoteRow& n : p.notes)
            h << Markup("<li><span class=\"meta\">") << n.author << Markup(", ") << TimeText(n.at)
              << Markup("</span> ") << n.body << Markup("</li>");
        h << Markup("</ul>");
        if (Allowed(who, Action::WriteNote)) {
            h << Markup("<form method=\"post\" action=\"/notes\" class=\"note-form\">");
            CsrfField(h, *c);
            // The note is tied to the name's bytes in the same way as the ban form above.
            h << Markup("<input type=\"hidden\" name=\"key\" value=\"") << Hex(name)
              << Markup("\"><textarea name=\"text\" maxlength=\"2000\" rows=\"2\" required></textarea>"
                        "<button type=\"submit\">Add note</button></form>");
        }
        h << Markup("</section>");
        SendPage(res, h);
    });

    // ---- bans ----
    http.Get("/bans", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        int page;
        std::string name, cidr, error;
        BanCursor cursor;
        // The cursor is read last because it has to know about the search: the two together are
        // refused.
        if (!PageOf(req, &page, &error) || !SearchOf(req, c->who, &name, &cidr, &error) ||
            !BanCursorOf(req, &cursor, &error))
            return ErrorPage(res, &*c, 400, error);
        BanPage bans;
        // With no cursor set the page number alone says where to start; with one, the list starts
        // next to the ban it names.
        if (store.SearchBans(name, cidr, page, &bans, cursor) != STORE_OK) return storeFailed(res, &*c, false);
        const std::string q = req.get_param_value("q");
        const Principal& who = c->who;
        Html h;
        Head(h, "Bans", &*c, "/bans");
        if (Allowed(who, Action::AddBan)) {
            h << Markup("<form method=\"post\" action=\"/bans\" class=\"ban-form\" id=\"add-ban\">");
            CsrfField(h, *c);
            h << Markup("<label>Name <input name=\"name\" maxlength=\"31\"></label><label>or address "
                        "<input name=\"address\" maxlength=\"15\"></label><label>Minutes (0 = forever) "
                        "<input name=\"minutes\" value=\"1440\" size=\"8\"></label><label>Reason "
                        "<input name=\"reason\" maxlength=\"200\"></label><button type=\"submit\" "
                        "class=\"danger\">Ban</button></form>");
        }
        SearchForm(h, "/bans", q, "part of a name, an address or a prefix");
        h << Markup("<table><thead><tr><th>Name</th><th>Kind</th><th>Address</th><th>Made on</th><th>By</th>"
                    "<th>Reason</th><th>Since</th><th>Left</th><th></th></tr></thead><tbody>");
        for (const BanRow& b : bans.rows) {
            h << Markup("<tr><td>");
            // A ban by address may have no name, and a link to an empty name would lead to an
            // error page.
            if (!b.name.empty()) NameLink(h, b.name);
            h << Markup("</td><td>") << (b.kind == 1 ? Markup("by name") : Markup("by address")) << Markup("</td><td>")
              << AddressFor(who, b.address) << Markup("</td><td>") << DisplayText(b.server) << Markup("</td><td>")
              << b.actor << Markup("</td><td>") << b.reason << Markup("</td><td>") << TimeText(b.start)
              << Markup("</td><td>") << Remaining(b.end) << Markup("</td><td class=\"actions\">");
            // Decided row by row, since a moderator of some servers may change only the bans made
            // there. Making a ban, above, is one question for the whole list.
            if (Allowed(who, Action::ChangeBan, b.server)) {
                const std::string id = std::to_string(b.id);
                h << Markup("<form method=\"post\" action=\"/bans/") << id << Markup("/end\" class=\"inline\">");
                CsrfField(h, *c);
                // A new length and not an extension. Setting and lifting are two forms because
                // each posts to an address of its own.
                h << Markup("<input name=\"minutes\" size=\"6\" value=\"60\" aria-label=\"new length in minutes\">"
                            "<button type=\"submit\">Set end</button></form><form method=\"post\" action=\"/bans/")
                  << id << Markup("/lift\" class=\"inline\">");
                CsrfField(h, *c);
                h << Markup("<button type=\"submit\" class=\"lift\">Lift</button></form>");
            }
            h << Markup("</td></tr>");
        }
        h << Markup("</tbody></table>");
        // The cursors work only for the whole list, so a search falls back to numbered pages.
        if (q.empty()) BanPager(h, page, bans);
        else Pager(h, "/bans", q, page, bans.total);
        SendPage(res, h);
    });

    // The ban a form or a JSON body asks for; false with the status and message.
    auto banRequest = [](const std::string& nameText, const std::string& keyHex, const std::string& addressText,
                         const std::string& minutesText, const std::string& reason, BanRequest* out, BadInput* bad) {
        // Built here and moved to the caller at the very end, so a refused request leaves *out
        // untouched.
        BanRequest b;
        // The key wins over the plain name when both are sent. It can express any bytes, which a
        // text field cannot.
        if (!keyHex.empty()) {
            if (!FromHex(keyHex, &b.name)) {
                *bad = {400, "key must be the name's bytes in hex"};
                return false;
            }
        } else {
            b.name = nameText;
        }
        if (!addressText.empty()) {
            // ParseIpv4 must accept the text as one address; a prefix is not offered. The number 0
            // is refused as well, as the message says.
            if (!ParseIpv4(addressText, &b.address) || b.address == 0) {
                *bad = {400, "address must be one IPv4 address, not 0.0.0.0"};
                return false;
            }
            // An address makes it a ban by address even when a name was given too; the name is
            // then kept along with it.
            b.kind = 2;
        } else if (b.name.empty()) {
            *bad = {400, "a name or an address is needed"};
            return false;
        }
        // The limit is in bytes, and a zero byte can only come in through the hex key. Checked
        // after the branches, so it covers both ways of giving a name.
        if (b.name.size() > 31 || b.name.find('\0') != std::string::npos) {
            *bad = {400, "a name holds at most 31 bytes, none of them zero"};
            return false;
        }
        // Eight digits at most, so the largest value is 99999999 and std::stoll cannot fail. An
        // empty text is refused and not taken for 0, because 0 means for ever.
        if (minutesText.empty() || minutesText.size() > 8 || minutesText.find_first_not_of("0123456789") != std::string::npos) {
            *bad = {400, "minutes must be a number from 0 (forever) to 99999999"};
            return false;
        }
        b.minutes = std::stoll(minutesText);
        if (reason.size() > MAX_REASON || !IsUtf8(reason)) {
            *bad = {400, "a reason is UTF-8 text of at most 200 bytes"};
            return false;
        }
        // Stored in the readable form, so the lists can show the reason as it is.
        b.reason = DisplayText(reason);
        *out = std::move(b);
        return true;
    };

    http.Post("/bans", [writer, banRequest, &store, storeFailed, address](const Request& req, Response& res) {
        auto c = writer(req, res, false);
        if (!c) return;
        // A ban made here holds in the whole league, so the right to act on some servers is not
        // enough.
        if (!Allowed(c->who, Action::AddBan))
            return ErrorPage(res, &*c, 403, "a league-wide ban needs a moderator of every server or an admin");
        BanRequest b;
        BadInput bad;
        if (!banRequest(req.get_param_value("name"), req.get_param_value("key"), req.get_param_value("address"),
                        req.get_param_value("minutes"), req.get_param_value("reason"), &b, &bad))
            return ErrorPage(res, &*c, bad.status, bad.message);
        int64_t seq = 0;
        // The store wants a place for the change's number; the page has no use for it, while the
        // API returns it.
        if (store.AddBan(b, Writer{&c->who, address(req)}, &seq) != STORE_OK) return storeFailed(res, &*c, false);
        res.set_redirect("/bans", 303);
    });
    // One body for four routes, told apart by `api`, the kind of answer, and `lift`, the kind of
    // change. The rules for finding the ban, the rights and the reason are therefore the same for
    // forms and API.
    auto changeBan = [writer, &store, storeFailed, address](const Request& req, Response& res, bool api,
                                                           bool lift) {
        auto c = writer(req, res, api);
        if (!c) return;
        const std::string idText = req.matches[1].str();
        // The patterns of these routes allow any number of digits, so the length is checked before
        // std::stoll, which would throw on an overflow.
        if (idText.size() > 18) return api ? JsonError(res, 404, "no such ban") : ErrorPage(res, &*c, 404, "no such ban");
        const int64_t id = std::stoll(idText);
        BanRow ban;
        // The ban is read before the rights are checked, because the right depends on the server
        // it was made on.
        const int found = store.FindBan(id, &ban);
        if (found == STORE_NOT_FOUND)
            return api ? JsonError(res, 404, "no such ban") : ErrorPage(res, &*c, 404, "no such ban");
        if (found != STORE_OK) return storeFailed(res, &*c, api);
        if (!Allowed(c->who, Action::ChangeBan, ban.server)) {
            const std::string m = "this ban was made on " + DisplayText(ban.server) + ", where you may not act";
            return api ? JsonError(res, 403, m) : ErrorPage(res, &*c, 403, m);
        }
        std::string minutesText, reason;
        if (api) {
            // A DELETE usually has no body, so an empty one counts as an empty object: a lift
            // without a reason is allowed.
            const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
            if (!body.is_object()) return JsonError(res, 400, "the body is not a JSON object");
            if (body.contains("reason") && body["reason"].is_string()) reason = body["reason"].get<std::string>();
            if (!lift) {
                // A JSON number with a sign or a fraction is not unsigned, so -5 and 1.5 are
                // refused here. The check of the range comes before the conversion to text.
                if (!body.contains("minutes") || !body["minutes"].is_number_unsigned() ||
                    body["minutes"].get<uint64_t>() > 99999999)
                    return JsonError(res, 400, "minutes must be a number from 0 (forever) to 99999999");
                // Turned into text so that the form and the API go through the same check further
                // down.
                minutesText = std::to_string(body["minutes"].get<uint64_t>());
            }
        } else {
            // A form that lifts has no such field and gives an empty text, which does no harm
            // because the lift does not read it.
            minutesText = req.get_param_value("minutes");
            reason = req.get_param_value("reason");
        }
        if (reason.size() > MAX_REASON || !IsUtf8(reason)) {
            const std::string m = "a reason is UTF-8 text of at most 200 bytes";
            return api ? JsonError(res, 400, m) : ErrorPage(res, &*c, 400, m);
        }
        int rc;
        const Writer w{&c->who, address(req)};
        if (lift) {
            rc = store.LiftBan(id, w, reason);
        } else {
            // Checked only when an end is to be set. It mainly concerns the form, since the API's
            // number was limited above.
            if (minutesText.empty() || minutesText.size() > 8 ||
                minutesText.find_first_not_of("0123456789") != std::string::npos) {
                const std::string m = "minutes must be a number from 0 (forever) to 99999999";
                return api ? JsonError(res, 400, m) : ErrorPage(res, &*c, 400, m);
            }
            rc = store.SetBanEnd(id, std::stoll(minutesText), w, reason);
        }
        // The ban was found a moment ago, but it can run out or be lifted by someone else before
        // the change reaches it.
        if (rc == STORE_NOT_FOUND)
            return api ? JsonError(res, 404, "no such ban") : ErrorPage(res, &*c, 404, "no such ban");
        if (rc != STORE_OK) return storeFailed(res, &*c, api);
        if (api) SendJson(res, 200, {{"ok", true}});
        else res.set_redirect("/bans", 303);
    };
    // The path says what to do because an HTML form can only send GET and POST; the API uses the
    // methods DELETE and PATCH for the same two changes.
    http.Post(R"(/bans/(\d+)/lift)", [changeBan](const Request& req, Response& res) { changeBan(req, res, false, true); });
    http.Post(R"(/bans/(\d+)/end)", [changeBan](const Request& req, Response& res) { changeBan(req, res, false, false); });

    // ---- offences, notes, audit, accounts ----
    http.Get("/offences", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        int page;
        std::string error;
        if (!PageOf(req, &page, &error)) return ErrorPage(res, &*c, 400, error);
        OffencePage o;
        if (store.Offences(page, &o) != STORE_OK) return storeFailed(res, &*c, false);
        Html h;
        Head(h, "Offences", &*c, "/offences");
        h << Markup("<table><thead><tr><th>Name</th><th>Address</th><th>Server</th><th>Offences</th><th>Files</th>"
                    "<th>Last seen</th></tr></thead><tbody>");
        // The addresses are masked for each caller, and the file names are joined into one line,
        // with dots at the end when the stored list was cut.
        for (const OffenceRow& r : o.rows) {
            h << Markup("<tr><td>");
            NameLink(h, r.name);
            h << Markup("</td><td>") << AddressFor(c->who, r.address) << Markup("</td><td>") << DisplayText(r.server)
              << Markup("</td><td>") << r.offences << Markup("</td><td class=\"files\">") << FilesText(r.files)
              << (r.filesCut ? Markup(", ...") : Markup("")) << Markup("</td><td>") << TimeText(r.lastSeen)
              << Markup("</td></tr>");
        }
        h << Markup("</tbody></table>");
        Pager(h, "/offences", "", page, o.total);
        SendPage(res, h);
    });
    // Any account may read the notes; writing one is checked separately in the POST route.
    http.Get("/notes", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        int page;
        std::string error;
        if (!PageOf(req, &page, &error)) return ErrorPage(res, &*c, 400, error);
        NotePage n;
        if (store.Notes(page, &n) != STORE_OK) return storeFailed(res, &*c, false);
        Html h;
        Head(h, "Notes", &*c, "/notes");
        h << Markup("<table><thead><tr><th>Player</th><th>Note</th><th>By</th><th>When</th></tr></thead><tbody>");
        for (const NoteRow& r : n.rows) {
            h << Markup("<tr><td>");
            NameLink(h, r.player);
            h << Markup("</td><td>") << r.body << Markup("</td><td>") << r.author << Markup("</td><td>")
              << TimeText(r.at) << Markup("</td></tr>");
        }
        h << Markup("</tbody></table>");
        Pager(h, "/notes", "", page, n.total);
        SendPage(res, h);
    });
    auto noteText = [](const std::string& key, const std::string& name, const std::string& text, std::string* player,
                       BadInput* bad) {
        // With a key, the condition is true when it cannot be decoded. Without one, the comma
        // expression copies the plain name and gives false, so the branch below is entered for a
        // bad key alone.
        if (!key.empty() ? !FromHex(key, player) : (*player = name, false)) {
            *bad = {400, "key must be the name's bytes in hex"};
            return false;
        }
        // Covers both ways: an empty name, and one of more than 64 bytes whether it came as text
        // or as hex.
        if (player->empty() || player->size() > 64) {
            *bad = {400, "a note needs the player's name"};
            return false;
        }
        if (text.empty() || text.size() > MAX_NOTE || !IsUtf8(text)) {
            *bad = {400, "a note is UTF-8 text of 1 to 2000 bytes"};
            return false;
        }
        return true;
    };
    http.Post("/notes", [writer, noteText, &store, storeFailed, address](const Request& req, Response& res) {
        auto c = writer(req, res, false);
        if (!c) return;
        if (!Allowed(c->who, Action::WriteNote)) return ErrorPage(res, &*c, 403, "notes are written by moderators");
        std::string player;
        BadInput bad;
        if (!noteText(req.get_param_value("key"), req.get_param_value("name"), req.get_param_value("text"), &player,
                      &bad))
            return ErrorPage(res, &*c, bad.status, bad.message);
        // The text was checked before this, so its length is that of what was sent and not of the
        // readable form that is stored.
        if (store.AddNote(player, DisplayText(req.get_param_value("text")), Writer{&c->who, address(req)}) != STORE_OK)
            return storeFailed(res, &*c, false);
        // Leads to the player's profile, where the new note is shown.
        res.set_redirect(ProfileLink(player), 303);
    });
    http.Get("/audit", [pageCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        // The audit shows names, addresses and actions of all users in full, so the page is
        // refused before anything is read.
        if (!Allowed(c->who, Action::ReadAudit)) return ErrorPage(res, &*c, 403, "the audit is for admins");
        int page;
        std::string error;
        if (!PageOf(req, &page, &error)) return ErrorPage(res, &*c, 400, error);
        AuditPage a;
        if (store.Audit(page, &a) != STORE_OK) return storeFailed(res, &*c, false);
        Html h;
        Head(h, "Audit", &*c, "/audit");
        h << Markup("<table><thead><tr><th>When</th><th>Who</th><th>From</th><th>What</th><th>Detail</th></tr>"
                    "</thead><tbody>");
        for (const AuditRow& r : a.rows)
            h << Markup("<tr><td>") << TimeText(r.at) << Markup("</td><td>") << r.actor << Markup("</td><td>")
              << r.address << Markup("</td><td>") << r.action << Markup("</td><td>") << r.detail
              << Markup("</td></tr>");
        h << Markup("</tbody></table>");
        Pager(h, "/audit", "", page, a.total);
        SendPage(res, h);
    });
    http.Get("/accounts", [pageCaller, &store](const Request& req, Response& res) {
        auto c = pageCaller(req, res);
        if (!c) return;
        if (!Allowed(c->who, Action::ManageAccounts)) return ErrorPage(res, &*c, 403, "accounts are for admins");
        Html h;
        Head(h, "Accounts", &*c, "/accounts");
        // The page itself lists and disables accounts and makes API tokens; new accounts and
        // passwords come from the command line, as its text says.
        h << Markup("<p>Accounts are made and their passwords set with <code>qvrweb user add|passwd|role</code>."
                    "</p><table><thead><tr><th>Name</th><th>Role</th><th>Servers</th><th>State</th><th>Made</th>"
                    "<th></th></tr></thead><tbody>");
        for (const AccountRow& a : store.Accounts()) {
            std::string servers;
            // An account with an empty list is shown as "every server", so an empty cell never has
            // to be guessed at.
            for (const std::string& s : a.servers) servers += (servers.empty() ? "" : ", ") + s;
            h << Markup("<tr><td>") << a.name << Markup("</td><td>") << std::string_view(RoleName(a.role))
              << Markup("</td><td>") << (servers.empty() ? std::string("every server") : servers)
              << Markup("</td><td>") << (a.disabled ? Markup("disabled") : Markup("active")) << Markup("</td><td>")
              << TimeText(a.createdAt) << Markup("</td><td>");
            // An account that is already disabled needs no button, and neither does the caller's
            // own, so that an admin does not lock themselves out.
            if (!a.disabled && a.id != c->who.accountId) {
                h << Markup("<form method=\"post\" action=\"/accounts/disable\" class=\"inline\">");
                CsrfField(h, *c);
                h << Markup("<input type=\"hidden\" name=\"name\" value=\"") << a.name
                  << Markup("\"><button type=\"submit\" class=\"danger\">Disable</button></form>");
            }
            h << Markup("</td></tr>");
        }
        h << Markup("</tbody></table><h2>API tokens</h2><form method=\"post\" action=\"/accounts/tokens\" "
                    "class=\"ban-form\" id=\"add-token\">");
        CsrfField(h, *c);
        // The options have no value attribute, so the browser sends the visible word, which
        // ParseRole then reads.
        h << Markup("<label>Label <input name=\"label\" maxlength=\"32\" required></label><label>Role <select "
                    "name=\"role\"><option>viewer</option><option>moderator</option><option>admin</option></select>"
                    "</label><button type=\"submit\">Make a token</button></form>");
        SendPage(res, h);
    });

    // A new API token, shown once; false with the refusal.
    auto makeToken = [&store, address](const Request& req, const Caller& c, const std::string& label,
                                       const std::string& roleText, std::string* token, BadInput* bad) {
        Role role;
        // The role is filled in by the second test, so it must not be used unless both have
        // passed.
        if (!ValidAccountName(label) || !ParseRole(roleText, &role)) {
            *bad = {400, "a token needs a label (1 to 32 letters, digits, '.', '-', '_') and a role"};
            return false;
        }
        // The clear token comes back only through *token. The list of servers is left empty, since
        // neither the form nor the API asks for one here.
        if (store.AddToken(label, role, {}, token) != STORE_OK) {
            *bad = {503, "the league database failed: " + store.Error()};
            return false;
        }
        // Written after the token exists. The entry names its label and role but never the token
        // itself.
        store.AuditOnly(Writer{&c.who, address(req)}, "token", label + " (" + RoleName(role) + ")");
        return true;
    };
    http.Post("/accounts/tokens", [writer, makeToken](const Request& req, Response& res) {
        auto c = writer(req, res, false);
        if (!c) return;
        if (!Allowed(c->who, Action::ManageAccounts)) return ErrorPage(res, &*c, 403, "accounts are for admins");
        std::string token;
        BadInput bad;
        if (!makeToken(req, *c, req.get_param_value("label"), req.get_param_value("role"), &token, &bad))
            return ErrorPage(res, &*c, bad.status, bad.message);
        // Drawn directly and not after a redirect like the other forms, because the token could
        // not be shown again on a later page. The default "no-store" keeps it out of the cache.
        Html h;
        Head(h, "API token", &*c, "/accounts");
        h << Markup("<p>The token of ") << req.get_param_value("label")
          << Markup(", shown this once (the league keeps only its hash): send it as <code>Authorization: Bearer "
                    "TOKEN</code>.</p><p><code id=\"token\">")
          << token << Markup("</code></p><p><a href=\"/accounts\">Back to the accounts</a></p>");
        SendPage(res, h);
    });
    http.Post("/accounts/disable", [writer, &store, address](const Request& req, Response& res) {
        auto c = writer(req, res, false);
        if (!c) return;
        if (!Allowed(c->who, Action::ManageAccounts)) return ErrorPage(res, &*c, 403, "accounts are for admins");
        const std::string name = req.get_param_value("name");
        // The caller's own name is refused too, so leaving out the button is not the only thing
        // that keeps an admin from disabling themselves.
        if (!ValidAccountName(name) || name == c->who.name) return ErrorPage(res, &*c, 400, "no such account");
        const int rc = store.Disable(name);
        if (rc == STORE_NOT_FOUND) return ErrorPage(res, &*c, 404, "no such account");
        if (rc != STORE_OK) return ErrorPage(res, &*c, 503, "the league database failed: " + store.Error());
        // Only a change that was made is recorded; an unknown name or a failed write returns
        // before this.
        store.AuditOnly(Writer{&c->who, address(req)}, "disable", name);
        res.set_redirect("/accounts", 303);
    });

    // ---- the JSON API ----
    http.Post("/api/tokens", [writer, makeToken](const Request& req, Response& res) {
        auto c = writer(req, res, true);
        if (!c) return;
        if (!Allowed(c->who, Action::ManageAccounts)) return JsonError(res, 403, "accounts are for admins");
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return JsonError(res, 400, "the body is not a JSON object");
        // A missing field and one of the wrong type both become an empty text, which makeToken
        // then refuses, so there is one message for both.
        auto text = [&body](const char* key) {
            return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
        };
        std::string token;
        BadInput bad;
        if (!makeToken(req, *c, text("label"), text("role"), &token, &bad)) return JsonError(res, bad.status, bad.message);
        // The one time the token is sent; a client that loses it has to make another.
        SendJson(res, 201, {{"token", token}});
    });
    // Lets a client find out whom its token or cookie stands for and which servers go with it.
    http.Get("/api/me", [apiCaller](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        SendJson(res, 200, {{"name", c->who.name}, {"role", RoleName(c->who.role)}, {"servers", c->who.servers}});
    });
    http.Get("/api/players", [apiCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        int page;
        std::string name, cidr, error;
        // The same parsing as on the page, so a search by address is widened for a viewer here
        // too.
        if (!PageOf(req, &page, &error) || !SearchOf(req, c->who, &name, &cidr, &error))
            return JsonError(res, 400, error);
        PlayerPage p;
        if (store.SearchPlayers(name, cidr, page, &p) != STORE_OK) return storeFailed(res, &*c, true);
        Json rows = Json::array();
        for (const PlayerRow& r : p.rows) {
            Json j = NameJson(r.name);
            j["lastSeen"] = r.lastSeen;
            j["visits"] = r.visits;
            j["servers"] = r.servers;
            rows.push_back(j);
        }
        SendJson(res, 200, {{"page", page}, {"pageSize", PAGE_ROWS}, {"total", p.total}, {"players", rows}});
    });
    // The pattern takes anything, slashes included, so a plain name can stand in the path.
    http.Get(R"(/api/players/(.+))", [apiCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        std::string name = req.matches[1].str();
        // The key parameter replaces the name from the path. It serves names whose bytes cannot be
        // written there; the path then still needs something in that place.
        if (req.has_param("key") && !FromHex(req.get_param_value("key"), &name))
            return JsonError(res, 400, "key must be the name's bytes in hex");
        // Measured after the key is decoded, so it is the name's length in bytes and not that of
        // its hex.
        if (name.size() > 64) return JsonError(res, 400, "a name holds at most 64 bytes");
        Profile p;
        const int rc = store.ReadProfile(name, &p);
        if (rc == STORE_NOT_FOUND) return JsonError(res, 404, "this name is not known to the league");
        if (rc != STORE_OK) return storeFailed(res, &*c, true);
        // Every address in this answer goes through AddressFor, either here or in the rows below,
        // so a viewer's JSON shows no more than the page does.
        auto dotted = [&c](uint32_t a) {
            const uint32_t n = ntohl(a);
            return AddressFor(c->who, std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." +
                                          std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255));
        };
        // The history's 32-bit times become Unix seconds, so all the times in the answer count
        // from the same start.
        auto unix = [](uint32_t s) { return static_cast<int64_t>(s) + STORE_CLOCK_EPOCH; };
        Json out = NameJson(name);
        Json names = Json::array(), visits = Json::array(), offences = Json::array(), bans = Json::array(),
             notes = Json::array();
        for (const auto& n : p.history.names) {
            Json j = NameJson(n.name);
            j["address"] = dotted(n.address);
            j["server"] = DisplayText(n.server);
            j["firstSeen"] = unix(n.firstSeen);
            j["lastSeen"] = unix(n.lastSeen);
            names.push_back(j);
        }
        for (const auto& v : p.history.visits)
            visits.push_back({{"server", DisplayText(v.server)},
                              {"visits", v.visits},
                              {"firstSeen", unix(v.firstSeen)},
                              {"lastSeen", unix(v.lastSeen)}});
        for (const auto& o : p.history.offences)
            offences.push_back({{"server", DisplayText(o.server)},
                                {"address", dotted(o.address)},
                                {"offences", o.count},
                                {"files", FilesText(o.files)},
                                {"filesCut", o.filesCut},
                                {"lastSeen", unix(o.lastSeen)}});
        for (const BanRow& b : p.bans)
            bans.push_back({{"id", b.id},
                            {"kind", b.kind == 1 ? "name" : "address"},
                            {"address", AddressFor(c->who, b.address)},
                            {"server", DisplayText(b.server)},
                            {"actor", b.actor},
                            {"reason", b.reason},
                            {"start", b.start},
                            {"end", b.end}});
        for (const NoteRow& n : p.notes) notes.push_back({{"author", n.author}, {"at", n.at}, {"text", n.body}});
        out["names"] = names;
        out["visits"] = visits;
        out["offences"] = offences;
        out["bans"] = bans;
        out["notes"] = notes;
        Json shots = Json::array();
        for (const ScreenshotRow& shot : p.screenshots)
            shots.push_back({{"id", shot.id},
                             {"server", DisplayText(shot.server)},
                             {"address", AddressFor(c->who, shot.address)},
                             {"takenAt", shot.takenAt},
                             {"bytes", shot.bytes},
                             {"url", "/screenshots/" + std::to_string(shot.id) + ".jpg"}});
        // The pictures themselves are not included: `url` leads to a route that wants the same
        // cookie or token.
        out["screenshots"] = shots;
        SendJson(res, 200, out);
    });
    // Shapes one ban for the given caller, whose rights decide how much of the address is shown.
    auto banJson = [](const Principal& who, const BanRow& b) {
        Json j = NameJson(b.name);
        j["id"] = b.id;
        j["kind"] = b.kind == 1 ? "name" : "address";
        j["address"] = AddressFor(who, b.address);
        j["server"] = DisplayText(b.server);
        j["actor"] = b.actor;
        j["reason"] = b.reason;
        j["start"] = b.start;
        j["end"] = b.end;
        return j;
    };
    http.Get("/api/bans", [apiCaller, &store, storeFailed, banJson](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        int page;
        std::string name, cidr, error;
        BanCursor cursor;
        if (!PageOf(req, &page, &error) || !SearchOf(req, c->who, &name, &cidr, &error) ||
            !BanCursorOf(req, &cursor, &error))
            return JsonError(res, 400, error);
        BanPage b;
        if (store.SearchBans(name, cidr, page, &b, cursor) != STORE_OK) return storeFailed(res, &*c, true);
        Json rows = Json::array();
        for (const BanRow& r : b.rows) rows.push_back(banJson(c->who, r));
        // `older` and `newer` are ids to send back as `before` and `after` for the neighbouring
        // pages, as the page's own pager does.
        Json answer = {{"page", page}, {"pageSize", PAGE_ROWS}, {"bans", rows}, {"older", b.older}, {"newer", b.newer}};
        // Left out when the store did not count the rows, so a client never sees a negative number
        // and has to go by the two ids.
        if (b.total >= 0) answer["total"] = b.total;
        SendJson(res, 200, answer);
    });
    http.Post("/api/bans", [writer, banRequest, &store, storeFailed, address](const Request& req, Response& res) {
        auto c = writer(req, res, true);
        if (!c) return;
        if (!Allowed(c->who, Action::AddBan))
            return JsonError(res, 403, "a league-wide ban needs a moderator of every server or an admin");
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return JsonError(res, 400, "the body is not a JSON object");
        // Stricter than the helper of the token route: a missing field is fine, but one of the
        // wrong type is refused. A ban should not go ahead with a field silently dropped.
        auto text = [&body](const char* key, std::string* out) {
            if (!body.contains(key)) return true;
            if (!body[key].is_string()) return false;
            *out = body[key].get<std::string>();
            return true;
        };
        std::string name, key, addressText, reason, minutesText;
        if (!text("name", &name) || !text("key", &key) || !text("address", &addressText) || !text("reason", &reason))
            return JsonError(res, 400, "name, key, address and reason are strings");
        // Required, although 0 is a valid value: leaving it out must not turn into a ban without
        // end.
        if (!body.contains("minutes") || !body["minutes"].is_number_unsigned())
            return JsonError(res, 400, "minutes must be a number from 0 (forever) to 99999999");
        // Any unsigned number gets this far. One such as 100000000 has nine digits as text and is
        // refused by banRequest with the same message.
        minutesText = std::to_string(body["minutes"].get<uint64_t>());
        BanRequest b;
        BadInput bad;
        if (!banRequest(name, key, addressText, minutesText, reason, &b, &bad))
            return JsonError(res, bad.status, bad.message);
        int64_t seq = 0;
        if (store.AddBan(b, Writer{&c->who, address(req)}, &seq) != STORE_OK) return storeFailed(res, &*c, true);
        // The number of the change as the store gave it, not the id of a ban to be used in the
        // path of a later DELETE.
        SendJson(res, 201, {{"seq", seq}});
    });
    // The flags are `api` and `lift`: JSON answers, and an end to the ban at once.
    http.Delete(R"(/api/bans/(\d+))", [changeBan](const Request& req, Response& res) { changeBan(req, res, true, true); });
    // The same ban with a new end; its minutes are required in the body.
    http.Patch(R"(/api/bans/(\d+))", [changeBan](const Request& req, Response& res) { changeBan(req, res, true, false); });
    http.Get("/api/offences", [apiCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        int page;
        std::string error;
        if (!PageOf(req, &page, &error)) return JsonError(res, 400, error);
        OffencePage o;
        if (store.Offences(page, &o) != STORE_OK) return storeFailed(res, &*c, true);
        Json rows = Json::array();
        // Name and key identify the player and `filesCut` says that the list of files is not
        // complete, which the page shows as dots.
        for (const OffenceRow& r : o.rows) {
            Json j = NameJson(r.name);
            j["address"] = AddressFor(c->who, r.address);
            j["server"] = DisplayText(r.server);
            j["offences"] = r.offences;
            j["files"] = FilesText(r.files);
            j["filesCut"] = r.filesCut;
            j["lastSeen"] = r.lastSeen;
            rows.push_back(j);
        }
        SendJson(res, 200, {{"page", page}, {"pageSize", PAGE_ROWS}, {"total", o.total}, {"offences", rows}});
    });
    http.Get("/api/notes", [apiCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        int page;
        std::string error;
        if (!PageOf(req, &page, &error)) return JsonError(res, 400, error);
        NotePage n;
        if (store.Notes(page, &n) != STORE_OK) return storeFailed(res, &*c, true);
        Json rows = Json::array();
        // The name and key in each row are the player's the note is about; the writer is in
        // `author`.
        for (const NoteRow& r : n.rows) {
            Json j = NameJson(r.player);
            j["author"] = r.author;
            j["at"] = r.at;
            j["text"] = r.body;
            rows.push_back(j);
        }
        SendJson(res, 200, {{"page", page}, {"pageSize", PAGE_ROWS}, {"total", n.total}, {"notes", rows}});
    });
    http.Post("/api/notes", [writer, noteText, &store, storeFailed, address](const Request& req, Response& res) {
        auto c = writer(req, res, true);
        if (!c) return;
        if (!Allowed(c->who, Action::WriteNote)) return JsonError(res, 403, "notes are written by moderators");
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return JsonError(res, 400, "the body is not a JSON object");
        // Fields of a wrong type count as missing, and noteText decides whether the note can do
        // without them.
        auto text = [&body](const char* key) {
            return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
        };
        std::string player;
        BadInput bad;
        // Either `key` or `name` says who the note is about, with the key taking precedence.
        if (!noteText(text("key"), text("name"), text("text"), &player, &bad))
            return JsonError(res, bad.status, bad.message);
        if (store.AddNote(player, text("text"), Writer{&c->who, address(req)}) != STORE_OK)
            return storeFailed(res, &*c, true);
        SendJson(res, 201, {{"ok", true}});
    });
    http.Get("/api/audit", [apiCaller, &store, storeFailed](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        if (!Allowed(c->who, Action::ReadAudit)) return JsonError(res, 403, "the audit is for admins");
        int page;
        std::string error;
        if (!PageOf(req, &page, &error)) return JsonError(res, 400, error);
        AuditPage a;
        if (store.Audit(page, &a) != STORE_OK) return storeFailed(res, &*c, true);
        Json rows = Json::array();
        // Gives the id as well, which the page leaves out, so a client reading page after page can
        // recognise entries it already has.
        for (const AuditRow& r : a.rows)
            rows.push_back({{"id", r.id},
                            {"at", r.at},
                            {"actor", r.actor},
                            {"address", r.address},
                            {"action", r.action},
                            {"detail", r.detail}});
        SendJson(res, 200, {{"page", page}, {"pageSize", PAGE_ROWS}, {"total", a.total}, {"audit", rows}});
    });
    http.Get("/api/accounts", [apiCaller, &store](const Request& req, Response& res) {
        auto c = apiCaller(req, res);
        if (!c) return;
        if (!Allowed(c->who, Action::ManageAccounts)) return JsonError(res, 403, "accounts are for admins");
        Json rows = Json::array();
        // Each row gives the name, the role, the servers and whether the account is disabled;
        // nothing of the password is included.
        for (const AccountRow& a : store.Accounts())
            rows.push_back({{"name", a.name}, {"role", RoleName(a.role)}, {"servers", a.servers}, {"disabled", a.disabled}});
        SendJson(res, 200, {{"accounts", rows}});
    });
}

}  // namespace qvr::web
