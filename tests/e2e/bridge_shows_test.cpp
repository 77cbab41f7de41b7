// Shows through the real bridge and the virtual interface: a recording of
// what two ports' interfaces received (Art-Net on one, sACN on the other),
// played back after a restart, frame by frame the same; a console that takes over from a playing show and
// gives back; a bridge killed mid-recording leaves a show that plays; a
// show recorded by OLA's ola_recorder plays, and the bridge's export passes
// ola_recorder --verify.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "bridge_fixture.hpp"
#include "npm_sacn.hpp"
#include "ola_peer.hpp"

namespace {

using test::eventually;
using test::Frame;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace wire = artnet::wire;

const std::string kFirst = "16c0:088b:SHOWINTERFACE001:0104";
constexpr const char *kPassword = "the show must go on";
constexpr const char *kBase = "http://127.0.0.1:8080";
constexpr const char *kOwnOrigin = "Origin: http://127.0.0.1:8080";
const std::string kSecond = "16c0:088b:SHOWINTERFACE002:0104";

// A step of the changing stream: port 1 gets a moving bar over a level of
// its own, port 2 a level (so that no two steps share a block).
Frame first_port_step(int step) {
    Frame frame = test::filled(static_cast<std::uint8_t>(step));
    for (int i = 0; i < 24; ++i) frame[static_cast<std::size_t>(step * 40 + i)] = static_cast<std::uint8_t>(step * 30 + i);
    return frame;
}
Frame second_port_step(int step) { return test::filled(static_cast<std::uint8_t>(step * 20 + 1)); }

// Frames named briefly for a failure: each one's sum of levels.
std::string sums(const std::vector<Frame> &frames) {
    std::string out;
    for (const Frame &frame : frames) out += std::to_string(std::accumulate(frame.begin(), frame.end(), 0)) + " ";
    return out;
}

// The interface builds its frame from 32-slot block reports: a frame read
// while they arrive is the frame before in some blocks and the next in the
// others. Keeps the frames that are among the expected ones; every other
// must be such a mix of the kept frames around it (else it is kept too, and
// the comparison fails).
std::vector<Frame> settled(const std::vector<Frame> &frames, const std::vector<Frame> &expected) {
    const auto known = [&](const Frame &frame) { return std::find(expected.begin(), expected.end(), frame) != expected.end(); };
    const auto mix = [](const Frame &before, const Frame &frame, const Frame &after) {
        for (std::size_t at = 0; at < frame.size(); at += 32) {
            const auto block = [&](const Frame &f) { return std::equal(f.begin() + at, f.begin() + at + 32, frame.begin() + at); };
            if (!block(before) && !block(after)) return false;
        }
        return true;
    };
    std::vector<Frame> kept;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!known(frames[i])) {
            const auto next = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(i), frames.end(), known);
            if (!kept.empty() && next != frames.end() && mix(kept.back(), frames[i], *next)) continue;
        }
        kept.push_back(frames[i]);
    }
    return kept;
}

class BridgeShows : public test::BridgeTest {
protected:
    // top: more top-level keys; second_port: more keys of port 2.
    std::string config_file(const std::string &top, const std::string &second_port) {
        const std::string path = state_dir_.path() + "/bridge.conf";
        // Every address of the node: the host itself and the peer's network.
        std::ofstream(path) << "http = 0.0.0.0:8080\n" << top
                            << "[port]\nserial = SHOWINTERFACE001\noutput-universe = 0.0.0\ninput-universe = "
                            << first_input_ << "\n"
                            << "[port]\nserial = SHOWINTERFACE002\ninput-universe = off\n"
                            << (sacn_ ? "output-universe = off\nsacn-output-universe = 2\n" : "output-universe = 0.0.1\n")
                            << second_port;
        return path;
    }
    // Starts the bridge with its password set (the first time) and logs in:
    // every change the tests make needs the session.
    void start_bridge(const std::string &top = "", const std::string &second_port = "") {
        if (!password_set_) {
            test::Process setter({WITHOUT_SOCKETS_PATH, BRIDGE_PATH, "--state-dir", state_dir_.path() + "/state",
                                  "--set-password"});
            setter.write_stdin(std::string(kPassword) + "\n");
            setter.close_stdin();
            ASSERT_EQ(setter.wait(60s), 0) << setter.err();
            password_set_ = true;
        }
        start({.devices = {kFirst, kSecond}, .arguments = {"-c", config_file(top, second_port)}});
        const auto login = call({.method = "POST", .url = kBase + std::string("/api/login"),
                                 .body = json{{"password", kPassword}}.dump(),
                                 .headers = {"Content-Type: application/json"}});
        ASSERT_TRUE(login && login->status == 200) << (login ? login->body : "no answer") << bridge_->err();
        const std::string cookie = login->header("set-cookie");
        session_ = {"Cookie: " + cookie.substr(0, cookie.find(';')),
                    "X-CSRF-Token: " + json::parse(login->body)["token"].get<std::string>(), kOwnOrigin};
    }

