// Ground for end-to-end tests of the production bridge: the real binary with
// the real hidapi, in a network namespace joined to a peer by a veth pair,
// with simulated interfaces behind the virtual-interface wrapper, its
// standard input a pipe.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec.hpp"
#include "control.hpp"
#include "eventually.hpp"
#include "http_client.hpp"
#include "netns_pair.hpp"
#include "process.hpp"
#include "temporary_directory.hpp"

namespace test {

// Interfaces the settings tests attach (VID:PID:SERIAL:RELEASE), named by
// their serial in the configuration files they use.
inline const std::string kFirstInterface = "16c0:088b:FIRSTINTERFACE01:0104";
inline const std::string kSecondInterface = "04b4:0f1f:SECONDINTERFACE1:0213";
inline const std::string kThirdInterface = "16c0:088b:THIRDINTERFACE01:0104";

using namespace std::chrono_literals;
namespace wire = artnet::wire;
using Frame = std::array<std::uint8_t, 512>;

inline bool is_opcode(const Received &r, std::uint16_t opcode) { return wire::opcode_of(r.bytes) == opcode; }

// A frame with every channel at value.
inline Frame filled(std::uint8_t value) {
    Frame frame;
    frame.fill(value);
    return frame;
}

// How a test starts the bridge.
struct BridgeRun {
    std::vector<std::string> devices;    // the simulated interfaces, VID:PID:SERIAL[:RELEASE[:MODE]]
    std::vector<std::string> arguments;  // the bridge's options
    bool wait_until_serving = true;      // until the node has announced itself
    std::string stdin_redirect;          // a shell redirection for its standard input
    std::string user;                    // run it as this account (setpriv), not as root
    bool without_sys_nice = false;       // as root without CAP_SYS_NICE and with RLIMIT_RTPRIO 0
    bool unplugged_at_start = false;     // the first interface is unplugged before the bridge starts
    bool without_network = false;        // in a network namespace of its own with loopback alone
    bool without_sockets = false;        // socket(2) kills it (see without_sockets.cpp)
    ProcessOptions process;
};

class BridgeTest : public ::testing::Test {
protected:
    static constexpr const char *kName = "e2e";
    static constexpr const char *kMarker = "corvane-test-marker";

    explicit BridgeTest(bool with_office = false) : net_(with_office) {}

    NetnsPair net_;
    // Where the bridges of a test keep what consoles program, unless the test
    // names a directory: never the host's own.
    TemporaryDirectory state_dir_;
    PeerSocket broadcast_{net_, kBroadcastAddress};
    PeerSocket peer_{net_, kPeerAddress};
    std::unique_ptr<Process> bridge_;

    // Takes a port in the node's namespace, as another program would, so
    // that the bridge finds it in use: a bound socket of type (SOCK_DGRAM
    // or SOCK_STREAM, which also listens) on address:port. Close it after.
    int occupy_port(int type, const char *address, std::uint16_t port) {
        int fd = -1;
        net_.in_node([&] {
            fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(port);
            inet_pton(AF_INET, address, &local.sin_addr);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
            if (type == SOCK_STREAM) listen(fd, 1);
        });
        return fd;
    }

    // Whether a socket of the node's namespace is bound to UDP port.
    bool node_listens_on_udp(std::uint16_t port) const {
        std::string sockets;
        net_.in_node([&] {
            std::ifstream table("/proc/thread-self/net/udp");
            sockets.assign(std::istreambuf_iterator<char>(table), {});
        });
        char local[8];
        std::snprintf(local, sizeof local, ":%04X ", port);
        return sockets.find(local) != std::string::npos;
    }

