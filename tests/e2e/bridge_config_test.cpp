// The bridge told what to do: options and configuration file, the network
// interface, universes and Net, several interfaces, and what it says at
// start. The production binary, through the virtual interface, in
// namespaces of the test's own.
#include <gtest/gtest.h>

#include <csignal>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "settings/config.hpp"
#include "text_file.hpp"

namespace {

using namespace std::chrono_literals;
using test::BridgeRun;
using test::eventually;
using test::filled;
using test::Frame;
using test::is_opcode;
namespace wire = artnet::wire;

// Fixture for the tests of one lighting network. Runs that should end by themselves go through
// run_to_end, which gives the exit status; runs that serve are started by the test, watched
// through frame_of and ended with quit().
class BridgeConfiguration : public test::BridgeTest {
protected:
    // Runs the bridge to its end; its exit status.
    std::optional<int> run_to_end(const std::vector<std::string> &arguments) {
        // These runs end before the bridge serves, so start must not wait for that. The result is
        // an optional, and an empty one equals no number, so comparing it with the expected status
        // also fails when there is no status.
        start({.devices = {test::kFirstInterface}, .arguments = arguments, .wait_until_serving = false});
        return bridge_->wait(20s);
    }

    Frame frame_of(const std::string &device) const { return state(device).frame; }
};

// One faulty configuration and the message it must give. The message need only appear somewhere in
// the error output, so a row can leave out text it does not care about.
struct Refused {
    const char *name;
    std::vector<std::string> arguments;  // "{FILE}" stands for the file below
    // Null when the row needs no file. Such a row must not use "{FILE}" in its arguments, because
    // there is then no path to put in its place.
    const char *file;
    // For a fault in the file this starts at ":LINE:", since the path before it is known only once
    // the file has been written.
    const char *says;
};

// Each row is a run of its own and must meet four conditions: exit status 2, the expected message
// behind the program's name, nothing sent by the node, and an empty journal for the attached
// interface.
TEST_F(BridgeConfiguration, FaultsAreRefusedBeforeAnythingIsOpenedOrSent) {
    for (const Refused &refused : std::vector<Refused>{
             {"unknown option", {"--colour"}, nullptr, "unknown option '--colour'"},
             {"long short name", {"-n", "A name that is too long"}, nullptr, "has 23 characters; it may have 17"},
             {"bad universe", {"--output-universe", "0.0.16"}, nullptr, "'0.0.16' is not a universe"},
             {"unknown network interface", {"-i", "eth9"}, nullptr,
              "network interface 'eth9' not found; usable: veth-node (198.18.0.1)"},
             {"loopback", {"-i", "lo"}, nullptr, "network interface 'lo' cannot be used"},
             {"address of no interface", {"-i", "198.18.0.9"}, nullptr,
              "no network interface that is up has the address 198.18.0.9"},
             {"bad file line", {"-c", "{FILE}"}, "[port]\noutput-universe 3\n", ":2: 'output-universe 3' is not 'key = value'"},
             {"a port's directions on two Sub-Nets", {"-c", "{FILE}"},
              "[port]\noutput-universe = 0.0.3\ninput-universe = off\n[port]\noutput-universe = 0.0.0\n"
              "input-universe = 0.2.1\n",
              ":6: port 2's universes 0.0.0 and 0.2.1 are not in one Net and Sub-Net"},
             {"a short serial", {"-s", "1234"}, nullptr, "--serial '1234': a serial has 16 characters"},
             {"a second port that names no universe", {"-c", "{FILE}"},
              "[port]\noutput-universe = 0.0.3\ninput-universe = off\n[port]\n",
              ":4: port 2 names no output-universe; with several ports each names both (a universe, or off)"},
             {"two ports out of one universe", {"-c", "{FILE}"},
              "[port]\noutput-universe = 2\ninput-universe = off\n[port]\noutput-universe = 0.0.2\ninput-universe = off\n",
              ":5: ports 1 and 2 output the same universe 0.0.2"},
             {"unknown network interface in the file", {"-c", "{FILE}"}, "quiet = no\nnet-interface = eth9\n",
              ":2: network interface 'eth9' not found; usable: veth-node (198.18.0.1)"},
             {"missing file", {"-c", "/nonexistent/bridge.conf"}, nullptr, "cannot read the configuration file"},
             {"sACN universe 0", {"--sacn-output-universe", "0"}, nullptr, "'0' is not an sACN universe"},
             {"sACN universe 64000", {"-c", "{FILE}"}, "[port]\nsacn-input-universe = 64000\n",
              ":2: '64000' is not an sACN universe"},
             {"priority 201", {"--sacn-priority", "201"}, nullptr, "'201' is not a priority"},
             {"a word for a priority", {"-c", "{FILE}"}, "artnet-priority = high\n", ":1: 'high' is not a priority"},
         }) {
        SCOPED_TRACE(refused.name);
        // Declared outside the condition so that the file object lasts until the run and its
        // checks are over; the bridge reads the path while it runs.
        std::optional<test::TextFile> file;
        if (refused.file != nullptr) file.emplace(refused.file);
        std::vector<std::string> arguments = refused.arguments;
        // Only an argument that is exactly "{FILE}" is replaced; the mark inside a longer argument
        // would reach the bridge as it stands.
        for (std::string &argument : arguments) {
            if (argument == "{FILE}") argument = file->path();
        }
        // Status 2 stands for a faulty configuration. A sound one that cannot be served for want
        // of a network ends with 1, as a later test expects.
        EXPECT_EQ(run_to_end(arguments), 2);
        EXPECT_NE(bridge_->err().find(refused.says), std::string::npos) << bridge_->err();
        // A search backwards from position 0 can match only at the very start, so this asks that
        // the program's name opens the output, not just that it occurs.
        EXPECT_EQ(bridge_->err().rfind("corvane-bridge: ", 0), 0u) << bridge_->err();
        EXPECT_TRUE(node_sent_nothing());
        const auto after = state_after();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->journal(), "");  // never opened
    }
}

