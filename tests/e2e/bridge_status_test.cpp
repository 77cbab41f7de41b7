// The status page, its API and its metrics, end to end: the production
// bridge with --http on the node's loopback, inside the node's namespace;
// the API and the metrics read with an HTTP client (the metrics by
// Prometheus's promtool too), and the page in a real browser (headless
// Chromium, driven through ChromeDriver's WebDriver interface).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_fixture.hpp"
#include "browser.hpp"
#include "http_client.hpp"
#include "npm_sacn.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::BridgeRun;
using test::eventually;
using test::Frame;
namespace wire = artnet::wire;

const std::string kInterface = "16c0:088b:STATUSINTERFACE1:0104";
constexpr const char *kHttp = "127.0.0.1:8080";
const test::peers::Cid kConsoleCid = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x46, 0x37,
                                      0x98, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};

class StatusApi : public test::BridgeTest {
protected:
    void start_with_http() { start({.devices = {kInterface}, .arguments = {"--http", kHttp}}); }

    std::optional<test::HttpResponse> request(const std::string &method, const std::string &path) {
        std::optional<test::HttpResponse> response;
        net_.in_node([&] { response = test::http_request(method, std::string("http://") + kHttp + path, "", 10); });
        return response;
    }
    // Its callers keep the answer non-const: a member or element not there
    // yet (before the first snapshot, no port) then reads as null, where a
    // const read of it is undefined.
    std::optional<json> get_json(const std::string &path) {
        const auto response = request("GET", path);
        if (!response || response->status != 200) return std::nullopt;
        return json::parse(response->body);
    }

    // A client that asks for the live stream and then never reads.
    int stalled_stream() {
        int fd = -1;
        net_.in_node([&] { fd = test::stalled_http_client("127.0.0.1", 8080, "/api/stream"); });
        return fd;
    }
};

TEST_F(StatusApi, ShowsTheInterfaceTheSourcesAndBothFrames) {
    start_with_http();
    ASSERT_TRUE(eventually([&] {
        auto status = get_json("/api/status");
        return status && (*status)["ports"].size() == 1 && (*status)["ports"][0]["interface"]["state"] == "open";
    }));
    const json status = *get_json("/api/status");
    const json &port = status["ports"][0];
    EXPECT_EQ(port["interface"]["serial"], "STATUSINTERFACE1");
    EXPECT_EQ(port["interface"]["identity"], "16c0:088b");
    EXPECT_EQ(port["interface"]["release"], "1.04");
    EXPECT_EQ(port["artnet"]["output"]["universe"], "0.0.0");
    EXPECT_EQ(port["artnet"]["input"]["universe"], "0.0.1");
    EXPECT_EQ(status["node"]["address"], "198.18.0.1");
    EXPECT_EQ(status["node"]["short_name"], "Artnet -> DMX (1)");

    Frame sent{};
    sent[0] = 11;
    sent[511] = 222;
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, sent));
    EXPECT_TRUE(eventually([&] {
        auto now = get_json("/api/status");
        if (!now) return false;
        const json &sources = (*now)["ports"][0]["output"]["sources"];
        return sources.size() == 1 && sources[0]["ip"] == test::kPeerAddress;
    }));
    const auto output = get_json("/api/ports/1/output");
    ASSERT_TRUE(output);
    EXPECT_EQ((*output)[0], 11);
    EXPECT_EQ((*output)[511], 222);

    Frame input{};
    input[0] = 5;
    input[300] = 77;
    ASSERT_TRUE(simulator().input("#0", input));
    EXPECT_TRUE(eventually([&] {
        const auto in = get_json("/api/ports/1/input");
        return in && (*in)[0] == 5 && (*in)[300] == 77;
    }));
    EXPECT_EQ(quit(), 0);
}

