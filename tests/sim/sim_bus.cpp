/*
 * Keeps simulated HID devices in one process-wide state behind a mutex and serves both the test's
 * functions and the hidapi calls from it. A write is recorded on its device; an input report is
 * copied to each open handle's queue, and the handle's eventfd then wakes a sleeping read. A read
 * checks its queue under the mutex, releases it to sleep in poll, and checks again after each
 * wake. Fault flags take effect at the next call or check, so a test can flip them while the
 * driver runs. A device stays in the bus until reset, even when unplugged, so its records can
 * still be read.
 */
#include "sim_bus.hpp"

#include <hidapi.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "eventually.hpp"

// The global struct behind hidapi's opaque hid_device. hid_open creates it and hid_close deletes
// it; the device's handle list only borrows the pointer.
struct hid_device_ {
    struct Queued {
        std::uint64_t number;  // the report's place in its device's input
        sim::Report report;
    };
    sim::DeviceId device;
    // Guarded by the bus's mutex.
    bool nonblocking = false;
    std::deque<Queued> input;
    // Written whenever a waiting read should look again.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Atomic because calls count themselves in before they take the bus's mutex, and out after
    // they release it.
    std::atomic<int> callers{0};  // threads inside a call on this handle
    std::atomic<int> waiting{0};  // reads asleep on this handle
};

namespace sim {
namespace {

// hidraw's queue per open file.
constexpr std::size_t kHandleQueue = 64;

// The state of one attached or unplugged device, guarded by the bus's mutex. written and
// write_times grow and are cleared together, so the same index in both means the same write.
struct Device {
    DeviceSpec spec;
    bool attached = true;
    bool fail_open = false;
    bool fail_writes = false;
    bool fail_reads = false;
    int failed_reads = 0;
    // Counts finished reads, failed ones included, and also picks the next slot in the ring of
    // read times.
    int reads = 0;
    // When the last reads were made; a ring, so that a long run does not grow it.
    std::array<Clock::time_point, 64> read_times{};
    std::vector<Report> written;
    std::vector<Clock::time_point> write_times;
    std::vector<hid_device_ *> handles;  // open now
    std::uint64_t inputs = 0;            // reports queued so far
    // Holds report numbers rather than copies, so a report queued on two handles is one entry, and
    // the first read on either handle removes it.
    std::set<std::uint64_t> unread;      // queued on some handle, read on none

    bool failing_reads() const { return !attached || fail_reads; }
    // The eventfd keeps its count until it is read, so a wake sent just before a reader reaches
    // poll is not lost: poll then returns at once. Several wakes merge into one.
    void wake_readers() const {
        for (const hid_device_ *handle : handles) eventfd_write(handle->wake, 1);
    }
};

struct Bus {
    std::mutex mutex;
    std::map<DeviceId, Device> devices;  // ids grow, so map order is attach order
    // Not set back by reset, so a handle left over from before a reset can never match a device
    // attached after it.
    DeviceId next_id = 1;
    CallCounts calls;
    std::function<void(DeviceId, const Report &)> write_observer;
    // Atomic because it is raised by calls that do not hold the mutex yet.
    std::atomic<int> overlapping_calls{0};
};

Bus &bus() {
    static Bus instance;
    return instance;
}

// Marks a thread inside a call on a handle for the call's length (also when
// a cancelled read unwinds).
class CallOn {
public:
    explicit CallOn(hid_device_ *handle);
    ~CallOn() { handle_->callers.fetch_sub(1); }
    CallOn(const CallOn &) = delete;
    CallOn &operator=(const CallOn &) = delete;

private:
    hid_device_ *handle_;
};

// Needs the bus's mutex held. The number is used up even when no handle takes the report. With one
// handle open and nothing read, reports 0 to 63 fill its queue; report 64 is dropped there and
// never enters unread, so it does not count as pending.
void queue_locked(Device &device, const Report &report) {
    const std::uint64_t number = device.inputs++;
    for (hid_device_ *handle : device.handles) {
        if (handle->input.size() == kHandleQueue) continue;  // full: dropped, as hidraw does
        handle->input.push_back({number, report});
        device.unread.insert(number);
    }
    device.wake_readers();
}

wchar_t *copy_wide(const std::wstring &text) {
    // One element more than the text, zeroed by calloc, gives the terminator. The memory must come
    // from the malloc family because hid_free_enumeration releases it with free.
    auto *copy = static_cast<wchar_t *>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, text.data(), text.size());
    return copy;
}

}  // namespace

