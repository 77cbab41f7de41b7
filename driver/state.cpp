// Process-wide driver state: the link table, the notification slots, the
// serial conversions and the frame helpers offered to applications.
#include <cstring>

#include "atomics.hpp"
#include "corvane.h"
#include "link_control.hpp"
#include "table.hpp"

// Holds the link table and the callback pointers, and converts serials and copies frame bytes for
// the API. A slot's position here is also its index into the separate arrays of link controls and
// input readers. Registration replaces a callback pointer through store_shared, and unregistering
// stores null the same way. Frame writes land in the application's own buffer first and then wake
// the workers that send from it.
OpenDevice open_devices[CORVANE_MAX_LINKS];
const char NO_DEV[CORVANE_SERIAL_SIZE + 1] = {};
void (*callback_func)(void);
void (*callback_func_block)(int);

using corvane::kSerialSize;

namespace corvane {
namespace {

void (*callback_link_lost)(const char *serial);
void (*callback_link_input)(const char *serial);

std::size_t bytes_in_frame(std::size_t offset, std::size_t count) {
    // Testing offset first keeps the subtraction from wrapping, and offset + count is never
    // formed, so it cannot overflow. Offset 500 with count 20 gives 12; offset 512 gives 0.
    if (offset >= kFrameSize) return 0;
    return count < kFrameSize - offset ? count : kFrameSize - offset;
}

}  // namespace

LinkNotification link_lost_notification() { return load_shared(callback_link_lost); }
LinkNotification link_input_notification() { return load_shared(callback_link_input); }

}  // namespace corvane

extern "C" {

int RegisterInterfaceChangeNotification(void (*)(void)) { return 1; }
int UnregisterInterfaceChangeNotification(void) { return 1; }

int RegisterInputChangeNotification(void (*func)(void)) {
    corvane::store_shared(callback_func, func);
    return 1;
}

int UnregisterInputChangeNotification(void) { return RegisterInputChangeNotification(nullptr); }

int RegisterInputChangeBlockNotification(void (*func)(int)) {
    corvane::store_shared(callback_func_block, func);
    return 1;
}

int UnregisterInputChangeBlockNotification(void) {
    return RegisterInputChangeBlockNotification(nullptr);
}

int RegisterLinkLostNotification(void (*func)(const char *serial)) {
    corvane::store_shared(corvane::callback_link_lost, func);
    return 1;
}

int UnregisterLinkLostNotification(void) { return RegisterLinkLostNotification(nullptr); }

int RegisterLinkInputNotification(void (*func)(const char *serial)) {
    corvane::store_shared(corvane::callback_link_input, func);
    return 1;
}

int UnregisterLinkInputNotification(void) { return RegisterLinkInputNotification(nullptr); }

// A freed slot carries NO_DEV as its serial, so OpenLink refuses that serial before it searches
// here.
int find_dev(const char *serial) {
    for (std::size_t i = 0; i < corvane::kMaxLinks; ++i) {
        if (corvane::same_serial(open_devices[i].serial, serial)) return static_cast<int>(i);
    }
    return -1;
}

void set_dev(int index, const char *serial) {
    std::memcpy(open_devices[index].serial, serial, kSerialSize);
}

void wserial_to_serial(const wchar_t *wide, char *serial) {
    for (std::size_t i = 0; i < kSerialSize; ++i) {
        serial[i] = static_cast<char>(static_cast<unsigned char>(wide[i] & 0xFF));
    }
}

void wserial_from_serial(wchar_t *wide, const char *serial) {
    // Read as signed whatever the platform's char is, so that the wide form
    // is the same on x86 and ARM.
    for (std::size_t i = 0; i < kSerialSize; ++i) {
        // Byte 0xE9 becomes -23, which is 0xFFFFFFE9 in a 32-bit wchar_t; the mask in
        // wserial_to_serial brings back 0xE9.
        wide[i] = static_cast<wchar_t>(static_cast<std::int8_t>(serial[i]));
    }
    // The caller's buffer needs kSerialSize + 1 elements, as hidapi expects a terminated string.
    wide[kSerialSize] = 0;
}

void WriteDmxFrame(uint8_t *frame, size_t offset, const uint8_t *data, size_t count) {
    for (size_t i = 0; i < corvane::bytes_in_frame(offset, count); ++i) {
        corvane::store_frame_byte(frame, offset + i, data[i]);
    }
    // Posted after the bytes are stored, so the cycle it brings can send them. Workers are matched
    // by address: frame must be the pointer given to OpenLink.
    corvane::post_output(frame);
}

void ReadDmxFrame(const uint8_t *frame, size_t offset, uint8_t *data, size_t count) {
    // Elements of data beyond the frame's end keep their old values.
    for (size_t i = 0; i < corvane::bytes_in_frame(offset, count); ++i) {
        data[i] = corvane::load_frame_byte(frame, offset + i);
    }
}

}  // extern "C"
