// The status page behind its password, end to end: the production bridge
// in the test's namespaces, its password set with --set-password from
// standard input (under a filter that kills it at its first socket), a
// login, its cookie and logout over HTTP, a flood of wrong logins slowed
// while DMX flows through the interface, the status behind the login
// (http-login = all), and the page over HTTPS with a certificate the test
// makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_fixture.hpp"
#include "browser.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "temporary_directory.hpp"
#include "text_file.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::BridgeRun;
using test::eventually;
using test::Frame;
namespace wire = artnet::wire;

const std::string kInterface = "16c0:088b:ACCESSINTERFACE1:0104";
constexpr const char *kPassword = "stage left, row 3";
constexpr const char *kBase = "http://127.0.0.1:8080";
constexpr const char *kOwnOrigin = "Origin: http://127.0.0.1:8080";

class PageAccess : public test::BridgeTest {
protected:
    std::string state_dir() const { return state_dir_.path() + "/state"; }

    // corvane-bridge --set-password with the password on standard input,
    // in the node's namespace under the socket filter, as a start runs it.
    std::optional<int> set_password(const std::string &password) {
        const test::TextFile input(password + "\n");
        start({.devices = {kInterface}, .arguments = {"--set-password"}, .wait_until_serving = false,
               .stdin_redirect = "< '" + input.path() + "'", .without_sockets = true});
        return bridge_->wait(60s);
    }

    // The same while a bridge runs: a second process beside it.
    std::optional<int> set_password_beside(const std::string &password) {
        test::Process setter({WITHOUT_SOCKETS_PATH, BRIDGE_PATH, "--state-dir", state_dir(), "--set-password"});
        setter.write_stdin(password + "\n");
        setter.close_stdin();
        const auto status = setter.wait(60s);
        EXPECT_EQ(status, 0) << setter.err();
        return status;
    }

    std::optional<test::HttpResponse> call(test::HttpCall request, const std::string &base = kBase) {
        request.url = base + request.url;
        std::optional<test::HttpResponse> response;
        net_.in_node([&] { response = test::http_call(request); });
        return response;
    }

    // The session a login gives: the cookie as the browser sends it back, and the token.
    struct Session {
        std::string cookie, set_cookie, token;
    };
    std::optional<Session> log_in(const std::string &password, const std::string &base = kBase,
                                  const std::string &ca_file = "") {
        const auto response = call({.method = "POST", .url = "/api/login",
                                    .body = json{{"password", password}}.dump(),
                                    .headers = {"Content-Type: application/json"}, .ca_file = ca_file},
                                   base);
        if (!response || response->status != 200) return std::nullopt;
        const std::string set_cookie = response->header("set-cookie");
        return Session{"Cookie: " + set_cookie.substr(0, set_cookie.find(';')), set_cookie,
                       json::parse(response->body)["token"]};
    }

    std::optional<json> session_state(const std::string &cookie = "") {
        test::HttpCall request{.url = "/api/session"};
        if (!cookie.empty()) request.headers.push_back(cookie);
        const auto response = call(request);
        if (!response || response->status != 200) return std::nullopt;
        return json::parse(response->body);
    }

    long logout(const std::vector<std::string> &headers) {
        const auto response = call({.method = "POST", .url = "/api/logout", .headers = headers});
        return response ? response->status : 0;
    }
};

