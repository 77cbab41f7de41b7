// The link worker: one thread per open link. Each cycle it answers a pause
// request, applies a mode change, sends the output blocks that changed since
// the last cycle (all 16 in the first), stores the input reports that the
// link's reader handed over, then waits for work (at most until the next
// timed cycle, or without a limit on an event-driven link) and answers a
// close request. It meets the API side through the slot's control,
// mode_request and mode_current words, and the link's private control words.
#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "atomics.hpp"
#include "corvane.h"
#include "futex.hpp"
#include "input_reader.hpp"
#include "link_control.hpp"
#include "table.hpp"

namespace {

using namespace corvane;

// Whether the device answers. A failed write or read marks the link lost
// (and calls the lost notification once). A lost link tries its device a few
// times a second, each time with the whole frame, since what was written
// while it failed never arrived; a try in which nothing fails marks it open.
class Health {
public:
    explicit Health(OpenDevice &link) : link_(link), control_(control_of(link)) {}

    bool lost() const { return control_.state.load() == CORVANE_LINK_LOST; }

    // Whether this cycle may touch the device: always while it answers, a few
    // times a second once it is lost.
    bool device_due() const { return !lost() || std::chrono::steady_clock::now() >= next_try(); }
    // When a lost link's next try is due.
    std::chrono::steady_clock::time_point next_try() const { return last_try_ + kLostRetryInterval; }

    void begin_try() { failed_ = false; }
    void result(bool ok) {
        if (ok) return;
        failed_ = true;
        if (lost()) return;
        control_.state.store(CORVANE_LINK_LOST);
        last_try_ = std::chrono::steady_clock::now();
        if (auto notify = link_lost_notification()) notify(link_.serial);
    }
    // The interval between a lost link's tries runs from the end of one to
    // the start of the next.
    void end_try() {
        if (!lost()) return;
        if (failed_) {
            last_try_ = std::chrono::steady_clock::now();
        } else {
            control_.state.store(CORVANE_LINK_OPEN);
        }
    }

private:
    OpenDevice &link_;
    LinkControl &control_;
    std::chrono::steady_clock::time_point last_try_{};
    bool failed_ = false;
};

void pause_if_requested(OpenDevice &link, LinkControl &control) {
    if (load_shared(link.control) != LINK_PAUSE_REQUEST) return;
    store_shared(link.control, static_cast<std::int32_t>(LINK_PAUSED));
    answer(control);
    while (load_shared(link.control) == LINK_PAUSED) {
        wait_for_work(link, std::chrono::steady_clock::now() + cycle_limit());
    }
}

void apply_mode_change(OpenDevice &link, LinkControl &control, Health &health) {
    const std::int32_t requested = load_shared(link.mode_request);
    if (static_cast<std::int32_t>(load_shared(link.mode_current)) == requested) return;
    const auto mode = static_cast<std::uint8_t>(requested & 0xFF);
    // mode_current first: SetInterfaceMode returns once it sees the mode taken over.
    store_shared(link.mode_current, mode);
    answer(control);
    health.result(write_report(link.handle, mode_report(mode)));
}

// Cache and report carry the same snapshot of the block, even while the
// application keeps writing the frame. all_blocks: send every block, changed
// or not (the first cycle, and after the device came back).
void send_output(OpenDevice &link, bool all_blocks, Health &health) {
    const std::uint8_t *frame = link.dmx_out;
    if (frame == nullptr) return;
    for (std::size_t b = 0; b < kBlockCount; ++b) {
        Block snapshot;
        for (std::size_t i = 0; i < kBlockSize; ++i) {
            snapshot[i] = load_frame_byte(frame, b * kBlockSize + i);
        }
        std::uint8_t *cached = link.out_cache + b * kBlockSize;
        if (!all_blocks && std::memcmp(cached, snapshot.data(), kBlockSize) == 0) continue;
        std::memcpy(cached, snapshot.data(), kBlockSize);
        health.result(write_report(link.handle, block_report(static_cast<std::uint8_t>(b), snapshot)));
    }
}

// A lost link's try reads as well as writes, on the worker's own handle: a
// removed device fails the read. hidraw queues a copy of every input report
// for this handle too; those copies are never delivered (the reader's are).
void probe_input(OpenDevice &link, Health &health) {
    if (link.dmx_in == nullptr) return;
    InputReport discarded;
    health.result(hid_read_timeout(link.handle, discarded.data(), discarded.size(), 0) >= 0);
}

// The worker's side of the reader: stores what it handed over, and every
// report already waiting behind it, into the input frame.
class Input {
public:
    explicit Input(OpenDevice &link) : link_(link), reader_(input_reader_of(link)) {}

