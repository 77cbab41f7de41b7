// sACN figures: datagrams per second through the receiver (a 512-slot data
// packet with levels that change every time, the same levels again, a
// universe not listened to, a malformed packet) and changes per second
// through the source, alone, without sockets: the library's CPU per packet.
#include <chrono>
#include <cstdio>
#include <vector>

#include "sacn/codec.hpp"
#include "sacn/receiver.hpp"
#include "sacn/source.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Serves as the receiver's event sink and the source's output at once. Its handlers do next to
// nothing beyond adding a level or a size to sum, so the time measured is nearly all the
// library's.
class Ignore final : public sacn::ReceiverEvents, public sacn::SourceOutput {
public:
    void levels(std::uint16_t, const sacn::SourceStatus &s, sacn::Apply) override { sum += s.levels[0]; }
    void repeated(std::uint16_t, const sacn::SourceStatus &s, sacn::Apply) override { sum += s.levels[0]; }
    void released(std::uint16_t, const sacn::SourceStatus &, std::uint16_t) override {}
    void gone(std::uint16_t, const sacn::SourceStatus &, sacn::Gone) override {}
    void sync_address(std::uint16_t, bool) override {}
    void send(std::uint16_t, sacn::wire::View datagram) override { sum += datagram.size(); }
    std::uint64_t sum = 0;
};

Bytes full_packet(std::uint16_t universe) {
    sacn::wire::DataHeader header;
    header.cid = sacn::name_based_cid("bench");
    header.name = sacn::wire::source_name("bench");
    header.universe = universe;
    sacn::wire::Buffer buffer;
    // The view is copied into a vector because buffer ends with this function.
    const sacn::wire::View packet = sacn::wire::encode_data(buffer, header, Bytes(512, 1));
    return Bytes(packet.begin(), packet.end());
}

// The packet is taken by value, since each round writes into it, and the caller's bytes stay as
// they were.
void receiver(const char *name, Bytes packet, bool change_levels, bool malformed) {
    sacn::Receiver receiver;
    Ignore events;
    // Time is simulated: it moves only where the code adds to it, so no round waits for a real
    // clock.
    sacn::Time now = sacn::Time{} + std::chrono::hours(1);
    receiver.listen(1, now);
    // Puts the first packet a whole sampling period after the listen call.
    now += sacn::kSamplingPeriod;
    // Broken by hand after encoding, and before the clock starts, so that the loop pays nothing
    // for it.
    if (malformed) packet[sacn::wire::data::kAddressType] = 0xa0;
    constexpr int kRounds = 1'000'000;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        // The cast wraps, so round 255 sends 255 and round 256 sends 0: each number follows the
        // last modulo 256.
        packet[sacn::wire::data::kSequence] = static_cast<std::uint8_t>(i);
        // Flips one slot a round, walking through all 512. Slot 0 goes from 1 to 0 in round 0 and
        // back to 1 in round 512, so each packet differs from the one before.
        if (change_levels) packet[sacn::wire::data::kSlots + i % 512] ^= 1;
        now += std::chrono::microseconds(22727);  // 44 packets a second
        receiver.receive(packet, 0xC6120002, now, events);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // With a million rounds, 0.5 s in total prints as 500 ns a datagram and 2.0 M/s.
    std::printf("receiver, %-28s %6.0f ns a datagram (%.1f M/s)\n", name, seconds * 1e9 / kRounds,
                kRounds / seconds / 1e6);
}

void source() {
    sacn::Source source(sacn::name_based_cid("bench"), "bench");
    Ignore out;
    sacn::Time now = sacn::Time{} + std::chrono::hours(1);
    Bytes levels(512, 0);
    constexpr int kRounds = 1'000'000;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        levels[i % 512] ^= 1;
        now += std::chrono::microseconds(22727);
        // Both calls get the same now and the same output, so a round covers taking in the levels
        // and whatever is due at that moment.
        source.set_levels(1, levels, now, out);
        source.advance(now, out);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("source, %-30s %6.0f ns a change (%.1f M/s)\n", "512 slots changed", seconds * 1e9 / kRounds,
                kRounds / seconds / 1e6);
}

}  // namespace

int main() {
    receiver("512 slots, levels changed", full_packet(1), true, false);
    receiver("512 slots, levels unchanged", full_packet(1), false, false);
    // The receiver listens to universe 1 alone, so these packets are well formed but not wanted.
    receiver("universe not listened to", full_packet(2), false, false);
    receiver("malformed (address type)", full_packet(1), false, true);
    source();
}
