#include "device_model.hpp"

#include <algorithm>

namespace vif {

void DeviceModel::receive(std::span<const std::uint8_t> report, std::int64_t now_ns) {
    ++reports_;
    if (report.empty()) return;
    const std::uint8_t command = report[0];
    if (command < kBlocks) {
        const std::size_t count = std::min(kBlockSize, report.size() - 1);
        std::copy_n(report.begin() + 1, count, output_.begin() + command * kBlockSize);
        block_times_[command] = now_ns;
    } else if (command == 0x10 && report.size() > 1) {
        mode_ = report[1];
        note("mode:" + std::to_string(report[1]));
    } else if (command == 0x11) {
        tx_config_ = Report(report.begin(), report.end());
        note("txconfig");
    } else if (command == 0x12) {
        ++stores_;
        note("store");
    }
}

void DeviceModel::note(const std::string &event) {
    if (journal_.size() == kJournalSize) journal_.pop_front();
    journal_.push_back(event);
}

std::vector<Report> DeviceModel::set_input(const std::array<std::uint8_t, kFrameSize> &frame, bool all) {
    std::vector<Report> reports;
    for (std::size_t b = 0; b < kBlocks; ++b) {
        const auto first = frame.begin() + b * kBlockSize;
        if (!all && std::equal(first, first + kBlockSize, input_.begin() + b * kBlockSize)) continue;
        Report report{static_cast<std::uint8_t>(b)};
        report.insert(report.end(), first, first + kBlockSize);
        reports.push_back(std::move(report));
    }
    input_ = frame;
    return reports;
}

}  // namespace vif
