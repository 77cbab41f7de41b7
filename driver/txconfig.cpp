// Transmitter configuration: a report written on the link's own handle while
// its worker is parked, so that it never lands among the worker's reports.
#include "atomics.hpp"
#include "corvane.h"
#include "table.hpp"

namespace {

using namespace corvane;

int write_while_paused(const char *serial, const OutputReport &report) {
    const int index = find_open_link(serial);
    if (index < 0) return 0;
    OpenDevice &slot = open_devices[index];
    store_shared(slot.control, static_cast<std::int32_t>(LINK_PAUSE_REQUEST));
    while (load_shared(slot.control) != LINK_PAUSED) poll_pause();
    write_report(slot.handle, report);
    store_shared(slot.control, static_cast<std::int32_t>(LINK_RUN));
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