    std::optional<test::HttpResponse> call(const test::HttpCall &request) {
        std::optional<test::HttpResponse> response;
        net_.in_node([&] { response = test::http_call(request); });
        return response;
    }
    // A request to the bridge in the session.
    std::optional<test::HttpResponse> request(const std::string &method, const std::string &path,
                                              const std::string &body = "") {
        return call({.method = method, .url = kBase + path, .body = body, .headers = session_});
    }
    bool post(const std::string &path) {
        const auto response = request("POST", path);
        EXPECT_TRUE(response && response->status == 200) << path << ": " << (response ? response->body : "no answer");
        return response && response->status == 200;
    }
    bool password_set_ = false;
    std::vector<std::string> session_;  // the headers of a request in the session
    // Port 1's DMX input to Art-Net: off, or a universe.
    std::string first_input_ = "off";
    // When set, port 2 takes sACN universe 2 from this source instead of Art-Net.
    std::unique_ptr<test::peers::NpmSacnSender> sacn_;

    json shows() { return api("/api/shows").value_or(json{}); }
    Frame frame(const char *device) { return state(device).frame; }
    bool shows_frame(const char *device, const Frame &expected) {
        return eventually([&] { return frame(device) == expected; });
    }

    // Sends a step on both universes and returns once both interfaces show it.
    void send_step(int step) {
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(static_cast<std::uint8_t>(step), 0, 0, first_port_step(step)));
        if (sacn_) {
            const Frame second = second_port_step(step);
            sacn_->send(test::peers::Levels(second.begin(), second.end()));
        } else {
            peer_.send_to(test::kNodeAddress, wire::encode_dmx(static_cast<std::uint8_t>(step), 0, 1, second_port_step(step)));
        }
        ASSERT_TRUE(shows_frame("#0", first_port_step(step)));
        ASSERT_TRUE(shows_frame("#1", second_port_step(step)));
    }

    // How long each step lasts in a recording: long enough that a playback
    // watched by polling the interfaces (watch_playback) sees every step on
    // a busy machine, where one poll may take a tenth of a second.
    static constexpr double kStepSeconds = 0.5;

    // Records steps 1..steps, each held until the recording is kStepSeconds longer.
    void record(const std::string &name, int steps) {
        ASSERT_TRUE(post("/api/shows/" + name + "/record"));
        const auto hold = [&] {
            const double at = shows()["recording"]["length_s"];
            ASSERT_TRUE(eventually([&] { return shows()["recording"]["length_s"].get<double>() >= at + kStepSeconds; }));
        };
        hold();
        for (int step = 1; step <= steps; ++step) {
            send_step(step);
            hold();
        }
        ASSERT_TRUE(post("/api/shows/record/stop"));
    }

    // Plays a show (POST path) and returns the distinct frames each interface
    // shows, in order, from before it starts until no show plays.
    std::array<std::vector<Frame>, 2> watch_playback(const std::string &play) {
        std::array<std::vector<Frame>, 2> seen;
        const auto note = [&] {
            for (std::size_t d = 0; d < 2; ++d) {
                const Frame now = frame(d == 0 ? "#0" : "#1");
                if (seen[d].empty() || seen[d].back() != now) seen[d].push_back(now);
            }
        };
        note();
        EXPECT_TRUE(post(play));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            note();
            if (shows()["playing"].is_null()) break;
        }
        note();
        return seen;
    }
};

