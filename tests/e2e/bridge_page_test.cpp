// The settings behind the page, end to end: GET and PUT /api/config on the
// production bridge in the test's namespaces, the refusals of a change
// that is not allowed or not valid (nothing changes), and the settings tab
// in headless Chromium at a phone's width: a universe and a priority
// changed while the other port never misses a frame, kept across a restart
// as the page's, and back to the file; a port's interface changed live.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_fixture.hpp"
#include "browser.hpp"
#include "http_client.hpp"
#include "sacn_capture.hpp"
#include "text_file.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::Frame;
namespace wire = artnet::wire;

constexpr const char *kPassword = "front of house";
constexpr const char *kBase = "http://127.0.0.1:8080";
constexpr const char *kOwnOrigin = "Origin: http://127.0.0.1:8080";
const std::string kFile =
    "quiet = yes\n[port]\nserial = FIRSTINTERFACE01\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n"
    "[port]\nserial = SECONDINTERFACE1\noutput-universe = 0.0.5\ninput-universe = 0.0.6\n";

class PageSettings : public test::BridgeTest {
protected:
    void set_password() {
        const test::TextFile input(std::string(kPassword) + "\n");
        start({.devices = {test::kFirstInterface}, .arguments = {"--set-password"}, .wait_until_serving = false,
               .stdin_redirect = "< '" + input.path() + "'", .without_sockets = true});
        ASSERT_EQ(bridge_->wait(60s), 0) << bridge_->err();
    }
    // The two ports of the file; devices: the interfaces attached.
    void start_two_ports(const std::vector<std::string> &devices = {test::kFirstInterface, test::kSecondInterface}) {
        start({.devices = devices, .arguments = {"--config", file_.path(), "--http", kHttp}});
        ASSERT_TRUE(eventually([&] { return state("#0").mode == 6 && state("#1").mode == 6; }));
    }

    std::optional<test::HttpResponse> call(test::HttpCall request) {
        request.url = kBase + request.url;
        std::optional<test::HttpResponse> response;
        net_.in_node([&] { response = test::http_call(request); });
        return response;
    }
    // The cookie header and the token header of a new session; empty when refused.
    std::vector<std::string> log_in() {
        const auto response = call({.method = "POST", .url = "/api/login", .body = json{{"password", kPassword}}.dump(),
                                    .headers = {"Content-Type: application/json"}});
        if (!response || response->status != 200) return {};
        const std::string set_cookie = response->header("set-cookie");
        return {"Cookie: " + set_cookie.substr(0, set_cookie.find(';')),
                "X-CSRF-Token: " + json::parse(response->body)["token"].get<std::string>()};
    }
    std::optional<test::HttpResponse> put(const json &change, std::vector<std::string> headers) {
        headers.push_back("Content-Type: application/json");
        return call({.method = "PUT", .url = "/api/config", .body = change.dump(), .headers = headers});
    }
    json config() {
        const auto response = call({.url = "/api/config"});
        return response && response->status == 200 ? json::parse(response->body, nullptr, false) : json();
    }
    std::optional<std::uint8_t> sw_out(std::size_t id) {
        const auto reply = poll();
        if (!reply) return std::nullopt;
        return reply->sw_out[id];
    }

    test::TextFile file_{kFile};
};