// Each protocol's frames are counted apart, on the port that takes both.
TEST_F(StatusApi, CountsEachProtocolsFramesApart) {
    start({.devices = {kInterface}, .arguments = {"--http", kHttp, "--sacn-output-universe", "7"}});
    for (std::uint8_t value : {1, 2, 3}) peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, test::filled(value)));
    const auto by_protocol = [&](const char *protocol) -> json {
        auto status = get_json("/api/status");
        return status ? (*status)["ports"][0]["output"]["by_protocol"][protocol] : json(nullptr);
    };
    ASSERT_TRUE(eventually([&] { return by_protocol("artnet")["frames"] == 3; })) << by_protocol("artnet").dump();
    EXPECT_EQ(by_protocol("sacn")["frames"], 0);

    test::peers::NpmSacnSender console(net_.peer_ns(), test::kSecondPeerAddress,
                                       test::peers::NpmSource{7, 100, "console", kConsoleCid, 0});
    // The first frames may come while sACN sources are only listened to.
    int sent = 0;
    ASSERT_TRUE(eventually([&] {
        console.send({static_cast<std::uint8_t>(++sent)});
        return by_protocol("sacn")["frames"] >= 2;
    }));
    const json status = *get_json("/api/status");
    const json &output = status["ports"][0]["output"];
    EXPECT_EQ(output["by_protocol"]["artnet"]["frames"], 3);  // unchanged by sACN's
    EXPECT_LE(output["by_protocol"]["sacn"]["frames"].get<int>(), sent);
    EXPECT_EQ(output["frames"], output["by_protocol"]["artnet"]["frames"].get<int>() +
                                    output["by_protocol"]["sacn"]["frames"].get<int>());
    EXPECT_TRUE(output["by_protocol"]["sacn"]["frames_per_second"].is_number());
    EXPECT_EQ(quit(), 0);
}

// A bridge that has never heard a source says so; its failsafe timer still
// runs from start. A source that sent and went leaves the failsafe in force.
TEST_F(StatusApi, NoSourceYetUntilOneSendsThenTheFailsafeOnceItGoes) {
    start({.devices = {kInterface}, .arguments = {"--http", kHttp, "--failsafe-after", "0.5"}});
    const auto output = [&] {
        auto status = get_json("/api/status");
        return status ? (*status)["ports"][0]["output"] : json(nullptr);
    };
    ASSERT_TRUE(eventually([&] { return output()["failsafe"]["in_force"] == true; })) << output().dump();
    EXPECT_EQ(output()["had_source"], false);

    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, test::filled(9)));
    ASSERT_TRUE(eventually([&] { return output()["had_source"] == true; })) << output().dump();
    // Silent again: the loss time runs out.
    EXPECT_TRUE(eventually([&] {
        const json now = output();
        return now["failsafe"]["in_force"] == true && now["had_source"] == true;
    })) << output().dump();
    EXPECT_EQ(quit(), 0);
}

TEST_F(StatusApi, ReadOnlyAndNothingElse) {
    start_with_http();
    struct Case {
        const char *method, *path;
        long status;
    };
    for (const Case c : {Case{"GET", "/", 200}, Case{"GET", "/api/nothing", 404}, Case{"GET", "/api/ports/2/output", 404},
                         Case{"POST", "/api/status", 405}, Case{"PUT", "/", 405}}) {
        const auto response = request(c.method, c.path);
        ASSERT_TRUE(response) << c.method << " " << c.path;
        EXPECT_EQ(response->status, c.status) << c.method << " " << c.path;
    }
    EXPECT_EQ(request("GET", "/")->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(quit(), 0);
}

TEST_F(StatusApi, StalledClientsHoldUpNeitherDmxNorOtherClients) {
    start_with_http();
    // Sixteen clients that never read take every connection the page allows.
    std::vector<int> stalled;
    for (unsigned i = 0; i < 16; ++i) stalled.push_back(stalled_stream());
    ASSERT_TRUE(eventually([&] { return !request("GET", "/api/status"); }));  // a 17th is turned away
    for (std::uint8_t value : {1, 2, 3}) {
        Frame frame;
        frame.fill(value);
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, frame));
        EXPECT_TRUE(eventually([&] { return state().frame == frame; }));
    }
    // Their threads end up waiting for the sockets to drain: the stream is
    // not made for a client whose share of the buffers is full.
    const pid_t pid = bridge_pid();
    EXPECT_TRUE(eventually([&] { return test::threads_waiting_in(pid, "MHD-connection", "poll") == 16; }));
    for (int fd : stalled) close(fd);
    EXPECT_TRUE(eventually([&] { return get_json("/api/status").has_value(); }));
    EXPECT_EQ(quit(), 0);
}