// Art-Net on port 1, sACN on port 2.
TEST_F(BridgeShows, PlaysBackWhatTheInterfacesReceived) {
    constexpr int kSteps = 5;
    sacn_ = std::make_unique<test::peers::NpmSacnSender>(net_.peer_ns(), test::kPeerAddress,
                                                         test::peers::NpmSource{.universe = 2});
    start_bridge();
    record("steps", kSteps);
    const json listed = shows()["shows"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["name"], "steps");
    EXPECT_EQ(listed[0]["ports"], json({1, 2}));
    EXPECT_TRUE(listed[0]["problem"].is_null());
    // A bridge started again, with no console: the show alone drives the ports.
    ASSERT_EQ(quit(), 0);
    start_bridge();
    auto seen = watch_playback("/api/shows/steps/play");
    std::vector<Frame> first{Frame{}}, second{Frame{}};
    for (int step = 1; step <= kSteps; ++step) {
        first.push_back(first_port_step(step));
        second.push_back(second_port_step(step));
    }
    seen[0] = settled(seen[0], first);
    seen[1] = settled(seen[1], second);
    EXPECT_EQ(sums(seen[0]), sums(first));
    EXPECT_EQ(sums(seen[1]), sums(second));
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[1], second);
    EXPECT_NE(bridge_->err().find("playing show steps once"), std::string::npos) << bridge_->err();
    EXPECT_TRUE(bridge_->wait_for_error("show steps ended")) << bridge_->err();
}

TEST_F(BridgeShows, AConsoleTakesOverAndTheShowComesBack) {
    start_bridge();
    record("loop", 3);
    ASSERT_EQ(quit(), 0);
    start_bridge();
    ASSERT_TRUE(post("/api/shows/loop/play?loop=1"));
    ASSERT_TRUE(shows_frame("#1", second_port_step(2)));
    // A console on universe 0 (priority 100, above the show's 50).
    const Frame console = test::filled(222);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, console));
    ASSERT_TRUE(shows_frame("#0", console));
    // The show carries on underneath: port 2 still plays it, port 1 keeps the console.
    ASSERT_TRUE(shows_frame("#1", second_port_step(3)));
    ASSERT_TRUE(shows_frame("#1", second_port_step(1)));
    EXPECT_EQ(frame("#0"), console);
    // The console falls silent: the show is port 1's output again.
    ASSERT_TRUE(eventually([&] { return frame("#0") == first_port_step(2); }, 20s)) << bridge_->err();
    EXPECT_TRUE(bridge_->wait_for_error("port 1: the show (priority 50) drives the output"));
    ASSERT_TRUE(post("/api/shows/play/stop"));
    EXPECT_TRUE(shows()["playing"].is_null());
}

// failsafe = show on port 2: the show plays there from the loss time, and
// leaves when a console sends; port 1 (failsafe hold) is left alone.
TEST_F(BridgeShows, TheFailsafeShowPlaysFromTheLossTime) {
    start_bridge();
    record("backup", 3);
    ASSERT_EQ(quit(), 0);
    start_bridge("failsafe-after = 0.5\nfailsafe-show = backup\n", "failsafe = show\n");
    ASSERT_TRUE(shows_frame("#1", second_port_step(2))) << bridge_->err();
    EXPECT_TRUE(bridge_->wait_for_error("playing show backup in a loop (failsafe)"));
    EXPECT_EQ(shows()["playing"]["ports"], json({2}));
    EXPECT_EQ(frame("#0"), Frame{});
    const Frame console = test::filled(99);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 1, console));
    ASSERT_TRUE(shows_frame("#1", console));
    ASSERT_TRUE(eventually([&] { return shows()["playing"].is_null(); }));
    EXPECT_TRUE(bridge_->wait_for_error("show backup stopped"));
}