    // A datagram from the node's namespace (not from the bridge) to
    // address:port: a marker that what the node sent before it crossed the
    // link first.
    void node_sends(const char *address, std::uint16_t port, const std::string &payload) const {
        net_.in_node([&] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(port);
            inet_pton(AF_INET, address, &target.sin_addr);
            sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&target), sizeof target);
            close(fd);
        });
    }

    // Starts the bridge; after it ends, the first interface's state is
    // printed with the prefix "after: ".
    void start(const BridgeRun &run) {
        // What an earlier bridge of the test sent is not this one's.
        broadcast_.drain();
        peer_.drain();
        std::vector<std::string> argv{"ip", "netns", "exec", net_.node_ns(), WRAPPER_PATH, "--name", kName};
        for (const std::string &device : run.devices) {
            argv.push_back("--device");
            argv.push_back(device);
        }
        std::vector<std::string> arguments = run.arguments;
        if (std::find(arguments.begin(), arguments.end(), "--state-dir") == arguments.end()) {
            arguments.insert(arguments.begin(), {"--state-dir", state_dir_.path() + "/state"});
        }
        std::string command = "\"$0\"";
        for (std::size_t i = 0; i < arguments.size(); ++i) command += " \"${" + std::to_string(i + 3) + "}\"";
        if (run.without_sockets) command = std::string(WITHOUT_SOCKETS_PATH) + " " + command;
        if (!run.user.empty()) command = "setpriv --reuid=" + run.user + " --regid=" + run.user + " --clear-groups " + command;
        if (run.without_sys_nice) {
            command = "prlimit --rtprio=0:0 setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice " + command;
        }
        if (run.without_network) command = "unshare --net " + command;
        if (run.unplugged_at_start) command = "\"$1\" ctl \"$2\" unplug '#0' >/dev/null && " + command;
        const std::string script = command + " " + run.stdin_redirect +
                                   "; status=$?; \"$1\" ctl \"$2\" state '#0' 2>/dev/null | sed 's/^/after: /'; "
                                   "exit $status";
        for (const std::string &arg : {std::string("--"), std::string("sh"), std::string("-c"), script,
                                       std::string(BRIDGE_PATH), std::string(VIF_PATH), std::string(kName)}) {
            argv.push_back(arg);
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        bridge_ = std::make_unique<Process>(argv, run.process);
        if (run.wait_until_serving) {
            // The node announces itself once it serves the network.
            ASSERT_TRUE(broadcast_.receive_until([](const Received &r) { return is_opcode(r, wire::kOpPollReply); }))
                << bridge_->out() << bridge_->err();
        }
    }

    vif::Control simulator() const { return vif::Control(kName, net_.node_ns()); }

    // The status API of a bridge started with --http kHttp.
    static constexpr const char *kHttp = "127.0.0.1:8080";
    std::optional<nlohmann::json> api(const std::string &path) const {
        std::optional<HttpResponse> response;
        net_.in_node([&] { response = http_request("GET", std::string("http://") + kHttp + path, "", 10); });
        if (!response || response->status != 200) return std::nullopt;
        return nlohmann::json::parse(response->body);
    }

    vif::DeviceState state(const std::string &device = "#0") const {
        return simulator().state(device).value_or(vif::DeviceState{});
    }

    std::optional<int> quit() {
        bridge_->write_stdin("q\n");
        return bridge_->wait(20s);
    }

    // The bridge's own process (below the wrapper), or -1.
    pid_t bridge_pid() const { return descendant_running(bridge_->pid(), BRIDGE_PATH); }

    // Another bridge beside the running one: in its mount namespace (the
    // same simulated interfaces and claims) and its network namespace.
    std::unique_ptr<Process> second_bridge(const std::vector<std::string> &arguments = {}) const {
        std::vector<std::string> argv{"nsenter", "--target", std::to_string(bridge_pid()), "--mount", "--net", "--",
                                      "env", "SYSTEMD_DEVICE_VERIFY_SYSFS=0", BRIDGE_PATH, "--state-dir",
                                      state_dir_.path() + "/second"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Process>(argv);
    }

    // The "after: " lines: the interface as the bridge left it.
    std::optional<vif::DeviceState> state_after() const {
        std::istringstream lines(bridge_->out());
        std::string line, text;
        while (std::getline(lines, line)) {
            if (line.rfind("after: ", 0) == 0) text += line.substr(7) + "\n";
        }
        return vif::DeviceState::parse(text);
    }

    // A poll answered by the node: its reply as a controller reads it.
    std::optional<wire::PollReply> poll() {
        broadcast_.drain();
        peer_.send_to(kNodeAddress, wire::encode_poll(0));
        const auto reply = broadcast_.receive_until([](const Received &r) { return is_opcode(r, wire::kOpPollReply); });
        if (!reply) return std::nullopt;
        return wire::decode_poll_reply(reply->bytes);
    }

    // Every node's answer to one poll, by BindIndex. The poll asks for
    // replies to the poller; the bridge answers it with all its nodes before
    // it reads the next datagram, so that the answers to a second poll, from
    // another peer just after, come after all of them.
    std::map<int, wire::PollReply> replies_to_a_poll() {
        const PeerSocket second(net_, kSecondPeerAddress);
        peer_.drain();
        peer_.send_to(kNodeAddress, wire::encode_poll(wire::poll::kReplyToSender));
        second.send_to(kNodeAddress, wire::encode_poll(wire::poll::kReplyToSender));
        std::map<int, wire::PollReply> replies;
        if (!second.receive_until([](const Received &r) { return is_opcode(r, wire::kOpPollReply); })) return replies;
        while (const auto reply = peer_.receive(std::chrono::milliseconds(0))) {
            const auto decoded = wire::decode_poll_reply(reply->bytes);
            if (decoded) replies[decoded->bind_index] = *decoded;
        }
        return replies;
    }

    // One port fed in lock-step from the peer while a test changes the
    // bridge: frame k (1..frames) carries level k on every channel and goes
    // out once the one before reached the port's interface, or 2 s passed
    // (then it counts as missed). A look with any channel at neither the
    // last level (at first: the port's look before) nor the new one (a
    // blackout) seen in between counts too.
    // (The interface takes a frame in blocks: a look half of each is one
    // frame arriving.) The frames sent once after appears in the bridge's
    // log are counted apart: they went through the change.
    class LockStep {
    public:
        LockStep(BridgeTest &test, std::uint16_t universe, const std::string &device, std::string after,
                 int frames = 200)
            : frames_(frames), thread_([this, &test, universe, device, after = std::move(after)] {
                  Frame last = test.state(device).frame;  // the port's look before
                  for (int k = 1; k <= frames_; ++k) {
                      if (test.bridge_->err().find(after) != std::string::npos) ++after_;
                      const auto level = static_cast<std::uint8_t>(k);
                      test.peer_.send_to(kNodeAddress, wire::encode_dmx(level, 1, universe, filled(level)));
                      sent_ = k;
                      const bool arrived = eventually([&] {
                          const Frame now = test.state(device).frame;
                          for (std::size_t i = 0; i < now.size(); ++i) {
                              if (now[i] != level && now[i] != last[i]) {
                                  ++other_looks_;
                                  break;
                              }
                          }
                          return now == filled(level);
                      }, std::chrono::seconds(2));
                      if (!arrived) ++missed_;
                      last = filled(level);
                  }
              }) {}
        ~LockStep() { join(); }
        LockStep(const LockStep &) = delete;
        LockStep &operator=(const LockStep &) = delete;

        // Whether frame k has gone out (within a minute).
        bool sent(int k) const { return eventually([&] { return sent_.load() >= k; }, std::chrono::seconds(60)); }
        void join() {
            if (thread_.joinable()) thread_.join();
        }
        // Once every frame is sent: none went missing, no other look was
        // seen, and frames went on flowing through the change; the figures
        // on standard output, after what ("port 2 across the reload").
        void expect_no_frame_missed(const std::string &what) {
            join();
            EXPECT_EQ(missed_, 0) << what << ": of " << frames_ << " frames";
            EXPECT_EQ(other_looks_, 0) << what;
            EXPECT_GT(after_, 0) << what;
            std::printf("%s: %d frames sent (%d after the change), %d missed, %d other looks seen\n", what.c_str(),
                        frames_, after_.load(), missed_.load(), other_looks_.load());
        }

    private:
        const int frames_;
        std::atomic<int> sent_{0}, missed_{0}, other_looks_{0}, after_{0};
        std::thread thread_;
    };

    // Whether nothing from the node namespace reached the peer's network:
    // a marker broadcast from the node side now is the first thing heard.
    // Datagrams on one path arrive in order, so anything sent before it
    // would come first.
    bool node_sent_nothing() { return heard_nothing_before_marker(broadcast_, peer_, kBroadcastAddress, kPeerAddress); }

    // The same for any network of the node: heard by listener (its
    // broadcast address) and unicast (the peer's own address there).
    bool heard_nothing_before_marker(const PeerSocket &listener, const PeerSocket &unicast, const char *broadcast,
                                     const char *peer_address) {
        net_.in_node([&] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(wire::kUdpPort);
            inet_pton(AF_INET, broadcast, &target.sin_addr);
            sendto(fd, kMarker, sizeof kMarker, 0, reinterpret_cast<sockaddr *>(&target), sizeof target);
            close(fd);
        });
        in_addr own{};
        inet_pton(AF_INET, peer_address, &own);
        // The peer hears its own broadcasts too; they are not the node's.
        const auto first = listener.receive_until([&](const Received &r) { return r.source != ntohl(own.s_addr); }, 10s);
        return first && std::string(first->bytes.begin(), first->bytes.end()) == std::string(kMarker, sizeof kMarker) &&
               !unicast.receive(0ms).has_value();
    }
};

}  // namespace test
