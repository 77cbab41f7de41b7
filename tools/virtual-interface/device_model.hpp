// What a simulated interface does with the reports it receives, and the
// input block reports it sends. It keeps the output frame that block reports
// build up, the current mode, the last transmitter configuration and the
// number of store requests. The report layouts are the driver's own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control.hpp"
#include "reports.hpp"

namespace vif {

using Report = std::vector<std::uint8_t>;

struct DeviceConfig {
    std::uint16_t vendor_id = 0x04B4;
    std::uint16_t product_id = 0x0F1F;
    std::string serial;
    std::uint16_t release = 0x0100;  // bcdDevice
    unsigned mode = 0666;            // of its device file, which the kernel enforces
};

class DeviceModel {
public:
    explicit DeviceModel(DeviceConfig config) : config_(std::move(config)) {}

    // A report as the device receives it: the 33 bytes after the report number.
    void receive(std::span<const std::uint8_t> report, std::int64_t now_ns);

    // Sets the input frame; returns the input block reports to send: the
    // blocks that differ from the previous input frame, or all of them.
    std::vector<Report> set_input(const Frame &frame, bool all);

    // The device's history apart from output blocks: "open", "close",
    // "mode:N", "txconfig", "store", oldest first (the last kJournalSize).
    void note(const std::string &event);

    const DeviceConfig &config() const { return config_; }

    // What the control channel reports of the model; the caller adds what
    // the bus and the files know (index, plugged, open, refused).
    DeviceState state() const;

private:
    static constexpr std::size_t kJournalSize = 256;

    DeviceConfig config_;
    Frame output_{};
    Frame input_{};
    std::array<std::int64_t, corvane::kBlockCount> block_times_{};
    std::optional<int> mode_;
    std::optional<Report> tx_config_;
    int stores_ = 0;
    std::uint64_t reports_ = 0;
    std::deque<std::string> journal_;
};

}  // namespace vif