// --check-config: each fault of the options and the file, each file fault
// with its FILE:LINE, exit 2; nothing opened, nothing sent.
TEST_F(BridgeConfiguration, CheckConfigTellsEveryFaultAndOpensNothing) {
    // Stricter than the rows of the test before: the lines listed here are the whole of the error
    // output, so one fault too many, one too few or another order fails the row.
    struct Checked {
        const char *name;
        std::vector<std::string> arguments;  // "{FILE}" stands for the file below
        const char *file;
        std::vector<std::string> says;       // each line, "{FILE}" standing for the file's path
    };
    // The row with two ports out of one universe expects only the missing input of port 2, not the
    // clash of universes. In the row where an option clashes with the file, --output-universe
    // 0.0.5 takes the place of port 1's 0.0.3 and so meets port 2's 0.0.5; that message has no
    // file and line. With "-i lo" the option likewise wins over the file's veth-node, which would
    // have passed.
    for (const Checked &c : std::vector<Checked>{
             {"a bad line", {"-c", "{FILE}"}, "[port]\noutput-universe 3\n",
              {"{FILE}:2: 'output-universe 3' is not 'key = value'"}},
             {"two bad lines", {"-c", "{FILE}"}, "quiet = sometimes\n[port]\nmerge = max\n",
              {"{FILE}:1: 'sometimes' is neither yes nor no", "{FILE}:3: 'max' is neither htp nor ltp"}},
             {"two ports out of one universe and a second port that names no input", {"-c", "{FILE}"},
              "[port]\noutput-universe = 2\ninput-universe = off\n[port]\noutput-universe = 0.0.2\n",
              {"{FILE}:4: port 2 names no input-universe; with several ports each names both (a universe, or off)"}},
             {"an unknown network interface in the file", {"-c", "{FILE}"}, "quiet = no\nnet-interface = eth9\n",
              {"{FILE}:2: network interface 'eth9' not found; up and not loopback: veth-node"}},
             {"loopback on the command line", {"-c", "{FILE}", "-i", "lo"}, "net-interface = veth-node\n",
              {"network interface 'lo' cannot be used: it is loopback"}},
             {"an option and the file", {"--sacn-priority", "201", "-c", "{FILE}"}, "artnet-priority = high\n",
              {"--sacn-priority: '201' is not a priority: a number 0-200", "{FILE}:1: 'high' is not a priority: a number 0-200",
               "Try 'corvane-bridge --help' for more information."}},
             {"an option that clashes with the file", {"-c", "{FILE}", "--output-universe", "0.0.5"},
              "[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n[port]\noutput-universe = 0.0.5\ninput-universe = off\n",
              {"ports 1 and 2 output the same universe 0.0.5", "Try 'corvane-bridge --help' for more information."}},
             {"a missing file", {"-c", "/nonexistent/bridge.conf"}, nullptr,
              {"cannot read the configuration file '/nonexistent/bridge.conf': No such file or directory"}},
         }) {
        SCOPED_TRACE(c.name);
        std::optional<test::TextFile> file;
        if (c.file != nullptr) file.emplace(c.file);
        std::vector<std::string> arguments{"--check-config"};
        for (const std::string &argument : c.arguments) arguments.push_back(argument == "{FILE}" ? file->path() : argument);
        EXPECT_EQ(run_to_end(arguments), 2);
        std::string expected;
        // Taken by value because the line is edited. The 6 is the length of "{FILE}", and only its
        // first occurrence is replaced. For example "{FILE}:2: ..." becomes "corvane-bridge:
        // PATH:2: ...", while a line that begins with "Try " is expected without the program's
        // name.
        for (std::string line : c.says) {
            if (const auto at = line.find("{FILE}"); at != std::string::npos) line.replace(at, 6, file->path());
            expected += (line.rfind("Try ", 0) == 0 ? "" : "corvane-bridge: ") + line + "\n";
        }
        EXPECT_EQ(bridge_->err(), expected);
        // The verdict goes to standard output, which the comparison above does not cover.
        EXPECT_EQ(bridge_->out().find("configuration OK"), std::string::npos) << bridge_->out();
        EXPECT_TRUE(node_sent_nothing());
        const auto after = state_after();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->journal(), "");  // never opened
    }
}