// A previous count other than zero means another call on this handle has not ended. This runs
// before the mutex is taken, so a call that meets a read asleep in poll, or one waiting for the
// mutex, is noticed too.
CallOn::CallOn(hid_device_ *handle) : handle_(handle) {
    if (handle_->callers.fetch_add(1) != 0) ++bus().overlapping_calls;
}

void reset() {
    std::lock_guard lock(bus().mutex);
    bus().devices.clear();
    bus().calls = {};
    bus().write_observer = nullptr;
    bus().overlapping_calls = 0;
}

int overlapping_calls() { return bus().overlapping_calls.load(); }

void observe_writes(std::function<void(DeviceId, const Report &)> observer) {
    std::lock_guard lock(bus().mutex);
    // hid_write calls the observer with the bus's mutex held. It must not call functions here that
    // lock the bus, such as written(), since the mutex is not recursive.
    bus().write_observer = std::move(observer);
}

DeviceId attach(const DeviceSpec &spec) {
    std::lock_guard lock(bus().mutex);
    const DeviceId id = bus().next_id++;
    // Indexing creates the entry with its defaults: attached, no faults, nothing recorded.
    bus().devices[id].spec = spec;
    return id;
}

void unplug(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    // The entry stays in the map, so the test can still ask what was written. The flag must be set
    // before the wake, so that woken readers find the failure. As in the other functions here,
    // at() throws for an id the bus does not know.
    bus().devices.at(device).attached = false;
    bus().devices.at(device).wake_readers();
}

std::vector<Report> written(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    return bus().devices.at(device).written;
}

std::vector<Clock::time_point> write_times(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    return bus().devices.at(device).write_times;
}

bool wait_for_writes(DeviceId device, std::size_t count) {
    // Takes the mutex anew for each look and releases it in between, so the writing thread can get
    // on.
    return test::eventually([&] { return written(device).size() >= count; });
}

void clear_written(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    bus().devices.at(device).written.clear();
    bus().devices.at(device).write_times.clear();
}

void queue_input(DeviceId device, const Report &report) { queue_inputs(device, {report}); }

void queue_inputs(DeviceId device, const std::vector<Report> &reports) {
    std::lock_guard lock(bus().mutex);
    // One lock spans the whole batch: a reader woken by the first report cannot look at its queue
    // until the last one is in.
    for (const Report &report : reports) queue_locked(bus().devices.at(device), report);
}

std::size_t pending_input(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    return bus().devices.at(device).unread.size();
}

int waiting_reads(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    int waiting = 0;
    // The counters are atomic because a sleeping read changes them without the mutex; the mutex
    // here protects the list of handles.
    for (const hid_device_ *handle : bus().devices.at(device).handles) waiting += handle->waiting.load();
    return waiting;
}

int reads_on(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    return bus().devices.at(device).reads;
}

std::vector<Clock::time_point> read_times(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    const Device &d = bus().devices.at(device);
    std::vector<Clock::time_point> times;
    // Unrolls the ring, oldest first. After 70 reads, kept is 64 and i runs from 6 to 69, which
    // visits slots 6 to 63 and then 0 to 5. After 3 reads it visits slots 0 to 2 only.
    const int kept = std::min<int>(d.reads, static_cast<int>(d.read_times.size()));
    for (int i = d.reads - kept; i < d.reads; ++i) times.push_back(d.read_times[static_cast<std::size_t>(i) % d.read_times.size()]);
    return times;
}

int failed_reads(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    return bus().devices.at(device).failed_reads;
}

bool is_open(DeviceId device) { return open_count(device) > 0; }

int open_count(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    return static_cast<int>(bus().devices.at(device).handles.size());
}

void fail_open(DeviceId device, bool fail) {
    std::lock_guard lock(bus().mutex);
    bus().devices.at(device).fail_open = fail;
}

void fail_writes(DeviceId device, bool fail) {
    std::lock_guard lock(bus().mutex);
    bus().devices.at(device).fail_writes = fail;
}

void fail_reads(DeviceId device, bool fail) {
    std::lock_guard lock(bus().mutex);
    bus().devices.at(device).fail_reads = fail;
    // Wakes readers when the fault is cleared as well; they find nothing new and go back to sleep.
    bus().devices.at(device).wake_readers();
}

CallCounts calls() {
    std::lock_guard lock(bus().mutex);
    return bus().calls;
}

}  // namespace sim

// ---- hidapi, as the driver sees it ----------------------------------------

using sim::bus;