TEST_F(PageSettings, TheApiShowsWhatIsInForceAndRefusesBadOrUnallowedChanges) {
    // No password set: shown, and nothing changes, whatever is sent.
    start_two_ports();
    json shown = config();
    ASSERT_TRUE(shown.is_object()) << bridge_->err();
    EXPECT_EQ(shown["ports"][0]["output-universe"]["value"], "0.0.3");
    EXPECT_EQ(shown["ports"][0]["output-universe"]["source"], "file");
    EXPECT_EQ(shown["ports"][0]["sacn-priority"]["source"], "default");
    EXPECT_EQ(shown["restart_only"]["http"]["value"], "127.0.0.1:8080");
    EXPECT_EQ(shown["restart_only"]["http"]["source"], "options");
    const json interfaces = shown["interfaces"];
    EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "FIRSTINTERFACE01"), interfaces.end()) << interfaces;
    EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "SECONDINTERFACE1"), interfaces.end()) << interfaces;
    const json move{{"ports", {{{"port", 1}, {"output-universe", "0.0.7"}}}}};
    const auto without_password = put(move, {kOwnOrigin});
    ASSERT_TRUE(without_password);
    EXPECT_EQ(without_password->status, 401);
    EXPECT_EQ(sw_out(0), 3);
    EXPECT_EQ(quit(), 0);

    set_password();
    start_two_ports();
    const std::vector<std::string> session = log_in();
    ASSERT_EQ(session.size(), 2u) << bridge_->err();
    struct Refused {
        const char *what;
        json change;
        std::vector<std::string> headers;
        long status;
        std::string field, message;  // of the first error, when the answer names one
    };
    const std::vector<Refused> cases{
        {"no session", move, {session[1], kOwnOrigin}, 401, "", ""},
        {"an ended session", move, {"Cookie: corvane_session=" + std::string(64, 'a'), session[1], kOwnOrigin}, 401,
         "", ""},
        {"a missing token", move, {session[0], kOwnOrigin}, 403, "", ""},
        {"a foreign Origin", move, {session[0], session[1], "Origin: http://198.18.0.2:8080"}, 403, "", ""},
        {"a bad universe", {{"ports", {{{"port", 1}, {"output-universe", "0.0.16"}}}}},
         {session[0], session[1], kOwnOrigin}, 400, "port 1 output-universe", "'0.0.16' is not a universe"},
        {"a good value beside a bad one",
         {{"ports", {{{"port", 1}, {"output-universe", "0.0.7"}, {"sacn-priority", "201"}}}}},
         {session[0], session[1], kOwnOrigin}, 400, "port 1 sacn-priority", ""},
        {"a port it does not have", {{"ports", {{{"port", 3}, {"merge", "ltp"}}}}},
         {session[0], session[1], kOwnOrigin}, 400, "port 3 merge", ""},
        {"not a change", json::array(), {session[0], session[1], kOwnOrigin}, 400, "request", ""},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = put(c.change, c.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        if (!c.field.empty()) {
            const json body = json::parse(answer->body, nullptr, false);
            ASSERT_TRUE(body.contains("errors")) << answer->body;
            EXPECT_EQ(body["errors"][0]["field"], c.field) << answer->body;
            EXPECT_NE(body["errors"][0]["message"].get<std::string>().find(c.message), std::string::npos) << answer->body;
        }
        EXPECT_EQ(config()["ports"], shown["ports"]);
    }
    EXPECT_EQ(sw_out(0), 3);
    // The same change with the cookie and the token, as a script sends it
    // (without an Origin), is applied, and logged once with who asked.
    const auto applied = put(move, {session[0], session[1]});
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->status, 200) << applied->body;
    const json body = json::parse(applied->body);
    EXPECT_EQ(body["changes"], json::array({"port 1 output-universe: 0.0.3 → 0.0.7"}));
    EXPECT_EQ(body["config"]["ports"][0]["output-universe"]["source"], "page");
    EXPECT_TRUE(bridge_->wait_for_error("page from 127.0.0.1: port 1 output-universe: 0.0.3 → 0.0.7"));
    EXPECT_EQ(sw_out(0), 7);
    const std::string log = bridge_->err();
    const std::string line = "port 1 output-universe: 0.0.3 → 0.0.7";
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_EQ(quit(), 0);
}

