// The node's logic over a fake socket and clock: profile, datagram handling,
// merge timing, ArtAddress, ArtInput, sending and refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge_profile.hpp"
#include "fake_transport.hpp"
#include "malformed.hpp"

namespace {

using artnet::wire::Bytes;
using namespace artnet::wire;
using test::BridgeProfileNode;
using artnet::kStatusData;
using artnet::kStatusLtp;
using artnet::kStatusMerging;

// Equal slots in one payload let a test compare a whole output buffer with a single expectation.
Bytes frame(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// The sequence number is fixed at 1, so a test that sends several of these relies on the node
// taking a repeated sequence number from the same source.
Bytes dmx(std::uint16_t universe, const Bytes &data) { return encode_dmx(1, 0, universe, data); }

// The constructor argument false leaves the node in standby, so the test can make the first start
// itself and look at exactly what that one call sends. A second start on a running node is refused
// with ARTNET_ESTATE.
TEST(Node, StartAnnouncesOnceToBroadcastWithTheProfile) {
    BridgeProfileNode n(false);
    EXPECT_TRUE(n.sent.empty());  // configuration sends nothing in standby
    ASSERT_EQ(n.node.start(), ARTNET_EOK);
    ASSERT_EQ(n.sent.size(), 1u);
    EXPECT_EQ(n.sent[0].ip, test::kBroadcast);
    const auto reply = decode_poll_reply(n.sent[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(n.sent[0].bytes.size(), 239u);
    test::expect_bridge_profile(*reply);
    // The number in brackets counts unsolicited replies. The announcement at start is the first,
    // so it stands at 1 here.
    EXPECT_STREQ(reply->node_report.data(), "#0001 [0001] Power On Tests successful");
    EXPECT_EQ(n.node.start(), ARTNET_ESTATE);
}

TEST(Node, PollIsAnsweredToBroadcastOrToThePoller) {
    // Built without an argument, the fixture has already started the node, so its start
    // announcement is waiting in sent. Tests that count or index datagrams clear it first.
    BridgeProfileNode n;
    n.sent.clear();
    // Of the three flag values tried, only 0x01 turns the answer towards the poller. 0x00 and 0x02
    // both go to broadcast, so bit 0 alone decides.
    n.receive(test::kPeer, encode_poll(0x00));
    n.receive(test::kPeer, encode_poll(0x01));
    n.receive(test::kPeer, encode_poll(0x02));
    ASSERT_EQ(n.sent.size(), 3u);
    EXPECT_EQ(n.sent[0].ip, test::kBroadcast);
    EXPECT_EQ(n.sent[1].ip, test::kPeer);
    EXPECT_EQ(n.sent[2].ip, test::kBroadcast);
    // an answer is not counted as an unsolicited reply
    EXPECT_STREQ(decode_poll_reply(n.sent[2].bytes)->node_report.data(),
                 "#0001 [0001] Power On Tests successful");
}

TEST(Node, DmxOnTheOutputUniverseReachesTheHandlerOthersDoNot) {
    BridgeProfileNode n;
    n.receive(test::kPeer, dmx(1, frame(512, 7)));       // the input universe
    // A Port-Address packs Net, Sub-Net and universe as 7, 4 and 4 bits. 0x0100 and 16 (0x10) both
    // end in universe 0, the output's own, so a comparison of the low four bits alone would let
    // these two frames through.
    n.receive(test::kPeer, dmx(0x0100, frame(512, 7)));  // Net 1
    n.receive(test::kPeer, dmx(16, frame(512, 7)));      // sub-net 1
    EXPECT_TRUE(n.handled_ports.empty());
    // Before a first accepted frame the output buffer is already 512 zeros, not empty.
    EXPECT_EQ(n.output(), Bytes(512, 0));
    n.receive(test::kPeer, dmx(0, frame(512, 9)));
    EXPECT_EQ(n.handled_ports, std::vector<int>{0});
    EXPECT_EQ(n.output(), frame(512, 9));
    int length = 0;
    // This compares pointers, not contents: read_dmx hands out the merge's own buffer, so what a
    // caller holds changes with later frames.
    EXPECT_EQ(n.node.read_dmx(0, &length), n.node.output_port(0).merge.output().data());
    EXPECT_EQ(length, 512);
}

TEST(Node, ShortFrameLeavesTheTailAndLengthZeroIsIgnored) {
    BridgeProfileNode n;
    n.receive(test::kPeer, dmx(0, frame(24, 5)));
    // Slots a short frame does not carry keep their last value. After the first frame that is the
    // initial zero, and after the full frame of 200 it is 200, with only slots 0 to 23 overwritten
    // by 1.
    Bytes expected(512, 0);
    std::fill(expected.begin(), expected.begin() + 24, 5);
    EXPECT_EQ(n.output(), expected);
    n.receive(test::kPeer, dmx(0, frame(512, 200)));
    n.receive(test::kPeer, dmx(0, frame(24, 1)));
    expected.assign(512, 200);
    std::fill(expected.begin(), expected.begin() + 24, 1);
    EXPECT_EQ(n.output(), expected);
    // An ArtDmx without slots must neither call the handler nor touch the buffer: the count stays
    // at the three frames before it.
    n.receive(test::kPeer, dmx(0, {}));
    EXPECT_EQ(n.handled_ports.size(), 3u);
    EXPECT_EQ(n.output(), expected);
}

TEST(Node, OwnAndLoopbackDatagramsAreIgnoredAndCounted) {
    BridgeProfileNode n;
    n.sent.clear();
    // The frame is for the output universe and would be taken from any other peer, so only its
    // sender address, the node's own, can be the reason it is dropped.
    n.receive(test::kNodeIp, dmx(0, frame(512, 9)));
    // 0x7F000001 is 127.0.0.1. Loopback shares the dropped_own counter with the node's own
    // address, hence the count of 2.
    n.receive(0x7F000001, encode_poll(0));
    EXPECT_TRUE(n.handled_ports.empty());
    EXPECT_TRUE(n.sent.empty());
    EXPECT_EQ(n.node.counters().dropped_own, 2u);
}

TEST(Node, MergeTimeoutFollowsTheClock) {
    BridgeProfileNode n;
    // The two sources each win one slot, which makes the merge visible: the highest of {10, 200}
    // and {100, 50} is {100, 200}.
    n.receive(test::kPeer, dmx(0, {10, 200}));
    n.receive(test::kOtherPeer, dmx(0, {100, 50}));
    EXPECT_EQ(n.output()[1], 200);  // HTP
    // The poll is sent inside the lambda so that the reply decoded is the one built after both
    // sources have been heard.
    EXPECT_EQ(decode_poll_reply([&] {
                  n.receive(test::kPeer, encode_poll(0));
                  return n.sent.back().bytes;
              }())->good_output[0],
              0x80 | 0x08);  // data, merging
    n.receive(test::kThirdPeer, dmx(0, {1, 1}));  // third source ignored
    EXPECT_EQ(n.handled_ports.size(), 2u);
    // The time-out runs per source. At 9 s only the second source speaks again, so at 10 s the
    // first has reached the limit while the second has been silent for just 1 s.
    n.clock.now += 9'000;
    n.receive(test::kOtherPeer, dmx(0, {100, 50}));  // keeps B alive
    n.clock.now += 1'000;                            // A silent for 10 s
    // The same frame that was ignored before now finds a place free. The highest of {100, 50} and
    // {1, 1} is {100, 50}: the 200 of the expired source is gone from slot 1.
    n.receive(test::kThirdPeer, dmx(0, {1, 1}));
    EXPECT_EQ(n.handled_ports.size(), 4u);
    EXPECT_EQ((Bytes{n.output()[0], n.output()[1]}), (Bytes{100, 50}));
}

// A default Address must encode as no change in its fields. The tests depend on that when they set
// just the field they want to program.
Address no_change() { return Address{}; }

// In the switch fields bit 7 means program and the low bits carry the value, 0x7F leaves the
// setting alone and 0x00 returns to the local one. 0x82 therefore gives Sub-Net 2, and with 0x85
// and 0x83 the input lands on 0x25 and the output on 0x23.
TEST(Node, ArtAddressProgramsAndResets) {
    BridgeProfileNode n;
    Address program = no_change();
    program.set_short_name = true;
    program.short_name = name_field<18>("Renamed");
    program.set_long_name = true;
    program.long_name = name_field<64>("Renamed long");
    program.sub_switch = 0x82;
    program.sw_in = {0x85, 0x7F, 0x7F, 0x7F};
    program.sw_out = {0x83, 0x7F, 0x7F, 0x7F};
    n.sent.clear();
    n.receive(test::kPeer, encode_address(program));
    ASSERT_EQ(n.sent.size(), 1u);  // answered with a reply
    auto reply = decode_poll_reply(n.sent[0].bytes);
    EXPECT_STREQ(reply->short_name.data(), "Renamed");
    EXPECT_STREQ(reply->long_name.data(), "Renamed long");
    EXPECT_EQ(reply->sub_switch, 2);
    EXPECT_EQ(reply->sw_in[0], 5);
    EXPECT_EQ(reply->sw_out[0], 3);
    EXPECT_EQ(reply->num_ports, 1);  // SwOut never enables a port
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0x23);
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_INPUT_PORT), 0x25);
    // Both names and the addresses came in one ArtAddress, but the report has room for one event.
    // Here it names the long name.
    EXPECT_STREQ(reply->node_report.data(), "#0007 [0001] Long name programmed");

    // The new address has to work for reception too, not just show in the reply.
    n.receive(test::kPeer, dmx(0x23, frame(512, 3)));
    EXPECT_EQ(n.handled_ports.size(), 1u);
    // local settings are refused while the network holds them
    EXPECT_EQ(n.node.set_port_addr(0, ARTNET_OUTPUT_PORT, 4), ARTNET_EOK);
    // The call above returned ARTNET_EOK although the address in force did not move. The 4 is
    // stored as the local value and comes into effect when the network gives up its own.
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0x23);