TEST_F(StatusApi, AnAddressInUseIsRefusedBeforeAnythingIsOpened) {
    const int blocker = occupy_port(SOCK_STREAM, "127.0.0.1", 8080);
    start({.devices = {kInterface}, .arguments = {"--http", kHttp}, .wait_until_serving = false});
    EXPECT_EQ(bridge_->wait(20s), 1);
    close(blocker);
    EXPECT_NE(bridge_->err().find("cannot serve HTTP on 127.0.0.1:8080"), std::string::npos) << bridge_->err();
    EXPECT_TRUE(node_sent_nothing());
    EXPECT_EQ(state_after()->journal(), "");
}

// ---- the metrics -----------------------------------------------------------

constexpr const char *kPromtool = "/usr/bin/promtool";

// A series' value in the metrics text ("name{labels}"), if it is there.
std::optional<double> series(const std::string &text, const std::string &name) {
    const std::string start = "\n" + name + " ";
    const std::size_t at = ("\n" + text).find(start);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(text.substr(at + start.size() - 1));
}

// Scraped while frames flow, while a live-stream client is connected, and
// once the interface is lost; each text read by Prometheus's own parser.
TEST_F(StatusApi, MetricsMoveWithTrafficAndPassPrometheussParser) {
    start({.devices = {kInterface}, .arguments = {"--http", kHttp, "--sacn-output-universe", "7"}});
    std::vector<std::string> scraped;  // every answer, "" for a failed one, the last shown when a check fails
    const auto scrape = [&]() -> std::string {
        const auto response = request("GET", "/metrics");
        const bool ok = response && response->status == 200;
        if (ok) {
            EXPECT_EQ(response->content_type, "text/plain; version=0.0.4; charset=utf-8");
        }
        scraped.push_back(ok ? response->body : "");
        return scraped.back();
    };
    const std::string frames = "corvane_bridge_output_frames_total{port=\"1\",protocol=\"artnet\"}";
    const std::string received = "corvane_bridge_datagrams_received_total{protocol=\"artnet\"}";
    const std::string open = "corvane_bridge_interface_state{port=\"1\",serial=\"STATUSINTERFACE1\",state=\"open\"}";

    // Still: the interface open, nothing taken, the failsafe of no source.
    ASSERT_TRUE(eventually([&] { return series(scrape(), open) == 1.0; })) << scraped.back();
    const std::string still = scraped.back();
    EXPECT_EQ(series(still, frames), 0.0) << still;
    EXPECT_EQ(series(still, "corvane_bridge_sources{port=\"1\",protocol=\"artnet\"}"), 0.0) << still;
    EXPECT_EQ(series(still, "corvane_bridge_interface_losses_total{port=\"1\"}"), 0.0) << still;
    EXPECT_EQ(series(still, "corvane_bridge_datagrams_received_total{protocol=\"sacn\"}"), 0.0) << still;
    EXPECT_GE(series(still, "corvane_bridge_http_connections").value_or(0), 1.0) << still;  // this scrape's

    // Frames flowing: the counts move from one scrape to the next.
    std::uint8_t value = 0;
    const auto send_and_scrape = [&] {
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, test::filled(++value)));
        return scrape();
    };
    ASSERT_TRUE(eventually([&] { return series(send_and_scrape(), frames).value_or(0) >= 3; })) << scraped.back();
    const std::string busy = scraped.back();
    ASSERT_TRUE(eventually([&] {
        const std::string now = send_and_scrape();
        return series(now, frames) > series(busy, frames) && series(now, received) > series(busy, received);
    })) << busy << scraped.back();
    EXPECT_EQ(series(scraped.back(), "corvane_bridge_sources{port=\"1\",protocol=\"artnet\"}"), 1.0);
    EXPECT_EQ(series(scraped.back(), "corvane_bridge_failsafe_in_force{port=\"1\"}"), 0.0);

    const int stream = stalled_stream();
    EXPECT_TRUE(eventually([&] { return series(scrape(), "corvane_bridge_http_stream_clients") == 1.0; }))
        << scraped.back();
    close(stream);
    EXPECT_TRUE(eventually([&] { return series(scrape(), "corvane_bridge_http_stream_clients") == 0.0; }))
        << scraped.back();

    ASSERT_TRUE(simulator().unplug("#0"));
    EXPECT_TRUE(eventually([&] {
        const std::string now = scrape();
        return series(now, "corvane_bridge_interface_state{port=\"1\",serial=\"STATUSINTERFACE1\",state=\"lost\"}") ==
                   1.0 &&
               series(now, "corvane_bridge_interface_losses_total{port=\"1\"}") == 1.0 && series(now, open) == 0.0;
    })) << scraped.back();
    const std::string lost = scraped.back();
    EXPECT_EQ(quit(), 0);

    if (access(kPromtool, X_OK) != 0) {
        GTEST_SKIP() << "promtool is not installed (Debian: apt-get install prometheus; scripts/install-deps does)";
    }
    for (const std::string *text : {&still, &busy, &lost}) {
        test::Process promtool({kPromtool, "check", "metrics"});
        promtool.write_stdin(*text);
        promtool.close_stdin();
        EXPECT_EQ(promtool.wait(20s), 0) << promtool.out() << promtool.err() << *text;
    }
}