// show = NAME: it plays from the start, looping.
TEST_F(BridgeShows, TheStartShowPlaysAtStart) {
    start_bridge();
    record("opening", 2);
    ASSERT_EQ(quit(), 0);
    start_bridge("show = opening\nshow-loop = yes\n");
    ASSERT_TRUE(shows_frame("#0", first_port_step(1))) << bridge_->err();
    ASSERT_TRUE(shows_frame("#0", first_port_step(2)));
    ASSERT_TRUE(shows_frame("#0", first_port_step(1)));  // looped
    EXPECT_EQ(shows()["playing"]["loop"], true);
}

// A desk on port 1's DMX input, recorded, then played out of port 1.
TEST_F(BridgeShows, RecordsADeskOnTheInput) {
    first_input_ = "0.0.2";
    start_bridge();
    ASSERT_TRUE(post("/api/shows/desk/record?ports=1&input=1"));
    const std::vector<Frame> desk{test::filled(12), test::filled(34)};
    for (const Frame &look : desk) {
        const auto size = shows()["recording"]["size"].get<std::uint64_t>();
        ASSERT_TRUE(simulator().input("#0", look));
        ASSERT_TRUE(eventually([&] { return shows()["recording"]["size"].get<std::uint64_t>() > size; }));
    }
    ASSERT_TRUE(post("/api/shows/record/stop"));
    EXPECT_EQ(frame("#0"), Frame{});  // nothing drove the output
    ASSERT_TRUE(post("/api/shows/desk/play"));
    EXPECT_TRUE(shows_frame("#0", desk.back()));
}

TEST_F(BridgeShows, AShowCutByAKillPlays) {
    start_bridge();
    ASSERT_TRUE(post("/api/shows/cut/record?ports=2"));
    for (int step = 1; step <= 3; ++step) send_step(step);
    // Written out: the recording's size on disk covers the last step.
    const std::string file = state_dir_.path() + "/state/shows/cut.show";
    ASSERT_TRUE(eventually([&] {
        std::error_code error;
        return std::filesystem::file_size(file, error) >= 30 + 3 * (16 + 512);
    }));
    ASSERT_EQ(kill(bridge_pid(), SIGKILL), 0);
    bridge_->wait();
    start_bridge();
    const json listed = shows()["shows"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0]["problem"].is_null()) << listed.dump();
    EXPECT_EQ(listed[0]["ports"], json({2}));
    ASSERT_TRUE(post("/api/shows/cut/play"));
    EXPECT_TRUE(shows_frame("#1", second_port_step(3)));
}

TEST_F(BridgeShows, ListsRenamesDeletesAndRefusesWithoutTheLogin) {
    start_bridge();
    record("first", 1);
    ASSERT_TRUE(post("/api/shows/first/rename?to=second"));
    EXPECT_EQ(shows()["shows"][0]["name"], "second");
    const auto download = request("GET", "/api/shows/second");
    ASSERT_TRUE(download && download->status == 200);
    EXPECT_EQ(download->body.substr(0, 8), "CORVSHOW");
    // The same file uploaded under another name plays the same.
    const auto upload = request("PUT", "/api/shows/third", download->body);
    ASSERT_TRUE(upload && upload->status == 200) << (upload ? upload->body : "");
    EXPECT_EQ(shows()["shows"].size(), 2u);
    const auto foreign = request("PUT", "/api/shows/fourth", "hello");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 422u);
    EXPECT_EQ(json::parse(foreign->body)["error"], "not a show file (it does not begin with CORVSHOW)");
    const auto missing = request("POST", "/api/shows/none/play");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404u);
    EXPECT_EQ(request("DELETE", "/api/shows/third")->status, 200u);
    EXPECT_EQ(shows()["shows"].size(), 1u);
    // Without the session a change is refused, a look is not; an upload is
    // refused before its body is read.
    std::optional<test::HttpResponse> change, upload_outside, look;
    net_.in_peer([&] {
        const std::string base = std::string("http://") + test::kNodeAddress + ":8080/api/shows";
        change = test::http_call({.method = "POST", .url = base + "/x/record"});
        upload_outside = test::http_call({.method = "PUT", .url = base + "/y", .body = download->body});
        look = test::http_call({.url = base});
    });
    ASSERT_TRUE(change && upload_outside && look);
    EXPECT_EQ(change->status, 401u);
    EXPECT_EQ(upload_outside->status, 401u);
    EXPECT_EQ(look->status, 200u);
    EXPECT_EQ(shows()["shows"].size(), 1u);
}