TEST_F(PageAccess, SetPasswordLogInAndOut) {
    // No password yet: the page says how to set one, and no login works.
    start({.devices = {kInterface}, .arguments = {"--http", kHttp}});
    auto before = session_state();
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["password_set"], false);
    EXPECT_EQ((*before)["hint"], "no password is set: run corvane-bridge --set-password");
    EXPECT_FALSE(log_in(kPassword));
    EXPECT_EQ(quit(), 0);

    // Set from standard input, with no socket and no interface opened.
    ASSERT_EQ(set_password(kPassword), 0) << bridge_->err();
    EXPECT_NE(bridge_->err().find("the password is kept in " + state_dir() + "/password"), std::string::npos)
        << bridge_->err();
    EXPECT_TRUE(node_sent_nothing());
    EXPECT_EQ(state_after()->journal(), "");
    struct stat file {};
    ASSERT_EQ(stat((state_dir() + "/password").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    start({.devices = {kInterface}, .arguments = {"--http", kHttp}});
    const auto session = log_in(kPassword);
    ASSERT_TRUE(session) << bridge_->err();
    EXPECT_EQ(session->cookie.size(), std::string("Cookie: corvane_session=").size() + 64);
    for (const char *attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"}) {
        EXPECT_NE(session->set_cookie.find(attribute), std::string::npos) << session->set_cookie;
    }
    EXPECT_EQ(session->set_cookie.find("Secure"), std::string::npos) << session->set_cookie;  // plain HTTP
    const auto logged_in = session_state(session->cookie);
    ASSERT_TRUE(logged_in);
    EXPECT_EQ((*logged_in)["logged_in"], true);
    EXPECT_EQ((*logged_in)["token"], session->token);
    EXPECT_TRUE(bridge_->wait_for_error("login from 127.0.0.1"));

    // The refusals of a change (logout is one), each leaving the session as it was.
    const std::string token = "X-CSRF-Token: " + session->token;
    struct Refused {
        const char *what;
        std::vector<std::string> headers;
        long status;
    };
    for (const Refused &c : std::vector<Refused>{
             {"no cookie", {token, kOwnOrigin}, 401},
             {"a missing token", {session->cookie, kOwnOrigin}, 403},
             {"a wrong token", {session->cookie, token + "0", kOwnOrigin}, 403},
             {"a foreign Origin", {session->cookie, token, "Origin: http://198.18.0.2:8080"}, 403},
         }) {
        EXPECT_EQ(logout(c.headers), c.status) << c.what;
        EXPECT_EQ((*session_state(session->cookie))["logged_in"], true) << c.what;
    }
    // A body larger than any request needs.
    const auto large = call({.method = "POST", .url = "/api/logout", .body = std::string(65 * 1024, 'x'),
                             .headers = {session->cookie, token}});
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);

    EXPECT_EQ(logout({session->cookie, token, kOwnOrigin}), 200);
    EXPECT_EQ((*session_state(session->cookie))["logged_in"], false);
    EXPECT_EQ(logout({session->cookie, token, kOwnOrigin}), 401);

    // A new password while it runs ends every session.
    const auto second = log_in(kPassword);
    ASSERT_TRUE(second);
    ASSERT_EQ(set_password_beside("a new one"), 0);
    EXPECT_EQ((*session_state(second->cookie))["logged_in"], false);
    EXPECT_TRUE(log_in("a new one"));
    EXPECT_EQ(quit(), 0);
}

