// The bridge left to run unattended: interfaces unplugged and plugged back,
// absent at start, claimed by another bridge; a stop by signal; the service
// manager's notifications; standard output that stalls or goes away. The
// production binary, through the virtual interface, in namespaces of the
// test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <sched.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using test::BridgeRun;
using test::eventually;
using test::filled;
using test::Frame;
using test::is_opcode;
namespace wire = artnet::wire;

const std::string kInterface = "16c0:088b:STAYSUPINTERFACE:0104";

class BridgeService : public test::BridgeTest {
protected:
    // Each of the bridge's threads, by name ("main" for the main thread),
    // with its scheduling policy as the kernel reports it.
    std::multimap<std::string, int> policies() const {
        std::multimap<std::string, int> found;
        const pid_t pid = bridge_pid();
        for (const pid_t thread : test::threads_of(pid)) {
            found.emplace(thread == pid ? "main" : test::thread_name(pid, thread), sched_getscheduler(thread));
        }
        return found;
    }

    void send(const Frame &frame) { peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, frame)); }
    bool interface_gets(const Frame &frame) {
        return eventually([&] { return state().frame == frame; });
    }
};

TEST_F(BridgeService, AnInterfaceUnpluggedAndPluggedBackGetsTheLatestFrame) {
    start({{kInterface}});
    send(filled(1));
    ASSERT_TRUE(interface_gets(filled(1)));
    ASSERT_TRUE(simulator().unplug("#0"));
    EXPECT_TRUE(bridge_->wait_for_error("port 1: interface STAYSUPINTERFACE lost")) << bridge_->err();
    send(filled(2));
    send(filled(3));  // kept while the interface is away
    ASSERT_TRUE(simulator().plug("#0"));
    EXPECT_TRUE(bridge_->wait_for_error("port 1: interface STAYSUPINTERFACE back after ")) << bridge_->err();
    EXPECT_TRUE(interface_gets(filled(3)));
    EXPECT_TRUE(eventually([&] {
        return state().journal() == "open open mode:0 mode:6 close close open open mode:0 mode:6";
    })) << state().journal();
    send(filled(4));  // and it streams again
    EXPECT_TRUE(interface_gets(filled(4)));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state_after()->journal(), "open open mode:0 mode:6 close close open open mode:0 mode:6 mode:0 close close");
}

TEST_F(BridgeService, AnInterfaceAbsentAtStartIsOpenedWhenItAppears) {
    start({.devices = {kInterface}, .unplugged_at_start = true});
    EXPECT_TRUE(bridge_->wait_for_error("port 1: no USB DMX interface found; plug one in")) << bridge_->err();
    send(filled(7));  // before the interface is there
    ASSERT_TRUE(simulator().plug("#0"));
    EXPECT_TRUE(bridge_->wait_for_error("port 1: interface STAYSUPINTERFACE opened")) << bridge_->err();
    EXPECT_TRUE(interface_gets(filled(7)));
    EXPECT_TRUE(eventually([&] { return state().mode == 6; }));
    send(filled(8));
    EXPECT_TRUE(interface_gets(filled(8)));
    EXPECT_EQ(quit(), 0);
}

TEST_F(BridgeService, WhileUnpluggedItIdlesAndTellsConsolesTheOutputIsNotWorking) {
    start({{kInterface}});
    send(filled(1));
    ASSERT_TRUE(interface_gets(filled(1)));
    ASSERT_TRUE(eventually([&] {
        const auto reply = poll();
        return reply && (reply->good_output[0] & 0x80) != 0;  // data being output
    }));
    ASSERT_TRUE(simulator().unplug("#0"));
    ASSERT_TRUE(bridge_->wait_for_error("interface STAYSUPINTERFACE lost")) << bridge_->err();
    send(filled(2));
    const auto reply = poll();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->good_output[0] & 0x80, 0);
    const pid_t pid = bridge_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::threads_mostly_asleep(pid));
    EXPECT_EQ(quit(), 0);
}

