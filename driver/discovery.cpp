// Discovery: which interfaces are attached, which are open, and the release
// number an attached interface reports.
#include <cstring>

#include "corvane.h"
#include "enumeration.hpp"
#include "table.hpp"

// Fails for a device without a serial and for one whose serial narrows to 16 zero bytes, since
// that value marks a free slot in the table.
bool corvane::entry_for(const hid_device_info &device, char *serial) {
    if (device.serial_number == nullptr) return false;
    wchar_t wide[kSerialSize] = {};
    // Stops at the terminator, so a 5-character serial keeps 11 zero bytes of padding; a longer
    // one is cut at 16.
    for (std::size_t i = 0; i < kSerialSize && device.serial_number[i] != 0; ++i) {
        wide[i] = device.serial_number[i];
    }
    wserial_to_serial(wide, serial);
    return !same_serial(serial, NO_DEV);
}

extern "C" {

void GetAllConnectedInterfaces(char *list) {
    corvane::SerialListWriter writer(list);
    corvane::Enumeration().for_each_interface(
        [&](const hid_device_info &, const char *serial) { return writer.add(serial); });
    writer.finish();
}

int GetConnectedInterfaceSerials(char *serials, int capacity) {
    int attached = 0;
    corvane::Enumeration().for_each_interface([&](const hid_device_info &, const char *serial) {
        // Counting goes on when the buffer is full: with capacity 2 and three attached, offsets 0
        // and 16 are written and 3 is returned. A capacity of 0 or less never gets here, so
        // serials may then be null.
        if (attached < capacity) std::memcpy(serials + static_cast<std::size_t>(attached) * corvane::kSerialSize, serial, corvane::kSerialSize);
        ++attached;
        return true;
    });
    return attached;
}

void GetAllOpenedInterfaces(char *list) {
    corvane::SerialListWriter writer(list);
    for (const OpenDevice &slot : open_devices) {
        // Free slots are skipped, and the walk ends once the writer refuses a serial.
        if (corvane::is_occupied(slot) && !writer.add(slot.serial)) break;
    }
    writer.finish();
}

int GetDeviceVersion(const char *serial) {
    int release = 0;
    corvane::Enumeration().for_each_interface([&](const hid_device_info &device, const char *entry) {
        // A result of 0 can also be a matching device's own release number.
        if (corvane::same_serial(entry, serial)) release = device.release_number;
        return true;  // the last match wins
    });
    return release;
}

int GetDeviceIdentity(const char *serial) {
    int identity = 0;
    corvane::Enumeration().for_each_interface([&](const hid_device_info &device, const char *entry) {
        if (corvane::same_serial(entry, serial)) identity = corvane::identity_number(device.vendor_id, device.product_id);
        return true;
    });
    return identity;
}

}  // extern "C"