// A good configuration: "configuration OK", exit 0, with the interface
// attached and never opened; and where a start cannot run at all, with no
// network and a socket(2) that kills the process, the check still passes.
TEST_F(BridgeConfiguration, CheckConfigSaysOKWithoutOpeningAnInterfaceOrASocket) {
    // Uses a network interface, a serial, an sACN universe and two ports, so that the check has
    // settings of each kind to accept. The serial is that of the attached interface.
    const test::TextFile file("net-interface = veth-node\nshort-name = Stage left\n"
                              "[port]\nserial = FIRSTINTERFACE01\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n"
                              "[port]\noutput-universe = 0.0.5\ninput-universe = off\nsacn-output-universe = 5\n");
    // The interface is attached on purpose: an empty journal then shows that it was left alone,
    // not that there was none to open. The -n option gives a short name that the file gives too,
    // which must not count as a fault.
    start({.devices = {test::kFirstInterface}, .arguments = {"--check-config", "-c", file.path(), "-n", "Stage right"},
           .wait_until_serving = false, .without_sockets = true});
    EXPECT_EQ(bridge_->wait(20s), 0) << bridge_->err();
    EXPECT_EQ(bridge_->err(), "");
    EXPECT_NE(bridge_->out().find("configuration OK\n"), std::string::npos) << bridge_->out();
    EXPECT_TRUE(node_sent_nothing());
    EXPECT_EQ(state_after()->journal(), "");

    // No network interface but loopback, down; no USB interface attached.
    const test::TextFile portable("short-name = Stage left\n[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n");
    // "--check-config" has to stay the first argument, because the run further down is made from
    // this one by removing the first.
    const BridgeRun nowhere{.arguments = {"--check-config", "--config", portable.path()}, .wait_until_serving = false,
                            .without_network = true, .without_sockets = true};
    start(nowhere);
    EXPECT_EQ(bridge_->wait(20s), 0) << bridge_->err();
    EXPECT_NE(bridge_->out().find("configuration OK\n"), std::string::npos) << bridge_->out();
    // The same run as a start: the filter stops it at its first socket.
    BridgeRun started = nowhere;
    // Leaves "--config PATH", an ordinary start in the same surroundings.
    started.arguments.erase(started.arguments.begin());
    start(started);
    // The counterpart to the passes above. 128 plus the signal's number is the usual status for a
    // process ended by a signal, and SIGSYS is what a system call filter raises. It shows that the
    // filter was really in force, so a check that had opened a socket would not have ended with 0.
    EXPECT_EQ(bridge_->wait(20s), 128 + SIGSYS) << bridge_->err();

    // Without a file: the options alone, and it says so.
    start({.devices = {test::kFirstInterface}, .arguments = {"--check-config", "--output-universe", "0.0.7"}, .wait_until_serving = false,
           .without_sockets = true});
    EXPECT_EQ(bridge_->wait(20s), 0) << bridge_->err();
    // Compared whole: the note is the only thing told on the error output, and it does not change
    // the exit status of 0.
    EXPECT_EQ(bridge_->err(), "corvane-bridge: no configuration file named (-c FILE): the options alone were checked\n");
    EXPECT_NE(bridge_->out().find("configuration OK\n"), std::string::npos) << bridge_->out();
    EXPECT_EQ(state_after()->journal(), "");
}