TEST_F(PageAccess, AFloodOfWrongLoginsIsSlowedWhileDmxFlows) {
    ASSERT_EQ(set_password(kPassword), 0) << bridge_->err();
    start({.devices = {kInterface}, .arguments = {"--http", kHttp}});
    std::vector<test::HttpResponse> answers;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int i = 0; i < 100; ++i) {
            const auto response = call({.method = "POST", .url = "/api/login", .body = "{\"password\":\"guess\"}",
                                        .headers = {"Content-Type: application/json"}});
            if (response) answers.push_back(*response);
        }
        flooding = false;
    });
    // Frame after frame reaches the interface while the flood goes on.
    unsigned during = 0;
    bool delivered = true;
    for (std::uint8_t value = 1; flooding && delivered; ++value) {
        const Frame frame = test::filled(value);
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, frame));
        delivered = eventually([&] { return state().frame == frame; });
        if (flooding) ++during;
    }
    flood.join();
    EXPECT_TRUE(delivered);
    EXPECT_GE(during, 1u);
    ASSERT_EQ(answers.size(), 100u);
    unsigned failed = 0, slowed = 0;
    for (const test::HttpResponse &answer : answers) {
        if (answer.status == 401) ++failed;
        if (answer.status == 429) {
            ++slowed;
            const int retry_after = std::stoi("0" + answer.header("retry-after"));
            EXPECT_GE(retry_after, 1) << answer.header("retry-after");
            EXPECT_LE(retry_after, 60) << answer.header("retry-after");
        }
    }
    RecordProperty("frames_during_flood", during);
    RecordProperty("logins_heard", failed);
    RecordProperty("logins_slowed", slowed);
    EXPECT_EQ(answers.front().status, 401);
    EXPECT_EQ(failed + slowed, 100u);
    // Ten failures heard would take over five minutes of this flood.
    EXPECT_LT(failed, 10u);
    EXPECT_GT(slowed, 90u);
    EXPECT_TRUE(bridge_->wait_for_error("failed login from 127.0.0.1 (wrong password)")) << bridge_->err();
    EXPECT_TRUE(bridge_->wait_for_error("login from 127.0.0.1 not heard")) << bridge_->err();
    // The right password is slowed too until the wait is over, then works.
    EXPECT_TRUE(eventually([&] { return log_in(kPassword).has_value(); }, 70s));
    EXPECT_EQ(quit(), 0);
}

TEST_F(PageAccess, WithLoginForAllTheStatusNeedsASession) {
    ASSERT_EQ(set_password(kPassword), 0) << bridge_->err();
    const test::TextFile file("http-login = all\n");
    start({.devices = {kInterface}, .arguments = {"-c", file.path(), "--http", kHttp}});
    struct Case {
        const char *path;
        long without, with;
    };
    const auto session = log_in(kPassword);
    ASSERT_TRUE(session);
    for (const Case c : {Case{"/", 200, 200}, Case{"/api/session", 200, 200}, Case{"/api/status", 401, 200},
                         Case{"/metrics", 401, 200}, Case{"/api/ports/1/output", 401, 200}}) {
        EXPECT_EQ(call({.url = c.path})->status, c.without) << c.path;
        EXPECT_EQ(call({.url = c.path, .headers = {session->cookie}})->status, c.with) << c.path;
    }
    EXPECT_EQ((*session_state())["login_for"], "all");

    // A live stream ends soon after its session does.
    const auto watcher = log_in(kPassword);
    ASSERT_TRUE(watcher);
    std::optional<test::HttpResponse> streamed;
    std::thread stream([&] { streamed = call({.url = "/api/stream", .headers = {watcher->cookie}, .timeout_s = 60}); });
    EXPECT_TRUE(eventually([&] {
        const auto metrics = call({.url = "/metrics", .headers = {session->cookie}});
        return metrics && metrics->body.find("\ncorvane_bridge_http_stream_clients 1\n") != std::string::npos;
    }));
    EXPECT_EQ(logout({watcher->cookie, "X-CSRF-Token: " + watcher->token}), 200);
    stream.join();
    ASSERT_TRUE(streamed);  // ended by the bridge, not by the client's time-out
    EXPECT_EQ(streamed->status, 200);
    EXPECT_EQ(streamed->body.rfind("data: {", 0), 0u);
    EXPECT_EQ(quit(), 0);
}

