// A console that holds a look keeps sending the same frame. Whichever way
// such a frame arrives (Art-Net applied at once or released by ArtSync; sACN
// applied at once, released by its sync packets, with per-slot priorities
// beside it, or the source's keep-alive alone) and in each failsafe mode, a
// source that does so for longer than every time-out stays live: the port
// never goes to its failsafe, its output stays the source's look, and the
// source reads as seen just now. When it stops, the failsafe comes.
//
// The sACN cases go through the real receiver and the translation the
// bridge's sACN side uses, on an injected clock.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../sacn/packets.hpp"
#include "network/artnet_side.hpp"
#include "ports/port_output.hpp"
#include "sacn/receiver.hpp"
#include "sacn/source.hpp"
#include "network/sacn_side.hpp"

namespace {

using namespace std::chrono_literals;
using bridge::Failsafe;
using bridge::PortOutput;
using Clock = PortOutput::Clock;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kFailsafeAfter = 2000ms;
constexpr std::uint16_t kUniverse = 7;
constexpr std::uint16_t kSyncUniverse = 9;
constexpr std::uint32_t kConsoleIp = 0xC6120002;
const Bytes kLook{200, 100, 50};
// Longer than every time-out: the failsafe's, Art-Net's source time-out,
// and sACN's loss, synchronization and per-slot priority time-outs.
constexpr auto kSteadyFor = bridge::kArtNetSourceTimeOut * 3;
const Clock::time_point kStart{};

// What the bridge's sACN side does with the receiver's events, for one port.
class SacnToPort final : public sacn::ReceiverEvents {
public:
    SacnToPort(PortOutput &output, const Clock::time_point &now) : output_(output), now_(now) {}
    void levels(std::uint16_t, const sacn::SourceStatus &s, sacn::Apply apply) override {
        output_.take(bridge::sacn_update(s), now_, bridge::sacn_hold(apply));
    }
    void repeated(std::uint16_t, const sacn::SourceStatus &s, sacn::Apply apply) override {
        output_.refresh(bridge::sacn_update(s), now_, bridge::sacn_hold(apply));
    }
    void released(std::uint16_t, const sacn::SourceStatus &s, std::uint16_t address) override {
        const merge::SourceId id = merge::SourceId::sacn(s.cid.bytes);
        output_.release(merge::SyncKey{merge::SyncKey::Kind::kSacn, address}, &id, now_);
    }
    void gone(std::uint16_t, const sacn::SourceStatus &s, sacn::Gone) override {
        output_.gone(merge::SourceId::sacn(s.cid.bytes));
    }
    void sync_address(std::uint16_t, bool) override {}

private:
    PortOutput &output_;
    const Clock::time_point &now_;
};

// One port and whatever feeds it, on a clock the test moves.
struct Stage {
    explicit Stage(Failsafe mode) : output(config(mode), kFailsafeAfter, kStart) {
        merge::Levels scene{};
        scene.fill(33);
        output.record(scene);
        receiver.listen(kUniverse, kStart);
    }
    static bridge::PortConfig config(Failsafe mode) {
        bridge::PortConfig config;
        config.failsafe = mode;
        config.artnet.output = bridge::PortAddress{0};
        config.sacn.output = kUniverse;
        return config;
    }
    void sacn(const Bytes &datagram) { receiver.receive(datagram, kConsoleIp, now, to_port); }
    // Time passes to at: whatever fell due by then happens.
    void advance(Clock::time_point at) {
        now = at;
        receiver.advance(now, to_port);
        output.due(now);
    }
    Bytes first(std::size_t count) const { return Bytes(output.frame().begin(), output.frame().begin() + count); }