// Port 1 given the third interface from the page while port 2 is fed in
// lock-step: the third takes port 1's look and its next frames at once, the
// first is let go (mode 0, closed) and gets nothing more, port 2 misses no
// frame. Then ports 1 and 2 trade interfaces in one change: each takes the
// other's, with its own look.
TEST_F(PageSettings, APortsInterfaceChangesLiveWithItsLook) {
    set_password();
    start_two_ports({test::kFirstInterface, test::kSecondInterface, test::kThirdInterface});
    EXPECT_EQ(state("#2").open, 0);  // no port took it
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 3, test::filled(0x33)));
    ASSERT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x33); }));
    const std::vector<std::string> session = log_in();
    ASSERT_EQ(session.size(), 2u) << bridge_->err();

    LockStep port_2(*this, 5, "#1", "page from 127.0.0.1: port 1 serial");
    ASSERT_TRUE(port_2.sent(40));
    const auto answer = put({{"ports", {{{"port", 1}, {"serial", "THIRDINTERFACE01"}}}}}, session);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(json::parse(answer->body)["changes"], json::array({"port 1 serial: FIRSTINTERFACE01 → THIRDINTERFACE01"}));
    EXPECT_TRUE(eventually([&] {
        const auto third = state("#2");
        return third.mode == 6 && third.frame == test::filled(0x33);
    })) << bridge_->err();
    EXPECT_TRUE(eventually([&] {
        const auto first = state("#0");
        return first.open == 0 && first.mode == 0;
    }));
    EXPECT_TRUE(bridge_->wait_for_error("port 1: interface FIRSTINTERFACE01 released"));
    EXPECT_TRUE(bridge_->wait_for_error("port 1: interface THIRDINTERFACE01 opened"));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 3, test::filled(0x44)));
    EXPECT_TRUE(eventually([&] { return state("#2").frame == test::filled(0x44); }));
    port_2.expect_no_frame_missed("port 2 across port 1's new interface");
    EXPECT_EQ(state("#0").frame, test::filled(0x33));  // the first got nothing more
    EXPECT_EQ(config()["ports"][0]["serial"]["source"], "page");

    const auto traded = put({{"ports", {{{"port", 1}, {"serial", "SECONDINTERFACE1"}}, {{"port", 2}, {"serial", "THIRDINTERFACE01"}}}}},
                            session);
    ASSERT_TRUE(traded);
    ASSERT_EQ(traded->status, 200) << traded->body;
    EXPECT_TRUE(eventually([&] {
        const auto second = state("#1"), third = state("#2");
        return second.mode == 6 && second.frame == test::filled(0x44) && third.mode == 6 &&
               third.frame == test::filled(200);
    })) << bridge_->err();
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 5, test::filled(0x55)));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 3, test::filled(0x45)));
    EXPECT_TRUE(eventually([&] {
        return state("#2").frame == test::filled(0x55) && state("#1").frame == test::filled(0x45);
    }));
    EXPECT_EQ(quit(), 0);
}

// sACN turned on from the page on a bridge started with Art-Net alone:
// refused whole while UDP 5568 is taken (nothing of the change applied),
// then opened at once, port 2's input going out on its sACN universe at the
// priority a console set; a priority changed on the page is in the port's
// next packet on the wire.
TEST_F(PageSettings, SacnTurnedOnFromThePageAndItsPriorityChangedReachTheWire) {
    test::peers::SacnCapture capture(net_.peer_ns(), test::kPeerInterface, test::kNodeAddress);
    set_password();
    start_two_ports();
    EXPECT_FALSE(node_listens_on_udp(test::peers::kSacnPort));
    vif::Frame input{};
    input.fill(0x42);
    ASSERT_TRUE(simulator().input("#1", input));
    const std::vector<std::string> session = log_in();
    ASSERT_EQ(session.size(), 2u) << bridge_->err();
    const json before = config();

    const int blocker = occupy_port(SOCK_DGRAM, "0.0.0.0", test::peers::kSacnPort);
    const auto refused = put({{"ports", {{{"port", 1}, {"output-universe", "0.0.7"}},
                                         {{"port", 2}, {"sacn-input-universe", "9"}}}}},
                             session);
    close(blocker);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << refused->body;
    const json errors = json::parse(refused->body, nullptr, false)["errors"];
    ASSERT_EQ(errors.size(), 1u) << refused->body;
    EXPECT_EQ(errors[0]["field"], "port 2 sacn-input-universe");
    EXPECT_EQ(errors[0]["message"], "port 2 sacn-input-universe: cannot start sACN: cannot bind UDP port 5568: "
                                    "Address already in use");
    EXPECT_EQ(config()["ports"], before["ports"]);
    EXPECT_EQ(sw_out(0), 3);

    // A console's sACN priority (ArtAddress AcnPriority), set while sACN is
    // off, is the one the port's source starts with; the node's answer says
    // it was taken.
    wire::Address console;
    console.acn_priority = 120;
    broadcast_.drain();
    peer_.send_to(test::kNodeAddress, wire::encode_address(console));
    ASSERT_TRUE(broadcast_.receive_until([](const test::Received &r) { return test::is_opcode(r, wire::kOpPollReply); }));

    const auto on = put({{"ports", {{{"port", 2}, {"sacn-input-universe", "9"}}}}}, session);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->status, 200) << on->body;
    EXPECT_TRUE(node_listens_on_udp(test::peers::kSacnPort));
    const auto of_port_2 = [](const test::peers::CapturedDatagram &d) {
        return d.is_sacn && d.source == test::kNodeAddress && d.universe == 9;
    };
    const auto first = capture.wait_for(of_port_2);
    ASSERT_TRUE(first) << capture.output() << bridge_->err();
    EXPECT_EQ(first->priority, 120);

    const auto priority = put({{"ports", {{{"port", 2}, {"sacn-priority", "150"}}}}}, session);
    ASSERT_TRUE(priority);
    EXPECT_EQ(priority->status, 200) << priority->body;
    // Applied once answered: what the port sends after a marker sent now is the port's next packet or later.
    node_sends(test::kPeerAddress, test::peers::kSacnPort, "applied");
    ASSERT_TRUE(capture.wait_for([](const test::peers::CapturedDatagram &d) {
        return d.udp_payload == test::peers::hex_of(std::vector<std::uint8_t>{'a', 'p', 'p', 'l', 'i', 'e', 'd'});
    })) << capture.output();
    const auto next = capture.wait_for(of_port_2);
    ASSERT_TRUE(next) << capture.output();
    EXPECT_EQ(next->cid, first->cid);
    EXPECT_EQ(next->priority, 150);
    EXPECT_EQ(quit(), 0);
}