TEST_F(BridgeService, ASignalStopsItInOrderWhenAskedTo) {
    start({.devices = {kInterface}, .arguments = {"--shutdown-on-signal"}});
    EXPECT_TRUE(eventually([&] { return state().mode == 6; }));
    kill(bridge_pid(), SIGTERM);
    EXPECT_EQ(bridge_->wait(20s), 0);
    EXPECT_NE(bridge_->err().find("SIGTERM received: shutting down"), std::string::npos) << bridge_->err();
    EXPECT_EQ(state_after()->journal(), "open open mode:0 mode:6 mode:0 close close");
}

// Without --shutdown-on-signal, and without a configuration file to read
// again, a signal ends the bridge at once: SIGHUP too, as when the terminal
// it was started from closes.
class SignalWithoutAsking : public BridgeService, public testing::WithParamInterface<int> {};

TEST_P(SignalWithoutAsking, EndsItAtOnce) {
    start({{kInterface}});
    EXPECT_TRUE(eventually([&] { return state().mode == 6; }));
    kill(bridge_pid(), GetParam());
    EXPECT_EQ(bridge_->wait(20s), 128 + GetParam());
    EXPECT_EQ(state_after()->journal(), "open open mode:0 mode:6 close close");  // no mode 0: the interface keeps its mode
}

INSTANTIATE_TEST_SUITE_P(BridgeService, SignalWithoutAsking, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(BridgeService, ASecondBridgeLeavesTheFirstOnesInterfaceAlone) {
    start({{kInterface}});
    send(filled(5));
    ASSERT_TRUE(interface_gets(filled(5)));
    const auto second = second_bridge();
    const auto status = second->wait(20s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(second->err().find("port 1: interface STAYSUPINTERFACE is in use by another program"), std::string::npos)
        << second->err();
    EXPECT_EQ(state().journal(), "open open mode:0 mode:6");  // nothing from the second
    EXPECT_EQ(state().mode, 6);
    EXPECT_EQ(state().frame, filled(5));
    send(filled(6));
    EXPECT_TRUE(interface_gets(filled(6)));
    EXPECT_EQ(quit(), 0);
}

// A service manager's end of NOTIFY_SOCKET.
class NotifySocket {
public:
    NotifySocket() {
        char dir[] = "/tmp/corvane-notify-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/notify";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    }
    ~NotifySocket() {
        close(fd_);
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &path() const { return path_; }

    // The next message that holds text, within a generous deadline.
    std::optional<std::string> receive_containing(const std::string &text) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) continue;
            std::string message(buffer, static_cast<std::size_t>(got));
            seen_.push_back(message);
            if (message.find(text) != std::string::npos) return message;
        }
        return std::nullopt;
    }
    const std::vector<std::string> &seen() const { return seen_; }

private:
    std::string dir_, path_;
    int fd_ = -1;
    std::vector<std::string> seen_;
};

