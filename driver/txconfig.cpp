// Transmitter configuration: a report written on the link's own handle while
// its worker is parked, so that it never lands among the worker's reports.
#include "corvane.h"
#include "link_control.hpp"
#include "table.hpp"

namespace {

using namespace corvane;

// The result of the write is not examined: the call reports that the report
// was handed over, as for every report to the device.
int write_while_paused(const char *serial, const OutputReport &report) {
    const int index = find_open_link(serial);
    if (index < 0) return 0;
    OpenDevice &slot = open_devices[index];
    LinkRequests link(slot);
    link.pause();
    write_report(slot.handle, report);
    link.resume();
    return 1;
}

}  // namespace

extern "C" {

int SetInterfaceAdvTxConfig(const char *serial, uint8_t param1, uint16_t param2,
                            uint16_t param3, uint16_t param4, uint16_t param5,
                            uint16_t param6, uint16_t param7) {
    return write_while_paused(
        serial, tx_config_report({param1, param2, param3, param4, param5, param6, param7}));
}

int StoreInterfaceAdvTxConfig(const char *serial) {
    return write_while_paused(serial, store_config_report());
}

}  // extern "C"