    // 0x00 withdraws the programmed value instead of programming zero. The input goes back to its
    // local universe 1, and the output goes to 4, the local value set in the meantime, not to the
    // 0 the node began with.
    Address reset = no_change();
    reset.sub_switch = 0x00;
    reset.sw_in = {0x00, 0x7F, 0x7F, 0x7F};
    reset.sw_out = {0x00, 0x7F, 0x7F, 0x7F};
    n.receive(test::kPeer, encode_address(reset));
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_INPUT_PORT), 0x01);
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0x04);  // its local default now
    reply = decode_poll_reply(n.sent.back().bytes);
    EXPECT_EQ(reply->sub_switch, 0);
    EXPECT_EQ(reply->num_ports, 1);
}

TEST(Node, ArtAddressMergeCommands) {
    BridgeProfileNode n;
    Address ltp = no_change();
    ltp.command = ARTNET_PC_MERGE_LTP_O;
    n.receive(test::kPeer, encode_address(ltp));
    // The LTP bit is set as soon as the mode is chosen. The data bit 0x80 is missing because no
    // frame has arrived yet.
    EXPECT_EQ(decode_poll_reply(n.sent.back().bytes)->good_output[0], 0x02);
    n.receive(test::kPeer, dmx(0, {10, 200}));
    n.receive(test::kOtherPeer, dmx(0, {100, 50}));
    EXPECT_EQ((Bytes{n.output()[0], n.output()[1]}), (Bytes{100, 50}));  // latest wins
    Address htp = no_change();
    htp.command = ARTNET_PC_MERGE_HTP_0;
    n.receive(test::kPeer, encode_address(htp));
    // Changing the mode keeps the two known sources: merging is still reported, and the LTP bit is
    // gone.
    EXPECT_EQ(decode_poll_reply(n.sent.back().bytes)->good_output[0], 0x80 | 0x08);
    // The new mode shows with the next frame. {10, 200} is now merged with the remembered {100,
    // 50}, so the output becomes {100, 200}.
    n.receive(test::kPeer, dmx(0, {10, 200}));
    EXPECT_EQ((Bytes{n.output()[0], n.output()[1]}), (Bytes{100, 200}));
    // Cancel drops the merge for the next frame. A third peer would otherwise be ignored while two
    // sources are live, yet here its {1, 1} becomes the whole output.
    Address cancel = no_change();
    cancel.command = ARTNET_PC_CANCEL;
    n.receive(test::kPeer, encode_address(cancel));
    n.receive(test::kThirdPeer, dmx(0, {1, 1}));
    EXPECT_EQ((Bytes{n.output()[0], n.output()[1]}), (Bytes{1, 1}));
}

// An application that merges the sources itself (with those of other
// protocols) gets every frame with its source, and tells the node what to
// report.
struct SourceFrames {
    struct Seen {
        int port;
        std::uint32_t source;
        std::uint8_t sequence;
        std::uint16_t port_address;
        // The slots are copied in the handler, so a record does not depend on how long the frame's
        // own storage lasts.
        Bytes data;
    };
    std::vector<Seen> seen;
    // A negative value refuses from the very first frame, because the number of frames seen is
    // then greater than it at once.
    int refuse_from = 0;  // frames after this many are refused (0: none)

    static int take(artnet_node, int port, const artnet_dmx_frame_t *frame, void *self) {
        // The context pointer must be the SourceFrames given at registration. It is dereferenced
        // without a check, so a test that registers null must not let a DMX frame reach this
        // handler.
        auto &frames = *static_cast<SourceFrames *>(self);
        frames.seen.push_back({port, frame->source_ip, frame->sequence, frame->port_address,
                               Bytes(frame->data, frame->data + frame->length)});
        // The frame is recorded before the decision, so it counts itself: with refuse_from at 2,
        // the third frame is the first to get the nonzero answer that means refused. The cast to
        // int is needed for negative values, since in an unsigned comparison -1 would become the
        // largest number and nothing would be refused.
        return frames.refuse_from != 0 && static_cast<int>(frames.seen.size()) > frames.refuse_from ? 1 : 0;
    }
};

// A source handler replaces both the built-in merge and the plain DMX handler. The two-source
// limit goes with them, since choosing between sources is then the application's task, but the
// filter by universe stays.
TEST(Node, ASourceHandlerGetsEveryFrameWithItsSourceAndTheNodeDoesNotMerge) {
    BridgeProfileNode n;
    SourceFrames frames;
    ASSERT_EQ(artnet_set_dmx_source_handler(&n.node, SourceFrames::take, &frames), ARTNET_EOK);
    // Each frame has a sequence number of its own, so a record can be traced back to the datagram
    // it came from.
    n.receive(test::kPeer, encode_dmx(7, 0, 0, Bytes{10, 200}));
    n.receive(test::kOtherPeer, encode_dmx(8, 0, 0, Bytes{100, 50}));
    n.receive(test::kThirdPeer, encode_dmx(9, 0, 0, Bytes{1}));  // a third source too
    n.receive(test::kPeer, encode_dmx(10, 0, 1, Bytes{5}));      // the input universe: not an output's
    ASSERT_EQ(frames.seen.size(), 3u);
    EXPECT_EQ(frames.seen[1].source, test::kOtherPeer);
    EXPECT_EQ(frames.seen[1].sequence, 8);
    EXPECT_EQ(frames.seen[1].port_address, 0);
    EXPECT_EQ(frames.seen[1].data, (Bytes{100, 50}));
    EXPECT_EQ(frames.seen[2].port, 0);
    EXPECT_TRUE(n.handled_ports.empty());  // no DMX handler call
    EXPECT_EQ(n.output(), Bytes(512, 0));  // nor a merge into the port buffer
    EXPECT_EQ(n.node.counters().dropped_other_universe, 1u);
    // What the reply says of merging is what the application tells.
    const auto good_output = [&] {
        // The clock stands still in this test, so repeated calls draw on the same share of answers
        // for kPeer. A poll left unanswered would make sent.back() an older datagram.
        n.receive(test::kPeer, encode_poll(0));
        return decode_poll_reply(n.sent.back().bytes)->good_output[0];
    };
    // Three sources have sent, but the merging bit stays off until the application sets it: the
    // node no longer judges this itself.
    EXPECT_EQ(good_output(), 0x80);
    ASSERT_EQ(artnet_set_output_merging(&n.node, 0, 1), ARTNET_EOK);
    EXPECT_EQ(good_output(), 0x80 | 0x08);
    // Ports run from 0 to 3, so 4 is the first index out of range.
    EXPECT_EQ(artnet_set_output_merging(&n.node, 4, 1), ARTNET_EARG);
    // Without the handler the node merges again.
    ASSERT_EQ(artnet_set_dmx_source_handler(&n.node, nullptr, nullptr), ARTNET_EOK);
    // Removing the source handler brings back the built-in merge and the plain handler, which is
    // still registered from the fixture.
    n.receive(test::kPeer, encode_dmx(11, 0, 0, Bytes{42}));
    EXPECT_EQ(n.handled_ports, std::vector<int>{0});
    EXPECT_EQ(n.output()[0], 42);
}

TEST(Node, AFrameTheSourceHandlerRefusesIsNotReportedAsOutput) {
    BridgeProfileNode n;
    SourceFrames frames;
    frames.refuse_from = -1;  // refuses every frame
    artnet_set_dmx_source_handler(&n.node, SourceFrames::take, &frames);
    n.receive(test::kPeer, encode_dmx(1, 0, 0, Bytes{1}));
    n.receive(test::kPeer, encode_poll(0));
    // The handler's return value reaches the poll reply: a refused frame does not set the data bit
    // 0x80.
    EXPECT_EQ(decode_poll_reply(n.sent.back().bytes)->good_output[0], 0x00);
}

