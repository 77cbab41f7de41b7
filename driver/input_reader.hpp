// A link's input side: a thread of the link's own, "corvane-input", waits in
// hid_read_timeout on a second hidapi handle to the device. hidapi gives no
// descriptor that the worker could wait on beside its futex, and hidraw
// queues every input report for each open file, so the worker's handle
// (writes) and this one (reads) are never used by two threads at once.
//
// The reading handle passes between the reader and the worker, one of them
// at a time. The reader waits until a report arrives (or the device fails),
// hands the handle over with what it read and wakes the worker; the worker
// stores that report and every other one already waiting, calls the
// notifications once and hands the handle back. What arrives meanwhile waits
// in the device's own queue (64 reports per open file on hidraw): nothing is
// buffered here, so nothing is read twice or dropped here.
//
// The reader may wait in hid_read_timeout for as long as nothing arrives, so
// stop() cancels it there. Cancellation is enabled only around that call
// (poll and read are its cancellation points) and nothing of the reader's
// needs unwinding then: glibc unwinds hidapi's frame where it has unwind
// tables (amd64, arm64) and, where it has none (armhf), ends the unwind there
// by jumping to the thread's start. glibc 2.36 may cancel a read that has just
// returned a report; stop() comes only when the link closes, when that report
// has nowhere to go.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "corvane.h"
#include "link_control.hpp"
#include "reports.hpp"

namespace corvane {

class alignas(64) InputReader {
public:
    // API side. Starts reading handle; false when the thread cannot be started
    // (the handle is then not kept).
    bool start(hid_device_ *handle, LinkControl &control);
    // Ends the reader at once, even while it waits for a report; afterwards
    // nothing touches the handle. Does nothing when no reader runs.
    void stop();
    // The reading handle, taken back once the reader has stopped (to close
    // it); nullptr for a link without one.
    hid_device_ *release();

    // Worker side: whether the reader has handed the handle over, and then
    // its result (hid_read_timeout's: a length, or -1 when the device failed)
    // with the report.
    bool handed_over() const { return turn_.load() == kHanded; }
    hid_device_ *handle() const { return handle_; }
    int length() const { return length_; }
    const InputReport &report() const { return report_; }
    // Gives the handle back to the reader for its next wait.
    void hand_back();

private:
    enum : std::uint32_t { kReading, kHanded, kStopped };

    static void *run(void *self);
    void read_until_stopped();
    bool await_turn();
    int wait_for_report();

    std::atomic<std::uint32_t> turn_{kStopped};
    hid_device_ *handle_ = nullptr;
    LinkControl *control_ = nullptr;
    pthread_t thread_{};
    bool running_ = false;  // API and worker side: a thread was started and not yet joined
    int length_ = 0;
    InputReport report_{};
};

InputReader &input_reader_of(const OpenDevice &slot);

}  // namespace corvane
