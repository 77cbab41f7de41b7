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
#include "input_reader.hpp"
#include "link_control.hpp"
#include "table.hpp"
#include "threads.hpp"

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

// The handles of one link, opened with the same hid_open arguments so that
// both lead to the same device: the worker's, and the reader's when the link
// has an input frame.
struct Handles {
    hid_device *worker = nullptr;
    hid_device *reader = nullptr;

    bool open(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial, bool reading) {
        worker = hid_open(vendor_id, product_id, serial);
        if (worker == nullptr || !reading) return worker != nullptr;
        reader = hid_open(vendor_id, product_id, serial);
        if (reader == nullptr) close();
        return reader != nullptr;
    }
    void close() {
        if (worker != nullptr) hid_close(std::exchange(worker, nullptr));
        if (reader != nullptr) hid_close(std::exchange(reader, nullptr));
    }
};

// hidapi matches whole serial strings. A listed entry is the device's serial
// only when that has at most 16 characters, all of which the signed widening
// reproduces; otherwise the device's own string is looked up by its entry.
// The same look tells why a device could not be opened.
bool open_by_entry(const char *serial, bool reading, Handles &handles, int &error) {
    error = ENODEV;
    bool opened = false;
    const Enumeration bus;
    for (const Identity &identity : kIdentities) {
        bus.for_each_interface([&](const hid_device_info &device, const char *entry) {
            if (device.vendor_id == identity.vendor_id && device.product_id == identity.product_id &&
                same_serial(entry, serial)) {
                opened = handles.open(device.vendor_id, device.product_id, device.serial_number, reading);
                if (!opened) error = open_failure(device);
            }
            return !opened;
        });
        if (opened) break;
    }
    return opened;
}

bool open_interface(const char *serial, const wchar_t *wide, bool reading, Handles &handles, int &error) {
    for (const Identity &identity : kIdentities) {
        if (handles.open(identity.vendor_id, identity.product_id, wide, reading)) return true;
    }
    return open_by_entry(serial, reading, handles, error);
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
    const int result = start_thread_without_signals(&slot.thread, &attributes, start_link_worker, &slot);
    pthread_attr_destroy(&attributes);
    return result == 0;
}

// The slot as it was before OpenLink filled it, its handles closed: for a
// link whose worker has stopped, or never started.
void free_slot(OpenDevice &slot) {
    LinkControl &control = control_of(slot);
    control.out_frame.store(nullptr);
    control.state.store(CORVANE_LINK_NOT_OPEN);
    Handles{slot.handle, input_reader_of(slot).release()}.close();
    set_dev(static_cast<int>(&slot - open_devices), NO_DEV);
}

// The worker stops the link's reader before it answers the close.
void stop_link(OpenDevice &slot) {
    LinkRequests(slot).close();
    free_slot(slot);
    Claim::release_descriptor(std::exchange(control_of(slot).claim, -1));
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
    Handles handles;
    if (!open_interface(serial, wide, dmx_in != nullptr, handles, error)) {
        claim.withdraw();
        return failed(error);
    }
    // A blocking handle would leave the worker waiting in a read for ever,
    // and a close for it.
    if (hid_set_nonblocking(handles.worker, 1) != 0) {
        handles.close();
        return failed(EIO);
    }

    // The slot is complete before the threads start; the worker's first act is to read control.
    OpenDevice &slot = open_devices[index];
    std::memset(&slot, 0, sizeof slot);
    set_dev(index, serial);
    slot.dmx_out = dmx_out;
    slot.handle = handles.worker;
    slot.dmx_in = dmx_in;
    set_mode(handles.worker, 0);
    LinkControl &control = control_of(slot);
    control.state.store(CORVANE_LINK_OPEN);
    control.out_frame.store(dmx_out);
    control.event_driven.store(false);
    // No occupied slot may be left without a worker to answer handshakes.
    InputReader &reader = input_reader_of(slot);
    if (handles.reader != nullptr && !reader.start(handles.reader, control)) {
        hid_close(handles.reader);
        free_slot(slot);
        return failed(EAGAIN);
    }
    if (!start_worker(slot)) {
        reader.stop();
        free_slot(slot);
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

int GetInterfaceClaim(const char *serial, int32_t *holder) {
    pid_t pid = 0;
    const Claim::Holder found = Claim::holder(serial, pid);
    if (holder != nullptr) *holder = static_cast<int32_t>(pid);
    switch (found) {
        case Claim::Holder::kNobody: return CORVANE_CLAIM_FREE;
        case Claim::Holder::kProcess: return CORVANE_CLAIM_HELD;
        case Claim::Holder::kUnknown: break;
    }
    return CORVANE_CLAIM_UNKNOWN;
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

int SetLinkEventDriven(const char *serial, uint8_t on) {
    const int index = find_open_link(serial);
    if (index < 0) return 0;
    LinkControl &control = control_of(open_devices[index]);
    control.event_driven.store(on != 0);
    // The cycle this brings sends what was written without a wake so far.
    post_work(control);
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
