// Opening and closing links, and the mode handshake.
#include <fcntl.h>
#include <hidapi.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "atomics.hpp"
#include "claim.hpp"
#include "corvane.h"
#include "enumeration.hpp"
#include "link_control.hpp"
#include "table.hpp"

namespace {

using namespace corvane;

thread_local int last_open_error = 0;

int first_free_slot() {
    for (std::size_t i = 0; i < kMaxLinks; ++i) {
        if (!is_occupied(open_devices[i])) return static_cast<int>(i);
    }
    return -1;
}

// Why an attached device could not be opened: its node is closed to this
// account, or something else failed.
int open_failure(const hid_device_info &device) {
    if (device.path != nullptr && faccessat(AT_FDCWD, device.path, R_OK | W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
        return EACCES;
    }
    return EIO;
}

// hidapi matches whole serial strings. A listed entry is the device's serial
// only when that has at most 16 characters, all of which the signed widening
// reproduces; otherwise the device's own string is looked up by its entry.
// The same look tells why a device could not be opened.
hid_device *open_by_entry(const char *serial, int &error) {
    hid_device *handle = nullptr;
    error = ENODEV;
    const Enumeration bus;
    for (const Identity &identity : kIdentities) {
        bus.for_each_interface([&](const hid_device_info &device, const char *entry) {
            if (device.vendor_id == identity.vendor_id && device.product_id == identity.product_id &&
                same_serial(entry, serial)) {
                handle = hid_open(device.vendor_id, device.product_id, device.serial_number);
                if (handle == nullptr) error = open_failure(device);
            }
            return handle == nullptr;
        });
        if (handle != nullptr) break;
    }
    return handle;
}

hid_device *open_interface(const char *serial, const wchar_t *wide, int &error) {
    for (const Identity &identity : kIdentities) {
        if (hid_device *handle = hid_open(identity.vendor_id, identity.product_id, wide)) {
            return handle;
        }
    }
    return open_by_entry(serial, error);
}

void *start_link_worker(void *slot) {
    // Named, so that a thread list shows what the thread is.
    pthread_setname_np(pthread_self(), "corvane-link");
    return read_write_thread(slot);
}

// Detached: nobody joins a worker, and its resources go back when it ends.
bool start_worker(OpenDevice &slot) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int result = pthread_create(&slot.thread, &attributes, start_link_worker, &slot);
    pthread_attr_destroy(&attributes);
    return result == 0;
}

void stop_link(OpenDevice &slot) {
    LinkControl &control = control_of(slot);
    LinkRequests(slot).close();
    control.out_frame.store(nullptr);
    control.state.store(CORVANE_LINK_NOT_OPEN);
    hid_close(slot.handle);
    Claim::release_descriptor(std::exchange(control.claim, -1));
    set_dev(static_cast<int>(&slot - open_devices), NO_DEV);
}

bool first_entry(void (*list_function)(char *), char *serial) {
    char list[CORVANE_LIST_SIZE];
    list_function(list);
    std::memcpy(serial, list, kSerialSize);
    return !same_serial(serial, kTerminator);
}

int failed(int error) {
    last_open_error = error;
    return 0;
}

}  // namespace

extern "C" {

int OpenLink(const char *serial, uint8_t *dmx_out, uint8_t *dmx_in) {
    if (same_serial(serial, NO_DEV)) return failed(EINVAL);
    wchar_t wide[kSerialSize + 1];
    wserial_from_serial(wide, serial);
    last_open_error = 0;
    if (find_dev(serial) >= 0) return 1;
    const int index = first_free_slot();
    if (index < 0) return failed(EMFILE);
    // Claimed before the device is opened: nothing is sent to an interface
    // that another process holds.
    Claim claim;
    if (Claim::take(serial, claim) == Claim::Result::kBusy) return failed(EBUSY);
    int error = 0;
    hid_device *handle = open_interface(serial, wide, error);
    if (handle == nullptr) return failed(error);
    // A blocking handle would leave the worker waiting in a read for ever,
    // and a close for it.
    if (hid_set_nonblocking(handle, 1) != 0) {
        hid_close(handle);
        return failed(EIO);
    }

    // The slot is complete before the worker starts; its first act is to read control.
    OpenDevice &slot = open_devices[index];
    std::memset(&slot, 0, sizeof slot);
    set_dev(index, serial);
    slot.dmx_out = dmx_out;
    slot.handle = handle;
    slot.dmx_in = dmx_in;
    set_mode(handle, 0);
    LinkControl &control = control_of(slot);
    control.state.store(CORVANE_LINK_OPEN);
    control.out_frame.store(dmx_out);
    if (!start_worker(slot)) {
        // No occupied slot may be left without a worker to answer handshakes.
        control.out_frame.store(nullptr);
        control.state.store(CORVANE_LINK_NOT_OPEN);
        hid_close(handle);
        set_dev(index, NO_DEV);
        return failed(EAGAIN);
    }
    control.claim = claim.detach();
    return 1;
}

int GetLastOpenError(void) { return last_open_error; }

int SetClaimDirectory(const char *directory) {
    set_claim_directory(directory);
    return 1;
}

int GetLinkState(const char *serial) {
    const int index = find_open_link(serial);
    if (index < 0) return CORVANE_LINK_NOT_OPEN;
    return control_of(open_devices[index]).state.load();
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
    LinkRequests(open_devices[index]).set_mode(mode);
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