// Both options end the run with status 0 before anything goes to the network, even with an
// interface attached that could be served.
TEST_F(BridgeConfiguration, HelpAndVersionSendNothing) {
    EXPECT_EQ(run_to_end({"--help"}), 0);
    EXPECT_NE(bridge_->out().find("Usage: corvane-bridge [OPTION]..."), std::string::npos);
    EXPECT_NE(bridge_->out().find("--net-interface"), std::string::npos);
    EXPECT_TRUE(node_sent_nothing());
    EXPECT_EQ(state_after()->journal(), "");
    EXPECT_EQ(run_to_end({"-V"}), 0);
    EXPECT_EQ(bridge_->out().rfind("corvane-bridge ", 0), 0u) << bridge_->out();
    EXPECT_TRUE(node_sent_nothing());
}

// Each row finds its USB interface in a different condition, yet all of them must reach service: a
// port without a usable interface does not keep the Art-Net node from starting.
TEST_F(BridgeConfiguration, StartUpSaysWhatItFound) {
    struct Case {
        const char *name;
        std::vector<std::string> devices;
        std::vector<std::string> arguments;
        std::string user;
        const char *says;
    };
    // No row names a universe, so the Art-Net line expected below shows the defaults: 0.0.0 for
    // output and 0.0.1 for input. The row that cannot open its device must stay last, because the
    // check after the loop reads the log of the last run.
    for (const Case &c : std::vector<Case>{
             {"opened", {test::kFirstInterface}, {}, "", "port 1: interface FIRSTINTERFACE01 opened (16c0:088b, release 1.04)"},
             {"none attached", {}, {}, "",
              "port 1: no USB DMX interface found; plug one in (corvane-list shows the interfaces this machine sees)"},
             {"not the one asked for", {test::kFirstInterface, test::kSecondInterface}, {"-s", "NOSUCHINTERFACE1"}, "",
              "port 1: interface NOSUCHINTERFACE1 not found; attached and used by no port: FIRSTINTERFACE01, "
              "SECONDINTERFACE1"},
             {"node not readable", {"16c0:088b:FIRSTINTERFACE01:0104:0600"}, {}, "65534",
              "port 1: interface FIRSTINTERFACE01 found but cannot be opened: permission denied"},
         }) {
        SCOPED_TRACE(c.name);
        start({.devices = c.devices, .arguments = c.arguments, .user = c.user});
        EXPECT_TRUE(bridge_->wait_for_error(c.says)) << bridge_->err();
        EXPECT_TRUE(bridge_->wait_for_error(
            "Art-Net node on veth-node (198.18.0.1); port 1: universe 0.0.0 out of its interface, its input to universe 0.0.1"))
            << bridge_->err();
        EXPECT_EQ(quit(), 0);
    }
    // bridge_ still holds the last row's run here, the one refused permission, and that is where
    // the hint about the udev rule belongs.
    EXPECT_NE(bridge_->err().find("see DEVICE ACCESS in corvane-bridge(1) for the udev rule"), std::string::npos);
}

