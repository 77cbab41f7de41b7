// The link worker: one thread per open link. Each cycle it answers a pause
// request, applies a mode change, sends the output blocks that changed since
// the last cycle (all 16 in the first), drains the waiting input reports,
// sleeps 10 ms and answers a close request. It meets the API side only
// through the slot's control, mode_request and mode_current words.
#include <hidapi.h>

#include <cstring>

#include "atomics.hpp"
#include "corvane.h"
#include "table.hpp"

namespace {

using namespace corvane;

void pause_if_requested(OpenDevice &link) {
    if (load_shared(link.control) != LINK_PAUSE_REQUEST) return;
    store_shared(link.control, static_cast<std::int32_t>(LINK_PAUSED));
    while (load_shared(link.control) == LINK_PAUSED) poll_pause();
}

void apply_mode_change(OpenDevice &link) {
    const std::int32_t requested = load_shared(link.mode_request);
    if (static_cast<std::int32_t>(load_shared(link.mode_current)) == requested) return;
    const auto mode = static_cast<std::uint8_t>(requested & 0xFF);
    // mode_current first: SetInterfaceMode returns once it sees the mode taken over.
    store_shared(link.mode_current, mode);
    write_report(link.handle, mode_report(mode));
}

// Cache and report carry the same snapshot of the block, even while the
// application keeps writing the frame.
void send_output(OpenDevice &link, bool first_cycle) {
    const std::uint8_t *frame = link.dmx_out;
    if (frame == nullptr) return;
    for (std::size_t b = 0; b < kBlockCount; ++b) {
        Block snapshot;
        for (std::size_t i = 0; i < kBlockSize; ++i) {
            snapshot[i] = load_frame_byte(frame, b * kBlockSize + i);
        }
        std::uint8_t *cached = link.out_cache + b * kBlockSize;
        if (!first_cycle && std::memcmp(cached, snapshot.data(), kBlockSize) == 0) continue;
        std::memcpy(cached, snapshot.data(), kBlockSize);
        write_report(link.handle, block_report(static_cast<std::uint8_t>(b), snapshot));
    }
}

void receive_input(OpenDevice &link) {
    std::uint8_t *frame = link.dmx_in;
    if (frame == nullptr) return;
    std::array<std::uint8_t, kInputReportSize> report;
    bool accepted = false;
    for (;;) {
        const int length = hid_read(link.handle, report.data(), report.size());
        if (length < 1) break;  // nothing waiting, or the device is gone
        if (length != static_cast<int>(kInputReportSize)) continue;
        const std::uint8_t block = report[0];
        if (block >= kBlockCount) continue;
        for (std::size_t i = 0; i < kBlockSize; ++i) {
            store_frame_byte(frame, block * kBlockSize + i, report[1 + i]);
        }
        accepted = true;
        if (auto notify = load_shared(callback_func_block)) notify(block);
    }
    if (!accepted) return;
    if (auto notify = load_shared(callback_func)) notify();
}

}  // namespace

extern "C" void *read_write_thread(void *slot) {
    OpenDevice &link = *static_cast<OpenDevice *>(slot);
    // A close requested before the worker got going ends it without any I/O.
    bool first_cycle = true;
    while (load_shared(link.control) != LINK_CLOSE_REQUEST) {
        pause_if_requested(link);
        apply_mode_change(link);
        send_output(link, first_cycle);
        receive_input(link);
        first_cycle = false;
        poll_pause();
    }
    // Last act: after this store the slot belongs to the closer.
    store_shared(link.control, static_cast<std::int32_t>(LINK_CLOSED));
    return nullptr;
}
