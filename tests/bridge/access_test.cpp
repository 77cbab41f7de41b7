// The status page's access rules: the guard's decisions as a table, and
// the server with its login, on a clock of the test's own, refusing each
// request that lacks a session, a token or this server's Origin, without
// running the route that would change something.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/guard.hpp"
#include "access/password.hpp"
#include "settings/options.hpp"
#include "temporary_directory.hpp"
#include "text_file.hpp"
#include "web/http.hpp"
#include "web/status.hpp"

namespace {

using bridge::Credentials;
using bridge::HttpLogin;
using bridge::HttpReply;
using bridge::HttpRequest;
using bridge::Need;
using bridge::OriginCheck;
using nlohmann::json;
using namespace std::chrono_literals;

// The guard's decision is a function of three values alone, so it is checked here without a
// server, a clock or a password. The rows pair what a route needs with what the login covers and
// what the request showed.
TEST(AccessGuard, WhoIsServedWhat) {
    struct Case {
        Need need;
        HttpLogin login;
        Credentials shown;
        unsigned status;  // 0: served
    };
    // The fields are session, token and Origin check, in that order. Each set but the first and
    // the complete one spoils or omits something, so that a refusal can be traced to it.
    const Credentials nothing{}, session{true, false, OriginCheck::kAbsent},
        all{true, true, OriginCheck::kSame}, no_origin{true, true, OriginCheck::kAbsent},
        foreign{true, true, OriginCheck::kForeign}, token_alone{false, true, OriginCheck::kSame};
    // A missing session gives 401 and is judged before the rest: token_alone has a token and the
    // right Origin and still gets 401, not 403. With a session, a missing token or a foreign
    // Origin gives 403. An absent Origin passes when session and token are there, and a view under
    // kChanges needs nothing.
    for (const Case c : {
             Case{Need::kNothing, HttpLogin::kAll, nothing, 0},
             Case{Need::kView, HttpLogin::kChanges, nothing, 0},
             Case{Need::kView, HttpLogin::kAll, nothing, 401},
             Case{Need::kView, HttpLogin::kAll, session, 0},
             Case{Need::kChange, HttpLogin::kChanges, all, 0},
             Case{Need::kChange, HttpLogin::kChanges, no_origin, 0},
             Case{Need::kChange, HttpLogin::kChanges, nothing, 401},
             Case{Need::kChange, HttpLogin::kChanges, token_alone, 401},
             Case{Need::kChange, HttpLogin::kChanges, session, 403},
             Case{Need::kChange, HttpLogin::kAll, foreign, 403},
         }) {
        // The enums are cast to int because scoped enums have no stream output of their own; the
        // numbers identify the row that failed.
        EXPECT_EQ(bridge::judge(c.need, c.login, c.shown).status, c.status)
            << static_cast<int>(c.need) << " " << static_cast<int>(c.login) << " session " << c.shown.session
            << " token " << c.shown.token << " origin " << static_cast<int>(c.shown.origin);
    }
}

TEST(AccessGuard, OriginsAndCookies) {
    struct OriginCase {
        const char *origin, *host;
        bool tls;
        OriginCheck check;
    };
    // Scheme, host and port must all agree. The same address over http is foreign to a TLS server,
    // and an Origin without a port does not match a host on 8080. The text "null", which browsers
    // send for an opaque origin, counts as foreign and not as absent, and so does an Origin that
    // has no host to be compared with.
    for (const OriginCase c : {OriginCase{"", "198.18.0.1:8080", false, OriginCheck::kAbsent},
                               OriginCase{"http://198.18.0.1:8080", "198.18.0.1:8080", false, OriginCheck::kSame},
                               OriginCase{"https://198.18.0.1:8443", "198.18.0.1:8443", true, OriginCheck::kSame},
                               OriginCase{"http://198.18.0.1:8443", "198.18.0.1:8443", true, OriginCheck::kForeign},
                               OriginCase{"http://198.18.0.1", "198.18.0.1:8080", false, OriginCheck::kForeign},
                               OriginCase{"http://example.invalid", "198.18.0.1:8080", false, OriginCheck::kForeign},
                               OriginCase{"null", "198.18.0.1:8080", false, OriginCheck::kForeign},
                               OriginCase{"http://198.18.0.1:8080", "", false, OriginCheck::kForeign}}) {
        EXPECT_EQ(bridge::check_origin(c.origin, c.host, c.tls), c.check) << c.origin << " at " << c.host;
    }
    struct CookieCase {
        const char *header, *value;
    };
    // The name must match whole: a longer name that ends or begins with it yields nothing. A
    // cookie that is present but empty gives the same answer as one that is absent.
    for (const CookieCase c : {CookieCase{"", ""}, CookieCase{"corvane_session=abc", "abc"},
                               CookieCase{"theme=dark; corvane_session=abc; x=1", "abc"},
                               CookieCase{"my_corvane_session=abc", ""}, CookieCase{"corvane_sessionx=abc", ""},
                               CookieCase{"corvane_session=", ""}}) {
        EXPECT_EQ(bridge::cookie_value(c.header, "corvane_session"), c.value) << c.header;
    }
}

// One password hashed for every test here: hashing is slow on purpose.
const std::string &right_hash() {
    // A static local is initialised once, on the first call, so the cost is paid by whichever test
    // asks first. If hashing fails the hash is empty, and the tests that log in with it then fail.
    static const std::string hash = [] {
        std::string error;
        return bridge::hash_password("right horse battery", error).value_or("");
    }();
    return hash;
}

constexpr const char *kHost = "198.18.0.1:8080";
constexpr const char *kOrigin = "http://198.18.0.1:8080";
constexpr const char *kClient = "198.18.0.9";

// A server with the login, a route that changes something (it counts), and the time in the test's hand.
struct Bench {
    // Both callbacks capture this and use said and now, which are declared before access and so
    // exist by the time it is constructed. The clock callback returns now afresh on each call, so
    // moving now moves the server's time.
    explicit Bench(HttpLogin login = HttpLogin::kChanges)
        : access(dir.path() + "/state", login, [this](const std::string &line) { said.push_back(line); },
                 [this] { return now; }) {
        server.guard(access);
        // The route has no check of its own. The counter therefore rises only if the guard let the
        // request through to the handler.
        server.add({"POST", "/api/test/change", Need::kChange, [this](const HttpRequest &) {
                        ++changes;
                        return HttpReply{200, "application/json", "{}", {}};
                    }});
    }

