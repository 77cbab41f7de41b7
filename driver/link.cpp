// Opening and closing links, and the mode handshake.
#include <hidapi.h>
#include <pthread.h>

#include <cstring>

#include "atomics.hpp"
#include "corvane.h"
#include "enumeration.hpp"
#include "table.hpp"

namespace {

using namespace corvane;

int first_free_slot() {
    for (std::size_t i = 0; i < kMaxLinks; ++i) {
        if (!is_occupied(open_devices[i])) return static_cast<int>(i);
    }
    return -1;
}

// hidapi matches whole serial strings. A listed entry is the device's serial
// only when that has at most 16 characters, all of which the signed widening
// reproduces; otherwise the device's own string is looked up by its entry.
hid_device *open_by_entry(const char *serial) {
    hid_device *handle = nullptr;
    const Enumeration bus;
    for (const Identity &identity : kIdentities) {
        bus.for_each_interface([&](const hid_device_info &device, const char *entry) {
            if (device.vendor_id == identity.vendor_id && device.product_id == identity.product_id &&
                same_serial(entry, serial)) {
                handle = hid_open(device.vendor_id, device.product_id, device.serial_number);
            }
            return handle == nullptr;
        });
        if (handle != nullptr) break;
    }
    return handle;
}

hid_device *open_interface(const char *serial, const wchar_t *wide) {
    for (const Identity &identity : kIdentities) {
        if (hid_device *handle = hid_open(identity.vendor_id, identity.product_id, wide)) {
            return handle;
        }
    }
    return open_by_entry(serial);
}

// Detached: nobody joins a worker, and its resources go back when it ends.
bool start_worker(OpenDevice &slot) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int result = pthread_create(&slot.thread, &attributes, read_write_thread, &slot);
    pthread_attr_destroy(&attributes);
    return result == 0;
}

void stop_link(OpenDevice &slot) {
    store_shared(slot.control, static_cast<std::int32_t>(LINK_CLOSE_REQUEST));
    while (load_shared(slot.control) != LINK_CLOSED) poll_pause();
    hid_close(slot.handle);
    set_dev(static_cast<int>(&slot - open_devices), NO_DEV);
}

bool first_entry(void (*list_function)(char *), char *serial) {
    char list[CORVANE_LIST_SIZE];
    list_function(list);
    std::memcpy(serial, list, kSerialSize);
    return !same_serial(serial, kTerminator);
}

}  // namespace

extern "C" {

int OpenLink(const char *serial, uint8_t *dmx_out, uint8_t *dmx_in) {
    if (same_serial(serial, NO_DEV)) return 0;
    wchar_t wide[kSerialSize + 1];
    wserial_from_serial(wide, serial);
    if (find_dev(serial) >= 0) return 1;
    const int index = first_free_slot();
    if (index < 0) return 0;
    hid_device *handle = open_interface(serial, wide);
    if (handle == nullptr) return 0;
    hid_set_nonblocking(handle, 1);

    // The slot is complete before the worker starts; its first act is to read control.
    OpenDevice &slot = open_devices[index];
    std::memset(&slot, 0, sizeof slot);
    set_dev(index, serial);
    slot.dmx_out = dmx_out;
    slot.handle = handle;
    slot.dmx_in = dmx_in;
    set_mode(handle, 0);
    if (!start_worker(slot)) {
        // No occupied slot may be left without a worker to answer handshakes.
        hid_close(handle);
        set_dev(index, NO_DEV);
        return 0;
    }
    return 1;
}

int CloseLink(const char *serial) {
    const int index = find_open_link(serial);
    if (index < 0) return 0;
    stop_link(open_devices[index]);
    return 1;
}

int CloseAllLinks(void) {
    int result = 1;
    for (const OpenDevice &slot : open_devices) {
        if (!is_occupied(slot)) continue;
        char serial[kSerialSize];
        std::memcpy(serial, slot.serial, kSerialSize);
        if (CloseLink(serial) == 0) result = 0;
    }
    return result;
}

int SetInterfaceMode(const char *serial, uint8_t mode) {
    const int index = find_open_link(serial);
    if (index < 0) return 0;
    OpenDevice &slot = open_devices[index];
    store_shared(slot.mode_request, static_cast<std::int32_t>(mode));
    while (load_shared(slot.mode_request) != static_cast<std::int32_t>(load_shared(slot.mode_current))) {
        poll_pause();
    }
    return 1;
}

int OpenInterface(uint8_t *dmx_out, uint8_t *dmx_in, uint8_t mode) {
    char serial[kSerialSize];
    if (first_entry(GetAllOpenedInterfaces, serial)) return 1;
    if (!first_entry(GetAllConnectedInterfaces, serial)) return 0;
    if (OpenLink(serial, dmx_out, dmx_in) == 0) return 0;
    return SetInterfaceMode(serial, mode) != 0 ? 1 : 0;
}

int CloseInterface(void) {
    char serial[kSerialSize];
    if (!first_entry(GetAllOpenedInterfaces, serial)) return 0;
    return CloseLink(serial);
}

}  // extern "C"
