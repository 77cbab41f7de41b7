#include "sim_bus.hpp"

#include <hidapi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>

#include "eventually.hpp"

struct hid_device_ {
    sim::DeviceId device;
};

namespace sim {
namespace {

struct Device {
    DeviceSpec spec;
    bool attached = true;
    bool fail_open = false;
    bool fail_writes = false;
    bool fail_reads = false;
    int open_handles = 0;
    int failed_reads = 0;
    int reads = 0;
    // When the last reads were made; a ring, so that a long run does not grow it.
    std::array<Clock::time_point, 64> read_times{};
    std::vector<Report> written;
    std::vector<Clock::time_point> write_times;
    std::deque<Report> input;
};

struct Bus {
    std::mutex mutex;
    std::map<DeviceId, Device> devices;  // ids grow, so map order is attach order
    DeviceId next_id = 1;
    CallCounts calls;
    std::function<void(DeviceId, const Report &)> write_observer;
};

Bus &bus() {
    static Bus instance;
    return instance;
}

wchar_t *copy_wide(const std::wstring &text) {
    auto *copy = static_cast<wchar_t *>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, text.data(), text.size());
    return copy;
}

}  // namespace

void reset() {
    std::lock_guard lock(bus().mutex);
    bus().devices.clear();
    bus().calls = {};
    bus().write_observer = nullptr;
}

void observe_writes(std::function<void(DeviceId, const Report &)> observer) {
    std::lock_guard lock(bus().mutex);
    bus().write_observer = std::move(observer);
}

DeviceId attach(const DeviceSpec &spec) {
    std::lock_guard lock(bus().mutex);
    const DeviceId id = bus().next_id++;
    bus().devices[id].spec = spec;
    return id;
}

void unplug(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    bus().devices.at(device).attached = false;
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
    return test::eventually([&] { return written(device).size() >= count; });
}

void clear_written(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    bus().devices.at(device).written.clear();
    bus().devices.at(device).write_times.clear();
}

void queue_input(DeviceId device, const Report &report) {
    std::lock_guard lock(bus().mutex);
    bus().devices.at(device).input.push_back(report);
}

std::size_t pending_input(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    return bus().devices.at(device).input.size();
}

int reads_on(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    return bus().devices.at(device).reads;
}

std::vector<Clock::time_point> read_times(DeviceId device) {
    std::lock_guard lock(bus().mutex);
    const Device &d = bus().devices.at(device);
    std::vector<Clock::time_point> times;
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
    return bus().devices.at(device).open_handles;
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
}

CallCounts calls() {
    std::lock_guard lock(bus().mutex);
    return bus().calls;
}

}  // namespace sim

// ---- hidapi, as the driver sees it ----------------------------------------

using sim::bus;

extern "C" {

hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    std::lock_guard lock(bus().mutex);
    ++bus().calls.enumerate;
    hid_device_info *head = nullptr;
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
        if (device.fail_open) return nullptr;
        ++device.open_handles;
        return new hid_device_{id};
    }
    return nullptr;
}

int hid_set_nonblocking(hid_device *, int) {
    std::lock_guard lock(bus().mutex);
    ++bus().calls.set_nonblocking;
    return 0;
}

int hid_write(hid_device *handle, const unsigned char *data, size_t length) {
    std::lock_guard lock(bus().mutex);
    ++bus().calls.write;
    sim::Device &device = bus().devices.at(handle->device);
    if (!device.attached || device.fail_writes) return -1;
    device.written.emplace_back(data, data + length);
    device.write_times.push_back(sim::Clock::now());
    if (bus().write_observer) bus().write_observer(handle->device, device.written.back());
    return static_cast<int>(length);
}

int hid_read(hid_device *handle, unsigned char *data, size_t length) {
    std::lock_guard lock(bus().mutex);
    ++bus().calls.read;
    sim::Device &device = bus().devices.at(handle->device);
    device.read_times[static_cast<std::size_t>(device.reads++) % device.read_times.size()] = sim::Clock::now();
    if (!device.attached || device.fail_reads) {
        ++device.failed_reads;
        return -1;
    }
    if (device.input.empty()) return 0;
    const sim::Report report = std::move(device.input.front());
    device.input.pop_front();
    const std::size_t count = report.size() < length ? report.size() : length;
    std::memcpy(data, report.data(), count);
    return static_cast<int>(count);
}

void hid_close(hid_device *handle) {
    {
        std::lock_guard lock(bus().mutex);
        ++bus().calls.close;
        auto found = bus().devices.find(handle->device);
        if (found != bus().devices.end()) --found->second.open_handles;
    }
    delete handle;
}

}  // extern "C"