// The order is what matters here: the node applies the command, calls the handler, and only then
// builds its answer. A change the handler makes is therefore already in that answer.
TEST(Node, TheAddressHandlerRunsBeforeTheReplyWithTheCommand) {
    BridgeProfileNode n;
    struct Seen {
        std::vector<int> commands;
        int mode_seen = -1;
    } seen;
    // The null context is acceptable only because this test sends no DMX. The registration is
    // there to make the merging state the application's to set.
    artnet_set_dmx_source_handler(&n.node, SourceFrames::take, nullptr);
    artnet_set_address_handler(
        &n.node,
        [](artnet_node node, const artnet_address_command_t *command, void *self) {
            auto &s = *static_cast<Seen *>(self);
            s.commands.push_back(command->command);
            s.mode_seen = artnet_get_merge_mode(node, 0);  // the node has applied it already
            // Merging is set for the LTP command and cleared for the others, which gives the
            // answer a bit that can only have come from this call.
            artnet_set_output_merging(node, 0, command->command == ARTNET_PC_MERGE_LTP_O);
            return 0;
        },
        &seen);
    Address ltp = no_change();
    ltp.command = ARTNET_PC_MERGE_LTP_O;
    n.receive(test::kPeer, encode_address(ltp));
    EXPECT_EQ(seen.commands, std::vector<int>{ARTNET_PC_MERGE_LTP_O});
    EXPECT_EQ(seen.mode_seen, ARTNET_MERGE_LTP);
    // 0x02 comes from the mode the node applied and 0x08 from the handler. The data bit is absent
    // because no frame was received.
    EXPECT_EQ(decode_poll_reply(n.sent.back().bytes)->good_output[0], 0x08 | 0x02);  // in the answer already
    Address cancel = no_change();
    cancel.command = ARTNET_PC_CANCEL;
    n.receive(test::kPeer, encode_address(cancel));
    EXPECT_EQ(seen.commands, (std::vector<int>{ARTNET_PC_MERGE_LTP_O, ARTNET_PC_CANCEL}));
    // Cancelling a merge does not reset the mode: LTP, set by the earlier command, stays in force.
    EXPECT_EQ(artnet_get_merge_mode(&n.node, 0), ARTNET_MERGE_LTP);
    EXPECT_EQ(artnet_get_merge_mode(&n.node, 9), ARTNET_EARG);
}

TEST(Node, ArtSyncReachesTheSyncHandlerWithItsSender) {
    BridgeProfileNode n;
    std::vector<std::uint32_t> senders;
    artnet_set_sync_handler(
        &n.node,
        [](artnet_node, std::uint32_t source, void *self) {
            static_cast<std::vector<std::uint32_t> *>(self)->push_back(source);
            return 0;
        },
        &senders);
    n.receive(test::kPeer, encode_sync());
    n.receive(test::kOtherPeer, encode_sync());
    const Bytes sync = encode_sync();
    // A truncated ArtSync must be stopped by the length check before the handler, so the list
    // below holds two senders, not three.
    n.receive(test::kPeer, Bytes(sync.begin(), sync.end() - 2));  // 12 bytes: malformed
    EXPECT_EQ(senders, (std::vector<std::uint32_t>{test::kPeer, test::kOtherPeer}));
    EXPECT_EQ(n.node.counters().dropped_malformed, 1u);
}

// A root node and one bound to it, each with one port, as a bridge with
// more than four ports (or two Sub-Nets) makes them.
struct BoundPair {
    // The root is held in standby while the constructor configures both nodes, so none of that is
    // announced piecemeal.
    BridgeProfileNode root{false};
    // The pair borrows this pointer and does not delete it. After artnet_destroy on it, it must
    // not be used again.
    artnet::Node *bound = nullptr;
    std::vector<int> bound_ports;

    // The handler is registered with this as its context, so a pair must stay where it was built:
    // a copy or a moved object would leave the handler writing to the first one.
    BoundPair() {
        bound = root.node.add_bound();
        artnet_set_short_name(bound, "Second");
        artnet_set_node_type(bound, ARTNET_NODE);
        artnet_set_dmx_handler(
            bound, [](artnet_node, int port, void *self) {
                static_cast<BoundPair *>(self)->bound_ports.push_back(port);
                return 0;
            },
            this);
        artnet_set_port_type(bound, 0, ARTNET_ENABLE_OUTPUT, ARTNET_PORT_DMX);
        // The Sub-Net belongs to the bound node alone. With Sub-Net 1 its output is at 0x12 and
        // its input at 0x13, while the root stays on Sub-Net 0.
        artnet_set_subnet_addr(bound, 1);
        artnet_set_port_addr(bound, 0, ARTNET_OUTPUT_PORT, 2);  // universe 0.1.2
        artnet_set_port_type(bound, 0, ARTNET_ENABLE_INPUT, ARTNET_PORT_DMX);
        artnet_set_port_addr(bound, 0, ARTNET_INPUT_PORT, 3);
        // Starting the root comes last and starts the bound node with it, so the first
        // announcements already carry the finished configuration.
        root.node.start();
    }
    std::vector<PollReply> replies_to_a_poll() {
        // Clearing first means the returned list holds only answers to this poll, in the order
        // they were sent: the root's, then those of the nodes bound to it.
        root.sent.clear();
        root.receive(test::kPeer, encode_poll(0));
        std::vector<PollReply> replies;
        for (const auto &sent : root.sent) replies.push_back(*decode_poll_reply(sent.bytes));
        return replies;
    }
};

TEST(Node, ABoundNodeAnswersEachPollWithAReplyOfItsOwn) {
    BoundPair pair;
    ASSERT_NE(pair.bound, nullptr);
    // At start both announce themselves.
    ASSERT_EQ(pair.root.sent.size(), 2u);
    // Two datagrams at start mean one announcement for each node. The second belongs to the bound
    // node, which has BindIndex 2 because the root counts as 1.
    EXPECT_EQ(decode_poll_reply(pair.root.sent[1].bytes)->bind_index, 2);
    const auto replies = pair.replies_to_a_poll();
    ASSERT_EQ(replies.size(), 2u);
    const std::array<std::uint8_t, 4> root_ip{198, 18, 0, 1};
    EXPECT_EQ(replies[0].bind_index, 1);  // the root, once a node is bound to it
    EXPECT_EQ(replies[0].bind_ip, (std::array<std::uint8_t, 4>{198, 18, 0, 1}));
    EXPECT_STREQ(replies[1].short_name.data(), "Second");
    // Both replies carry the same IP address, so a controller can tell the two nodes apart only by
    // BindIndex.
    EXPECT_EQ(replies[1].ip, root_ip);
    EXPECT_EQ(replies[1].bind_ip, root_ip);
    EXPECT_EQ(replies[1].bind_index, 2);
    EXPECT_EQ(replies[1].sub_switch, 1);
    EXPECT_EQ(replies[1].sw_out[0], 2);
    EXPECT_EQ(replies[1].sw_in[0], 3);
    EXPECT_EQ(replies[1].num_ports, 1);
}

TEST(Node, EachNodeTakesTheDmxOfItsOwnPortsAndTheAddressesSentToIt) {
    BoundPair pair;
    // 0x12 is Sub-Net 1, universe 2. Both nodes hear the datagram through one socket, and only the
    // owner of the address may call its handler.
    pair.root.receive(test::kPeer, dmx(0x12, frame(512, 7)));  // the bound node's universe
    EXPECT_EQ(pair.bound_ports, std::vector<int>{0});
    EXPECT_TRUE(pair.root.handled_ports.empty());
    pair.root.receive(test::kPeer, dmx(0, frame(512, 7)));  // the root's
    EXPECT_EQ(pair.root.handled_ports, std::vector<int>{0});
    pair.root.receive(test::kPeer, dmx(0x55, frame(512, 7)));  // neither's
    // A frame that neither node wants is counted once on the root, not once for each node.
    EXPECT_EQ(pair.root.node.counters().dropped_other_universe, 1u);

    Address to_bound = no_change();
    // BindIndex selects the node an ArtAddress is meant for. 0x85 programs universe 5 within the
    // bound node's own Sub-Net 1, which gives 0x15.
    to_bound.bind_index = 2;
    to_bound.sw_out = {0x85, 0x7F, 0x7F, 0x7F};
    pair.root.sent.clear();
    pair.root.receive(test::kPeer, encode_address(to_bound));
    EXPECT_EQ(artnet_get_universe_addr(pair.bound, 0, ARTNET_OUTPUT_PORT), 0x15);
    EXPECT_EQ(pair.root.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0);  // the root unchanged
    ASSERT_EQ(pair.root.sent.size(), 1u);  // the bound node answers
    EXPECT_EQ(decode_poll_reply(pair.root.sent[0].bytes)->bind_index, 2);
    Address to_nobody = to_bound;
    to_nobody.bind_index = 3;
    pair.root.receive(test::kPeer, encode_address(to_nobody));
    EXPECT_EQ(artnet_get_universe_addr(pair.bound, 0, ARTNET_OUTPUT_PORT), 0x15);

    Input disable;
    disable.bind_index = 2;
    // The first entry stands for port 0, and its lowest bit disables that input. As with
    // ArtAddress, BindIndex limits the effect to the bound node, so the root's port 0 can still
    // send.
    disable.input = {0x01, 0, 0, 0};
    pair.root.receive(test::kPeer, encode_input(disable));
    const std::uint8_t data[1] = {1};
    EXPECT_EQ(artnet_send_dmx(pair.bound, 0, 1, data), ARTNET_EARG);     // disabled
    EXPECT_EQ(artnet_send_dmx(&pair.root.node, 0, 1, data), ARTNET_EOK);  // the root's is not
}

