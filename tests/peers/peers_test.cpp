// The sACN test peers against each other over the veth pair, the way the
// bridge's end-to-end tests use them: olad in the peer namespace; the npm
// package's source and receiver in the node namespace, where the bridge
// would be (and beside olad); tshark on the peer's interface.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "netns_pair.hpp"
#include "npm_sacn.hpp"
#include "ola_peer.hpp"
#include "sacn_capture.hpp"

namespace {

using namespace test::peers;
using test::kNodeAddress;
using test::kPeerAddress;

// The npm sender fills its packets up to the full universe, however few levels a test gives it;
// OLA sends just the slots it was given.
constexpr std::size_t kSlotsNpmSends = 512;

// Clamps count to what is there, so a short packet yields a shorter vector and a failed comparison
// instead of a read past the end.
Levels first_slots(const Levels &slots, std::size_t count) {
    return Levels(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(std::min(count, slots.size())));
}

// Takes whatever packet comes next, so an unexpected extra packet shows up as a wrong sequence
// number or content instead of being skipped.
bool any(const SacnPacket &) { return true; }

// googletest builds a new fixture for each test, so each gets its own namespace pair. The peers
// are locals of the test bodies and are gone before net_ is destroyed.
class PeersOnTheWire : public ::testing::Test {
protected:
    test::NetnsPair net_;

    NpmSource npm_source(std::uint16_t universe, std::uint8_t priority) const {
        NpmSource source;
        source.universe = universe;
        source.priority = priority;
        source.source_name = "npm peer u" + std::to_string(universe);
        // Keeps the CIDs of sources on different universes apart, by the low octet only: universe
        // 1 gives 1 and universe 300 gives 44. Universes 256 apart would share a CID.
        source.cid[15] = static_cast<std::uint8_t>(universe);
        return source;
    }
};

// Both listeners are set up before the sender sends, since multicast is not kept for those who
// join later. The same packet has to reach both of them although they share the port.
TEST_F(PeersOnTheWire, NpmSourceReachesOlaInputPortAndAnNpmReceiverBesideIt) {
    OlaPeer ola(net_.peer_ns(), kPeerAddress);
    ola.patch_input(0, 1);
    // Shares port 5568 with olad.
    NpmSacnReceiver beside(net_.peer_ns(), kPeerAddress, {1});
    NpmSacnSender sender(net_.node_ns(), kNodeAddress, npm_source(1, 150));

    sender.send({255, 128, 7});
    // The two zeros after the levels check that OLA also took the filled-up slots, not just the
    // three that were set.
    EXPECT_TRUE(ola.wait_for_levels(1, {255, 128, 7, 0, 0})) << testing::PrintToString(ola.received(1));
    const auto packet = beside.wait_for(any);
    ASSERT_TRUE(packet) << beside.output();
    EXPECT_EQ(packet->universe, 1);
    EXPECT_EQ(packet->priority, 150);
    EXPECT_EQ(packet->source_name, "npm peer u1");
    EXPECT_EQ(packet->cid, sender.source().cid);
    EXPECT_EQ(packet->source_address, kNodeAddress);
    EXPECT_EQ(packet->sequence, 0);
    EXPECT_EQ(packet->options, 0);
    EXPECT_EQ(packet->slots.size(), kSlotsNpmSends);
    EXPECT_EQ(first_slots(packet->slots, 4), (Levels{255, 128, 7, 0}));

    sender.send({1, 2, 3});
    EXPECT_TRUE(ola.wait_for_levels(1, {1, 2, 3, 0}));
    const auto second = beside.wait_for(any);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, 1);
    EXPECT_TRUE(beside.complaints().empty());

    // A second universe, on a second port, counted apart.
    ola.patch_input(1, 300);
    NpmSacnSender other(net_.node_ns(), kNodeAddress, npm_source(300, 100));
    other.send({42});
    EXPECT_TRUE(ola.wait_for_levels(300, {42, 0}));
    // Two sends to universe 1 and one to universe 300: a packet delivered twice or counted for the
    // wrong universe would change these numbers.
    EXPECT_EQ(ola.frames(1), 2u);
    EXPECT_EQ(ola.frames(300), 1u);
}