TEST_F(BridgeConfiguration, WithoutANetworkItSaysWhatToDoAndClosesInOrder) {
    start({.devices = {test::kFirstInterface}, .wait_until_serving = false, .without_network = true});
    // Status 1, not 2: the configuration has no fault, but the bridge cannot run where it is.
    EXPECT_EQ(bridge_->wait(20s), 1);
    EXPECT_NE(bridge_->err().find("corvane-bridge: no network interface is up (IPv4): connect the lighting network and "
                                  "bring its interface up, or name one with --net-interface"),
              std::string::npos)
        << bridge_->err();
    const auto after = state_after();
    ASSERT_TRUE(after);
    // Unlike a configuration fault, this one shows only after the interface has been opened and
    // put in mode 6. The order matters: it must be back in mode 0 before the closes, and the two
    // opens are matched by two closes.
    EXPECT_EQ(after->journal(), "open open mode:0 mode:6 mode:0 close close");
}

// --verbose: a line per port and second, in the configuration's words
// (output: from the network to the interface; input: the other way), with
// the source's name, instead of a line per frame and datagram; dropped
// datagrams are told.
TEST_F(BridgeConfiguration, VerboseSaysEachSecondWhatFlowsOnEachPort) {
    start({.devices = {test::kFirstInterface}, .arguments = {"--verbose"}});
    wire::PollReply desk;
    desk.short_name = wire::name_field<18>("Desk FOH");
    peer_.send_to(test::kNodeAddress, wire::encode_poll_reply(desk));  // as a console announces itself
    Frame sent;
    sent.fill(0x21);
    // The frame is sent again at looks 0, 25, 50 and so on, because the line tells a rate for each
    // second and a single frame might be over before the source's name is known.
    int looks = 0;
    ASSERT_TRUE(eventually([&] {
        if (looks++ % 25 == 0) peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, sent));
        return bridge_->out().find("frames/s from Art-Net 0.0.0 (198.18.0.2 \"Desk FOH\"); input ") != std::string::npos;
    }, 20s)) << bridge_->out();
    // The line names each direction once, as the configuration does.
    std::istringstream lines(bridge_->out());
    std::string line;
    // The condition does all the work: it reads on until a line has the source's name, and leaves
    // that line in place for the checks below.
    while (std::getline(lines, line) && line.find("Desk FOH") == std::string::npos) {}
    EXPECT_EQ(line.rfind("port 1: output ", 0), 0u) << line;
    EXPECT_NE(line.find(" frames/s to Art-Net 0.0.1"), std::string::npos) << line;
    for (const char *old : {"frames/s in", "frames/s out"}) EXPECT_EQ(line.find(old), std::string::npos) << old << ": " << line;
    // The port outputs universe 0.0.0, so a frame for universe 7 has no port to go to and must be
    // told as dropped. No further frames are sent for the port after this, which brings on the "no
    // frames" line awaited next.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 7, sent));  // another universe
    EXPECT_TRUE(bridge_->wait_for_output("dropped datagram from 198.18.0.2: another universe"));
    EXPECT_TRUE(bridge_->wait_for_output("port 1: no frames\n", 20s)) << bridge_->out();
    EXPECT_EQ(quit(), 0);
    // Looked for only after the bridge has ended, so that its whole output is searched, the last
    // lines included.
    for (const char *noise : {"got dmx", "sending to", "INTERFACES FOUND", "Binding to"}) {
        EXPECT_EQ(bridge_->out().find(noise), std::string::npos) << noise << "\n" << bridge_->out();
    }
}