TEST(Node, ABoundNodeLivesAndRunsWithItsRoot) {
    BoundPair pair;
    // Starting, stopping, reading and the socket belong to the root, so a bound node refuses them
    // with ARTNET_EACTION. It cannot have nodes bound to it either.
    EXPECT_EQ(artnet_start(pair.bound), ARTNET_EACTION);
    EXPECT_EQ(artnet_get_sd(pair.bound), ARTNET_EACTION);
    EXPECT_EQ(artnet_read(pair.bound, 0), ARTNET_EACTION);
    EXPECT_EQ(artnet_stop(pair.bound), ARTNET_EACTION);
    EXPECT_EQ(artnet_new_bound(pair.bound), nullptr);
    const std::uint8_t data[1] = {1};
    EXPECT_EQ(artnet_send_dmx(pair.bound, 0, 1, data), ARTNET_EOK);  // through the root's socket
    // Sending uses the input port's address: Sub-Net 1 with universe 3 gives 0x13.
    EXPECT_EQ(decode_dmx(pair.root.sent.back().bytes)->port_address, 0x13);
    pair.root.node.stop();
    // The bound node has no running state of its own: once the root has stopped, its sends are
    // refused as well.
    EXPECT_EQ(artnet_send_dmx(pair.bound, 0, 1, data), ARTNET_EACTION);
}

// Ports that change while the root runs: a node bound then announces itself
// once configured and takes its universe; a bound node destroyed answers no
// more, and the one bound after it takes its BindIndex.
TEST(Node, BoundNodesComeAndGoWhileTheRootRuns) {
    BoundPair pair;
    artnet_node third = artnet_new_bound(&pair.root.node);
    ASSERT_NE(third, nullptr);
    std::vector<int> third_ports;
    artnet_set_node_type(third, ARTNET_NODE);
    artnet_set_dmx_handler(
        third, [](artnet_node, int port, void *ports) {
            static_cast<std::vector<int> *>(ports)->push_back(port);
            return 0;
        },
        &third_ports);
    artnet_set_port_type(third, 0, ARTNET_ENABLE_OUTPUT, ARTNET_PORT_DMX);
    artnet_set_subnet_addr(third, 2);
    artnet_set_port_addr(third, 0, ARTNET_OUTPUT_PORT, 7);  // universe 0.2.7
    // Whatever the configuration calls sent is discarded here, so the single datagram expected
    // next can only come from artnet_announce.
    pair.root.sent.clear();
    ASSERT_EQ(artnet_announce(third), ARTNET_EOK);
    ASSERT_EQ(pair.root.sent.size(), 1u);
    auto reply = decode_poll_reply(pair.root.sent[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bind_index, 3);
    EXPECT_EQ(reply->sub_switch, 2);
    EXPECT_EQ(reply->sw_out[0], 7);
    EXPECT_EQ(reply->num_ports, 1);
    // An ArtDmx to 0.2.7, two slots.
    pair.root.receive(test::kPeer, Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 0x0E,
                                         0x01, 0x00, 0x27, 0x00, 0x00, 0x02, 0x11, 0x22});
    // In the literal datagram the Port-Address is stored low byte first, as 0x27 0x00, and the
    // length high byte first, as 0x00 0x02. Writing the bytes out checks the decoding without
    // relying on the encoder.
    EXPECT_EQ(third_ports, std::vector<int>{0});

    ASSERT_EQ(artnet_destroy(pair.bound), ARTNET_EOK);
    auto replies = pair.replies_to_a_poll();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].bind_index, 1);
    // The remaining bound node moves up from BindIndex 3 to 2 and keeps its Sub-Net 2 and universe
    // 7. A BindIndex is therefore a position and not a lasting identity.
    EXPECT_EQ(replies[1].bind_index, 2);
    EXPECT_EQ(replies[1].sub_switch, 2);
    EXPECT_EQ(replies[1].sw_out[0], 7);
    pair.root.receive(test::kPeer, dmx(0x12, frame(512, 7)));  // the destroyed node's universe
    EXPECT_EQ(pair.root.node.counters().dropped_other_universe, 1u);
    EXPECT_TRUE(pair.bound_ports.empty());
    // Routing must follow the new numbering: an ArtAddress for index 2 now reaches the node that
    // used to be third, and 0x85 in its Sub-Net 2 gives 0x25.
    Address to_second = no_change();
    to_second.bind_index = 2;
    to_second.sw_out = {0x85, 0x7F, 0x7F, 0x7F};
    pair.root.receive(test::kPeer, encode_address(to_second));
    EXPECT_EQ(artnet_get_universe_addr(third, 0, ARTNET_OUTPUT_PORT), 0x25);

    ASSERT_EQ(artnet_destroy(third), ARTNET_EOK);
    replies = pair.replies_to_a_poll();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bind_index, 0);  // alone again, without abilities: as before any was bound
}

// A port direction turned off while running: announced at once without it,
// its universe reaches nothing, what a console programmed for it is
// forgotten, and turned on again it starts afresh.
TEST(Node, APortTurnedOffWhileRunningIsAnnouncedAndForgotten) {
    BridgeProfileNode n;  // port 0: output universe 0, input universe 1
    Address program = no_change();
    // A programmed universe is put in place first, so the test can show that turning the port off
    // discards it along with the direction.
    program.sw_out = {0x84, 0x7F, 0x7F, 0x7F};
    n.receive(test::kPeer, encode_address(program));
    ASSERT_EQ(n.node.programmed().sw_out[0], 4);
    n.sent.clear();
    ASSERT_EQ(artnet_disable_port(&n.node, 0, ARTNET_OUTPUT_PORT), ARTNET_EOK);
    ASSERT_EQ(n.sent.size(), 1u);
    auto reply = decode_poll_reply(n.sent[0].bytes);
    ASSERT_TRUE(reply);
    // 0x40 marks an input and 0x80 an output. With the output gone, only the input bit remains.
    EXPECT_EQ(reply->port_types[0], 0x40);
    EXPECT_EQ(reply->num_ports, 1);  // its input stays
    EXPECT_EQ(reply->sw_in[0], 1);
    // -1 means that nothing is programmed, as opposed to 0, which is a valid universe.
    EXPECT_EQ(n.node.programmed().sw_out[0], -1);
    // Both the programmed universe 4 and the local universe 0 are tried, because a port that had
    // merely fallen back to its local address would still take the second frame.
    n.receive(test::kPeer, dmx(4, frame(512, 9)));
    n.receive(test::kPeer, dmx(0, frame(512, 9)));
    EXPECT_TRUE(n.handled_ports.empty());
    EXPECT_EQ(n.node.counters().dropped_other_universe, 2u);

    n.sent.clear();
    EXPECT_EQ(artnet_disable_port(&n.node, 0, ARTNET_OUTPUT_PORT), ARTNET_EOK);
    EXPECT_TRUE(n.sent.empty());  // nothing changed, nothing said
    // With its second direction gone the port no longer counts, so num_ports falls from 1 to 0.
    EXPECT_EQ(artnet_disable_port(&n.node, 0, ARTNET_INPUT_PORT), ARTNET_EOK);
    ASSERT_EQ(n.sent.size(), 1u);
    reply = decode_poll_reply(n.sent[0].bytes);
    EXPECT_EQ(reply->num_ports, 0);
    EXPECT_EQ(reply->port_types[0], 0);

    artnet_set_port_type(&n.node, 0, ARTNET_ENABLE_OUTPUT, ARTNET_PORT_DMX);
    n.sent.clear();
    // Universe 3 takes effect at once because the programmed 4 was forgotten. Had it been kept,
    // the local setting would have been held back, as it is for a port under network control.
    ASSERT_EQ(artnet_set_port_addr(&n.node, 0, ARTNET_OUTPUT_PORT, 3), ARTNET_EOK);
    ASSERT_EQ(n.sent.size(), 1u);
    reply = decode_poll_reply(n.sent[0].bytes);
    EXPECT_EQ(reply->port_types[0], 0x80);
    EXPECT_EQ(reply->sw_out[0], 3);
    n.receive(test::kPeer, dmx(3, frame(512, 9)));
    EXPECT_EQ(n.handled_ports, std::vector<int>{0});

    // Port 4 is out of range, and 3 is neither of the two directions. Both are refused as bad
    // arguments and not silently treated as nothing to change.
    EXPECT_EQ(artnet_disable_port(&n.node, 4, ARTNET_OUTPUT_PORT), ARTNET_EARG);
    EXPECT_EQ(artnet_disable_port(&n.node, 0, static_cast<artnet_port_dir_t>(3)), ARTNET_EARG);
    n.node.stop();
    // An announcement needs a running node, as sending does.
    EXPECT_EQ(artnet_announce(&n.node), ARTNET_EACTION);
}