    PortOutput output;
    sacn::Receiver receiver;
    Clock::time_point now = kStart;
    SacnToPort to_port{output, now};
};

const sacn::Cid kConsoleCid = sacn::name_based_cid("console holding a look");

sacn::wire::DataHeader sacn_header(std::uint8_t sequence, std::uint16_t sync = 0) {
    sacn::wire::DataHeader header;
    header.cid = kConsoleCid;
    header.name = sacn::wire::source_name("Desk");
    header.priority = 120;
    header.universe = kUniverse;
    header.sequence = sequence;
    header.sync_address = sync;
    return header;
}

merge::Update artnet(const Bytes &levels) {
    return {merge::SourceId::artnet(kConsoleIp), 100, levels, merge::Tail::kKept, nullptr,
            bridge::kArtNetSourceTimeOut, kConsoleIp};
}

// A way of sending the same look again and again: how often, and one send.
struct Feed {
    const char *name;
    std::chrono::milliseconds every;
    std::function<void(Stage &, std::uint8_t sequence)> send;
};

const std::vector<Feed> &feeds() {
    static const std::vector<Feed> kFeeds{
        {"Art-Net at once", 33ms, [](Stage &s, std::uint8_t) { s.output.take(artnet(kLook), s.now, std::nullopt); }},
        {"Art-Net released by ArtSync", 33ms,
         [](Stage &s, std::uint8_t) {
             const merge::SyncKey key{merge::SyncKey::Kind::kArtSync, 0};
             s.output.take(artnet(kLook), s.now, key);
             s.output.release(key, nullptr, s.now);
         }},
        {"sACN at once", 33ms, [](Stage &s, std::uint8_t seq) { s.sacn(test::data_packet(sacn_header(seq), kLook)); }},
        {"sACN released by its sync packets", 33ms,
         [](Stage &s, std::uint8_t seq) {
             s.sacn(test::data_packet(sacn_header(seq, kSyncUniverse), kLook));
             s.sacn(test::sync_packet(kConsoleCid, seq, kSyncUniverse));
         }},
        {"sACN with per-slot priorities", 33ms,
         [](Stage &s, std::uint8_t seq) {
             sacn::wire::DataHeader priorities = sacn_header(static_cast<std::uint8_t>(2 * seq));
             priorities.start_code = sacn::wire::kStartCodePriority;
             s.sacn(test::data_packet(priorities, Bytes{150, 150, 150}));
             s.sacn(test::data_packet(sacn_header(static_cast<std::uint8_t>(2 * seq + 1)), kLook));
         }},
    };
    return kFeeds;
}

struct Case {
    Feed feed;
    Failsafe mode;
    Bytes failsafe_look;  // the first slots once the source has stopped
};

std::string name_of(const Case &c) {
    static constexpr const char *kModes[] = {"hold", "zero", "full", "scene"};
    return std::string(c.feed.name) + ", failsafe " + kModes[static_cast<int>(c.mode)];
}

void PrintTo(const Case &c, std::ostream *out) { *out << name_of(c); }

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Feed &feed : feeds()) {
        all.push_back({feed, Failsafe::kHold, kLook});
        all.push_back({feed, Failsafe::kZero, {0, 0, 0}});
        all.push_back({feed, Failsafe::kFull, {255, 255, 255}});
        all.push_back({feed, Failsafe::kScene, {33, 33, 33}});
    }
    return all;
}

// The source as the merge sees it has been heard within the last feed.
void expect_live(const Stage &s, std::chrono::milliseconds every) {
    ASSERT_FALSE(s.output.failsafe_since()) << "failsafe at " << (s.now - kStart) / 1ms << " ms";
    ASSERT_EQ(s.first(kLook.size()), kLook) << "at " << (s.now - kStart) / 1ms << " ms";
    const auto sources = s.output.merge().sources();
    ASSERT_EQ(sources.size(), 1u);
    ASSERT_LE(s.now - sources[0].last_seen, every) << "at " << (s.now - kStart) / 1ms << " ms";
}

// After the sACN sampling period (when its sources are first reported) the
// source must be live until it stops.
void expect_steady_then_failsafe(Stage &s, std::chrono::milliseconds every, const Case &c,
                                 const std::function<void(std::uint8_t)> &send) {
    std::uint8_t sequence = 0;
    for (auto at = kStart; at <= kStart + kSteadyFor; at += every) {
        s.advance(at);
        send(sequence++);
        if (at >= kStart + sacn::kSamplingPeriod) expect_live(s, every);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Silence: the sources go, then the failsafe's look.
    const auto stopped = s.now;
    for (auto at = stopped; at <= stopped + bridge::kArtNetSourceTimeOut + kFailsafeAfter; at += 100ms) s.advance(at);
    EXPECT_TRUE(s.output.failsafe_since());
    EXPECT_EQ(s.first(kLook.size()), c.failsafe_look);
}

class SteadySource : public ::testing::TestWithParam<Case> {};

TEST_P(SteadySource, StaysLiveForLongerThanEveryTimeOut) {
    const Case &c = GetParam();
    Stage stage(c.mode);
    expect_steady_then_failsafe(stage, c.feed.every, c, [&](std::uint8_t seq) { c.feed.send(stage, seq); });
}

INSTANTIATE_TEST_SUITE_P(EachProtocolAndFailsafe, SteadySource, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name = name_of(info.param);
                             for (char &ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// An sACN source's keep-alive alone: its levels once, then only what the
// source sends of its own accord (the same packet at its keep-alive
// interval), in each failsafe mode.
TEST(SteadySource, AnSacnKeepAliveAloneKeepsTheSourceLive) {
    class ToStage final : public sacn::SourceOutput {
    public:
        explicit ToStage(Stage &stage) : stage_(stage) {}
        void send(std::uint16_t universe, sacn::wire::View datagram) override {
            if (universe == kUniverse) stage_.sacn(test::bytes_of(datagram));
        }

    private:
        Stage &stage_;
    };
    for (const Case &c : cases()) {
        if (std::string(c.feed.name) != "sACN at once") continue;
        SCOPED_TRACE(name_of(c));
        Stage stage(c.mode);
        ToStage out(stage);
        sacn::Source source(kConsoleCid, "Desk", 120);
        source.set_levels(kUniverse, kLook, kStart, out);
        std::uint8_t sends = 0;
        for (auto at = kStart; at <= kStart + kSteadyFor; at = *source.next_due()) {
            stage.advance(at);
            source.advance(at, out);
            ++sends;
            if (at >= kStart + sacn::kSamplingPeriod) expect_live(stage, sacn::kKeepAliveInterval);
            if (HasFatalFailure()) return;
        }
        EXPECT_GT(sends, kSteadyFor / sacn::kKeepAliveInterval);
    }
}

}  // namespace