    // The password reaches Access through the file in the state directory they share, not through
    // a call. ASSERT_TRUE needs a function that returns void, and on failure it leaves only this
    // function, not the test that called it.
    void keep_password(const std::string &hash) {
        std::string error;
        ASSERT_TRUE(bridge::PasswordFile(dir.path() + "/state").write(hash, error)) << error;
    }

    // The request comes from the server's own page but carries neither cookie nor token. Tests add
    // those, or spoil the Origin, one at a time.
    HttpRequest request(const std::string &method, const std::string &url) const {
        HttpRequest r;
        r.method = method;
        r.url = url;
        r.host = kHost;
        r.origin = kOrigin;
        r.client = kClient;
        r.content_type = "application/json";
        return r;
    }

    struct Login {
        HttpReply reply;
        std::string cookie;  // "corvane_session=..." as the browser sends it back
        std::string token;
    };
    // This also serves logins that are meant to fail: cookie and token then stay empty, and the
    // caller judges reply itself.
    Login log_in(const std::string &password) {
        HttpRequest r = request("POST", "/api/login");
        r.body = json{{"password", password}}.dump();
        Login login{server.answer(r), {}, {}};
        for (const auto &[name, value] : login.reply.headers) {
            // Attributes such as HttpOnly follow the first semicolon and are not sent back by a
            // browser, so only the name=value part is kept. Without a semicolon, find gives npos
            // and substr keeps the whole value.
            if (name == "Set-Cookie") login.cookie = value.substr(0, value.find(';'));
        }
        // The token is read only from a 200, since another reply need not have that field.
        if (login.reply.status == 200) login.token = json::parse(login.reply.body)["token"];
        return login;
    }