// Changes made together are announced once, when the application says.
TEST(Node, ChangesMadeTogetherAreAnnouncedOnce) {
    BridgeProfileNode n;
    n.sent.clear();
    // With announcements off, the setters still take effect at once. Only the reply that each
    // change would otherwise send is held back.
    ASSERT_EQ(artnet_set_announce_changes(&n.node, 0), ARTNET_EOK);
    artnet_set_subnet_addr(&n.node, 3);
    artnet_set_port_addr(&n.node, 0, ARTNET_OUTPUT_PORT, 7);
    artnet_disable_port(&n.node, 0, ARTNET_INPUT_PORT);
    artnet_set_net_addr(&n.node, 2);
    EXPECT_TRUE(n.sent.empty());
    n.receive(test::kPeer, encode_poll(0));  // a poll is answered as always
    ASSERT_EQ(n.sent.size(), 1u);
    // Turning announcements on again sends nothing by itself: the count goes from 1 to 2 through
    // the explicit artnet_announce, which carries the four changes together.
    artnet_set_announce_changes(&n.node, 1);
    ASSERT_EQ(artnet_announce(&n.node), ARTNET_EOK);
    ASSERT_EQ(n.sent.size(), 2u);
    const auto reply = decode_poll_reply(n.sent[1].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->net_switch, 2);
    EXPECT_EQ(reply->sub_switch, 3);
    EXPECT_EQ(reply->sw_out[0], 7);
    EXPECT_EQ(reply->port_types[0], 0x80);
    // The counter is at 2 after the start announcement and this one. The poll answer in between
    // did not raise it.
    EXPECT_STREQ(reply->node_report.data(), "#0001 [0002] Power On Tests successful");  // unsolicited, counted
    artnet_set_port_addr(&n.node, 0, ARTNET_OUTPUT_PORT, 8);
    EXPECT_EQ(n.sent.size(), 3u);  // at once again
}

TEST(Node, AbilitiesAreAnnouncedOnceSet) {
    BridgeProfileNode n;
    // Value initialisation zeroes the fields not set below, so the replies of ports 1 to 3 are
    // expected to show 0 in good_output_b.
    artnet_abilities_t abilities{};
    abilities.status2 = 0x10;
    abilities.status3 = 0x40 | 0x20;
    abilities.good_output_b[0] = 0xC0;
    abilities.acn_priority = 100;
    ASSERT_EQ(artnet_set_abilities(&n.node, &abilities), ARTNET_EOK);
    n.receive(test::kPeer, encode_poll(0));
    auto reply = *decode_poll_reply(n.sent.back().bytes);
    // Setting abilities also makes the node report its own address as BindIp and a BindIndex of 1.
    // Without abilities or bound nodes the index is 0.
    EXPECT_EQ(reply.bind_ip, (std::array<std::uint8_t, 4>{198, 18, 0, 1}));
    EXPECT_EQ(reply.bind_index, 1);
    EXPECT_EQ(reply.status2, 0x10);
    EXPECT_EQ(reply.status3, 0x60);
    EXPECT_EQ(reply.good_output_b, (std::array<std::uint8_t, 4>{0xC0, 0, 0, 0}));
    EXPECT_EQ(reply.acn_priority, 100);
    // Setting the Net to 0 is not a null operation: it turns on 15-bit addressing even though the
    // number stays the same. That adds 0x08 to the 0x10 set above, giving 0x18.
    n.node.set_net_addr(0);  // a node that reads the Net adds 15-bit Port-Addresses
    n.receive(test::kOtherPeer, encode_poll(0));
    EXPECT_EQ(decode_poll_reply(n.sent.back().bytes)->status2, 0x18);
    EXPECT_EQ(artnet_set_abilities(&n.node, nullptr), ARTNET_EARG);
}

TEST(Node, TheAddressHandlerSeesTheAcnPriority) {
    BridgeProfileNode n;
    int seen = -1;
    artnet_set_address_handler(
        &n.node,
        [](artnet_node, const artnet_address_command_t *command, void *self) {
            *static_cast<int *>(self) = command->acn_priority;
            return 0;
        },
        &seen);
    // The priority is passed through to the handler unchanged. In an ArtAddress that does not set
    // it the field holds 255, so a handler has to expect that value and not take it for a
    // priority.
    Address address = no_change();
    address.acn_priority = 150;
    n.receive(test::kPeer, encode_address(address));
    EXPECT_EQ(seen, 150);
    n.receive(test::kPeer, encode_address(no_change()));
    EXPECT_EQ(seen, 255);
}

TEST(Node, WhatTheNetworkProgrammedCanBeKeptOverARestart) {
    BridgeProfileNode before;
    artnet_programmed_t nothing{};
    ASSERT_EQ(artnet_get_programmed(&before.node, &nothing), ARTNET_EOK);
    // Unprogrammed values are marked by -1 for the addresses and an empty string for the names, so
    // a programmed 0 can still be told apart.
    EXPECT_EQ(nothing.subnet, -1);
    EXPECT_EQ(nothing.sw_out[0], -1);
    EXPECT_STREQ(nothing.short_name, "");

    Address program = no_change();
    program.set_short_name = true;
    program.short_name = name_field<18>("Programmed");
    program.sub_switch = 0x82;
    program.sw_out = {0x83, 0x7F, 0x7F, 0x7F};
    before.receive(test::kPeer, encode_address(program));
    artnet_programmed_t kept{};
    artnet_get_programmed(&before.node, &kept);
    EXPECT_EQ(kept.subnet, 2);
    EXPECT_EQ(kept.sw_out[0], 3);
    EXPECT_EQ(kept.sw_in[0], -1);  // not programmed: the local setting stands
    EXPECT_STREQ(kept.short_name, "Programmed");
    EXPECT_STREQ(kept.long_name, "");

    BridgeProfileNode after(false);  // the same local profile, as after a restart
    after.sent.clear();
    // Restoring happens in standby, before start, so the node's first announcement already carries
    // the kept values and the restore itself sends nothing.
    ASSERT_EQ(artnet_set_programmed(&after.node, &kept), ARTNET_EOK);
    EXPECT_TRUE(after.sent.empty());
    EXPECT_EQ(after.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0x23);
    // The kept Sub-Net 2 moves both directions, but the input universe was not programmed and
    // remains the local 1: together 0x21.
    EXPECT_EQ(after.node.get_universe_addr(0, ARTNET_INPUT_PORT), 0x21);
    EXPECT_STREQ(after.node.short_name().data(), "Programmed");
    after.node.start();
    // A reset after the restore has to find the local profile beneath it. This shows that the kept
    // values were stored as programmed ones and did not overwrite the local settings.
    Address reset = no_change();
    reset.sub_switch = 0x00;
    reset.sw_out = {0x00, 0x7F, 0x7F, 0x7F};
    after.receive(test::kPeer, encode_address(reset));
    EXPECT_EQ(after.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0x00);  // the local one again
    artnet_programmed_t left{};
    artnet_get_programmed(&after.node, &left);
    EXPECT_EQ(left.subnet, -1);
    EXPECT_EQ(left.sw_out[0], -1);
    EXPECT_STREQ(left.short_name, "Programmed");  // Art-Net has no reset for names
}

struct Refusal {
    const char *name;
    // These are raw switch bytes: 0x84 programs 4, 0x00 resets and 0x7F leaves alone.
    std::uint8_t first_sub, first_out;  // a first ArtAddress, taken (0x7F: no change)
    std::uint8_t sub, out;              // the second, refused by the handler
};

// A handler that refuses what an ArtAddress programmed puts the Net, Sub-Net
// and universes back as they were, resets and programmed values alike: the
// answer shows them, and what is kept is what was kept before. The names
// the same ArtAddress brought stay.
TEST(Node, AnApplicationPutsBackTheAddressesItRefuses) {
    // The first two cases must return to having nothing programmed, and the last two to a
    // programmed value. In the last case, 0x82 and 0x84 give 0x24, the second ArtAddress resets
    // both, and the restore must bring back 0x24 as programmed, not as local.
    const Refusal cases[] = {
        {"a port programmed from the local one", 0x7F, 0x7F, 0x7F, 0x85},
        {"a Sub-Net programmed from the local one", 0x7F, 0x7F, 0x83, 0x7F},
        {"over a programmed port", 0x7F, 0x84, 0x7F, 0x86},
        {"a reset of a programmed Sub-Net and port", 0x82, 0x84, 0x00, 0x00},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        BridgeProfileNode n;
        // One handler serves both rounds. In the first it saves what is programmed, after the node
        // has applied the first ArtAddress. In the second the node has already applied the new
        // values, and the handler puts the saved ones back before the answer goes out.
        struct Handler {
            bool refuse = false;
            artnet_programmed_t before{};
        } handler;
        artnet_set_address_handler(
            &n.node,
            [](artnet_node node, const artnet_address_command_t *, void *self) {
                auto &h = *static_cast<Handler *>(self);
                if (h.refuse) {
                    artnet_restore_addresses(node, &h.before);
                } else {
                    artnet_get_programmed(node, &h.before);
                }
                return 0;
            },
            &handler);
        Address first = no_change();
        first.sub_switch = c.first_sub;
        first.sw_out = {c.first_out, 0x7F, 0x7F, 0x7F};
        n.receive(test::kPeer, encode_address(first));
        // The address after the first ArtAddress is the reference. It is read from the node, so
        // the table needs no column for the expected result.
        const int universe = n.node.get_universe_addr(0, ARTNET_OUTPUT_PORT);
        const auto first_reply = decode_poll_reply(n.sent.back().bytes);
        ASSERT_TRUE(first_reply);

        handler.refuse = true;
        Address second = no_change();
        second.sub_switch = c.sub;
        second.sw_out = {c.out, 0x7F, 0x7F, 0x7F};
        // A name travels in the same datagram as the refused addresses, to show that the restore
        // touches addresses only.
        second.set_short_name = true;
        second.short_name = name_field<18>("Renamed");
        n.receive(test::kPeer, encode_address(second));
        // The effective universe could be right by chance while the stored state is wrong, so the
        // reply and the programmed values are compared too.
        EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), universe);
        const auto reply = decode_poll_reply(n.sent.back().bytes);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->sub_switch, first_reply->sub_switch);
        EXPECT_EQ(reply->sw_out, first_reply->sw_out);
        EXPECT_STREQ(reply->short_name.data(), "Renamed");
        artnet_programmed_t after{};
        artnet_get_programmed(&n.node, &after);
        // This tells a restored -1 from a programmed value that happens to equal the local one.
        // The two would behave differently at the next local change or reset.
        EXPECT_EQ(after.subnet, handler.before.subnet);
        EXPECT_EQ(after.sw_out[0], handler.before.sw_out[0]);
        EXPECT_EQ(after.sw_in[0], handler.before.sw_in[0]);
        EXPECT_STREQ(after.short_name, "Renamed");
    }
    EXPECT_EQ(artnet_restore_addresses(nullptr, nullptr), ARTNET_EARG);
}

