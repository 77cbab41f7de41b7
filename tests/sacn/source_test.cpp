// The sending rules on an injected clock. The caller's loop is played out:
// sleep until next_due(), advance, repeat; every datagram is decoded.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "packets.hpp"
#include "sacn/receiver.hpp"
#include "sacn/source.hpp"

namespace {

using namespace std::chrono_literals;
using sacn::Time;
using test::Bytes;
namespace wire = sacn::wire;

// Set an hour past the clock's epoch, so a value-initialized Time never equals an instant used in
// a test.
const Time kStart = Time{} + 1h;
// Whole milliseconds since kStart, the unit of each expected timetable below.
int ms_of(Time t) { return static_cast<int>((t - kStart) / 1ms); }
const sacn::Cid kCid = sacn::name_based_cid("test source");

struct Sent {
    int at_ms;
    std::uint16_t universe;
    Bytes datagram;
};

// Stands in for the network. send() is given no time, so a datagram is stamped with whatever now
// holds; a test must move now before it calls into the source.
class Recorder final : public sacn::SourceOutput {
public:
    void send(std::uint16_t universe, wire::View datagram) override {
        sent.push_back({ms_of(now), universe, test::bytes_of(datagram)});
    }
    Time now = kStart;
    std::vector<Sent> sent;
};

struct Sending {
    sacn::Source source{kCid, "Bridge port 1"};
    Recorder out;

    void set(std::uint16_t universe, const Bytes &levels, int ms) {
        out.now = kStart + std::chrono::milliseconds(ms);
        EXPECT_TRUE(source.set_levels(universe, levels, out.now, out));
    }
    // The caller's loop up to ms.
    void run_until(int ms) {
        // A packet due exactly at ms is still sent, since only a later due time breaks the loop.
        // The loop also ends when nothing is due at all.
        const Time end = kStart + std::chrono::milliseconds(ms);
        while (const auto due = source.next_due()) {
            if (*due > end) break;
            out.now = *due;
            source.advance(*due, out);
        }
        // Leaves the clock at ms even if the last packet went earlier, so a stop() that follows,
        // which takes no time of its own, is recorded at ms.
        out.now = end;
    }
    // The pointers lead into out.sent, so any later send may invalidate them. Call this again
    // after more sending; only the size of an old result stays usable.
    std::vector<const Sent *> to(std::uint16_t universe) const {
        std::vector<const Sent *> found;
        for (const Sent &s : out.sent) {
            if (s.universe == universe) found.push_back(&s);
        }
        return found;
    }
};

// A datagram of another kind fails the expectation, and std::get then throws, which ends the test.
wire::Data data_of(const Sent &sent) {
    const wire::Decoded decoded = wire::decode(sent.datagram);
    EXPECT_TRUE(std::holds_alternative<wire::Data>(decoded));
    return std::get<wire::Data>(decoded);
}

std::vector<int> times(const std::vector<const Sent *> &sent) {
    std::vector<int> at;
    for (const Sent *s : sent) at.push_back(s->at_ms);
    return at;
}

TEST(Source, SendsNothingForAUniverseBeforeItsFirstLevels) {
    Sending s;
    EXPECT_FALSE(s.source.next_due());
    // Even an hour later nothing goes out, not even a discovery packet, because there is no
    // universe to list.
    s.source.advance(kStart + 1h, s.out);
    EXPECT_TRUE(s.out.sent.empty());
    // E1.31 data universes run from 1 to 63999, so these are the nearest values outside. They are
    // refused by the return value and send nothing.
    EXPECT_FALSE(s.source.set_levels(0, Bytes{1}, kStart, s.out));
    EXPECT_FALSE(s.source.set_levels(64000, Bytes{1}, kStart, s.out));
    EXPECT_TRUE(s.out.sent.empty());
}

TEST(Source, AChangeIsSentAtOnceThenThreeTimesMoreThenKeptAlive) {
    Sending s;
    s.set(1, {10, 20}, 0);
    s.run_until(5000);
    const auto sent = s.to(1);
    // Three repeats follow 23 ms apart, then keep-alives every 800 ms counted from the last
    // packet: 69 + 800 = 869. The next would be at 5669, past the end.
    EXPECT_EQ(times(sent), (std::vector<int>{0, 23, 46, 69, 869, 1669, 2469, 3269, 4069, 4869}));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const wire::Data packet = data_of(*sent[i]);
        EXPECT_EQ(packet.sequence, i);
        EXPECT_EQ(packet.universe, 1);
        EXPECT_EQ(Bytes(packet.slots.begin(), packet.slots.end()), (Bytes{10, 20}));
        EXPECT_EQ(packet.options, 0);
        EXPECT_EQ(packet.sync_address, 0);
        EXPECT_EQ(packet.priority, wire::kDefaultPriority);
        EXPECT_EQ(packet.cid, kCid);
        EXPECT_STREQ(packet.name.data(), "Bridge port 1");
    }
}

