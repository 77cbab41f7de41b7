// Fuzz target over the sACN receiver: the input is a run of datagrams on an
// injected clock, each as
//   octet 0     time passed since the one before, in 20 ms steps (up to 5.1 s)
//   octet 1     the sender's address (low two bits)
//   octets 2-3  the datagram's length, big-endian (cut to what is left)
//   then the datagram.
// A receiver listening to universes 1 and 2, three sources each, takes them
// all; a model merge follows its events and notes any that make no sense.
// Checked after each: the events, the limit, the counters, the clock's next
// deadline; at the end, once every time-out has passed, nothing is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sacn/codec.hpp"
#include "model_merge.hpp"
#include "sacn/receiver.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class Checked final : public sacn::ReceiverEvents {
public:
    void levels(std::uint16_t universe, const sacn::SourceStatus &s, sacn::Apply apply) override {
        merge.levels(universe, s, apply);
    }
    void repeated(std::uint16_t universe, const sacn::SourceStatus &s, sacn::Apply apply) override {
        merge.repeated(universe, s, apply);
    }
    void released(std::uint16_t universe, const sacn::SourceStatus &s, std::uint16_t address) override {
        merge.released(universe, s, address);
    }
    void gone(std::uint16_t universe, const sacn::SourceStatus &s, sacn::Gone) override { merge.gone(universe, s); }
    void sync_address(std::uint16_t address, bool named) override { merge.sync_address(address, named); }
    test::ModelMerge merge;
};

constexpr std::size_t kLimit = 3;

// A decoded data packet encodes back to the same fields.
void check_round_trip(sacn::wire::View datagram) {
    const auto decoded = sacn::wire::decode(datagram);
    const auto *data = std::get_if<sacn::wire::Data>(&decoded);
    if (data == nullptr) return;
    sacn::wire::Buffer buffer;
    const auto again = std::get<sacn::wire::Data>(sacn::wire::decode(sacn::wire::encode_data(buffer, *data, data->slots)));
    check(again.cid == data->cid && again.name == data->name && again.priority == data->priority &&
          again.sync_address == data->sync_address && again.sequence == data->sequence &&
          again.options == data->options && again.universe == data->universe &&
          again.start_code == data->start_code && std::equal(again.slots.begin(), again.slots.end(),
                                                             data->slots.begin(), data->slots.end()));
}

void check_state(const sacn::Receiver &receiver, sacn::Time now) {
    check(receiver.next_due().value_or(sacn::Time::max()) > now);
    std::uint64_t outcomes = 0;
    for (std::uint64_t count : receiver.counters().outcomes) outcomes += count;
    check(outcomes == receiver.counters().datagrams);
    for (std::uint16_t universe : {1, 2}) {
        std::size_t sources = 0;
        receiver.for_each_source(universe, [&](const sacn::SourceStatus &s, bool) {
            ++sources;
            check(s.slots <= sacn::wire::kMaxSlots && s.place < kLimit);
        });
        check(sources <= kLimit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    sacn::Receiver receiver(kLimit);
    Checked events;
    sacn::Time now = sacn::Time{} + std::chrono::hours(1);
    receiver.listen(1, now);
    receiver.listen(2, now);
    std::size_t at = 0;
    while (at + 4 <= size) {
        now += std::chrono::milliseconds(20 * data[at]);
        const std::uint32_t sender = 0xC6120000u | (data[at + 1] & 3u);
        const std::size_t length = std::min<std::size_t>(data[at + 2] << 8 | data[at + 3], size - at - 4);
        const sacn::wire::View datagram(data + at + 4, length);
        at += 4 + length;
        receiver.advance(now, events);
        const sacn::Verdict verdict = receiver.receive(datagram, sender, now, events);
        check((verdict.outcome == sacn::Outcome::kMalformed) == (verdict.discard != sacn::wire::Discard::kCount));
        check_round_trip(datagram);
        check_state(receiver, now);
        check(events.merge.faults().empty());
    }
    now += std::chrono::hours(1);
    receiver.advance(now, events);
    check(events.merge.faults().empty());
    check(events.merge.empty());
    check(!receiver.next_due());
    return 0;
}
