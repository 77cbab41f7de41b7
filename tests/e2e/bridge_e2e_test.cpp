// The production bridge, end to end: the real binary with the real hidapi,
// in a network namespace joined to a peer by a veth pair, with simulated
// interfaces behind the virtual-interface wrapper, its standard input a pipe.
#include <gtest/gtest.h>

#include <csignal>

#include "bridge_fixture.hpp"
#include "bridge_profile.hpp"

namespace {

using namespace std::chrono_literals;
using test::BridgeRun;
using test::eventually;
using test::Frame;
using test::is_opcode;
namespace wire = artnet::wire;

class Bridge : public test::BridgeTest {};

const std::string kInterface = "16c0:088b:BRIDGEINTERFACE1:0104";

TEST_F(Bridge, ArtDmxOnUniverseZeroReachesTheInterfaceExactly) {
    start({{kInterface}});
    // The mode report goes out just after the bridge's SetInterfaceMode returns.
    EXPECT_TRUE(eventually([&] { return state().mode == 6; }));
    Frame sent;
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13 + 1);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, sent));
    EXPECT_TRUE(eventually([&] { return state().frame == sent; })) << bridge_->out();
    EXPECT_TRUE(bridge_->wait_for_output("got dmx on port 0\n"));

    // A 24-channel frame changes channels 1..24 only.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 0, wire::Bytes(24, 0xAA)));
    Frame expected = sent;
    std::fill(expected.begin(), expected.begin() + 24, 0xAA);
    EXPECT_TRUE(eventually([&] { return state().frame == expected; }));

    // Other universes do not reach it.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 1, wire::Bytes(512, 0x01)));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(4, 0, 0, wire::Bytes(1, 0xBB)));
    expected[0] = 0xBB;
    EXPECT_TRUE(eventually([&] { return state().frame == expected; }));
    EXPECT_EQ(quit(), 0);
}

TEST_F(Bridge, InterfaceInputGoesOutOnUniverseOne) {
    start({{kInterface}});
    Frame input;
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(255 - i % 256);
    ASSERT_TRUE(simulator().input("#0", input));
    const auto dmx = broadcast_.receive_until([&](const test::Received &r) {
        if (!is_opcode(r, wire::kOpDmx)) return false;
        const auto packet = wire::decode_dmx(r.bytes);
        return packet && std::equal(packet->data.begin(), packet->data.end(), input.begin(), input.end());
    });
    ASSERT_TRUE(dmx) << bridge_->out();
    const auto packet = wire::decode_dmx(dmx->bytes);
    EXPECT_EQ(packet->port_address, 1);
    EXPECT_EQ(packet->data.size(), 512u);
    EXPECT_EQ(dmx->source, 0xC6120001u);
    EXPECT_EQ(quit(), 0);
}

TEST_F(Bridge, PollIsAnsweredWithTheProfile) {
    start({{kInterface}});
    broadcast_.drain();
    peer_.send_to(test::kNodeAddress, wire::encode_poll(0));
    const auto reply = broadcast_.receive_until([](const auto &r) { return is_opcode(r, wire::kOpPollReply); });
    ASSERT_TRUE(reply);
    const auto decoded = wire::decode_poll_reply(reply->bytes);
    ASSERT_TRUE(decoded);
    test::expect_bridge_profile(*decoded);
    test::expect_bridge_abilities(*decoded);
    EXPECT_EQ(quit(), 0);
}

TEST_F(Bridge, LowercaseQEndsItWithModeZeroThenClose) {
    start({{kInterface}});
    // One character is taken each time standard input turns readable; the
    // rest of what was read waits in the stream's buffer. Wait until each
    // line has been read before the next is written.
    const auto consumed = [&] { return eventually([&] { return bridge_->stdin_pending() == 0; }); };
    bridge_->write_stdin("Q\n");
    ASSERT_TRUE(consumed());
    bridge_->write_stdin("xq\n");  // x is taken; q waits in the buffer
    ASSERT_TRUE(consumed());
    broadcast_.drain();
    peer_.send_to(test::kNodeAddress, wire::encode_poll(0));  // still serving after "Q"
    ASSERT_TRUE(broadcast_.receive_until([](const auto &r) { return is_opcode(r, wire::kOpPollReply); }));
    EXPECT_TRUE(bridge_->running());
    bridge_->write_stdin("\n");  // readable again: the buffered characters are taken, q among them
    EXPECT_EQ(bridge_->wait(20s), 0) << bridge_->out() << bridge_->err();
    const auto after = state_after();
    ASSERT_TRUE(after) << bridge_->out();
    EXPECT_EQ(after->journal(), "open open mode:0 mode:6 mode:0 close close");
    EXPECT_EQ(after->open, 0);
}

TEST_F(Bridge, ServesArtNetAloneWithoutAnInterface) {
    start({{}});
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, wire::Bytes(512, 7)));
    EXPECT_TRUE(bridge_->wait_for_output("got dmx on port 0\n")) << bridge_->out();
    EXPECT_EQ(quit(), 0);
}

TEST_F(Bridge, OpensTheInterfaceEnumerationListsFirst) {
    start({{"16c0:088b:SECONDIDENTITY01", "04b4:0f1f:FIRSTIDENTITY001"}});
    EXPECT_EQ(state("#0").open, 2);  // the worker's handle and the reader's
    EXPECT_TRUE(eventually([&] { return state("#0").mode == 6; }));
    EXPECT_EQ(state("#1").open, 0);
    EXPECT_EQ(quit(), 0);
}

TEST_F(Bridge, TakenArtNetPortIsAnErrorAndTheLinkClosesInOrder) {
    const int blocker = occupy_port(SOCK_DGRAM, "0.0.0.0", wire::kUdpPort);
    start({.devices = {kInterface}, .wait_until_serving = false});
    const auto status = bridge_->wait(20s);
    close(blocker);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(bridge_->err().find("cannot start the Art-Net node: Failed to bind to socket Address already in use"),
              std::string::npos)
        << bridge_->err();
    const auto after = state_after();
    ASSERT_TRUE(after) << bridge_->out();
    EXPECT_EQ(after->journal(), "open open mode:0 mode:6 mode:0 close close");
}

TEST_F(Bridge, EndOfInputKeepsItServingWithoutSpinning) {
    start({{kInterface}});
    bridge_->close_stdin();
    ASSERT_TRUE(bridge_->wait_for_error("standard input has ended"));
    const pid_t pid = bridge_pid();
    ASSERT_GT(pid, 0);
    // A loop that kept taking the end of input would never sleep.
    EXPECT_TRUE(test::threads_mostly_asleep(pid));
    broadcast_.drain();
    peer_.send_to(test::kNodeAddress, wire::encode_poll(0));
    EXPECT_TRUE(broadcast_.receive_until([](const auto &r) { return is_opcode(r, wire::kOpPollReply); }));
    EXPECT_TRUE(bridge_->running());
    kill(pid, SIGTERM);  // as a service manager stops it
    EXPECT_TRUE(bridge_->wait(20s));
}

TEST_F(Bridge, ClosedStandardInputReadsAsEndOfInput) {
    start({.devices = {kInterface}, .stdin_redirect = "<&-"});
    ASSERT_TRUE(bridge_->wait_for_error("standard input has ended")) << bridge_->err();
    Frame sent;
    sent.fill(0x42);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, sent));
    EXPECT_TRUE(eventually([&] { return state().frame == sent; }));  // the link was not disturbed
    EXPECT_EQ(bridge_->out().find("select error"), std::string::npos);
    const pid_t pid = bridge_pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    EXPECT_TRUE(bridge_->wait(20s));
}

}  // namespace
