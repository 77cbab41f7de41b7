// A simulated HID bus that stands in for libhidapi in test binaries. It
// implements the hidapi calls the driver makes, with hidapi's signatures, and
// lets a test attach devices, see every report written to them, queue input
// reports, count calls and inject faults. All functions are thread-safe.
//
// Input behaves as hidraw's: every handle open on a device gets its own copy
// of each input report, in a queue of at most 64 (a report that finds it
// full is dropped for that handle); a report queued while no handle is open
// goes nowhere. A read with a time limit (hid_read_timeout, or hid_read on a
// blocking handle) waits until a report arrives, the device fails or the
// limit passes; that wait, like hidapi's poll, is its only cancellation
// point. Unplugging the device or making its reads fail wakes every waiting
// read with an error.
//
// The bus also watches the rule that a handle is used by one thread at a
// time: a call on a handle while another thread is inside a call on it is
// counted (overlapping_calls).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Report = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct DeviceSpec {
    std::uint16_t vendor_id = 0x04B4;
    std::uint16_t product_id = 0x0F1F;
    std::optional<std::wstring> serial;  // nullopt: the device has no serial string
    std::uint16_t release = 0;
};

struct CallCounts {
    int enumerate = 0, free_enumeration = 0, open = 0, set_nonblocking = 0;
    int write = 0, read = 0, close = 0;
    int total() const {
        return enumerate + free_enumeration + open + set_nonblocking + write + read + close;
    }
};

using DeviceId = int;

// Removes every device and clears counters and faults. Handles still open
// become invalid; close all links before.
void reset();

// Appends a device to the bus; enumeration lists devices in attach order.
DeviceId attach(const DeviceSpec &spec);
// Unplugs a device: it leaves enumeration, and reads and writes on its open
// handles fail as they do for a removed hidraw device.
void unplug(DeviceId device);

// Every report written to the device so far (all 34 bytes, report number included).
std::vector<Report> written(DeviceId device);
// When each of them was written, on the steady clock the driver uses.
std::vector<Clock::time_point> write_times(DeviceId device);
// Waits up to a generous deadline until at least count reports were written.
bool wait_for_writes(DeviceId device, std::size_t count);
void clear_written(DeviceId device);

// Queues a report on every handle open on the device; a later read on each
// returns it.
void queue_input(DeviceId device, const Report &report);
// Queues the reports at once: a reader woken by the first finds them all.
void queue_inputs(DeviceId device, const std::vector<Report> &reports);
// Reports queued that no handle of the device has read yet.
std::size_t pending_input(DeviceId device);
// Reads made on the device's handles (hid_read and hid_read_timeout calls).
int reads_on(DeviceId device);
// Reads waiting now on the device's handles for a report to arrive.
int waiting_reads(DeviceId device);
// When the last reads on the device ended (the last 64), and how many
// reads failed.
std::vector<Clock::time_point> read_times(DeviceId device);
int failed_reads(DeviceId device);

bool is_open(DeviceId device);
// Handles open on the device now.
int open_count(DeviceId device);

void fail_open(DeviceId device, bool fail);
void fail_writes(DeviceId device, bool fail);
void fail_reads(DeviceId device, bool fail);

CallCounts calls();

// Calls made on a handle while another thread was inside a call on it (the
// closing call included), since the last reset.
int overlapping_calls();

// Called for every report a device accepts, on the writing thread, before
// hid_write returns. Lets a test check the state of the writer's world at
// the moment of the write. An empty function removes the observer.
void observe_writes(std::function<void(DeviceId, const Report &)> observer);

}  // namespace sim