TEST(Source, AChangeDuringTheRepeatsStartsThemAgainAndUnchangedLevelsSendNothing) {
    Sending s;
    s.set(1, {10}, 0);
    s.run_until(30);
    s.set(1, {11}, 30);
    s.set(1, {11}, 31);
    s.run_until(1000);
    // The change at 30 comes 7 ms after the packet at 23, so it waits until 46. Its three repeats
    // are 69, 92 and 115, and the keep-alive is 115 + 800 = 915.
    EXPECT_EQ(times(s.to(1)), (std::vector<int>{0, 23, 46, 69, 92, 115, 915}));
    EXPECT_EQ(data_of(*s.to(1).back()).slots[0], 11);
}

// Changes faster than the DMX512 refresh go out at its pace, the last of
// them each time; a change after a pause goes out at once.
TEST(Source, ChangesNeverGoOutFasterThanTheRefresh) {
    Sending s;
    for (int ms = 0; ms <= 50; ms += 5) {
        s.set(1, {static_cast<std::uint8_t>(ms)}, ms);
        // Running to just before the next change lets a packet due in between leave with the
        // levels of that moment: the one at 23 goes after the change at 20 and before that at 25.
        s.run_until(ms + 4);
    }
    s.run_until(2000);
    s.set(1, {99}, 2000);
    const auto sent = s.to(1);
    // The last change, at 50, leaves at 69 and repeats until 138. The one at 2000 comes 262 ms
    // after the packet at 1738, so it needn't wait.
    EXPECT_EQ(times(sent), (std::vector<int>{0, 23, 46, 69, 92, 115, 138, 938, 1738, 2000}));
    EXPECT_EQ(data_of(*sent[1]).slots[0], 20);  // the levels at 23 ms
    EXPECT_EQ(data_of(*sent[2]).slots[0], 45);
    EXPECT_EQ(data_of(*sent[3]).slots[0], 50);
    EXPECT_EQ(data_of(*sent.back()).slots[0], 99);
}

TEST(Source, EachUniverseHasItsOwnSequenceWhichWraps) {
    Sending s;
    // A change every 23 ms, as fast as the source sends, each packet its own.
    for (int i = 0; i < 300; ++i) s.set(1, {static_cast<std::uint8_t>(i)}, i * 23);
    s.set(2, {1}, 300 * 23);
    const auto one = s.to(1), two = s.to(2);
    ASSERT_EQ(one.size(), 300u);
    // 300 packets pass the end of the 8-bit sequence once: packet 255 carries 255 and packet 256
    // carries 0.
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(data_of(*one[i]).sequence, i % 256);
    EXPECT_EQ(data_of(*two.at(0)).sequence, 0);
}

TEST(Source, StoppingSendsThreeTerminatedPacketsAndTheSequenceGoesOn) {
    Sending s;
    s.set(1, {10, 20}, 0);
    s.set(2, {5}, 0);
    s.run_until(100);
    const std::size_t before = s.to(1).size();  // 0, 23, 46, 69: sequence 0-3
    // All the terminated packets leave within this call, with no advance() needed, and still carry
    // the last levels.
    s.source.stop(1, s.out);
    const auto sent = s.to(1);
    ASSERT_EQ(sent.size(), before + sacn::kTerminationPackets);
    for (std::size_t i = before; i < sent.size(); ++i) {
        const wire::Data packet = data_of(*sent[i]);
        EXPECT_TRUE(packet.terminated());
        EXPECT_EQ(packet.sequence, i);
        EXPECT_EQ(Bytes(packet.slots.begin(), packet.slots.end()), (Bytes{10, 20}));
    }
    // Universe 2 is still being sent, so the loop has work to do and the silence of universe 1
    // means something.
    s.run_until(5000);
    EXPECT_EQ(s.to(1).size(), sent.size());  // nothing more for a stopped universe
    s.set(1, {30}, 5000);
    // Four packets and three terminations used 0 to 6, so the restarted universe goes on with 7,
    // not 0.
    EXPECT_EQ(data_of(*s.to(1).back()).sequence, sent.size());
    EXPECT_FALSE(data_of(*s.to(1).back()).terminated());
}

TEST(Source, AnOrderlyStopTerminatesEveryUniverseAndEndsDiscovery) {
    Sending s;
    s.set(1, {10}, 0);
    s.set(2, {20}, 0);
    s.source.stop_all(s.out);
    for (std::uint16_t universe : {1, 2}) {
        const auto sent = s.to(universe);
        ASSERT_EQ(sent.size(), 1u + sacn::kTerminationPackets);
        EXPECT_TRUE(data_of(*sent.back()).terminated());
    }
    // With no universe left, the discovery timer has to end too, or the caller's loop would keep
    // waking.
    EXPECT_FALSE(s.source.next_due());
}

