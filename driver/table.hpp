// Internal helpers over the link table and serial lists.
#pragma once

#include <cstddef>
#include <cstring>

#include "corvane.h"
#include "reports.hpp"

namespace corvane {

inline constexpr std::size_t kSerialSize = CORVANE_SERIAL_SIZE;
inline constexpr std::size_t kMaxLinks = CORVANE_MAX_LINKS;
inline constexpr std::size_t kListEntries = CORVANE_LIST_SIZE / kSerialSize;
inline constexpr char kTerminator[kSerialSize + 1] = CORVANE_LIST_TERMINATOR;

inline bool same_serial(const char *a, const char *b) {
    return std::memcmp(a, b, kSerialSize) == 0;
}

inline bool is_occupied(const OpenDevice &slot) {
    return !same_serial(slot.serial, NO_DEV);
}

// find_dev for callers that need a worker behind the slot: NO_DEV names no
// open link, so it never leads to a free slot.
inline int find_open_link(const char *serial) {
    return same_serial(serial, NO_DEV) ? -1 : find_dev(serial);
}

// Fills a caller's serial list: at most kListEntries - 1 serials, then the
// terminator; nothing is written after it.
class SerialListWriter {
public:
    explicit SerialListWriter(char *list) : list_(list) {}
    // Returns false once the list is full (the serial is then not written).
    bool add(const char *serial) {
        if (entries_ == kListEntries - 1) return false;
        std::memcpy(list_ + entries_++ * kSerialSize, serial, kSerialSize);
        return true;
    }
    void finish() { std::memcpy(list_ + entries_ * kSerialSize, kTerminator, kSerialSize); }

private:
    char *list_;
    std::size_t entries_ = 0;
};

// One hid_write of the whole report; false when the device refused it.
bool write_report(hid_device_ *handle, const OutputReport &report);

}  // namespace corvane