extern "C" {

// An id of 0 matches any vendor or product, as in hidapi. The caller owns the list and gives it
// back through hid_free_enumeration; it is null when nothing matches.
hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    std::lock_guard lock(bus().mutex);
    ++bus().calls.enumerate;
    hid_device_info *head = nullptr;
    // Points at the link to fill next, first head and then the last entry's next, so entries are
    // appended in attach order without a special case for the first. calloc leaves the last next
    // null, which ends the list.
    hid_device_info **tail = &head;
    for (const auto &[id, device] : bus().devices) {
        const sim::DeviceSpec &spec = device.spec;
        if (!device.attached) continue;
        if (vendor_id != 0 && vendor_id != spec.vendor_id) continue;
        if (product_id != 0 && product_id != spec.product_id) continue;
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        info->vendor_id = spec.vendor_id;
        info->product_id = spec.product_id;
        info->release_number = spec.release;
        info->path = strdup(("/sim/" + std::to_string(id)).c_str());
        info->serial_number = spec.serial ? sim::copy_wide(*spec.serial) : nullptr;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

// Accepts null, which still counts as a call. The next pointer is read before its entry is freed.
void hid_free_enumeration(hid_device_info *devices) {
    {
        std::lock_guard lock(bus().mutex);
        ++bus().calls.free_enumeration;
    }
    while (devices != nullptr) {
        hid_device_info *next = devices->next;
        std::free(devices->serial_number);
        std::free(devices->path);
        std::free(devices);
        devices = next;
    }
}

// As hidapi: the first attached device with these ids whose serial string equals.
hid_device *hid_open(unsigned short vendor_id, unsigned short product_id,
                     const wchar_t *serial_number) {
    std::lock_guard lock(bus().mutex);
    ++bus().calls.open;
    for (auto &[id, device] : bus().devices) {
        const sim::DeviceSpec &spec = device.spec;
        if (!device.attached || spec.vendor_id != vendor_id || spec.product_id != product_id) {
            continue;
        }
        if (serial_number != nullptr &&
            (!spec.serial || std::wcscmp(serial_number, spec.serial->c_str()) != 0)) {
            continue;
        }
        // The fault belongs to the first match: the open fails there and does not go on to another
        // device with the same ids.
        if (device.fail_open) return nullptr;
        auto *handle = new hid_device_{};
        handle->device = id;
        // From here on the handle receives input; reports queued earlier are not given to it.
        device.handles.push_back(handle);
        return handle;
    }
    return nullptr;
}

int hid_set_nonblocking(hid_device *handle, int nonblock) {
    const sim::CallOn call(handle);
    std::lock_guard lock(bus().mutex);
    ++bus().calls.set_nonblocking;
    // Only hid_read looks at this flag; hid_read_timeout goes by its own argument.
    handle->nonblocking = nonblock != 0;
    return 0;
}

int hid_write(hid_device *handle, const unsigned char *data, size_t length) {
    const sim::CallOn call(handle);
    std::lock_guard lock(bus().mutex);
    ++bus().calls.write;
    sim::Device &device = bus().devices.at(handle->device);
    // A failed write is counted as a call but leaves no record and does not reach the observer.
    if (!device.attached || device.fail_writes) return -1;
    device.written.emplace_back(data, data + length);
    device.write_times.push_back(sim::Clock::now());
    if (bus().write_observer) bus().write_observer(handle->device, device.written.back());
    return static_cast<int>(length);
}

}  // extern "C"

namespace {

// One look at the handle's queue: the read's result, or nothing when it
// should wait. Called with the bus's mutex held.
std::optional<int> try_read(hid_device *handle, unsigned char *data, size_t length, bool give_up) {
    sim::Device &device = bus().devices.at(handle->device);
    std::optional<int> result;
    // Checked before the queue, so reports still queued when the device is unplugged or its reads
    // fail are not delivered.
    if (device.failing_reads()) {
        ++device.failed_reads;
        result = -1;
    } else if (!handle->input.empty()) {
        const hid_device_::Queued queued = std::move(handle->input.front());
        handle->input.pop_front();
        device.unread.erase(queued.number);
        // A report longer than the caller's buffer is cut to fit. The rest is lost, since the
        // report has already left the queue.
        const std::size_t count = std::min(queued.report.size(), length);
        std::memcpy(data, queued.report.data(), count);
        result = static_cast<int>(count);
    } else if (give_up) {
        result = 0;
    }
    // Only a read that ends is counted and timed; a look that leads to more sleep is not. The 71st
    // read has index 70 and overwrites slot 6.
    if (result) device.read_times[static_cast<std::size_t>(device.reads++) % device.read_times.size()] = sim::Clock::now();
    return result;
}

// Counts the read as waiting while it sleeps, also when it is cancelled
// there. No lock: a cancelled read unwinds from glibc's cancellation
// signal, where ThreadSanitizer does not follow locks.
class Waiting {
public:
    explicit Waiting(hid_device *handle) : handle_(handle) { handle_->waiting.fetch_add(1); }
    ~Waiting() { handle_->waiting.fetch_sub(1); }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;

private:
    hid_device *handle_;
};

// Sleeps until the handle is woken or the deadline passes, with the caller's
// cancellation state: this is the read's cancellation point.
void sleep_until_woken(const hid_device *handle, sim::Clock::time_point deadline, bool forever, int cancel_state) {
    int timeout_ms = -1;
    if (!forever) {
        // Rounded up, so that poll does not return a fraction of a millisecond early and send the
        // caller round again. With 4.2 ms left it sleeps 5 ms; a deadline already past gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - sim::Clock::now());
        timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd wake{handle->wake, POLLIN, 0};
    pthread_setcancelstate(cancel_state, nullptr);
    poll(&wake, 1, timeout_ms);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    eventfd_t ignored;
    // Empties the eventfd before the caller looks at the queue again. A later wake then ends the
    // next poll, and an earlier one is covered by that look. The descriptor is non-blocking, so
    // after a plain timeout this fails at once instead of hanging.
    eventfd_read(handle->wake, &ignored);
}

}  // namespace

extern "C" {

int hid_read_timeout(hid_device *handle, unsigned char *data, size_t length, int milliseconds) {
    const sim::CallOn call(handle);
    int cancel_state = PTHREAD_CANCEL_ENABLE;
    // Keeps cancellation off while the mutex is held and the queue is changed. It is let in only
    // during poll, where the mutex is free, and unwinding then runs the destructors of Waiting and
    // CallOn.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    const bool forever = milliseconds < 0;
    const auto deadline = sim::Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(bus().mutex);
    ++bus().calls.read;
    std::optional<int> result;
    // A wake is only a hint: the loop sleeps again until there is a report, a failure or the end
    // of the limit. With 0 milliseconds the first look decides. A negative limit puts the deadline
    // in the past, so forever must rule out that comparison.
    while (!(result = try_read(handle, data, length, milliseconds == 0 || (!forever && sim::Clock::now() >= deadline)))) {
        {
            // Its scope ends before the mutex is taken again, so a read that only waits for the
            // mutex is not counted as asleep.
            const Waiting waiting(handle);
            lock.unlock();
            sleep_until_woken(handle, deadline, forever, cancel_state);
        }
        lock.lock();
    }
    lock.unlock();
    pthread_setcancelstate(cancel_state, nullptr);
    return *result;
}

int hid_read(hid_device *handle, unsigned char *data, size_t length) {
    bool nonblocking = false;
    {
        std::lock_guard lock(bus().mutex);
        nonblocking = handle->nonblocking;
    }
    // The mutex is released first because hid_read_timeout locks it itself. That call also does
    // the counting, so one hid_read counts as one read.
    return hid_read_timeout(handle, data, length, nonblocking ? 0 : -1);
}

void hid_close(hid_device *handle) {
    // Closing while another call is inside the handle breaks the one-thread rule, so it is counted
    // here, before the handle is deleted.
    if (handle->callers.load() != 0) ++bus().overlapping_calls;
    {
        std::lock_guard lock(bus().mutex);
        ++bus().calls.close;
        auto found = bus().devices.find(handle->device);
        // The device may be gone after a reset; the handle's own resources are still released
        // below.
        if (found != bus().devices.end()) {
            sim::Device &device = found->second;
            // Taken off the list first, so the search below sees only the other handles and no
            // later report or wake reaches this one.
            std::erase(device.handles, handle);
            // Its copies are gone; a report that no other handle holds is no longer pending.
            for (const hid_device_::Queued &queued : handle->input) {
                const bool elsewhere = std::any_of(device.handles.begin(), device.handles.end(), [&](const hid_device_ *other) {
                    return std::any_of(other->input.begin(), other->input.end(),
                                       [&](const hid_device_::Queued &q) { return q.number == queued.number; });
                });
                // If handles A and B both hold report 5, closing A leaves it pending and closing B
                // then removes it. If it was read already, there is nothing left to erase.
                if (!elsewhere) device.unread.erase(queued.number);
            }
        }
    }
    close(handle->wake);
    delete handle;
}

}  // extern "C"
