// The interface's HID report layouts. Every output report is 34 bytes handed
// to one hid_write: byte 0 is the report number (always 0), byte 1 the
// command, then the payload; unnamed bytes are 0. Input block reports are the
// 33 bytes of one hid_read: block number, then 32 frame bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane {

struct Identity {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
};

// Opening by serial tries them in this order.
inline constexpr std::array<Identity, 2> kIdentities{{{0x04B4, 0x0F1F}, {0x16C0, 0x088B}}};

// 1 or 2 for the first or second identity, 0 for any other device.
constexpr int identity_number(std::uint16_t vendor_id, std::uint16_t product_id) {
    for (std::size_t i = 0; i < kIdentities.size(); ++i) {
        if (kIdentities[i].vendor_id == vendor_id && kIdentities[i].product_id == product_id) {
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

constexpr bool is_interface(std::uint16_t vendor_id, std::uint16_t product_id) {
    return identity_number(vendor_id, product_id) != 0;
}

inline constexpr std::size_t kFrameSize = 512;
inline constexpr std::size_t kBlockSize = 32;
inline constexpr std::size_t kBlockCount = kFrameSize / kBlockSize;
inline constexpr std::size_t kOutputReportSize = 34;
inline constexpr std::size_t kInputReportSize = 33;

using OutputReport = std::array<std::uint8_t, kOutputReportSize>;
using InputReport = std::array<std::uint8_t, kInputReportSize>;
using Block = std::array<std::uint8_t, kBlockSize>;

enum Command : std::uint8_t {
    kCommandMode = 0x10,
    kCommandTxConfig = 0x11,
    kCommandStoreConfig = 0x12,
};

inline constexpr std::uint16_t kMaxTxParam6 = 512;

constexpr OutputReport block_report(std::uint8_t block, const Block &data) {
    OutputReport report{};
    report[1] = block;
    for (std::size_t i = 0; i < kBlockSize; ++i) report[2 + i] = data[i];
    return report;
}

constexpr OutputReport mode_report(std::uint8_t mode) {
    OutputReport report{};
    report[1] = kCommandMode;
    report[2] = mode;
    return report;
}

struct TxConfig {
    std::uint8_t param1;
    std::uint16_t param2, param3, param4, param5, param6, param7;
};

constexpr void put_le16(OutputReport &report, std::size_t offset, std::uint16_t value) {
    report[offset] = static_cast<std::uint8_t>(value & 0xFF);
    report[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr OutputReport tx_config_report(const TxConfig &config) {
    OutputReport report{};
    report[1] = kCommandTxConfig;
    report[2] = config.param1;
    put_le16(report, 3, config.param2);
    put_le16(report, 5, config.param3);
    put_le16(report, 7, config.param4);
    put_le16(report, 9, config.param5);
    put_le16(report, 11, config.param6 > kMaxTxParam6 ? kMaxTxParam6 : config.param6);
    report[13] = static_cast<std::uint8_t>(config.param7 & 0xFF);
    return report;
}

constexpr OutputReport store_config_report() {
    OutputReport report{};
    report[1] = kCommandStoreConfig;
    report[2] = 0x01;
    return report;
}

}  // namespace corvane
