// The receiving rules as scripts on an injected clock: at each moment a
// datagram arrives (or only time passes), and the step lists the events it
// gave. A model merge follows the events, so takeovers show in the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_merge.hpp"
#include "packets.hpp"
#include "sacn/receiver.hpp"

namespace {

using namespace std::chrono_literals;
using sacn::Outcome;
using sacn::Time;
using test::Bytes;

// The zero of every script, an hour after the clock's epoch, so that no moment in a test equals a
// default-made Time{}.
const Time kListen = Time{} + 1h;
// Turns a script's milliseconds into a moment on the injected clock. Nothing here reads a real
// clock, so deadlines can be tested to the millisecond without waiting.
Time at(int ms) { return kListen + std::chrono::milliseconds(ms); }

// Test sources: the last octet of the CID is their letter, and of their IPv4 address.
sacn::Cid cid_of(char source) {
    sacn::Cid cid{{0x5a, 0x17, 0x3b, 0x22, 0x90, 0x01, 0x4c, 0x0e, 0x8d, 0x44, 0x10, 0x20, 0x30, 0x40, 0x50, 0}};
    // EventLog and Listening read the letter back from this octet, so the three places must agree
    // on it.
    cid.bytes[15] = static_cast<std::uint8_t>(source);
    return cid;
}
// 'A' is 65, so its datagrams come from 198.18.0.65.
std::uint32_t ip_of(char source) { return 0xC6120000u | static_cast<std::uint8_t>(source); }  // 198.18.0.x

// A data packet described by what differs from the plain case: source A, universe 1, priority 100,
// levels, no synchronization. The scripts use designated initializers, which must name the members
// in the order they are declared here.
struct D {
    char source = 'A';
    // Compared modulo 256. After 10, number 247 is 19 back and discarded, while 246 is 20 back and
    // taken as a restart of the source; 0 after 255 is simply the next.
    std::uint8_t seq = 0;
    Bytes slots;
    // The whole packet's priority, used for the slots while the source sends no per-address
    // priority. 201 makes the receiver ignore the packet, and 0 is reported as 1 so that the
    // source still drives.
    std::uint8_t priority = 100;
    // Listening listens to 1 and 2 only, so a packet for 3 gives kNotListened.
    std::uint16_t universe = 1;
    // kTerminated makes the source go at once and its slots are ignored. kPreviewData makes the
    // receiver ignore the packet.
    std::uint8_t options = 0;
    // 0 applies the levels at once. Another address holds them, but only after a sync packet for
    // it has been seen; until then they too apply at once.
    std::uint16_t sync = 0;
    // Anything but levels or per-address priority gives kAlternateStartCode. Such a packet changes
    // no level but still counts as a sign of life from its source.
    std::uint8_t start_code = sacn::wire::kStartCodeLevels;
};

// Builds real octets with the encoder, so the scripts pass through the decoder as well and not
// only through the receiver's rules.
Bytes data(const D &d) {
    sacn::wire::DataHeader header;
    header.cid = cid_of(d.source);
    header.name = sacn::wire::source_name(std::string("Desk ") + d.source);
    header.priority = d.priority;
    header.sync_address = d.sync;
    header.sequence = d.seq;
    header.options = d.options;
    header.universe = d.universe;
    header.start_code = d.start_code;
    return test::data_packet(header, d.slots);
}

// A per-address priority packet: its slots are priorities, not levels. It shares one sequence with
// the same source's level packets, so a script numbers both kinds in one row.
Bytes pap(char source, std::uint8_t seq, const Bytes &priorities) {
    return data({.source = source, .seq = seq, .slots = priorities, .start_code = sacn::wire::kStartCodePriority});
}

// Sync packets are numbered apart from data packets, so a script may send sync 1 after data 1 from
// the same source.
Bytes sync(char source, std::uint8_t seq, std::uint16_t address) {
    return test::sync_packet(cid_of(source), seq, address);
}

constexpr std::uint8_t kTerminated = sacn::wire::kStreamTerminated;
constexpr std::uint8_t kForceSync = sacn::wire::kForceSynchronization;

// Shows only the first count values, so the expected lines need not spell out every slot. count
// must not exceed the size of values.
std::string list(const sacn::Levels &values, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

// Events as short lines: "1 A 10,20 @100,100" (universe, source, levels, priorities),
// " hold 7" when held; "1 A again" for the same levels again; "1 A released 7"; "1 A gone lost"; "join 7", "leave 7".
class EventLog final : public sacn::ReceiverEvents {
public:
    // Each event is written down first and then passed to the model, so the text a test compares
    // and the merged output come from the same calls.
    void levels(std::uint16_t universe, const sacn::SourceStatus &s, sacn::Apply apply) override {
        // Cut at the source's own slot count. What lies beyond is not visible in the line, but
        // ModelMerge notes a fault if it is not zero.
        lines.push_back(prefix(universe, s) + list(s.levels, s.slots) + " @" + list(s.priorities, s.slots) +
                        (apply.now() ? "" : " hold " + std::to_string(apply.hold_until_sync)));
        merge.levels(universe, s, apply);
    }
    // No levels in the line, because they are by definition those reported before. The model
    // checks that this is so.
    void repeated(std::uint16_t universe, const sacn::SourceStatus &s, sacn::Apply apply) override {
        lines.push_back(prefix(universe, s) + "again" +
                        (apply.now() ? "" : " hold " + std::to_string(apply.hold_until_sync)));
        merge.repeated(universe, s, apply);
    }
    void released(std::uint16_t universe, const sacn::SourceStatus &s, std::uint16_t address) override {
        lines.push_back(prefix(universe, s) + "released " + std::to_string(address));
        merge.released(universe, s, address);
    }
    void gone(std::uint16_t universe, const sacn::SourceStatus &s, sacn::Gone why) override {
        // Indexed by the value of Gone, so the words must stand in the order of its enumerators.
        static constexpr const char *kWhy[] = {"lost", "terminated", "stopped"};
        lines.push_back(prefix(universe, s) + "gone " + kWhy[static_cast<int>(why)]);
        merge.gone(universe, s);
    }
    // Carries no universe or source, as an address is shared: when A names 7 in two universes and
    // B names it too, "join 7" comes once.
    void sync_address(std::uint16_t address, bool named) override {
        lines.push_back((named ? "join " : "leave ") + std::to_string(address));
        merge.sync_address(address, named);
    }

    // Cleared by the tests between steps, while merge is never cleared: a line belongs to one
    // step, the model to the whole script.
    std::vector<std::string> lines;
    test::ModelMerge merge;

private:
    static std::string prefix(std::uint16_t universe, const sacn::SourceStatus &s) {
        return std::to_string(universe) + " " + static_cast<char>(s.cid.bytes[15]) + " ";
    }
};

// One moment of a script. Steps run in the order listed, and their times must not go back, since
// each is handed to the receiver as the current moment.
struct Step {
    int at_ms;
    Bytes datagram;  // empty: time passes to at_ms
    // The complete list in order: an event too many fails the step just as a missing one does,
    // which is why quiet steps say kNone.
    std::vector<std::string> events;
    // Compared only when the step has a datagram, since advance gives no outcome.
    Outcome outcome = Outcome::kTaken;
};

// A script and the merged output it must end in. The name becomes part of the test's name, so it
// needs to be unique and free of spaces and dashes.
struct RuleCase {
    const char *name;
    std::vector<Step> steps;
    // Its length decides how many slots are compared, so an empty list compares none.
    std::vector<std::uint8_t> output;  // universe 1's first slots after the last step
    // Places for sources in one universe. With 2, a third source is turned away with
    // kSourcesExceeded until one of the two has gone.
    std::size_t limit = sacn::kDefaultSourcesPerUniverse;
    friend void PrintTo(const RuleCase &c, std::ostream *out) { *out << c.name; }
};

// A receiver listening to universes 1 and 2 from kListen on.
struct Listening {
    // Both universes begin sampling at kListen, so what arrives before 1500 ms is gathered and
    // reported together at that moment.
    explicit Listening(std::size_t limit = sacn::kDefaultSourcesPerUniverse) : receiver(limit) {
        receiver.listen(1, kListen);
        receiver.listen(2, kListen);
    }
    Outcome receive(const Bytes &datagram, int ms) {
        // Takes the sender from the datagram's own CID, so the address always fits it. at() throws
        // on a datagram too short to hold a CID, so malformed short ones have to go to the
        // receiver directly.
        const char source = static_cast<char>(datagram.at(sacn::wire::root::kCid + 15));
        return receiver.receive(datagram, ip_of(source), at(ms), log).outcome;
    }
    sacn::Receiver receiver;
    EventLog log;
};

class Rules : public ::testing::TestWithParam<RuleCase> {};

// Runs the steps against one receiver and checks each one's events at once. The model is looked at
// only after the last step, when it has followed every event.
TEST_P(Rules, Script) {
    const RuleCase &c = GetParam();
    Listening l(c.limit);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        // Without this a step would also see the lines of the steps before it. The model keeps its
        // state.
        l.log.lines.clear();
        if (step.datagram.empty()) {
            // Only these steps call advance. A script that wants a deadline met at its moment
            // therefore gives it an empty step, often with another just before it, such as 2499
            // and 2500, to show that nothing comes early.
            l.receiver.advance(at(step.at_ms), l.log);
        } else {
            EXPECT_EQ(sacn::describe(l.receive(step.datagram, step.at_ms)), sacn::describe(step.outcome))
                << "step " << i << " at " << step.at_ms << " ms";
        }
        EXPECT_EQ(l.log.lines, step.events) << "step " << i << " at " << step.at_ms << " ms";
    }
    // Shows takeovers that give no event of their own: when B at priority 150 goes, no new line
    // for A appears, yet the output must change to A's last levels.
    EXPECT_EQ(l.log.merge.output(1, c.output.size()), c.output);
    // Catches an order of events that the expected lines might spell out by mistake, such as a
    // release with nothing held.
    EXPECT_EQ(l.log.merge.faults(), std::vector<std::string>{});
}

using Events = std::vector<std::string>;
const Events kNone{};

// The numbers follow from two spans. Sampling, or a new source's wait for its per-address
// priority, lasts 1500 ms; silence ends a source, its per-address priorities or its sync after
// 2500 ms, counted from the last packet of that kind. So B, heard only at 0, is lost at 2500,
// while A, heard again at 2000, stays. Outputs follow the model: with A at 10,20,30 @0,200,0 and B
// at 99 @100 in all three slots, A wins only the second, which gives 99,20,99.
INSTANTIATE_TEST_SUITE_P(
    Receiver, Rules,
    ::testing::Values(
        RuleCase{"sampling_gathers_then_reports_every_source_at_its_end",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10, 20}}), kNone},
                  {100, data({.source = 'B', .seq = 1, .slots = {30, 5}, .priority = 150}), kNone},
                  {1499, {}, kNone},
                  {1500, {}, {"1 A 10,20 @100,100", "1 B 30,5 @150,150"}}},
                 {30, 5}},
        RuleCase{"a_source_lost_before_sampling_ends_is_never_reported",
                 {{0, data({.seq = 1, .slots = {10}}), kNone}, {2500, {}, kNone}},
                 {0}},
        RuleCase{"equal_priorities_are_both_reported_and_merged_by_the_caller",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10, 200}}), kNone},
                  {0, data({.source = 'B', .seq = 1, .slots = {100, 50}}), kNone},
                  {1500, {}, {"1 A 10,200 @100,100", "1 B 100,50 @100,100"}}},
                 {100, 200}},
        RuleCase{"higher_priority_takes_over_and_hands_back_on_termination",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10, 20}}), kNone},
                  {0, data({.source = 'B', .seq = 1, .slots = {30, 5}, .priority = 150}), kNone},
                  {1500, {}, {"1 A 10,20 @100,100", "1 B 30,5 @150,150"}},
                  {1600, data({.source = 'A', .seq = 2, .slots = {11, 20}}), {"1 A 11,20 @100,100"}},
                  {1700, data({.source = 'B', .seq = 2, .slots = {99, 99}, .priority = 150, .options = kTerminated}),
                   {"1 B gone terminated"}},
                  {1710, data({.source = 'B', .seq = 3, .slots = {99, 99}, .priority = 150, .options = kTerminated}),
                   kNone, Outcome::kTerminatedUnknown}},
                 {11, 20}},
        RuleCase{"silent_for_2500ms_a_source_is_lost_and_the_next_takes_over",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10}}), kNone},
                  {0, data({.source = 'B', .seq = 1, .slots = {30}, .priority = 150}), kNone},
                  {1500, {}, {"1 A 10 @100", "1 B 30 @150"}},
                  {2000, data({.source = 'A', .seq = 2, .slots = {10}}), {"1 A again"}},  // unchanged: live, nothing more
                  {2499, {}, kNone},
                  {2500, {}, {"1 B gone lost"}}},
                 {10}},
        RuleCase{"termination_drops_the_source_at_once_and_its_levels_are_ignored",
                 {{0, data({.seq = 1, .slots = {10}}), kNone},
                  {1500, {}, {"1 A 10 @100"}},
                  {1600, data({.seq = 2, .slots = {99}, .options = kTerminated}), {"1 A gone terminated"}},
                  {1610, data({.seq = 3, .slots = {99}, .options = kTerminated}), kNone, Outcome::kTerminatedUnknown},
                  {4000, {}, kNone}},
                 {0}},
        RuleCase{"preview_and_priority_above_200_are_ignored",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10}, .options = sacn::wire::kPreviewData}), kNone,
                   Outcome::kPreview},
                  {0, data({.source = 'B', .seq = 1, .slots = {20}, .priority = 201}), kNone, Outcome::kPriorityAbove200},
                  {1500, {}, kNone}},
                 {0}},
        RuleCase{"a_universe_not_listened_to_is_not_looked_at",
                 {{0, data({.seq = 1, .slots = {10}, .universe = 3}), kNone, Outcome::kNotListened}, {1500, {}, kNone}},
                 {0}},
        RuleCase{"alternate_start_codes_keep_a_source_alive_but_are_not_levels",
                 {{0, data({.seq = 1, .slots = {10}}), kNone},
                  {1500, {}, {"1 A 10 @100"}},
                  {2000, data({.seq = 2, .slots = {1, 2, 3}, .start_code = 0x17}), kNone, Outcome::kAlternateStartCode},
                  {4499, {}, kNone},
                  {4500, {}, {"1 A gone lost"}}},
                 {0}},
        RuleCase{"old_and_duplicate_sequence_numbers_are_discarded_a_jump_of_20_back_is_a_restart",
                 {{0, data({.seq = 10, .slots = {1}}), kNone},
                  {0, data({.seq = 10, .slots = {2}}), kNone, Outcome::kOutOfSequence},
                  {0, data({.seq = 9, .slots = {3}}), kNone, Outcome::kOutOfSequence},
                  {0, data({.seq = 247, .slots = {4}}), kNone, Outcome::kOutOfSequence},  // 19 back
                  {0, data({.seq = 246, .slots = {5}}), kNone},                           // 20 back
                  {0, data({.seq = 255, .slots = {6}}), kNone},
                  {0, data({.seq = 0, .slots = {7}}), kNone},  // wraps
                  {0, data({.seq = 100, .slots = {8}}), kNone},  // 100 ahead
                  {1500, {}, {"1 A 8 @100"}}},
                 {8}},
        RuleCase{"levels_and_per_address_priority_share_one_sequence",
                 {{0, pap('A', 1, {200}), kNone},
                  {0, data({.seq = 1, .slots = {10}}), kNone, Outcome::kOutOfSequence},
                  {0, data({.seq = 2, .slots = {10}}), kNone},
                  {1500, {}, {"1 A 10 @200"}}},
                 {10}},
        RuleCase{"per_address_priority_per_slot_0_does_not_drive_above_200_is_200_beyond_its_slots_does_not_drive",
                 {{0, pap('A', 1, {0, 255}), kNone},
                  {0, data({.source = 'A', .seq = 2, .slots = {10, 20, 30}}), kNone},
                  {0, data({.source = 'B', .seq = 1, .slots = {99, 99, 99}}), kNone},
                  {1500, {}, {"1 A 10,20,30 @0,200,0", "1 B 99,99,99 @100,100,100"}}},
                 {99, 20, 99}},
        RuleCase{"per_address_priority_silent_for_2500ms_falls_back_to_the_packet_priority",
                 {{0, pap('A', 1, {0, 200}), kNone},
                  {0, data({.seq = 2, .slots = {10, 20}}), kNone},
                  {1500, {}, {"1 A 10,20 @0,200"}},
                  {2000, data({.seq = 3, .slots = {10, 20}}), {"1 A again"}},
                  {2499, {}, kNone},
                  {2500, {}, {"1 A 10,20 @100,100"}}},
                 {10, 20}},
        RuleCase{"packet_priority_0_drives_at_the_lowest",
                 {{0, data({.seq = 1, .slots = {10}, .priority = 0}), kNone}, {1500, {}, {"1 A 10 @1"}}},
                 {10}},
        RuleCase{"a_new_source_waits_up_to_1500ms_for_its_per_address_priority",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10, 10}}), kNone},
                  {1500, {}, {"1 A 10,10 @100,100"}},
                  {2000, data({.source = 'B', .seq = 1, .slots = {50, 50}}), kNone},
                  {2400, pap('B', 2, {0, 200}), {"1 B 50,50 @0,200"}}},
                 {10, 50}},
        RuleCase{"a_new_source_without_per_address_priority_is_reported_after_1500ms",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10, 10}}), kNone},
                  {1500, {}, {"1 A 10,10 @100,100"}},
                  {2000, data({.source = 'A', .seq = 2, .slots = {10, 10}}), {"1 A again"}},
                  {2000, data({.source = 'B', .seq = 1, .slots = {50, 5}}), kNone},
                  {3499, {}, kNone},
                  {3500, {}, {"1 B 50,5 @100,100"}}},
                 {50, 10}},
        RuleCase{"sources_beyond_the_limit_are_counted_and_one_may_come_when_a_place_is_free",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10}}), kNone},
                  {0, data({.source = 'B', .seq = 1, .slots = {20}}), kNone},
                  {0, data({.source = 'C', .seq = 1, .slots = {30}}), kNone, Outcome::kSourcesExceeded},
                  {1500, {}, {"1 A 10 @100", "1 B 20 @100"}},
                  {1600, data({.source = 'B', .seq = 2, .slots = {20}, .options = kTerminated}), {"1 B gone terminated"}},
                  {1700, data({.source = 'C', .seq = 2, .slots = {30}}), kNone},
                  {2500, {}, {"1 A gone lost"}},
                  {3200, {}, {"1 C 30 @100"}}},
                 {30},
                 2},
        RuleCase{"sync_holds_levels_once_a_sync_packet_was_seen_and_the_next_one_releases_them",
                 {{0, data({.seq = 1, .slots = {10}, .sync = 7}), {"join 7"}},
                  {1500, {}, {"1 A 10 @100"}},  // no sync packet yet: applied at once
                  {1600, sync('A', 1, 7), kNone},
                  {1700, data({.seq = 2, .slots = {20}, .sync = 7}), {"1 A 20 @100 hold 7"}},
                  {1710, data({.seq = 3, .slots = {30}, .sync = 7}), {"1 A 30 @100 hold 7"}},
                  {1720, sync('A', 2, 7), {"1 A released 7"}}},
                 {30}},
        RuleCase{"the_same_levels_again_keep_their_source_live_held_or_not_and_only_once_reported",
                 {{0, data({.seq = 1, .slots = {10}}), kNone},
                  {1000, data({.seq = 2, .slots = {10}}), kNone},  // sampling: nothing is reported yet
                  {1500, {}, {"1 A 10 @100"}},
                  {1600, data({.seq = 3, .slots = {10}}), {"1 A again"}},
                  {1601, data({.seq = 4, .slots = {10}}), {"1 A again"}},
                  {1602, data({.seq = 4, .slots = {10}}), kNone, Outcome::kOutOfSequence},
                  {1603, data({.seq = 5, .slots = {10}, .start_code = 0x17}), kNone, Outcome::kAlternateStartCode},
                  {1700, data({.seq = 6, .slots = {10}, .sync = 7}), {"join 7", "1 A again"}},  // no sync seen: at once
                  {1710, sync('A', 1, 7), kNone},
                  {1720, data({.seq = 7, .slots = {10}, .sync = 7}), {"1 A 10 @100 hold 7"}},
                  {1730, data({.seq = 8, .slots = {10}, .sync = 7}), {"1 A again hold 7"}},
                  {1740, sync('A', 2, 7), {"1 A released 7"}},
                  {1750, data({.seq = 9, .slots = {10}, .sync = 7}), {"1 A 10 @100 hold 7"}}},
                 {10}},
        RuleCase{"a_sync_packet_releases_every_universe_of_its_own_source_only",
                 {{0, data({.source = 'A', .seq = 1, .slots = {10}, .sync = 7}), {"join 7"}},
                  {0, data({.source = 'A', .seq = 1, .slots = {11}, .universe = 2, .sync = 7}), kNone},
                  {0, data({.source = 'B', .seq = 1, .slots = {12}, .sync = 7}), kNone},
                  {0, sync('A', 1, 7), kNone},
                  {0, sync('B', 1, 7), kNone},
                  {1500, {}, {"1 A 10 @100", "1 B 12 @100", "2 A 11 @100"}},
                  {1600, data({.source = 'A', .seq = 2, .slots = {20}, .sync = 7}), {"1 A 20 @100 hold 7"}},
                  {1600, data({.source = 'A', .seq = 2, .slots = {21}, .universe = 2, .sync = 7}), {"2 A 21 @100 hold 7"}},
                  {1600, data({.source = 'B', .seq = 2, .slots = {22}, .sync = 7}), {"1 B 22 @100 hold 7"}},
                  {1610, sync('A', 2, 7), {"1 A released 7", "2 A released 7"}},
                  {1610, sync('C', 1, 7), kNone, Outcome::kSyncNotAwaited},
                  {1620, sync('B', 2, 7), {"1 B released 7"}}},
                 {22}},
        RuleCase{"sync_stopped_for_2500ms_with_force_synchronization_applies_at_once",
                 {{0, data({.seq = 1, .slots = {10}, .options = kForceSync, .sync = 7}), {"join 7"}},
                  {0, sync('A', 1, 7), kNone},
                  {1500, {}, {"1 A 10 @100"}},
                  {1600, data({.seq = 2, .slots = {20}, .options = kForceSync, .sync = 7}), {"1 A 20 @100 hold 7"}},
                  {2499, {}, kNone},
                  {2500, {}, {"1 A 20 @100"}},
                  {2600, data({.seq = 3, .slots = {30}, .options = kForceSync, .sync = 7}), {"1 A 30 @100"}}},
                 {30}},
        RuleCase{"sync_stopped_for_2500ms_without_force_synchronization_holds_until_sync_resumes",
                 {{0, data({.seq = 1, .slots = {10}, .sync = 7}), {"join 7"}},
                  {0, sync('A', 1, 7), kNone},
                  {1500, {}, {"1 A 10 @100"}},
                  {1600, data({.seq = 2, .slots = {20}, .sync = 7}), {"1 A 20 @100 hold 7"}},
                  {2500, {}, kNone},
                  {2600, data({.seq = 3, .slots = {30}, .sync = 7}), {"1 A 30 @100 hold 7"}},
                  {3000, sync('A', 2, 7), {"1 A released 7"}}},
                 {30}},
        RuleCase{"sync_address_0_applies_at_once_what_was_held_is_replaced",
                 {{0, data({.seq = 1, .slots = {10}, .sync = 7}), {"join 7"}},
                  {0, sync('A', 1, 7), kNone},
                  {1500, {}, {"1 A 10 @100"}},
                  {1600, data({.seq = 2, .slots = {20}, .sync = 7}), {"1 A 20 @100 hold 7"}},
                  {1700, data({.seq = 3, .slots = {20}}), {"leave 7", "1 A 20 @100"}}},
                 {20}},
        RuleCase{"sync_packets_have_a_sequence_of_their_own",
                 {{0, data({.seq = 5, .slots = {10}, .sync = 7}), {"join 7"}},
                  {0, sync('A', 5, 7), kNone},
                  {0, sync('A', 5, 7), kNone, Outcome::kOutOfSequence},
                  {0, sync('A', 4, 7), kNone, Outcome::kOutOfSequence},
                  {0, sync('A', 6, 7), kNone}},
                 {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Reads the status while the universe is still sampling: the source is already known and shown,
// though no event has reported it.
TEST(Receiver, StatusShowsEachSourceAsTheBridgeShowsIt) {
    Listening l;
    // Priorities for two slots only, while the levels that follow have three. The third slot must
    // end up with priority 0 and not fall back to the packet's 120.
    l.receive(pap('A', 1, {0, 150}), 0);
    l.receive(data({.seq = 2, .slots = {10, 20, 30}, .priority = 120}), 100);
    // Also has another priority, another level and a later time. None of them may reach the
    // status: only sequence_errors counts this packet, and last_seen stays at 100.
    l.receive(data({.seq = 2, .slots = {1}}), 200);  // a duplicate
    // Counts the calls, because the checks inside the callback would pass unnoticed if it were
    // never called.
    int seen = 0;
    l.receiver.for_each_source(1, [&](const sacn::SourceStatus &s, bool reported) {
        ++seen;
        EXPECT_FALSE(reported);  // still sampling
        EXPECT_EQ(s.cid, cid_of('A'));
        EXPECT_STREQ(s.name.data(), "Desk A");
        EXPECT_EQ(s.ip, ip_of('A'));
        EXPECT_EQ(s.priority, 120);
        EXPECT_TRUE(s.per_address_priority);
        EXPECT_EQ(s.sequence_errors, 1u);
        EXPECT_EQ(s.last_seen, at(100));
        EXPECT_EQ(s.slots, 3);
        // One slot more than the source sent, to show that the levels beyond its slots are 0.
        EXPECT_EQ(list(s.levels, 4), "10,20,30,0");
        EXPECT_EQ(list(s.priorities, 4), "0,150,0,0");
    });
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(l.receiver.universe_status(1)->sampling);
    // Universe 3 is not listened to, so there is no status to give.
    EXPECT_FALSE(l.receiver.universe_status(3));
    const sacn::ReceiverCounters &counters = l.receiver.counters();
    // The discarded duplicate counts as a datagram too: 3 received are 2 taken and 1 out of
    // sequence.
    EXPECT_EQ(counters.datagrams, 3u);
    EXPECT_EQ(counters.outcomes[static_cast<std::size_t>(Outcome::kTaken)], 2u);
    EXPECT_EQ(counters.outcomes[static_cast<std::size_t>(Outcome::kOutOfSequence)], 1u);
}

TEST(Receiver, MalformedDatagramsAreCountedByReason) {
    Listening l;
    const Bytes good = data({.seq = 1, .slots = {10}});
    // Goes to the receiver directly, because Listening::receive passes on only the outcome and
    // this test needs the discard reason as well. The edit changes the address type and leaves the
    // rest well formed.
    const sacn::Verdict verdict = l.receiver.receive(test::with(good, 118, 0xa0), ip_of('A'), at(0), l.log);
    EXPECT_EQ(verdict.outcome, Outcome::kMalformed);
    EXPECT_EQ(verdict.discard, sacn::wire::Discard::kAddressType);
    // A well-formed discovery packet is not malformed to the receiver: it has an outcome of its
    // own and adds nothing to the discard counters.
    l.receive(test::discovery_packet(cid_of('A'), 0, 0, {1}), 0);
    const sacn::ReceiverCounters &counters = l.receiver.counters();
    EXPECT_EQ(counters.outcomes[static_cast<std::size_t>(Outcome::kMalformed)], 1u);
    EXPECT_EQ(counters.discarded[static_cast<std::size_t>(sacn::wire::Discard::kAddressType)], 1u);
    EXPECT_EQ(counters.outcomes[static_cast<std::size_t>(Outcome::kDiscovery)], 1u);
    // Universes outside 1 to 63999 are refused by the return value, without an exception.
    EXPECT_FALSE(l.receiver.listen(0, at(0)));
    EXPECT_FALSE(l.receiver.listen(64000, at(0)));
}

TEST(Receiver, StoppingListeningLetsEverySourceGoAndLeavesItsSyncAddresses) {
    Listening l;
    l.receive(data({.source = 'A', .seq = 1, .slots = {10}, .sync = 7}), 0);
    l.receive(data({.source = 'B', .seq = 1, .slots = {20}}), 0);
    // Ends sampling so that both sources have been reported. A source never reported gives no
    // "gone" line when it leaves.
    l.receiver.advance(at(1500), l.log);
    l.log.lines.clear();
    l.receiver.stop_listening(1, l.log);
    // "leave 7" stands between the two because A alone named address 7: once A has gone nobody
    // needs it, and B's going has no part in it.
    EXPECT_EQ(l.log.lines, (std::vector<std::string>{"1 A gone stopped", "leave 7", "1 B gone stopped"}));
    // The same source and the next sequence number, which would have been taken before. Universe 2
    // is still listened to, so this is about universe 1 alone.
    EXPECT_EQ(l.receive(data({.source = 'A', .seq = 2, .slots = {10}}), 1600), Outcome::kNotListened);
    EXPECT_EQ(l.log.merge.faults(), std::vector<std::string>{});
}

// The caller's loop: sleep until next_due(), advance, repeat. Each deadline
// is met at its moment, never late.
TEST(Receiver, NextDueLeadsTheCallerToEveryDeadlineOnTime) {
    Listening l;
    // Each line with the millisecond of the deadline that gave it, so the expected list checks the
    // moments as well as the events.
    std::vector<std::pair<int, std::string>> timed;
    // Plays the caller's loop up to and including ms. It ends only because each advance deals with
    // what was due, so that next_due moves on or becomes empty.
    const auto run_until = [&](int ms) {
        while (const auto due = l.receiver.next_due()) {
            // A later deadline stays pending for the next call, so the test can deliver datagrams
            // at ms in between, as a real caller would on being woken early.
            if (*due > at(ms)) break;
            // Also drops the lines of datagrams received since the last advance, such as "join 7":
            // timed holds only what the passing of time brought about.
            l.log.lines.clear();
            // Advances to the deadline itself and not to ms. Jumping straight to ms would run
            // several deadlines together and hide their moments.
            l.receiver.advance(*due, l.log);
            for (const std::string &line : l.log.lines) {
                timed.emplace_back(static_cast<int>((*due - kListen) / 1ms), line);
            }
        }
    };
    // Due before any datagram has arrived: the end of sampling counts from the call to listen.
    EXPECT_EQ(l.receiver.next_due(), at(1500));
    // The only per-address priority packet, so its 2500 ms run out at 2500 although A goes on
    // sending levels.
    l.receive(pap('A', 1, {200}), 0);
    l.receive(data({.seq = 2, .slots = {10}, .sync = 7}), 0);
    // The only sync packet. It makes later levels wait for address 7, and its silence ends that
    // wait at 300 + 2500 = 2800.
    l.receive(sync('A', 1, 7), 300);
    run_until(1900);
    // Held, as sync was last seen 1600 ms ago. It is also A's last packet, so A is lost at 1900 +
    // 2500 = 4400.
    l.receive(data({.seq = 3, .slots = {20}, .options = kForceSync, .sync = 7}), 1900);
    // B comes after sampling has ended and sends no per-address priority, so it is reported at
    // 2000 + 1500 = 3500 and lost at 2000 + 2500 = 4500.
    l.receive(data({.source = 'B', .seq = 1, .slots = {5}}), 2000);
    // Well past the last deadline, so the loop stops because nothing is due any more and not
    // because of this limit.
    run_until(10000);
    const std::vector<std::pair<int, std::string>> expected{
        {1500, "1 A 10 @200"},            // sampling ends
        {2500, "1 A 20 @100 hold 7"},     // 0xDD stopped at 0; the levels of 1900 still held
        {2800, "1 A 20 @100"},            // sync stopped at 300; Force_Synchronization
        {3500, "1 B 5 @100"},             // B's wait for 0xDD ends
        {4400, "1 A gone lost"},          // A silent since 1900
        {4400, "leave 7"},
        {4500, "1 B gone lost"},
    };
    EXPECT_EQ(timed, expected);
    // With both sources gone and sampling over, no deadline is left: a caller may sleep until the
    // next datagram.
    EXPECT_FALSE(l.receiver.next_due());
}

}  // namespace