TEST(Node, ArtPollRepliesOfOthersTellTheirNames) {
    BridgeProfileNode n;
    std::vector<std::pair<std::uint32_t, std::string>> heard;
    artnet_set_poll_reply_handler(
        &n.node,
        [](artnet_node, std::uint32_t source, const char *name, void *self) {
            // The name is turned into a std::string here, so the list keeps its own copy once the
            // handler has returned.
            static_cast<decltype(heard) *>(self)->emplace_back(source, name);
            return 0;
        },
        &heard);
    PollReply console;
    console.short_name = name_field<18>("Desk FOH");
    const Bytes reply = encode_poll_reply(console);
    n.receive(test::kPeer, reply);
    // The cut reply still has a valid start, so it is the length check that must refuse it. It
    // counts as malformed and no name reaches the handler.
    n.receive(test::kPeer, Bytes(reply.begin(), reply.begin() + 200));  // too short to be one
    EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, std::string>>{{test::kPeer, "Desk FOH"}}));
    EXPECT_EQ(n.node.counters().dropped_malformed, 1u);
}

TEST(Node, ArtInputDisablesAndEnablesTheInputPort) {
    BridgeProfileNode n;
    const Bytes data(512, 1);
    Input disable;
    disable.input = {0x01, 0, 0, 0};
    n.receive(test::kPeer, encode_input(disable));
    // 0x08 is the disabled bit of the input status. The same state makes send_dmx refuse the port
    // with ARTNET_EARG.
    EXPECT_EQ(decode_poll_reply(n.sent.back().bytes)->good_input[0], 0x08);
    EXPECT_EQ(n.node.send_dmx(0, 512, data.data()), ARTNET_EARG);
    // A default Input has its disable bits clear, so it turns the port on again.
    n.receive(test::kPeer, encode_input(Input{}));
    EXPECT_EQ(n.node.send_dmx(0, 512, data.data()), ARTNET_EOK);
}

TEST(Node, SendsCarrySequence1To255OnTheInputUniverse) {
    BridgeProfileNode n;
    n.sent.clear();
    const Bytes data{0x00, 0x01};
    // 256 sends is the smallest number that shows the wrap: sends 0 to 254 carry 1 to 255, and the
    // last one carries 1 again. The wrap skips 0, which in Art-Net means that sequence numbers are
    // not in use.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(n.node.send_dmx(0, 2, data.data()), ARTNET_EOK);
    ASSERT_EQ(n.sent.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        const auto packet = decode_dmx(n.sent[i].bytes);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->sequence, i < 255 ? i + 1 : 1) << i;
        EXPECT_EQ(packet->port_address, 1);
        EXPECT_EQ(n.sent[i].ip, test::kBroadcast);
    }
    // The whole datagram is spelled out once, so a mistake shared by the encoder and the decoder
    // cannot hide.
    EXPECT_EQ(n.sent[0].bytes, (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 0x0E,
                                      0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01}));
}

TEST(Node, RefusalsOutsideTheRunningState) {
    BridgeProfileNode n(false);
    const Bytes data(512, 1);
    // The port and the length are valid, so the refusal comes from the state alone. ARTNET_EACTION
    // is the answer for a wrong state and ARTNET_EARG for a wrong argument.
    EXPECT_EQ(n.node.send_dmx(0, 512, data.data()), ARTNET_EACTION);
    EXPECT_EQ(n.node.get_sd(), ARTNET_EACTION);
    EXPECT_EQ(n.node.read(0), ARTNET_EACTION);
    EXPECT_EQ(n.node.stop(), ARTNET_EACTION);
    n.receive(test::kPeer, dmx(0, frame(512, 9)));  // nothing is handled in standby
    EXPECT_TRUE(n.handled_ports.empty());
    ASSERT_EQ(n.node.start(), ARTNET_EOK);
    EXPECT_EQ(n.node.get_sd(), 42);
    // A frame holds 1 to 512 slots, so 0 and 513 are the nearest lengths on either side of the
    // range.
    EXPECT_EQ(n.node.send_dmx(0, 0, data.data()), ARTNET_EARG);
    EXPECT_EQ(n.node.send_dmx(0, 513, data.data()), ARTNET_EARG);
    EXPECT_EQ(n.node.send_dmx(4, 512, data.data()), ARTNET_EARG);
    EXPECT_EQ(n.node.stop(), ARTNET_EOK);
    EXPECT_EQ(n.node.send_dmx(0, 512, data.data()), ARTNET_EACTION);
    EXPECT_EQ(n.node.stop(), ARTNET_EACTION);
    // Stopping keeps the configuration and the node object usable: the same node can be started
    // again without being set up anew.
    EXPECT_EQ(n.node.start(), ARTNET_EOK);  // start after stop works
}

TEST(Node, ConfigurationChecks) {
    BridgeProfileNode n(false);
    EXPECT_EQ(n.node.set_port_type(4, ARTNET_ENABLE_OUTPUT, ARTNET_PORT_DMX), ARTNET_EARG);
    EXPECT_EQ(n.node.set_port_addr(-1, ARTNET_OUTPUT_PORT, 0), ARTNET_EARG);
    EXPECT_EQ(n.node.set_port_addr(0, ARTNET_OUTPUT_PORT, 17), ARTNET_EARG);
    EXPECT_EQ(n.node.set_port_addr(0, static_cast<artnet_port_dir_t>(3), 0), ARTNET_EARG);
    EXPECT_EQ(n.node.get_universe_addr(0, static_cast<artnet_port_dir_t>(0)), ARTNET_EARG);
    EXPECT_EQ(n.node.set_short_name(nullptr), ARTNET_EARG);
    // Having no error code to return, read_dmx answers a bad port with a null pointer. The length
    // argument may be null here.
    EXPECT_EQ(n.node.read_dmx(4, nullptr), nullptr);
    // A long name is cut and not refused. The field has 18 bytes with the terminator, so 17
    // characters are left.
    EXPECT_EQ(n.node.set_short_name("A name much longer than seventeen"), ARTNET_EOK);
    ASSERT_EQ(n.node.start(), ARTNET_EOK);
    EXPECT_STREQ(decode_poll_reply(n.sent.back().bytes)->short_name.data(), "A name much longe");
    // a sub-net change while running is announced, and moves every port
    n.sent.clear();
    EXPECT_EQ(n.node.set_subnet_addr(3), ARTNET_EOK);
    EXPECT_EQ(n.sent.size(), 1u);
    // The new Sub-Net 3 applies to the input port as well: with its universe 1 the address is
    // 0x31.
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_INPUT_PORT), 0x31);
}