// On a phone: the settings tab after a login, port 1 moved to another
// universe and priority while port 2 is fed in lock-step, frame after
// frame, each to reach its interface before the next goes out.
TEST_F(PageSettings, ChangedOnThePageAtOnceKeptAndBackToTheFile) {
    if (!test::browser_installed()) {
        GTEST_SKIP() << "Chromium and ChromeDriver are not installed (Debian: apt-get install chromium chromium-driver)";
    }
    set_password();
    start_two_ports();
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 3, test::filled(0x33)));
    ASSERT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x33); }));
    test::Browser browser(net_);
    ASSERT_TRUE(browser.ready()) << browser.said();
    ASSERT_TRUE(browser.resize(390, 844));
    ASSERT_TRUE(browser.go(std::string(kBase) + "/"));
    const auto run = [&](const std::string &code) { return browser.script(code + "; return true") == true; };
    const auto value_of = [&](const std::string &id) {
        return browser.script("const e = document.getElementById('" + id + "'); return e ? e.value : null");
    };
    ASSERT_TRUE(eventually([&] { return run("document.getElementById('tab-settings').click()"); }, 30s));
    ASSERT_TRUE(eventually([&] { return value_of("setting-port-1-output-universe") == "0.0.3"; }, 30s));
    EXPECT_EQ(browser.script("return document.getElementById('setting-port-1-output-universe').disabled"), true);
    EXPECT_TRUE(eventually([&] { return browser.text("#settings-lock") == "Read only: log in to change the settings."; }));
    const auto log_in_there = [&] {
        ASSERT_TRUE(run("document.getElementById('settings-login').click()"));
        ASSERT_TRUE(run(std::string("document.getElementById('password').value = '") + kPassword +
                        "'; document.querySelector('#login-form button').click()"));
        ASSERT_TRUE(eventually([&] {
            return browser.script("return document.getElementById('setting-port-1-output-universe').disabled") == false;
        }, 30s));
    };
    log_in_there();

    // A bad value: the validator's words beside the field, nothing changed.
    ASSERT_TRUE(run("document.getElementById('setting-port-1-output-universe').value = '0.0.16';"
                    "document.getElementById('settings-apply').click()"));
    EXPECT_TRUE(eventually([&] {
        return browser.text("#setting-port-1-output-universe ~ .said").find("'0.0.16' is not a universe") !=
               std::string::npos;
    })) << browser.text("#settings-said");
    EXPECT_EQ(sw_out(0), 3);

    LockStep port_2(*this, 5, "#1", "page from 127.0.0.1: port 1 sacn-priority");
    ASSERT_TRUE(port_2.sent(40));
    EXPECT_TRUE(run("document.getElementById('setting-port-1-output-universe').value = '0.0.7';"
                    "document.getElementById('setting-port-1-sacn-priority').value = '150';"
                    "document.getElementById('settings-apply').click()"));
    EXPECT_TRUE(bridge_->wait_for_error("page from 127.0.0.1: port 1 output-universe: 0.0.3 → 0.0.7"));
    EXPECT_TRUE(bridge_->wait_for_error("page from 127.0.0.1: port 1 sacn-priority: 100 → 150"));
    port_2.expect_no_frame_missed("port 2 across the page's change");
    EXPECT_TRUE(eventually([&] { return browser.text("#settings-said").rfind("applied: ", 0) == 0; }))
        << browser.text("#settings-said");
    EXPECT_EQ(browser.script("return document.documentElement.scrollWidth <= window.innerWidth"), true);
    browser.keep_screenshot(ARTIFACT_DIR, "settings-390.png");
    EXPECT_EQ(sw_out(0), 7);
    EXPECT_EQ(sw_out(1), 5);
    EXPECT_EQ(state("#0").frame, test::filled(0x33));  // its look kept until the new universe sends
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 7, test::filled(0x44)));
    EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x44); }));

    // Kept: after a restart the values are in force, marked as the page's.
    EXPECT_EQ(quit(), 0);
    start_two_ports();
    EXPECT_EQ(sw_out(0), 7);
    ASSERT_TRUE(browser.refresh());
    ASSERT_TRUE(eventually([&] { return run("document.getElementById('tab-settings').click()"); }, 30s));
    ASSERT_TRUE(eventually([&] { return value_of("setting-port-1-sacn-priority") == "150"; }, 30s));
    // Marked as the page's, with what back to the file would give.
    EXPECT_EQ(browser.text("#setting-port-1-output-universe ~ .from"), "from this page; the file says 0.0.3");
    const json kept = config();
    EXPECT_EQ(kept["ports"][0]["output-universe"]["source"], "page");
    EXPECT_EQ(kept["ports"][0]["sacn-priority"]["value"], "150");

    // Back to the file: the universe alone, then everything.
    const auto back_of = [&](const std::string &id) {
        return run("document.querySelector('#" + id + " ~ button').click()");
    };
    // Sessions end with the bridge: the page is read-only until a new login.
    EXPECT_EQ(browser.script("return document.getElementById('setting-port-1-output-universe').disabled"), true);
    log_in_there();
    ASSERT_TRUE(back_of("setting-port-1-output-universe"));
    EXPECT_TRUE(bridge_->wait_for_error("page from 127.0.0.1: port 1 output-universe: 0.0.7 → 0.0.3"));
    EXPECT_EQ(sw_out(0), 3);
    EXPECT_TRUE(eventually([&] { return value_of("setting-port-1-output-universe") == "0.0.3"; }));
    ASSERT_TRUE(run("document.getElementById('settings-back-all').click()"));
    EXPECT_TRUE(bridge_->wait_for_error("page from 127.0.0.1: port 1 sacn-priority: 150 → 100"));
    EXPECT_TRUE(eventually([&] { return value_of("setting-port-1-sacn-priority") == "100"; }));
    const json restored = config();
    EXPECT_EQ(restored["ports"][0]["output-universe"]["source"], "file");
    EXPECT_EQ(restored["ports"][0]["sacn-priority"]["source"], "default");
    // On a tablet the ports' settings sit side by side, still within the width.
    ASSERT_TRUE(browser.resize(1024, 768));
    EXPECT_TRUE(eventually([&] {
        return browser.script("return document.documentElement.scrollWidth <= window.innerWidth") == true;
    }));
    browser.keep_screenshot(ARTIFACT_DIR, "settings-1024.png");
    EXPECT_EQ(quit(), 0);
}

}  // namespace