// Sends once with a static port priority and once with the inherited one, so the second packet
// shows that the override is really gone.
TEST_F(PeersOnTheWire, OlaOutputPortSendsItsPriorityNameAndCid) {
    NpmSacnReceiver receiver(net_.node_ns(), kNodeAddress, {2});
    OlaPeer ola(net_.peer_ns(), kPeerAddress);
    ola.patch_output(0, 2);
    ola.set_output_priority(0, 150);

    ola.send(2, {10, 20, 30});
    const auto packet = receiver.wait_for(any);
    ASSERT_TRUE(packet) << receiver.output() << ola.log();
    EXPECT_EQ(packet->universe, 2);
    EXPECT_EQ(packet->priority, 150);
    EXPECT_EQ(packet->source_name, ola.source_name());
    EXPECT_EQ(packet->cid, ola.cid());
    EXPECT_EQ(packet->source_address, kPeerAddress);
    EXPECT_EQ(packet->options, 0);
    EXPECT_EQ(packet->sync_universe, 0);
    EXPECT_EQ(packet->slots, (Levels{10, 20, 30}));  // OLA sends only the slots it was given
    EXPECT_EQ(packet->start_code, std::optional<int>(0));

    ola.inherit_output_priority(0);
    ola.send(2, {11});
    const auto inherited = receiver.wait_for(any);
    ASSERT_TRUE(inherited);
    EXPECT_EQ(inherited->priority, 100);
    // Exactly one step on, modulo 256 as the field is one octet (255 is followed by 0). It also
    // shows that changing the priority sent no packet of its own.
    EXPECT_EQ(inherited->sequence, (packet->sequence + 1) % 256);
    EXPECT_EQ(inherited->slots, Levels{11});
}

TEST_F(PeersOnTheWire, OlaUnpatchTerminatesTheStreamWithThreePackets) {
    NpmSacnReceiver receiver(net_.node_ns(), kNodeAddress, {7});
    OlaPeer ola(net_.peer_ns(), kPeerAddress);
    ola.patch_output(1, 7);
    ola.send(7, {99, 98});
    const auto data = receiver.wait_for(any);
    ASSERT_TRUE(data) << receiver.output();
    EXPECT_FALSE(data->terminated());

    ola.unpatch_output(1);
    // Runs on without wrapping; the comparison below reduces it. From a data packet numbered 0 the
    // three terminated ones must carry 1, 2 and 3.
    int sequence = data->sequence;
    for (int i = 0; i < 3; ++i) {
        const auto terminated = receiver.wait_for(any);
        ASSERT_TRUE(terminated) << i << receiver.output();
        EXPECT_TRUE(terminated->terminated()) << i;
        // Compares the whole options octet, so a preview bit set beside the terminated one would
        // fail here.
        EXPECT_EQ(terminated->options, kOptionTerminated) << i;
        EXPECT_EQ(terminated->universe, 7);
        EXPECT_EQ(terminated->cid, ola.cid());
        EXPECT_EQ(terminated->sequence, ++sequence % 256) << i;
        EXPECT_TRUE(terminated->slots.empty()) << i;  // OLA's terminated packets carry the START code alone
    }
}

TEST_F(PeersOnTheWire, OlaRunsAsItsOwnAccountInsideThePeerNamespaceAndLeavesNothing) {
    // Declared outside the block so that it outlives olad and can still hear the packets sent
    // while olad stops.
    NpmSacnReceiver receiver(net_.node_ns(), kNodeAddress, {4});
    // A copy, because config_dir() returns a reference into an object that is gone after the
    // block.
    std::string config_dir;
    {
        OlaPeer ola(net_.peer_ns(), kPeerAddress);
        config_dir = ola.config_dir();
        const std::string proc = "/proc/" + std::to_string(ola.pid());
        // A network namespace is identified by the inode behind its ns file, so equal inodes mean
        // the same namespace. The comparison with the test's own namespace rules out a match
        // merely because nothing was switched.
        struct stat process_ns {}, peer_ns {}, home_ns {};
        ASSERT_EQ(stat((proc + "/ns/net").c_str(), &process_ns), 0);
        ASSERT_EQ(stat(("/run/netns/" + net_.peer_ns()).c_str(), &peer_ns), 0);
        ASSERT_EQ(stat("/proc/self/ns/net", &home_ns), 0);
        EXPECT_EQ(process_ns.st_ino, peer_ns.st_ino);
        EXPECT_NE(process_ns.st_ino, home_ns.st_ino);
        struct stat process {};
        // The owner of a process's /proc directory is normally its effective user, which shows the
        // account olad really runs under.
        ASSERT_EQ(stat(proc.c_str(), &process), 0);
        const passwd *account = getpwnam("olad");
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(process.st_uid, account->pw_uid);

        ola.patch_output(0, 4);
        ola.send(4, {1});
        // Makes sure that a stream is running before olad stops; the check after the block is
        // about that stream's end.
        ASSERT_TRUE(receiver.wait_for(any)) << receiver.output();
    }
    // Stopped, olad terminated the stream of its patched port.
    EXPECT_TRUE(receiver.wait_for([](const SacnPacket &p) { return p.terminated(); })) << receiver.output();
    // The destructor deletes the directory as its last step, after olad has ended.
    EXPECT_FALSE(std::filesystem::exists(config_dir));
}