    // Block notifications follow each stored report, the input notifications
    // the last one. After a failed read the handle stays here, and the
    // reader waits, until the link is open again.
    void receive(Health &health) {
        if (parked_) {
            if (health.lost()) return;
            parked_ = false;
            reader_.hand_back();
        }
        if (!reader_.handed_over()) return;
        hid_device *handle = reader_.handle();
        InputReport report = reader_.report();
        int length = reader_.length();
        bool accepted = false;
        for (;;) {
            health.result(length >= 0);
            if (length < 1) break;  // nothing more waiting, or the device is gone
            if (length == static_cast<int>(kInputReportSize) && report[0] < kBlockCount) {
                store_block(report);
                accepted = true;
            }
            length = hid_read_timeout(handle, report.data(), report.size(), 0);
        }
        if (length < 0) {
            parked_ = true;
        } else {
            reader_.hand_back();
        }
        if (!accepted) return;
        if (auto notify = load_shared(callback_func)) notify();
        if (auto notify = link_input_notification()) notify(link_.serial);
    }

private:
    void store_block(const InputReport &report) {
        const std::uint8_t block = report[0];
        for (std::size_t i = 0; i < kBlockSize; ++i) {
            store_frame_byte(link_.dmx_in, block * kBlockSize + i, report[1 + i]);
        }
        if (auto notify = load_shared(callback_func_block)) notify(block);
    }

    OpenDevice &link_;
    InputReader &reader_;
    bool parked_ = false;
};

}  // namespace

extern "C" void *read_write_thread(void *slot) {
    OpenDevice &link = *static_cast<OpenDevice *>(slot);
    LinkControl &control = control_of(link);
    Health health(link);
    Input input(link);
    // A close requested before the worker got going ends it without any I/O.
    // Timed cycles (the first, then one per cycle limit) look for output that
    // was written without a wake; an event-driven link has none.
    bool first_cycle = true;
    bool timed = true;
    auto next_timed = std::chrono::steady_clock::now();
    while (load_shared(link.control) != LINK_CLOSE_REQUEST) {
        pause_if_requested(link, control);
        apply_mode_change(link, control, health);
        if (health.device_due()) {
            health.begin_try();
            send_output(link, first_cycle || health.lost(), health);
            if (health.lost()) probe_input(link, health);
            health.end_try();
            first_cycle = false;
        }
        input.receive(health);
        control.cycles.store(control.cycles.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const bool event_driven = control.event_driven.load(std::memory_order_relaxed);
        if (timed && !event_driven) next_timed = std::chrono::steady_clock::now() + cycle_limit();
        auto deadline = event_driven ? kNoDeadline : next_timed;
        if (health.lost()) deadline = std::min(deadline, health.next_try());
        // Posts arriving faster than the cycle limit still leave room for
        // the timed cycles; an event-driven link starts its rhythm afresh
        // once it leaves that mode.
        timed = !wait_for_work(link, deadline) || event_driven || std::chrono::steady_clock::now() >= next_timed;
    }
    input_reader_of(link).stop();
    // After this store the slot belongs to the closer; only the private
    // control words are touched afterwards.
    store_shared(link.control, static_cast<std::int32_t>(LINK_CLOSED));
    answer(control);
    return nullptr;
}