TEST_F(BridgeConfiguration, QuietLeavesOutTheLinePerFrameAndDatagram) {
    start({.devices = {test::kFirstInterface}, .arguments = {"--quiet"}});
    Frame sent;
    sent.fill(0x21);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, sent));
    // The frame must be seen at the interface first; otherwise the missing "got dmx" line could
    // simply mean that no frame had come. The line about the opened interface is still expected:
    // --quiet does not silence the error output.
    EXPECT_TRUE(eventually([&] { return frame_of("#0") == sent; }));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(bridge_->out().find("got dmx"), std::string::npos) << bridge_->out();
    EXPECT_EQ(bridge_->out().find("sending to"), std::string::npos) << bridge_->out();
    EXPECT_NE(bridge_->err().find("interface FIRSTINTERFACE01 opened"), std::string::npos);
}

// Two interfaces, one port each, as a file gives them; on Net 0 and on Net 1.
TEST_F(BridgeConfiguration, EachPortJoinsItsInterfaceToItsUniverses) {
    // The same checks run on both Nets, so that an address handled without its Net part fails in
    // the second round. There the ports have the universes 1.0.3 to 1.0.6.
    for (const int net : {0, 1}) {
        SCOPED_TRACE("Net " + std::to_string(net));
        const std::string prefix = std::to_string(net) + ".0.";
        const test::TextFile file("short-name = Stage left\nlong-name = Stage left USB DMX bridge\n"
                            "[port]\nserial = FIRSTINTERFACE01\noutput-universe = " + prefix + "3\ninput-universe = " +
                            prefix + "4\n[port]\noutput-universe = " + prefix + "5   # the other interface\n"
                            "input-universe = " + prefix + "6\n");
        start({.devices = {test::kFirstInterface, test::kSecondInterface}, .arguments = {"--config", file.path()}});
        EXPECT_TRUE(eventually([&] { return state("#0").mode == 6 && state("#1").mode == 6; }));

        const auto reply = poll();
        ASSERT_TRUE(reply);
        EXPECT_STREQ(reply->short_name.data(), "Stage left");
        EXPECT_STREQ(reply->long_name.data(), "Stage left USB DMX bridge");
        EXPECT_EQ(reply->num_ports, 2);
        // In Art-Net's port types bit 7 means output and bit 6 input, so 0xC0 is a port with both.
        // The two entries after them stay 0, as there are only two ports.
        EXPECT_EQ(reply->port_types, (std::array<std::uint8_t, 4>{0xC0, 0xC0, 0, 0}));
        // Only the lowest four bits of an address stand here: 1.0.3 gives 3, with the Net told
        // apart in net_switch and the Sub-Net in sub_switch.
        EXPECT_EQ(reply->sw_out, (std::array<std::uint8_t, 4>{3, 5, 0, 0}));
        EXPECT_EQ(reply->sw_in, (std::array<std::uint8_t, 4>{4, 6, 0, 0}));
        EXPECT_EQ(reply->sub_switch, 0);
        EXPECT_EQ(reply->net_switch, net);
        EXPECT_EQ(reply->status2 & wire::kStatus2PortAddress15, wire::kStatus2PortAddress15);  // with Net 0 too

        // Builds the 15-bit Port-Address with Sub-Net 0. The shift binds before the "or", so Net 1
        // and universe 3 give 256 + 3 = 259, and on Net 0 the number stays 3.
        const auto universe = [&](int u) { return static_cast<std::uint16_t>(net << 8 | u); };
        Frame first, second;
        first.fill(0x33);
        second.fill(0x55);
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, universe(3), first));
        EXPECT_TRUE(eventually([&] { return frame_of("#0") == first; }));
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, universe(5), second));
        EXPECT_TRUE(eventually([&] { return frame_of("#1") == second; }));
        EXPECT_EQ(frame_of("#0"), first);  // each frame reached one interface only
        // Left out on Net 0, where universe 3 is port 1's own. On Net 1 the stray frame differs
        // from port 1's address only in the Net. The frame sent after it to port 2 marks the
        // moment to look: once it shows, the stray one sent before has had its turn, and port 1
        // must still have its old levels.
        if (net != 0) {
            Frame other;
            other.fill(0x77);
            peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 3, other));  // universe 3 of Net 0
            peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, universe(5), first));
            EXPECT_TRUE(eventually([&] { return frame_of("#1") == first; }));
            EXPECT_EQ(frame_of("#0"), first);
        }

        Frame input;
        // A rising pattern that starts again at 0 after 255, so that a shifted or shortened frame
        // does not compare equal, as it could with one level throughout.
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i);
        broadcast_.drain();
        ASSERT_TRUE(simulator().input("#1", input));
        // Waits for the frame with these very levels, since others may come before it. Comparing
        // with both ends given also requires the same length.
        const auto dmx = broadcast_.receive_until([&](const test::Received &r) {
            if (!is_opcode(r, wire::kOpDmx)) return false;
            const auto packet = wire::decode_dmx(r.bytes);
            return packet && std::equal(packet->data.begin(), packet->data.end(), input.begin(), input.end());
        });
        ASSERT_TRUE(dmx);
        EXPECT_EQ(wire::decode_dmx(dmx->bytes)->port_address, universe(6));
        // Counted from 0, so 1 is the second port, the one whose interface received the input.
        EXPECT_EQ(wire::decode_dmx(dmx->bytes)->physical, 1);
        EXPECT_EQ(quit(), 0);
    }
}