// An OLA text show read plainly: each frame's universe and levels (512,
// zeros past those written) and the milliseconds from the first frame.
struct OlaFrame {
    std::string universe;
    Frame levels{};
    long at_ms = 0;
    bool operator==(const OlaFrame &) const = default;
};
std::vector<OlaFrame> ola_frames(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "OLA Show");
    std::vector<OlaFrame> frames;
    long at = 0;
    for (bool frame = true; std::getline(in, line); frame = !frame) {
        if (!frame) {
            at += std::stol(line);
            continue;
        }
        OlaFrame f;
        f.universe = line.substr(0, line.find(' '));
        f.at_ms = at;
        std::istringstream levels(line.substr(line.find(' ') + 1));
        std::size_t slot = 0;
        for (std::string level; std::getline(levels, level, ',');) f.levels[slot++] = static_cast<std::uint8_t>(std::stoi(level));
        frames.push_back(f);
    }
    return frames;
}

TEST_F(BridgeShows, OlaRecorderShowsPlayAndTheExportVerifies) {
    // OLA's recorder records universe 1 from olad in the peer's namespace.
    test::peers::OlaPeer ola(net_.peer_ns(), test::kPeerAddress);
    const std::string recorded = state_dir_.path() + "/ola.show";
    test::Process recorder({"ip", "netns", "exec", net_.peer_ns(), "ola_recorder", "--record", recorded, "--universes", "1",
                            "--duration", "60"});
    ASSERT_TRUE(recorder.wait_for_output("Recording") || recorder.wait_for_error("Recording"))
        << recorder.out() << recorder.err();
    const std::vector<test::peers::Levels> looks{{10, 20, 30}, {0, 255, 0, 7}, {1, 2, 3, 4, 5, 6}};
    for (const auto &look : looks) {
        ola.send(1, look);
        ASSERT_TRUE(ola.wait_for_levels(1, look));
    }
    kill(recorder.pid(), SIGINT);
    ASSERT_TRUE(recorder.wait());
    std::ifstream file(recorded);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    const auto original = ola_frames(text);
    ASSERT_EQ(original.size(), looks.size()) << text;

    start_bridge();
    const auto upload = request("PUT", "/api/shows/from-ola", text);
    ASSERT_TRUE(upload && upload->status == 200) << (upload ? upload->body : "no answer");
    EXPECT_EQ(shows()["shows"][0]["ports"], json({1}));
    const auto seen = watch_playback("/api/shows/from-ola/play");
    std::vector<Frame> expected{Frame{}};
    for (const OlaFrame &frame : original) expected.push_back(frame.levels);
    EXPECT_EQ(settled(seen[0], expected), expected);

    // The bridge's export: the same levels at the same times, and OLA reads it.
    const auto exported = request("GET", "/api/shows/from-ola?format=ola");
    ASSERT_TRUE(exported && exported->status == 200);
    EXPECT_EQ(ola_frames(exported->body), original);
    const std::string path = state_dir_.path() + "/exported.show";
    std::ofstream(path) << exported->body;
    test::Process verify({"ola_recorder", "--verify", path});
    EXPECT_EQ(verify.wait(), 0) << verify.out() << verify.err();
    EXPECT_NE((verify.out() + verify.err()).find("Total frames: 3"), std::string::npos) << verify.out() << verify.err();
}

}  // namespace