    // Members are initialised in the order they are declared. dir, said and now must stay above
    // access, which is built from them, and board, out and in above server, which is given them.
    test::TemporaryDirectory dir;
    bridge::StatusBoard board;
    std::uint8_t out[1][512] = {}, in[1][512] = {};
    bridge::HttpServer server{board, 1, out, in};
    // It starts at the clock's epoch and moves only when a test adds to it, so waits and expiry
    // are exact and take no real time.
    bridge::Access::Clock::time_point now{};
    std::vector<std::string> said;
    bridge::Access access;
    int changes = 0;
};

// Each row changes as little as possible from a login that works, named by designated
// initialisers, so that the status can be laid to that one change. The defaults describe the good
// request.
TEST(AccessServer, EachRefusalChangesNothing) {
    struct Case {
        const char *what;
        bool password_set = true;
        const char *password = "right horse battery";  // the login's
        bool send_cookie = true, send_token = true;
        // Appending a character leaves the real token as a prefix, so a comparison that looked
        // only at the beginning would be caught.
        std::string token_suffix;                     // spoils the token
        std::string origin = kOrigin;
        std::chrono::minutes idle{0};                  // between the login and the change
        bool log_out_first = false, new_password = false;
        unsigned status;
    };
    // The two idle rows fix the limit: a session last used 29 minutes ago is served, one of
    // exactly 30 minutes is expired. A lost session gives 401, whereas a bad token or Origin
    // within a live session gives 403.
    const std::vector<Case> cases{
        {.what = "logged in, with the token, from this server's page", .status = 200},
        {.what = "logged in, with the token, without Origin (a script)", .origin = "", .status = 200},
        {.what = "logged in and used just before the idle time", .idle = std::chrono::minutes(29), .status = 200},
        {.what = "a wrong password", .password = "wrong horse", .status = 401},
        {.what = "no password at all", .password_set = false, .status = 401},
        {.what = "no session cookie", .send_cookie = false, .status = 401},
        {.what = "a missing token", .send_token = false, .status = 403},
        {.what = "a wrong token", .token_suffix = "0", .status = 403},
        {.what = "a foreign Origin", .origin = "http://198.18.7.7", .status = 403},
        {.what = "an expired session", .idle = std::chrono::minutes(30), .status = 401},
        {.what = "after logout", .log_out_first = true, .status = 401},
        {.what = "after a new password", .new_password = true, .status = 401},
    };
    for (const Case &c : cases) {
        // A new server for each case, so that sessions, failed logins and the change counter start
        // from nothing.
        Bench bench;
        if (c.password_set) bench.keep_password(right_hash());
        // In the rows with a wrong or unset password this login fails, and the change below goes
        // out with an empty cookie and token.
        const Bench::Login login = bench.log_in(c.password);
        // Logging out is itself sent with cookie and token. The change afterwards reuses both,
        // which shows that the session has ended at the server and not merely in the browser.
        if (c.log_out_first) {
            HttpRequest out = bench.request("POST", "/api/logout");
            out.cookie = login.cookie;
            out.csrf_token = login.token;
            EXPECT_EQ(bench.server.answer(out).status, 200u) << c.what;
        }
        if (c.new_password) {
            std::string error;
            // Only the file is rewritten and the server is not told. The session opened with the
            // earlier password must end all the same.
            bench.keep_password(bridge::hash_password("another one", error).value_or(""));
        }
        // Time passes after the login and before the change, so it counts as idle time of that
        // session.
        bench.now += c.idle;
        HttpRequest change = bench.request("POST", "/api/test/change");
        change.origin = c.origin;
        if (c.send_cookie) change.cookie = login.cookie;
        if (c.send_token) change.csrf_token = login.token + c.token_suffix;
        const HttpReply reply = bench.server.answer(change);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        // The status alone would not show that the route was left alone; the counter does, and it
        // also shows that an accepted request ran it exactly once.
        EXPECT_EQ(bench.changes, c.status == 200 ? 1 : 0) << c.what;
        if (c.status != 200) {
            EXPECT_TRUE(json::parse(reply.body).contains("error")) << c.what;
        }
    }
}

TEST(AccessServer, RefusedChangesAreLoggedAtMostOnceASecond) {
    Bench bench;
    const HttpRequest change = bench.request("POST", "/api/test/change");
    // All three refusals fall at the same moment. The first is logged at once, and the other two
    // are only counted.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bench.server.answer(change).status, 401u);
    // Exactly one interval later the fourth refusal is logged, and its line reports the two that
    // were kept back. The count covers only those, not the line already written.
    bench.now += bridge::Access::kRefusalLogInterval;
    EXPECT_EQ(bench.server.answer(change).status, 401u);
    const std::string line = std::string("refused POST /api/test/change from ") + kClient + ": log in first";
    EXPECT_EQ(bench.said, (std::vector<std::string>{line, line + " (and 2 more refused before)"}));
    EXPECT_EQ(bench.changes, 0);
    // A path that would end the line and forge another is escaped.
    bench.now += bridge::Access::kRefusalLogInterval;
    // Time has moved a full interval again, so this refusal gets a line of its own. Nothing was
    // held back since the last one, so that line has no count.
    HttpRequest forged = bench.request("POST", "/api/test/change\nforged");
    // The route is registered under the very same path, newline included, so that the request is
    // refused by the guard with 401 and not for want of a route.
    bench.server.add({"POST", "/api/test/change\nforged", Need::kChange, [](const HttpRequest &) { return HttpReply{}; }});
    EXPECT_EQ(bench.server.answer(forged).status, 401u);
    EXPECT_EQ(bench.said.back(), std::string("refused POST /api/test/change\\x0aforged from ") + kClient + ": log in first");
}

TEST(AccessServer, ALoginGivesACookieAndTheSessionsToken) {
    Bench bench;
    bench.keep_password(right_hash());
    const Bench::Login login = bench.log_in("right horse battery");
    ASSERT_EQ(login.reply.status, 200u) << login.reply.body;
    // The whole header is collected again here because log_in keeps only the part before the
    // attributes.
    std::string set_cookie;
    for (const auto &[name, value] : login.reply.headers) {
        if (name == "Set-Cookie") set_cookie = value;
    }
    EXPECT_EQ(set_cookie.rfind("corvane_session=", 0), 0u);
    EXPECT_EQ(login.cookie.size(), std::string("corvane_session=").size() + 64);  // 256 bits in hexadecimal
    EXPECT_NE(set_cookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("; SameSite=Strict"), std::string::npos);
    EXPECT_NE(set_cookie.find("; Path=/"), std::string::npos);
    // The server runs without TLS here. A browser would not send a Secure cookie back over plain
    // HTTP, and the login would be lost on the next request.
    EXPECT_EQ(set_cookie.find("Secure"), std::string::npos);  // plain HTTP
    EXPECT_EQ(login.token.size(), 64u);
    // The cookie alone is enough to learn the token. A page that is loaded again can so recover it
    // without a new login.
    HttpRequest asked = bench.request("GET", "/api/session");
    asked.cookie = login.cookie;
    const json session = json::parse(bench.server.answer(asked).body);
    EXPECT_EQ(session["logged_in"], true);
    EXPECT_EQ(session["token"], login.token);
    EXPECT_EQ(session["password_set"], true);
    EXPECT_EQ(session["login_for"], "changes");
    EXPECT_EQ(bench.said.back(), std::string("login from ") + kClient);
    // A form works as JSON does.
    HttpRequest form = bench.request("POST", "/api/login");
    form.content_type = "application/x-www-form-urlencoded";
    // Both encodings of a space appear, the plus sign and %20, and both must decode for the
    // password to match. The extra user field must not get in the way.
    form.body = "user=x&password=right+horse%20battery";
    EXPECT_EQ(bench.server.answer(form).status, 200u);
}

TEST(AccessServer, WithoutAPasswordTheSessionSaysHowToSetOne) {
    Bench bench;
    const json session = json::parse(bench.server.answer(bench.request("GET", "/api/session")).body);
    EXPECT_EQ(session["logged_in"], false);
    // Without a session the token is present but null, so a reader can tell it from a token that
    // is an empty string.
    EXPECT_TRUE(session["token"].is_null());
    EXPECT_EQ(session["password_set"], false);
    EXPECT_EQ(session["hint"], "no password is set: run corvane-bridge --set-password");
}

TEST(AccessServer, AWrongPasswordAndNoPasswordAreAnsweredAlike) {
    // Two servers, because a failed login slows the next try from the same address: on one server
    // the second guess would be answered with 429.
    Bench without;
    Bench with;
    with.keep_password(right_hash());
    const HttpReply none = without.log_in("guess").reply, wrong = with.log_in("guess").reply;
    EXPECT_EQ(none.status, 401u);
    EXPECT_EQ(wrong.status, none.status);
    EXPECT_EQ(wrong.body, none.body);
    // Headers are compared as well, since a difference there would tell the client whether a
    // password is set just as the body would.
    EXPECT_EQ(wrong.headers, none.headers);
    // The log tells them apart, with the address.
    ASSERT_EQ(without.said.size(), 1u);
    EXPECT_EQ(without.said[0], std::string("failed login from ") + kClient +
                                   " (no password is set); its next try is heard in 2 s");
    ASSERT_EQ(with.said.size(), 1u);
    EXPECT_EQ(with.said[0], std::string("failed login from ") + kClient + " (wrong password); its next try is heard in 2 s");
}

// The first failure, at 0 s, sets a wait of 2 s. At 1 s a try gets 429 with 1 s left, and at 2 s
// it is heard again.
TEST(AccessServer, FailedLoginsAreSlowedWith429AndRetryAfter) {
    Bench bench;
    bench.keep_password(right_hash());
    EXPECT_EQ(bench.log_in("guess").reply.status, 401u);
    // Within the wait even the right password is not heard.
    bench.now += 1s;
    const HttpReply slowed = bench.log_in("right horse battery").reply;
    EXPECT_EQ(slowed.status, 429u);
    EXPECT_EQ(slowed.headers, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
    // This second try within the wait adds no line to the log: the two lines expected below are
    // the failed login and the first try not heard.
    EXPECT_EQ(bench.log_in("guess").reply.status, 429u);
    EXPECT_EQ(bench.said, (std::vector<std::string>{
                              std::string("failed login from ") + kClient + " (wrong password); its next try is heard in 2 s",
                              std::string("login from ") + kClient + " not heard: after its failed logins it waits 1 s"}));
    // The clock now stands at 2 s, exactly the end of the wait. The two tries turned away in
    // between have not made it longer.
    bench.now += 1s;
    EXPECT_EQ(bench.log_in("right horse battery").reply.status, 200u);
    // A login that works clears the address.
    EXPECT_EQ(bench.log_in("guess").reply.status, 401u);
    // After the good login a failure waits 2 s as a first one does, so a try exactly then is
    // judged again and answered 401 instead of 429.
    bench.now += 2s;
    EXPECT_EQ(bench.log_in("guess").reply.status, 401u);
}

TEST(AccessServer, WithLoginForAllTheStatusNeedsASession) {
    Bench bench(HttpLogin::kAll);
    bench.keep_password(right_hash());
    struct Case {
        const char *url;
        unsigned without, with;
    };
    const Bench::Login login = bench.log_in("right horse battery");
    // The page and the session query stay open without a session, or nobody could reach the login.
    // The status, metrics, output and stream need one, and an unknown path is 404 with or without
    // it.
    for (const Case c : {Case{"/", 200, 200}, Case{"/api/session", 200, 200}, Case{"/api/status", 401, 200},
                         Case{"/metrics", 401, 200}, Case{"/api/ports/1/output", 401, 200},
                         Case{"/api/stream", 401, 200}, Case{"/nothing", 404, 404}}) {
        HttpRequest get = bench.request("GET", c.url);
        // An absent Origin shows that a view depends on the session cookie alone.
        get.origin.clear();
        EXPECT_EQ(bench.server.answer(get).status, c.without) << c.url;
        get.cookie = login.cookie;
        EXPECT_EQ(bench.server.answer(get).status, c.with) << c.url;
    }
    EXPECT_EQ(json::parse(bench.server.answer(bench.request("GET", "/api/session")).body)["login_for"], "all");
}

TEST(AccessServer, MethodsARouteDoesNotServeGet405WithWhatItDoes) {
    Bench bench;
    struct Case {
        const char *method, *url;
        unsigned status;
        const char *allow;
    };
    // An unknown path gets 404 for GET but 405 for POST, with the methods GET and HEAD in Allow.
    // GET on the login path is also a plain 404 without Allow, though other methods there get 405
    // and are pointed to POST.
    for (const Case c : {Case{"GET", "/api/login", 404, ""}, Case{"PUT", "/api/login", 405, "POST"},
                         Case{"POST", "/api/session", 405, "GET, HEAD"}, Case{"DELETE", "/api/status", 405, "GET, HEAD"},
                         Case{"POST", "/nothing", 405, "GET, HEAD"}}) {
        const HttpReply reply = bench.server.answer(bench.request(c.method, c.url));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.url;
        // It stays empty if the reply has no Allow header, which is what the 404 row expects.
        std::string allow;
        for (const auto &[name, value] : reply.headers) {
            if (name == "Allow") allow = value;
        }
        EXPECT_EQ(allow, c.allow) << c.method << " " << c.url;
    }
}

TEST(PasswordFile, KeptAsAnArgon2idHashOfMode0600) {
    test::TemporaryDirectory dir;
    const bridge::PasswordFile file(dir.path() + "/state");
    // A missing file reads as an empty string and not as an error. Callers can treat "no password
    // set" and "no file" as one state.
    EXPECT_EQ(file.read(), "");  // none yet
    std::string error;
    ASSERT_TRUE(file.write(right_hash(), error)) << error;
    EXPECT_EQ(file.read(), right_hash());
    EXPECT_EQ(right_hash().rfind("$argon2id$", 0), 0u);
    struct stat status {};
    ASSERT_EQ(stat(file.path().c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(bridge::password_matches(right_hash(), "right horse battery"));
    EXPECT_FALSE(bridge::password_matches(right_hash(), "right horse batter"));
    // An empty hash, which is what read gives when no password is set, matches nothing, not even
    // an empty password. Were it otherwise, a server without a password would accept a blank
    // login.
    EXPECT_FALSE(bridge::password_matches("", ""));
    // A hash that begins correctly but cannot be parsed counts as no match, so a damaged file
    // locks the login and does not open it.
    EXPECT_FALSE(bridge::password_matches("$argon2id$damaged", "right horse battery"));
}

// sudo corvane-bridge --set-password for the service, whose account owns the state directory.
TEST(PasswordFile, SetByRootItIsTheStateDirectorysOwners) {
    // Giving a file to another account needs root, so an ordinary run skips this test and does not
    // fail it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    test::TemporaryDirectory dir;
    const std::string state = dir.path() + "/state";
    // The directory is made beforehand, since its owner is what write has to take over for the
    // file.
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    constexpr uid_t kService = 65534;
    ASSERT_EQ(chown(state.c_str(), kService, kService), 0);
    const bridge::PasswordFile file(state);
    std::string error;
    ASSERT_TRUE(file.write(right_hash(), error)) << error;
    struct stat status {};
    ASSERT_EQ(stat(file.path().c_str(), &status), 0);
    // With mode 0600 only the owner can read the file. If it stayed root's, the service under its
    // own account could not read the password it is to check.
    EXPECT_EQ(status.st_uid, kService);
    EXPECT_EQ(status.st_gid, kService);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(AccessOptions, TheFileKeysOfTheLoginAndHttps) {
    const test::TextFile good("http-login = all\nhttp-tls-certificate = /etc/corvane/cert.pem\n"
                              "http-tls-key = /etc/corvane/key.pem\n");
    // argv has the shape main receives: pointers to non-const characters, hence the casts, and a
    // closing null pointer that the count of 3 leaves out.
    std::vector<char *> argv{const_cast<char *>("corvane-bridge"), const_cast<char *>("-c"),
                             const_cast<char *>(good.path().c_str()), nullptr};
    const bridge::CommandLine line = bridge::parse_command_line(3, argv.data());
    ASSERT_TRUE(line.errors.empty()) << line.errors.front();
    EXPECT_EQ(line.config.http_login, HttpLogin::kAll);
    EXPECT_EQ(line.config.http_tls.certificate, "/etc/corvane/cert.pem");
    EXPECT_EQ(line.config.http_tls.key, "/etc/corvane/key.pem");
    // A configuration that no file has touched asks for a login for changes alone and has HTTPS
    // off.
    EXPECT_EQ(bridge::BridgeConfig{}.http_login, HttpLogin::kChanges);
    EXPECT_FALSE(bridge::BridgeConfig{}.http_tls.on());
    struct Case {
        const char *text, *error;
    };
    for (const Case c : {Case{"http-login = changes\n", ""},
                         Case{"http-login = some\n",
                              "F:1: 'some' is neither changes (a login for changes alone) nor all (for the status view too)"},
                         Case{"http-tls-certificate = /c.pem\n", "F:1: http-tls-certificate needs http-tls-key too"},
                         Case{"quiet = no\nhttp-tls-key = /k.pem\n", "F:2: http-tls-key needs http-tls-certificate too"},
                         Case{"http-tls-key =\n", "F:1: http-tls-key needs the path of a PEM file"}}) {
        bridge::BridgeConfig config;
        std::vector<std::string> errors;
        bridge::parse_config_file(c.text, "F", config, errors);
        // Only the first error is compared, and an empty text stands for none.
        EXPECT_EQ(errors.empty() ? "" : errors.front(), c.error) << c.text;
    }
    std::vector<char *> set{const_cast<char *>("corvane-bridge"), const_cast<char *>("--set-password"), nullptr};
    EXPECT_EQ(bridge::parse_command_line(2, set.data()).request, bridge::CommandLine::Request::kSetPassword);
}

}  // namespace
