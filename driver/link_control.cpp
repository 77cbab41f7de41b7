#include "link_control.hpp"

#include "atomics.hpp"
#include "futex.hpp"

namespace corvane {
namespace {

enum : std::uint32_t { kIdle = 0, kPosted = 1, kSleeping = 2 };

LinkControl link_controls[kMaxLinks];
std::atomic<std::int64_t> cycle_limit_ns{std::chrono::nanoseconds(kCycle).count()};

}  // namespace

std::chrono::nanoseconds cycle_limit() { return std::chrono::nanoseconds(cycle_limit_ns.load()); }

void set_cycle_limit(std::chrono::nanoseconds limit) { cycle_limit_ns.store(limit.count()); }

LinkControl &control_of(const OpenDevice &slot) {
    return link_controls[static_cast<std::size_t>(&slot - open_devices)];
}

void post_work(LinkControl &control) {
    if (control.work.exchange(kPosted) == kSleeping) futex_wake_all(control.work);
}

void post_output(const std::uint8_t *frame) {
    for (LinkControl &control : link_controls) {
        if (control.out_frame.load(std::memory_order_relaxed) == frame) post_work(control);
    }
}

bool wait_for_work(OpenDevice &link, std::chrono::steady_clock::time_point deadline) {
    LinkControl &control = control_of(link);
    // A post made while the cycle ran asks for another cycle at once.
    std::uint32_t expected = kIdle;
    if (!control.work.compare_exchange_strong(expected, kSleeping)) {
        control.work.exchange(kIdle);
        return true;
    }
    // A close whose post a pause's wait took is answered without sleeping.
    if (load_shared(link.control) == LINK_CLOSE_REQUEST) {
        control.work.exchange(kIdle);
        return true;
    }
    while (futex_wait_until(control.work, kSleeping, deadline)) {
        if (control.work.load() != kSleeping) break;  // posted (or spuriously woken: look again)
    }
    // Taking the post makes what its poster wrote before it visible here.
    return control.work.exchange(kIdle) == kPosted;
}

void answer(LinkControl &control) {
    control.answers.fetch_add(1);
    futex_wake_all(control.answers);
}

template <typename Done>
void LinkRequests::wait_for_answer(Done done) {
    for (;;) {
        const std::uint32_t seen = control_.answers.load();
        if (done()) return;
        futex_wait(control_.answers, seen, cycle_limit());
    }
}

void LinkRequests::pause() {
    store_shared(slot_.control, static_cast<std::int32_t>(LINK_PAUSE_REQUEST));
    post_work(control_);
    wait_for_answer([&] { return load_shared(slot_.control) == LINK_PAUSED; });
}

void LinkRequests::resume() {
    store_shared(slot_.control, static_cast<std::int32_t>(LINK_RUN));
    post_work(control_);
}

void LinkRequests::close() {
    // A worker stopped by a direct store into control would never answer again.
    if (load_shared(slot_.control) == LINK_CLOSED) return;
    store_shared(slot_.control, static_cast<std::int32_t>(LINK_CLOSE_REQUEST));
    post_work(control_);
    wait_for_answer([&] { return load_shared(slot_.control) == LINK_CLOSED; });
}

void LinkRequests::set_mode(std::uint8_t mode) {
    store_shared(slot_.mode_request, static_cast<std::int32_t>(mode));
    post_work(control_);
    wait_for_answer([&] {
        return load_shared(slot_.mode_request) == static_cast<std::int32_t>(load_shared(slot_.mode_current));
    });
}

}  // namespace corvane