// As many interfaces as the bridge has ports, all attached at once: every
// one is found and opened (the 32nd too, which the driver's 31-serial list
// leaves out), and each gets its own universe's frames and no other's.
TEST_F(BridgeConfiguration, ThirtyTwoInterfacesOnThirtyTwoPortsEachGetTheirUniverse) {
    constexpr int kPorts = static_cast<int>(bridge::kMaxPorts);
    // Pads the number to two digits, which makes 16 characters with the 14 before it, the length a
    // serial must have. Port 1 gets THIRTYTWOPORTS00.
    const auto serial_of = [](int p) { return std::string("THIRTYTWOPORTS") + (p < 10 ? "0" : "") + std::to_string(p); };
    std::vector<std::string> devices;
    std::string text = "quiet = yes\n";
    for (int p = 0; p < kPorts; ++p) {
        devices.push_back("04b4:0f1f:" + serial_of(p) + ":0104");
        text += "[port]\nserial = " + serial_of(p) + "\noutput-universe = " + std::to_string(p) +
                "\ninput-universe = off\n";
    }
    const test::TextFile file(text);
    // 32 simulated interfaces, each opened over FUSE, take a busy machine
    // longer to set up than the usual wait.
    start({.devices = devices, .arguments = {"--config", file.path()}, .wait_until_serving = false});
    // Takes the place of the wait that start was told to leave out, with a longer limit: the first
    // ArtPollReply shows that the node is on the network.
    ASSERT_TRUE(broadcast_.receive_until([](const test::Received &r) { return is_opcode(r, wire::kOpPollReply); }, 120s))
        << bridge_->err();
    for (int p = 0; p < kPorts; ++p) {
        EXPECT_TRUE(bridge_->wait_for_error("port " + std::to_string(p + 1) + ": interface " + serial_of(p) + " opened"))
            << bridge_->err();
    }
    // Two rounds whose levels never meet: 1 to 32 in the first and 129 to 160 in the second. Each
    // port has a level of its own, so a frame at the wrong interface is seen, and one left from
    // the first round cannot pass in the second.
    for (const std::uint8_t base : {0x01, 0x81}) {
        SCOPED_TRACE("frames from " + std::to_string(base));
        for (int p = 0; p < kPorts; ++p) {
            peer_.send_to(test::kNodeAddress, wire::encode_dmx(static_cast<std::uint8_t>(base), 0,
                                                              static_cast<std::uint16_t>(p),
                                                              filled(static_cast<std::uint8_t>(base + p))));
        }
        // Starts only when the frames for all ports have been sent, so the bridge has to keep them
        // apart while they come close together.
        for (int p = 0; p < kPorts; ++p) {
            const Frame expected = filled(static_cast<std::uint8_t>(base + p));
            EXPECT_TRUE(eventually([&] { return frame_of("#" + std::to_string(p)) == expected; })) << "port " << p + 1;
        }
    }
    EXPECT_EQ(quit(), 0);
}

