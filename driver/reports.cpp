// Sending reports to an interface.
#include <hidapi.h>

#include "corvane.h"
#include "reports.hpp"
#include "table.hpp"

void corvane::write_report(hid_device_ *handle, const OutputReport &report) {
    // Fire and forget: a lost report is neither detected nor resent.
    hid_write(handle, report.data(), report.size());
}

extern "C" void set_mode(hid_device_ *handle, uint8_t mode) {
    corvane::write_report(handle, corvane::mode_report(mode));
}
