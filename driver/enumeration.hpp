// One hidapi enumeration of the bus, released when it goes out of scope, and
// the rule that turns a device's serial string into a list entry.
#pragma once

#include <hidapi.h>

#include "table.hpp"

namespace corvane {

// The device's serial as a list entry: its first 16 characters narrowed to
// their low bytes, never reading past the string's end. A shorter serial is
// padded with zero bytes, so that widening it again gives back the device's
// string. A device with no serial, or whose entry would read as NO_DEV,
// cannot be named and yields false.
bool entry_for(const hid_device_info &device, char *serial);

class Enumeration {
public:
    Enumeration() : devices_(hid_enumerate(0, 0)) {}
    ~Enumeration() { hid_free_enumeration(devices_); }
    Enumeration(const Enumeration &) = delete;
    Enumeration &operator=(const Enumeration &) = delete;

    // Calls visit(device, entry) for each interface in bus order until it
    // returns false.
    template <typename Visit>
    void for_each_interface(Visit visit) const {
        char entry[kSerialSize];
        for (const hid_device_info *device = devices_; device != nullptr; device = device->next) {
            if (!is_interface(device->vendor_id, device->product_id)) continue;
            if (!entry_for(*device, entry)) continue;
            if (!visit(*device, entry)) return;
        }
    }

private:
    hid_device_info *devices_;
};

}  // namespace corvane