TEST_F(PeersOnTheWire, WiresharkDecodesTheJoinAndBothPeersData) {
    // Must run before the receiver is built, or the join would pass unseen. The marker goes to the
    // node's address so that it leaves through the captured interface.
    SacnCapture capture(net_.peer_ns(), test::kPeerInterface, kNodeAddress);
    const std::string group = group_of(3);
    NpmSacnReceiver receiver(net_.node_ns(), kNodeAddress, {3});
    const auto join = capture.wait_for([&](const CapturedDatagram &d) { return d.joins(group); });
    ASSERT_TRUE(join) << capture.output();
    EXPECT_EQ(join->source, kNodeAddress);

    OlaPeer ola(net_.peer_ns(), kPeerAddress);
    ola.patch_output(0, 3);
    ola.set_output_priority(0, 120);
    ola.send(3, {1, 2, 3});
    // Later IGMP datagrams are passed over here; each wait goes on after the datagram that the
    // previous one returned.
    const auto from_ola = capture.wait_for([](const CapturedDatagram &d) { return d.is_sacn; });
    ASSERT_TRUE(from_ola) << capture.output();
    EXPECT_EQ(from_ola->source, kPeerAddress);
    EXPECT_EQ(from_ola->destination, group);
    EXPECT_EQ(from_ola->cid, uuid_text(ola.cid()));
    EXPECT_EQ(from_ola->source_name, ola.source_name());
    EXPECT_EQ(from_ola->priority, 120);
    EXPECT_EQ(from_ola->sequence, 0);
    EXPECT_EQ(from_ola->options, 0);
    EXPECT_FALSE(from_ola->preview);
    EXPECT_FALSE(from_ola->terminated);
    EXPECT_EQ(from_ola->universe, 3);
    EXPECT_EQ(from_ola->start_code, 0);
    // The count includes the START code: 1 + 3 slots.
    EXPECT_EQ(from_ola->count, 4);
    // The payload is hex text, so the last 8 characters are the last 4 octets: START code 00, then
    // the levels 01, 02 and 03.
    EXPECT_EQ(from_ola->udp_payload.substr(from_ola->udp_payload.size() - 8), "00010203");

    ola.set_output_preview(0, true);
    ola.send(3, {4});
    const auto preview = capture.wait_for([](const CapturedDatagram &d) { return d.is_sacn; });
    ASSERT_TRUE(preview) << capture.output();
    EXPECT_TRUE(preview->preview);
    EXPECT_EQ(preview->options, kOptionPreview);
    // The second packet of the same stream, so switching the preview mode sent nothing in between.
    EXPECT_EQ(preview->sequence, 1);

    NpmSacnSender sender(net_.node_ns(), kNodeAddress, npm_source(3, 90));
    sender.send({200});
    const auto from_npm = capture.wait_for([](const CapturedDatagram &d) { return d.is_sacn; });
    ASSERT_TRUE(from_npm) << capture.output();
    EXPECT_EQ(from_npm->source, kNodeAddress);
    EXPECT_EQ(from_npm->destination, group);
    EXPECT_EQ(from_npm->cid, uuid_text(sender.source().cid));
    EXPECT_EQ(from_npm->source_name, "npm peer u3");
    EXPECT_EQ(from_npm->priority, 90);
    EXPECT_EQ(from_npm->universe, 3);
    // One level was given, but the sender fills the universe: 512 slots and the START code.
    EXPECT_EQ(from_npm->count, 513);
    // Two hex characters per octet. Of the 638 octets 513 are the START code and the slots, which
    // leaves 125 for the headers before them.
    EXPECT_EQ(from_npm->udp_payload.size(), 2u * 638);
}

}  // namespace
