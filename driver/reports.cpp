// Sending reports to an interface.
#include <hidapi.h>

#include "corvane.h"
#include "reports.hpp"
#include "table.hpp"

// A write succeeds only when hidapi took all 34 bytes; -1 or a short count gives false, which
// set_mode ignores.
bool corvane::write_report(hid_device_ *handle, const OutputReport &report) {
    return hid_write(handle, report.data(), report.size()) == static_cast<int>(report.size());
}

extern "C" void set_mode(hid_device_ *handle, uint8_t mode) {
    corvane::write_report(handle, corvane::mode_report(mode));
}