// A host on an office network and a lighting network; the office one came
// first, so a bridge told nothing takes it.
class NetworkChoice : public test::BridgeTest {
protected:
    // The office sockets below are members, so they are made after the base class has set up the
    // network they are opened in.
    NetworkChoice() : BridgeTest(true) {}
    test::PeerSocket office_{net_, test::kOfficeBroadcastAddress, true};
    test::PeerSocket office_peer_{net_, test::kOfficePeerAddress, true};

    // Whether nothing from the node reached the office network.
    bool office_heard_nothing() {
        // Silence cannot be waited for directly, so the office peer's marker sets the end of the
        // listening.
        return heard_nothing_before_marker(office_, office_peer_, test::kOfficeBroadcastAddress, test::kOfficePeerAddress);
    }
};

TEST_F(NetworkChoice, WithoutAChoiceTheFirstInterfaceIsTaken) {
    // No usual wait for service here, because this bridge serves the office network; the
    // ArtPollReply awaited there takes its place.
    start({.devices = {test::kFirstInterface}, .wait_until_serving = false});
    EXPECT_TRUE(office_.receive_until([](const test::Received &r) { return is_opcode(r, wire::kOpPollReply); }));
    EXPECT_TRUE(bridge_->wait_for_error("Art-Net node on veth-office (198.19.0.1)")) << bridge_->err();
    EXPECT_EQ(quit(), 0);
}

TEST_F(NetworkChoice, TheChosenInterfaceIsTheOnlyOneServed) {
    // The interface may be chosen by name or by address, and both must lead to the same service.
    for (const std::string choice : {test::kNodeInterface, test::kNodeAddress}) {
        SCOPED_TRACE(choice);
        start({.devices = {test::kFirstInterface}, .arguments = {"--net-interface", choice}});
        EXPECT_TRUE(bridge_->wait_for_error("Art-Net node on veth-node (198.18.0.1)")) << bridge_->err();
        ASSERT_TRUE(poll());  // answered on the lighting network

        // A poll from the office is not heard, and nothing reaches the office.
        office_peer_.send_to(test::kOfficeBroadcastAddress, wire::encode_poll(0x01));
        // Polls go out both as a broadcast and straight to the node's office address, since a
        // bridge could ignore one and still answer the other.
        office_peer_.send_to(test::kOfficeNodeAddress, wire::encode_poll(0x01));
        Frame sent;
        sent.fill(0x42);
        office_peer_.send_to(test::kOfficeNodeAddress, wire::encode_dmx(1, 0, 0, sent));
        peer_.send_to(test::kNodeAddress, wire::encode_poll(0x01));  // after the office's: its reply marks their handling
        ASSERT_TRUE(peer_.receive_until([](const test::Received &r) { return is_opcode(r, wire::kOpPollReply); }));
        EXPECT_TRUE(office_heard_nothing());
        // The office's ArtDmx was for universe 0.0.0, which the port does output, so only the
        // network it came from can have kept it away from the interface.
        EXPECT_NE(state().frame, sent);
        EXPECT_EQ(quit(), 0);
    }
}

}  // namespace