// ---- the page in a browser ------------------------------------------------

class StatusPage : public StatusApi {};

TEST_F(StatusPage, ShowsANewValueLiveInABrowser) {
    if (!test::browser_installed()) {
        GTEST_SKIP() << "Chromium and ChromeDriver are not installed (Debian: apt-get install chromium chromium-driver)";
    }
    start({.devices = {kInterface}, .arguments = {"--http", kHttp, "--sacn-output-universe", "7"}});
    test::Browser browser(net_);
    ASSERT_TRUE(browser.ready()) << browser.said();
    ASSERT_TRUE(browser.go(std::string("http://") + kHttp + "/"));

    const auto cell_text = [&](const char *selector) { return browser.text(selector); };
    const auto script = [&](const std::string &code) { return browser.script(code); };
    // The page has connected and shows channel 1 at 0.
    ASSERT_TRUE(eventually([&] { return cell_text("#p1-out-1") == "0"; }, 30s));
    // No source has sent yet: said so, and not as a warning.
    EXPECT_TRUE(eventually([&] { return cell_text("#port-1 .failsafe").find("No source yet") != std::string::npos; }))
        << cell_text("#port-1 .failsafe");
    EXPECT_EQ(script("return document.querySelector('#port-1 .failsafe').classList.contains('alert')"), false);

    wire::PollReply desk;
    desk.short_name = wire::name_field<18>("Desk FOH");
    peer_.send_to(test::kNodeAddress, wire::encode_poll_reply(desk));  // as a console announces itself
    test::peers::NpmSacnSender console(net_.peer_ns(), test::kSecondPeerAddress,
                                       test::peers::NpmSource{7, 100, "Backup console, stage left", kConsoleCid, 10});
    console.send({0});
    Frame sent{};
    sent[0] = 123;
    for (std::size_t i = 1; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 % 256);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, sent));
    // Without a reload: the live stream brings the new value.
    EXPECT_TRUE(eventually([&] { return cell_text("#p1-out-1") == "123"; }, 30s));
    EXPECT_EQ(cell_text("#p1-out-512"), std::to_string(511 * 7 % 256));
    EXPECT_TRUE(eventually([&] { return cell_text("#port-1 .state") == "open"; }));
    // Each protocol's rate, named by its universe.
    EXPECT_TRUE(eventually([&] {
        const std::string facts = cell_text("#port-1 .output-facts");
        return facts.find("Art-Net 0.0.0: ") != std::string::npos && facts.find("sACN 7: ") != std::string::npos;
    })) << cell_text("#port-1 .output-facts");
    EXPECT_EQ(cell_text("#port-1 .output-facts").find("(0)"), std::string::npos) << cell_text("#port-1 .output-facts");
    const auto keep_screenshot = [&](const std::string &name) { browser.keep_screenshot(ARTIFACT_DIR, name); };
    keep_screenshot("status-page.png");

    // A phone and a tablet: the page never scrolls sideways, and the grid's
    // cells keep a size and a type that can be read.
    for (const auto &[width, height] : {std::pair{390, 844}, std::pair{1024, 768}}) {
        SCOPED_TRACE(std::to_string(width) + " px wide");
        ASSERT_TRUE(browser.resize(width, height));
        EXPECT_TRUE(eventually([&] {
            return script("return document.documentElement.scrollWidth <= window.innerWidth") == true;
        })) << script("return [document.documentElement.scrollWidth, window.innerWidth]").dump();
        const json cell = script("const c = document.getElementById('p1-out-1').getBoundingClientRect();"
                                 "return [c.width, parseFloat(getComputedStyle(document.getElementById('p1-out-1')).fontSize)]");
        ASSERT_TRUE(cell.is_array()) << cell.dump();
        EXPECT_GE(cell[0].get<double>(), 24) << "cell width";
        EXPECT_GE(cell[1].get<double>(), 11) << "font size";
        // Rows and columns are numbered: the second row starts at the channel after one row.
        EXPECT_EQ(script("const g = document.querySelector('#port-1 .grid.output');"
                         "const n = parseInt(getComputedStyle(g).getPropertyValue('--columns'));"
                         "return [...g.querySelectorAll('.label')].map(l => l.textContent).includes(String(n + 1))"),
                  true);
        // The sources table, an Art-Net and an sACN source in it, fits the
        // width: nothing in it to scroll to, no cell past the window's edge.
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, sent));  // the Art-Net source stays live
        EXPECT_TRUE(eventually([&] {
            return script("return [...document.querySelectorAll('#port-1 .sources tbody tr')]"
                          ".map(r => r.cells[0].textContent).sort().join()") == "Art-Net,sACN";
        })) << cell_text("#port-1 .sources");
        const json table = script(
            "const wrap = document.querySelector('#port-1 .table-wrap');"
            "const cells = [...wrap.querySelectorAll('td, th')].filter(c => c.getClientRects().length);"
            "return {scrolls: wrap.scrollWidth > wrap.clientWidth,"
            "        past: cells.filter(c => c.getBoundingClientRect().right > window.innerWidth).map(c => c.textContent),"
            "        text: wrap.innerText}");
        EXPECT_EQ(table["scrolls"], false) << table.dump();
        EXPECT_EQ(table["past"], json::array()) << table.dump();
        EXPECT_NE(table["text"].get<std::string>().find("Backup console, stage left"), std::string::npos) << table.dump();
        keep_screenshot("status-page-" + std::to_string(width) + ".png");
    }

    // A tap names the channel; values in percent, remembered by the browser.
    ASSERT_TRUE(script("document.getElementById('p1-out-1').click(); return true") == true);
    EXPECT_EQ(cell_text("#port-1 .picked-channel"), "channel 1: 123 (48 %)");
    ASSERT_TRUE(script("document.getElementById('percent').click(); return true") == true);
    EXPECT_EQ(cell_text("#p1-out-1"), "48");
    ASSERT_TRUE(browser.refresh());
    EXPECT_TRUE(eventually([&] { return cell_text("#p1-out-1") == "48"; }, 30s));
    EXPECT_EQ(script("return document.getElementById('percent').checked"), true);
    EXPECT_EQ(quit(), 0);
}

}  // namespace