TEST_F(BridgeService, TheServiceManagerHearsReadinessStatusTheWatchdogAndTheStop) {
    NotifySocket manager;
    start({.devices = {kInterface},
           .process = {.environment = {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=1000000"}}});
    ASSERT_TRUE(manager.receive_containing("READY=1"));
    EXPECT_TRUE(poll());  // ready means serving
    const auto status = manager.receive_containing("STATUS=");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("1 port: 1 open, 0 lost, 0 absent"), std::string::npos) << *status;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(manager.receive_containing("WATCHDOG=1")) << i;
    bridge_->write_stdin("q\n");
    EXPECT_TRUE(manager.receive_containing("STOPPING=1"));
    EXPECT_EQ(bridge_->wait(20s), 0);
}

TEST_F(BridgeService, StalledOrClosedStandardOutputNeverHoldsUpDmx) {
    start({.devices = {kInterface}, .process = {.stdout_to_pipe = true}});
    const int output = bridge_->stdout_pipe();
    fcntl(output, F_SETFL, O_NONBLOCK);  // the test's own end
    // Fill the pipe nobody reads with the bridge's lines, one per frame,
    // until the log's writer waits on it.
    const pid_t pid = bridge_pid();
    std::uint8_t value = 0;
    ASSERT_TRUE(eventually([&] {
        value = static_cast<std::uint8_t>(value % 200 + 1);
        for (int i = 0; i < 100; ++i) send(filled(value));
        return interface_gets(filled(value)) && test::thread_waits_in(pid, "bridge-log", "pipe_write");
    }, 60s));
    // The log is stuck on a full pipe now; DMX is not, though the lines of
    // these frames are more than the log can hold.
    for (std::uint8_t value = 201; value <= 212; ++value) {
        for (int i = 0; i < 50; ++i) send(filled(value));  // what a socket's buffer holds
        EXPECT_TRUE(interface_gets(filled(value)));
    }
    // Output flows again: one line says how much was lost.
    std::string text;
    EXPECT_TRUE(eventually([&] {
        char buffer[65536];
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
        send(filled(214));
        return text.find("lines of output could not be written in time") != std::string::npos;
    }));
    // The reader goes away: the bridge goes on.
    bridge_->close_stdout_pipe();
    send(filled(215));
    EXPECT_TRUE(interface_gets(filled(215)));
    EXPECT_TRUE(poll());
    EXPECT_EQ(quit(), 0);
}

}  // namespace

// With real-time on, the threads that carry DMX (the main loop, the link's
// worker and its input reader) run in SCHED_FIFO; the log's writers, the
// state writer and the status page's threads, one serving a client among
// them, do not. Frames flow as before.
TEST_F(BridgeService, RealtimePutsTheDmxPathAloneInSchedFifo) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "--realtime" : "without it");
        std::vector<std::string> arguments{"--http", kHttp};
        if (on) arguments.push_back("--realtime");
        start({.devices = {kInterface}, .arguments = arguments});
        send(filled(0x42));
        ASSERT_TRUE(interface_gets(filled(0x42)));
        // The status page's server starts a thread for a client.
        const std::size_t before_client = policies().size();
        int client = -1;
        net_.in_node([&] { client = test::stalled_http_client("127.0.0.1", 8080, "/api/stream"); });
        ASSERT_GE(client, 0);
        ASSERT_TRUE(eventually([&] { return policies().size() > before_client; }));
        const std::set<std::string> dmx_path{"main", "corvane-link", "corvane-input"};
        std::set<std::string> names;
        for (const auto &[name, policy] : policies()) {
            names.insert(name);
            EXPECT_EQ(policy, on && dmx_path.count(name) ? SCHED_FIFO : SCHED_OTHER) << name;
        }
        for (const char *name : {"main", "corvane-link", "corvane-input", "bridge-log", "bridge-state"}) {
            EXPECT_EQ(names.count(name), 1u) << name;
        }
        EXPECT_GT(names.size(), 5u);  // the status page's threads
        close(client);
        send(filled(0x43));
        EXPECT_TRUE(interface_gets(filled(0x43)));
        EXPECT_EQ(quit(), 0);
        const std::string said = "corvane-bridge: real-time: the DMX path runs in SCHED_FIFO at priority 20, memory locked\n";
        EXPECT_EQ(bridge_->err().find(said) != std::string::npos, on) << bridge_->err();
    }
}

// Without the privilege the bridge says so in one line and runs as it does
// without real-time.
TEST_F(BridgeService, RealtimeWithoutThePrivilegeSaysSoAndRunsAsBefore) {
    start({.devices = {kInterface}, .arguments = {"--realtime"}, .without_sys_nice = true});
    ASSERT_TRUE(bridge_->wait_for_error("corvane-bridge: real-time scheduling refused (Operation not permitted): "
                                        "the DMX path runs at normal priority")) << bridge_->err();
    send(filled(0x24));
    EXPECT_TRUE(interface_gets(filled(0x24)));
    for (const auto &[name, policy] : policies()) EXPECT_EQ(policy, SCHED_OTHER) << name;
    EXPECT_EQ(quit(), 0);
    const std::string err = bridge_->err();
    EXPECT_EQ(err.find("real-time", err.find("real-time") + 1), std::string::npos) << "one line: " << err;
}