// Every datagram the node refuses leaves it exactly as it was, but for the
// counter of its reason.
struct Snapshot {
    // The encoded reply stands in for the names, addresses, port types and status bits, so a
    // change in one of them shows as a difference in bytes.
    Bytes reply;
    Bytes output;
    std::size_t sent;
    std::size_t handled;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(BridgeProfileNode &n) {
    // The reply is taken straight from the node and not by a poll, because a poll would itself add
    // to sent and to the counters the test compares.
    return {encode_poll_reply(n.node.poll_reply()), n.output(), n.sent.size(), n.handled_ports.size()};
}

using test::cut;
using test::Malformed;
using test::with;

Address renaming_address() {
    Address address;
    // Each field set here would change the reply if the datagram were taken, so a refused copy
    // that was partly applied cannot go unnoticed.
    address.set_short_name = true;
    address.short_name = name_field<18>("X");
    address.sub_switch = 0x85;
    address.sw_out = {0x00, 0x00, 0x00, 0x00};
    return address;
}

class RefusedDatagrams : public ::testing::TestWithParam<Malformed> {};

TEST_P(RefusedDatagrams, ChangeNothingButTheirCounter) {
    BridgeProfileNode n;
    // The buffer is first filled with 0x42 so that the node has a live source and known contents.
    // The ArtDmx cases below carry other values.
    n.receive(test::kPeer, dmx(0, frame(512, 0x42)));
    const Snapshot before = snapshot(n);
    const artnet_counters_t counted = n.node.counters();
    n.receive(test::kPeer, GetParam().datagram);
    EXPECT_EQ(snapshot(n), before);
    // Received rises for refused datagrams too. The second counter is a pointer to a member and
    // stays null for those that are ignored without a reason being counted.
    artnet_counters_t expected = counted;
    ++expected.received;
    if (GetParam().counter != nullptr) ++(expected.*GetParam().counter);
    const artnet_counters_t now = n.node.counters();
    // Comparing the whole struct also catches a drop counted twice or under another reason, which
    // a check of the one expected counter would miss.
    EXPECT_EQ(std::memcmp(&now, &expected, sizeof now), 0)
        << "malformed " << now.dropped_malformed << ", protocol version " << now.dropped_protocol_version
        << ", other universe " << now.dropped_other_universe;
}

// A full frame of 0xFF for the output universe: if a damaged copy of it were taken, it would show
// at once over the 0x42 in the buffer.
const Bytes kFullDmx = encode_dmx(1, 0, 0, Bytes(512, 0xFF));
Input disabling() {
    Input input;
    // Each of the four inputs is disabled, which would show in the status bits of the reply if the
    // datagram were taken.
    input.input = {1, 1, 1, 1};
    return input;
}

// The short cases end one byte before the part each type needs, such as 17 bytes for the 18-byte
// ArtDmx header. Byte 11 is the low byte of the protocol version, where 13 is just below the
// required 14, and bytes 16 and 17 are the ArtDmx length. The last two cases name no counter
// because such datagrams are ignored and not counted as dropped.
INSTANTIATE_TEST_SUITE_P(
    Node, RefusedDatagrams,
    ::testing::Values(
        Malformed{"empty", {}, &artnet_counters_t::dropped_malformed},
        Malformed{"id_only", cut(encode_poll(0), 8), &artnet_counters_t::dropped_malformed},
        Malformed{"poll_one_short", cut(encode_poll(0), 11), &artnet_counters_t::dropped_malformed},
        Malformed{"dmx_one_short", cut(kFullDmx, 17), &artnet_counters_t::dropped_malformed},
        Malformed{"address_one_short", cut(encode_address(renaming_address()), 106),
                  &artnet_counters_t::dropped_malformed},
        Malformed{"input_one_short", cut(encode_input(disabling()), 19), &artnet_counters_t::dropped_malformed},
        Malformed{"wrong_id", with(encode_poll(0), 0, 'X'), &artnet_counters_t::dropped_malformed},
        Malformed{"protver_13_poll", with(encode_poll(0), 11, 13), &artnet_counters_t::dropped_protocol_version},
        Malformed{"protver_13_dmx", with(kFullDmx, 11, 13), &artnet_counters_t::dropped_protocol_version},
        Malformed{"protver_13_address", with(encode_address(renaming_address()), 11, 13),
                  &artnet_counters_t::dropped_protocol_version},
        Malformed{"protver_13_input", with(encode_input(disabling()), 11, 13),
                  &artnet_counters_t::dropped_protocol_version},
        Malformed{"dmx_length_0", with(with(kFullDmx, 16, 0), 17, 0), &artnet_counters_t::dropped_malformed},
        Malformed{"oversize_dmx",
                  [] {
                      // Only the size is wrong here: the datagram starts as a complete ArtDmx for
                      // the output universe, so the limit of kMaxDatagram has to be checked before
                      // the contents are used.
                      Bytes b = kFullDmx;
                      b.resize(artnet::wire::kMaxDatagram + 1, 0xFF);
                      return b;
                  }(),
                  &artnet_counters_t::dropped_malformed},
        Malformed{"dmx_for_another_universe", dmx(2, frame(512, 1)), &artnet_counters_t::dropped_other_universe},
        Malformed{"dmx_for_the_input_universe", dmx(1, frame(512, 1)), &artnet_counters_t::dropped_other_universe},
        Malformed{"unhandled_opcode_sync", with(encode_poll(0), 9, 0x52)},
        Malformed{"poll_reply_from_a_peer", encode_poll_reply(PollReply{})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Node, ArtDmxLengthLargerThanTheDataTakesOnlyTheData) {
    BridgeProfileNode n;
    n.receive(test::kPeer, dmx(0, frame(512, 0x42)));
    Bytes packet = dmx(0, {1, 2, 3, 4});
    // The claimed length is 0x0200, or 512, against 4 bytes present. Trusting it would mean
    // reading past the end of the datagram.
    packet[16] = 0x02;  // Length 512 claimed, 4 bytes present
    packet[17] = 0x00;
    n.receive(test::kPeer, packet);
    Bytes expected(512, 0x42);
    // The iterator points into a temporary, which lives until the end of this full expression, so
    // the copy has finished before it goes away.
    std::copy_n(Bytes{1, 2, 3, 4}.begin(), 4, expected.begin());
    EXPECT_EQ(n.output(), expected);
    int length = 0;
    n.node.read_dmx(0, &length);
    // The reported length is the 4 slots actually received, while the buffer behind it still holds
    // 512.
    EXPECT_EQ(length, 4);
}

TEST(Node, VerboseDiagnostics) {
    std::vector<test::Sent> sent;
    test::FakeClock clock;
    // The node is built directly because the verbosity is a constructor argument. The list and the
    // clock are declared before it, so they outlive the node that refers to them.
    artnet::Node node({"veth0", test::kNodeIp, test::kBroadcast, {}}, true,
                      std::make_unique<test::FakeTransport>(sent), clock);
    node.set_node_type(ARTNET_NODE);
    // Output is captured only around start, so that nothing else can end up in the exact text
    // compared below.
    testing::internal::CaptureStdout();
    node.start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Binding to 0.0.0.0 \nsending to 198.18.0.255\n");
}

// ---- beyond libartnet: the Net, merge settings, sources, availability,
// reply limits, bounded reads, diagnostics ------------------------------------

PollReply reply_of(BridgeProfileNode &n) {
    // Polling as kThirdPeer leaves the share of answers of the other two peers alone. The node
    // must be running and the peer must have a share left, or sent.back() would be an older
    // datagram. With the clock standing still, a test can call this only as often as
    // ReplyLimiter::kPerSource allows.
    n.receive(test::kThirdPeer, encode_poll(0));
    return *decode_poll_reply(n.sent.back().bytes);
}

TEST(Node, WithANetPortAddressesHaveFifteenBitsAndTheReplySaysSo) {
    BridgeProfileNode n(false);
    // The Net is set before start so that the very first announcement already carries it.
    ASSERT_EQ(n.node.set_net_addr(1), ARTNET_EOK);
    ASSERT_EQ(n.node.start(), ARTNET_EOK);
    const PollReply announced = *decode_poll_reply(n.sent.front().bytes);
    EXPECT_EQ(announced.net_switch, 1);
    EXPECT_EQ(announced.status2 & kStatus2PortAddress15, kStatus2PortAddress15);
    EXPECT_EQ(announced.sw_out[0], 0);
    // The Net fills the bits above the lowest eight, so Net 1 with Sub-Net 0 and universe 0 is
    // 0x0100.
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0x0100);

    n.receive(test::kPeer, dmx(0x0000, frame(512, 7)));  // Net 0: not ours now
    EXPECT_TRUE(n.handled_ports.empty());
    EXPECT_EQ(n.node.counters().dropped_other_universe, 1u);
    n.receive(test::kPeer, dmx(0x0100, frame(512, 9)));
    EXPECT_EQ(n.handled_ports, std::vector<int>{0});

    const Bytes data{1, 2};
    ASSERT_EQ(n.node.send_dmx(0, 2, data.data()), ARTNET_EOK);
    EXPECT_EQ(decode_dmx(n.sent.back().bytes)->port_address, 0x0101);  // Net 1, universe 1
    // The Net has 7 bits, so 127 is the highest and 128 the first to be refused.
    EXPECT_EQ(n.node.set_net_addr(128), ARTNET_EARG);
}

TEST(Node, WithoutANetNetSwitchIsIgnoredAsLibartnetDoes) {
    BridgeProfileNode n;
    Address program;
    // 0x85 would program Net 5 on a node that has a Net set. Here no Net was ever set, so the node
    // stays on 8-bit addresses and goes on taking universe 0.
    program.net_switch = 0x85;
    n.receive(test::kPeer, encode_address(program));
    const PollReply reply = reply_of(n);
    EXPECT_EQ(reply.net_switch, 0);
    EXPECT_EQ(reply.status2, 0);
    n.receive(test::kPeer, dmx(0, frame(512, 9)));
    EXPECT_EQ(n.handled_ports, std::vector<int>{0});
}

TEST(Node, ArtAddressProgramsTheNetAndResetsItToTheOneSet) {
    BridgeProfileNode n(false);
    n.node.set_net_addr(2);
    n.node.start();
    // Two sources are merging before the change, so that the move to another Net has something to
    // forget.
    n.receive(test::kPeer, dmx(0x0200, {10}));
    n.receive(test::kOtherPeer, dmx(0x0200, {20}));
    ASSERT_TRUE(n.node.output_port(0).merge.merging());
    Address program;
    program.net_switch = 0x85;
    n.receive(test::kPeer, encode_address(program));
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0x0500);
    EXPECT_FALSE(n.node.output_port(0).merge.merging());  // the sources sent to the old Net
    n.receive(test::kPeer, dmx(0x0500, {30}));
    // The old sources held 10 and 20. Had they been kept, this one would have been a third source
    // and ignored.
    EXPECT_EQ(n.output()[0], 30);
    Address reset;
    reset.net_switch = 0x00;
    n.receive(test::kPeer, encode_address(reset));
    // The reset returns to the Net set locally, 2, and not to 0.
    EXPECT_EQ(n.node.get_universe_addr(0, ARTNET_OUTPUT_PORT), 0x0200);
}

TEST(Node, AChangedPortAddressForgetsTheMergeSources) {
    BridgeProfileNode n;
    // Returns whether the port is merging after two peers have sent to the given universe, so each
    // half of the test can first confirm the state that the address change must clear.
    const auto merge_two = [&](std::uint16_t universe) {
        n.receive(test::kPeer, dmx(universe, {10}));
        n.receive(test::kOtherPeer, dmx(universe, {20}));
        return n.node.output_port(0).merge.merging();
    };
    ASSERT_TRUE(merge_two(0));
    n.node.set_port_addr(0, ARTNET_OUTPUT_PORT, 3);  // locally
    EXPECT_FALSE(n.node.output_port(0).merge.merging());
    // Two sources were live before the change. Had either change of address left them in place,
    // this peer would be ignored and the output would still show their values.
    n.receive(test::kThirdPeer, dmx(3, {99}));  // a new source is not a third one
    EXPECT_EQ(n.output()[0], 99);

    // kThirdPeer is already a source on universe 3, so the port is merging as soon as kPeer has
    // sent.
    ASSERT_TRUE(merge_two(3));
    Address program;
    program.sw_out = {0x84, 0x7F, 0x7F, 0x7F};  // by ArtAddress
    n.receive(test::kPeer, encode_address(program));
    EXPECT_FALSE(n.node.output_port(0).merge.merging());
}

TEST(Node, MergeModeAndSourcesAreSetAndRead) {
    BridgeProfileNode n;
    ASSERT_EQ(n.node.set_merge_mode(0, ARTNET_MERGE_LTP), ARTNET_EOK);
    n.receive(test::kPeer, dmx(0, {200}));
    // The gap makes the two sources differ in age, which the idle times below then report as 300
    // and 0.
    n.clock.now += 300;
    n.receive(test::kOtherPeer, dmx(0, {50}));
    EXPECT_EQ(n.output()[0], 50);  // the latest, not the highest
    EXPECT_EQ(reply_of(n).good_output[0], kStatusData | kStatusMerging | kStatusLtp);

    std::array<artnet_source_t, 4> sources{};
    ASSERT_EQ(n.node.get_port_sources(0, sources.data(), 4), 2);
    EXPECT_EQ(sources[0].ip, test::kPeer);
    EXPECT_EQ(sources[0].idle_ms, 300);
    EXPECT_EQ(sources[1].ip, test::kOtherPeer);
    EXPECT_EQ(sources[1].idle_ms, 0);
    // The last argument is the room in the caller's array. With two live sources and room for one,
    // one is written and the return value is 1.
    EXPECT_EQ(n.node.get_port_sources(0, sources.data(), 1), 1);
    // The second source is now silent for exactly the time-out and already counts as gone, so the
    // limit itself belongs to the expired side.
    n.clock.now += artnet::kSourceTimeoutMs;
    EXPECT_EQ(n.node.get_port_sources(0, sources.data(), 4), 0);  // both silent for 10 s
    EXPECT_EQ(n.node.get_port_sources(4, sources.data(), 4), ARTNET_EARG);
    EXPECT_EQ(n.node.set_merge_mode(0, static_cast<artnet_merge_t>(7)), ARTNET_EARG);
}

TEST(Node, AnOutputWithNowhereToSendIsNotReportedAsOutputting) {
    BridgeProfileNode n;
    n.receive(test::kPeer, dmx(0, frame(512, 1)));
    EXPECT_EQ(reply_of(n).good_output[0] & kStatusData, kStatusData);
    n.node.set_output_available(0, false);
    EXPECT_EQ(reply_of(n).good_output[0] & kStatusData, 0);
    n.receive(test::kPeer, dmx(0, frame(512, 2)));  // frames still go into the port's buffer
    EXPECT_EQ(n.output(), frame(512, 2));
    EXPECT_EQ(reply_of(n).good_output[0] & kStatusData, 0);
    n.node.set_output_available(0, true);
    // The data bit returns without a new frame, because the node went on taking frames while the
    // output was unavailable.
    EXPECT_EQ(reply_of(n).good_output[0] & kStatusData, kStatusData);
}

TEST(Node, PollsAreAnsweredAtMostAFewTimesASecondPerSource) {
    BridgeProfileNode n;
    n.sent.clear();
    // The clock does not move during the loop, so the ten polls fall in one instant and only the
    // allowance for one source is answered. The rest are counted in polls_unanswered.
    for (int i = 0; i < 10; ++i) n.receive(test::kPeer, encode_poll(0));
    EXPECT_EQ(n.sent.size(), static_cast<std::size_t>(artnet::ReplyLimiter::kPerSource));
    EXPECT_EQ(n.node.counters().polls_unanswered, 10u - artnet::ReplyLimiter::kPerSource);
    n.receive(test::kOtherPeer, encode_poll(0));  // another source is answered
    EXPECT_EQ(n.sent.size(), static_cast<std::size_t>(artnet::ReplyLimiter::kPerSource) + 1);
    n.sent.clear();
    // The allowance depends on time alone: one second fills it again completely, but not beyond
    // its limit.
    n.clock.now += 1000;  // a second later the source has its share again
    for (int i = 0; i < 10; ++i) n.receive(test::kPeer, encode_poll(0));
    EXPECT_EQ(n.sent.size(), static_cast<std::size_t>(artnet::ReplyLimiter::kPerSource));
}

TEST(Node, PollsFromManySourcesAreAnsweredAtMostAFewDozenTimesASecond) {
    BridgeProfileNode n;
    n.sent.clear();
    // A poll storm with forged sources: each address polls once.
    for (std::uint32_t i = 0; i < 1000; ++i) n.receive(0x0A000000 + i, encode_poll(0x01));
    // Each address has polled only once, so the limit per source never applies and the count shows
    // the one that covers the sources together.
    EXPECT_EQ(n.sent.size(), static_cast<std::size_t>(artnet::ReplyLimiter::kPerNetwork));
    EXPECT_EQ(n.node.counters().polls_unanswered, 1000u - artnet::ReplyLimiter::kPerNetwork);
    n.sent.clear();
    // This allowance refills in proportion to the time passed: half a second gives back half of
    // it. The second range of addresses is new, so again no source meets its own limit.
    n.clock.now += 500;
    for (std::uint32_t i = 0; i < 1000; ++i) n.receive(0x0B000000 + i, encode_poll(0x01));
    EXPECT_EQ(n.sent.size(), static_cast<std::size_t>(artnet::ReplyLimiter::kPerNetwork / 2));
}

TEST(Node, AReadWithoutTimeOutHandlesABoundedNumberOfDatagrams) {
    BridgeProfileNode n;
    // Each frame has its own number as its value, so the final output tells which one was handled
    // last.
    for (int i = 0; i < 100; ++i) n.incoming.push_back({test::kPeer, dmx(0, frame(512, static_cast<std::uint8_t>(i)))});
    EXPECT_EQ(n.node.read(0), ARTNET_EOK);
    // One call stops at the limit even though more datagrams are waiting, so a busy network cannot
    // keep the caller inside read. The rest stays queued, in order, for the next call.
    EXPECT_EQ(n.handled_ports.size(), artnet::kMaxDatagramsPerRead);
    EXPECT_EQ(n.node.read(0), ARTNET_EOK);
    EXPECT_EQ(n.handled_ports.size(), 100u);
    EXPECT_EQ(n.output(), frame(512, 99));
}

TEST(Node, DiagnosticsGoToTheSinkAndReportDropsAtVerbosityTwo) {
    std::vector<std::string> lines;
    // The sink is set without naming a node, so it is shared by the whole process and receives
    // lines without the line break that goes to standard output.
    artnet_set_diagnostics([](const char *line, void *data) { static_cast<std::vector<std::string> *>(data)->push_back(line); },
                           &lines);
    std::vector<test::Sent> sent;
    test::FakeClock clock;
    // At verbosity 2 dropped datagrams are reported as well as the two lines from start.
    artnet::Node node({"veth0", test::kNodeIp, test::kBroadcast, {}}, 2, std::make_unique<test::FakeTransport>(sent),
                      clock);
    node.set_node_type(ARTNET_NODE);
    node.start();
    node.handle(test::kPeer, test::with(encode_poll(0), 11, 13));
    // No port is configured on this node, so universe 7 belongs to none of its outputs.
    node.handle(test::kPeer, dmx(7, frame(2, 1)));
    // The sink must be removed before the test ends: it holds the address of the local list, and a
    // later message would write to it after it is gone.
    artnet_set_diagnostics(nullptr, nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"Binding to 0.0.0.0 ", "sending to 198.18.0.255",
                                               "dropped datagram from 198.18.0.2: protocol version before 14",
                                               "dropped datagram from 198.18.0.2: another universe"}));
}

}  // namespace