// On a phone: with http-login = all the page asks for the password first,
// shows the status once logged in (its cookie out of the script's reach),
// and asks again after logout.
TEST_F(PageAccess, ThePageAsksForThePasswordInABrowser) {
    if (!test::browser_installed()) {
        GTEST_SKIP() << "Chromium and ChromeDriver are not installed (Debian: apt-get install chromium chromium-driver)";
    }
    ASSERT_EQ(set_password(kPassword), 0) << bridge_->err();
    const test::TextFile file("http-login = all\n");
    start({.devices = {kInterface}, .arguments = {"-c", file.path(), "--http", kHttp}});
    test::Browser browser(net_);
    ASSERT_TRUE(browser.ready()) << browser.said();
    ASSERT_TRUE(browser.resize(390, 844));
    ASSERT_TRUE(browser.go(std::string(kBase) + "/"));
    const auto shown = [&](const char *id) {
        return browser.script(std::string("return !document.getElementById('") + id + "').hidden") == true;
    };
    ASSERT_TRUE(eventually([&] { return shown("login"); }, 30s));
    EXPECT_EQ(browser.text("#p1-out-1"), "");  // nothing of the status
    EXPECT_FALSE(shown("logout"));
    browser.keep_screenshot(ARTIFACT_DIR, "login-390.png");
    const auto log_in_there = [&] {
        ASSERT_EQ(browser.script(std::string("document.getElementById('password').value = '") + kPassword +
                                 "'; document.querySelector('#login-form button').click(); return true"),
                  true);
        EXPECT_TRUE(eventually([&] { return !shown("login") && shown("logout"); }, 30s));
    };
    log_in_there();
    EXPECT_TRUE(eventually([&] { return browser.text("#p1-out-1") == "0"; }, 30s));
    EXPECT_EQ(browser.script("return document.cookie"), "");  // HttpOnly
    EXPECT_EQ(browser.script("return document.documentElement.scrollWidth <= window.innerWidth"), true);
    // A new password (the same words, a new salt) ends the session: the open page asks again.
    ASSERT_EQ(set_password_beside(kPassword), 0);
    EXPECT_TRUE(eventually([&] { return shown("login"); }, 30s));
    log_in_there();
    ASSERT_EQ(browser.script("document.getElementById('logout').click(); return true"), true);
    EXPECT_TRUE(eventually([&] { return shown("login"); }, 30s));
    EXPECT_TRUE(bridge_->wait_for_error("logout from 127.0.0.1"));
    EXPECT_EQ(quit(), 0);
}

TEST_F(PageAccess, ServedOverHttpsWithItsOwnCertificate) {
    ASSERT_EQ(set_password(kPassword), 0) << bridge_->err();
    const test::TemporaryDirectory keys;
    const std::string certificate = keys.path() + "/cert.pem", key = keys.path() + "/key.pem";
    test::Process openssl({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(openssl.wait(60s), 0) << openssl.err();
    const test::TextFile file("http-tls-certificate = " + certificate + "\nhttp-tls-key = " + key + "\n");
    start({.devices = {kInterface}, .arguments = {"-c", file.path(), "--http", kHttp}});
    EXPECT_TRUE(bridge_->wait_for_error("status page on https://127.0.0.1:8080/"));
    const std::string https = "https://127.0.0.1:8080";
    const auto page = call({.url = "/", .ca_file = certificate}, https);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const auto session = log_in(kPassword, https, certificate);
    ASSERT_TRUE(session);
    EXPECT_NE(session->set_cookie.find("; Secure"), std::string::npos) << session->set_cookie;
    // Plain HTTP gets no page there.
    const auto plain = call({.url = "/api/session", .timeout_s = 5});
    EXPECT_TRUE(!plain || plain->status != 200);
    EXPECT_EQ(quit(), 0);

    // A key it cannot read: no start, and nothing opened.
    const test::TextFile broken("http-tls-certificate = " + certificate + "\nhttp-tls-key = " + keys.path() +
                                "/missing.pem\n");
    start({.devices = {kInterface}, .arguments = {"-c", broken.path(), "--http", kHttp}, .wait_until_serving = false});
    EXPECT_EQ(bridge_->wait(20s), 1);
    EXPECT_NE(bridge_->err().find("cannot serve HTTPS: cannot read " + keys.path() + "/missing.pem"), std::string::npos)
        << bridge_->err();
    EXPECT_TRUE(node_sent_nothing());
}

}  // namespace