TEST(Source, DiscoveryEvery10sListsTheUniversesSentSortedInPagesOf512) {
    Sending s;
    // Set in descending order, so the ascending lists expected below must come from the source's
    // sorting.
    for (int universe = 600; universe >= 1; --universe) s.set(static_cast<std::uint16_t>(universe), {1}, 0);
    s.run_until(10000);
    // Stopped after the list at 10000 has gone out, so only the one at 20000 lacks universe 7.
    s.source.stop(7, s.out);
    s.run_until(20000);
    const auto pages = s.to(wire::kDiscoveryUniverse);
    // Two pages per list, as 600 universes exceed 512. The first list is already complete at 0, so
    // it goes out in advance() and not with the first set().
    ASSERT_EQ(times(pages), (std::vector<int>{0, 0, 10000, 10000, 20000, 20000}));
    std::vector<std::uint16_t> expected(600);
    std::iota(expected.begin(), expected.end(), 1);
    for (std::size_t set = 0; set < 3; ++set) {
        if (set == 2) expected.erase(expected.begin() + 6);  // universe 7 stopped
        std::vector<std::uint16_t> listed;
        for (std::size_t page = 0; page < 2; ++page) {
            const auto packet = std::get<wire::Discovery>(wire::decode(pages[2 * set + page]->datagram));
            EXPECT_EQ(packet.page, page);
            EXPECT_EQ(packet.last_page, 1);
            EXPECT_EQ(packet.cid, kCid);
            EXPECT_STREQ(packet.name.data(), "Bridge port 1");
            // The second page holds 600 - 512 = 88 universes, and 87 once universe 7 is gone.
            EXPECT_EQ(packet.count(), page == 0 ? 512u : expected.size() - 512);
            for (std::size_t i = 0; i < packet.count(); ++i) listed.push_back(packet.universe(i));
        }
        EXPECT_EQ(listed, expected) << "set " << set;
    }
}

TEST(Source, NameAndPriorityStayWithinWhatMayBeSent) {
    sacn::Source source(kCid, std::string(70, 'n'), 250);
    Recorder out;
    source.set_levels(1, Bytes{1}, kStart, out);
    const wire::Data packet = std::get<wire::Data>(wire::decode(out.sent.at(0).datagram));
    EXPECT_EQ(packet.priority, wire::kMaxPriority);
    // E1.31 gives the name 64 bytes including its terminating null, so 63 of the 70 characters
    // remain.
    EXPECT_EQ(std::string(packet.name.data()), std::string(63, 'n'));
}

// Source to receiver: keep-alives alone keep the source, its termination
// drops it.
class Levels final : public sacn::ReceiverEvents {
public:
    void levels(std::uint16_t, const sacn::SourceStatus &, sacn::Apply) override { lines.push_back("levels"); }
    void repeated(std::uint16_t, const sacn::SourceStatus &, sacn::Apply) override {
        // A run of repeats becomes one "again", so the expected lines don't depend on how many
        // there were; repeats holds the count.
        if (lines.empty() || lines.back() != "again") lines.push_back("again");
        ++repeats;
    }
    void released(std::uint16_t, const sacn::SourceStatus &, std::uint16_t) override { lines.push_back("released"); }
    void gone(std::uint16_t, const sacn::SourceStatus &, sacn::Gone why) override {
        lines.push_back(why == sacn::Gone::kTerminated ? "terminated" : "gone");
    }
    void sync_address(std::uint16_t, bool) override { lines.push_back("sync"); }
    std::vector<std::string> lines;
    std::size_t repeats = 0;
};

TEST(Source, AReceiverKeepsItOnKeepAlivesAndDropsItOnTermination) {
    Sending s;
    sacn::Receiver receiver;
    Levels events;
    receiver.listen(1, kStart);
    s.set(1, {10}, 0);
    s.run_until(60000);
    s.source.stop(1, s.out);
    // Replays the recording in the order sent. Advancing first lets any timeout expire before the
    // datagram arrives, so a gap that was too long would show up as an extra line.
    for (const Sent &sent : s.out.sent) {
        const Time at = kStart + std::chrono::milliseconds(sent.at_ms);
        receiver.advance(at, events);
        receiver.receive(sent.datagram, 0xC6120001, at, events);
    }
    EXPECT_EQ(events.lines, (std::vector<std::string>{"levels", "again", "terminated"}));
    // Each keep-alive after the first report keeps the source live: one a
    // second at least, over the minute less the sampling period.
    EXPECT_GE(events.repeats, 58u);
    // Universe 1 gets 78 packets up to 60000 and 3 terminations, so 79 of 81 are taken. Discovery
    // datagrams are replayed as well but don't count as taken.
    EXPECT_EQ(receiver.counters().outcomes[static_cast<std::size_t>(sacn::Outcome::kTaken)],
              s.to(1).size() - 2);  // the second and third terminations find no source
}

}  // namespace
