/*
 * Turns output reports into device state and input frames into block reports. The first byte of a
 * received report selects what receive does: update a block of the output frame, or record a mode,
 * a configuration or a store request. set_input works the other way and compares against the frame
 * it was last given, while state copies the results out for the control channel.
 */
#include "device_model.hpp"

#include <algorithm>

namespace vif {

using corvane::kBlockCount;
using corvane::kBlockSize;

void DeviceModel::receive(std::span<const std::uint8_t> report, std::int64_t now_ns) {
    // Counted before any check, so empty and unrecognised reports are in the total too.
    ++reports_;
    if (report.empty()) return;
    const std::uint8_t command = report[0];
    if (command < kBlockCount) {
        // A command below kBlockCount is itself the block number: with 32-byte blocks, command 2
        // writes from offset 64. A short report leaves the rest of its block as it was, and a long
        // one is cut at the block size.
        const std::size_t count = std::min(kBlockSize, report.size() - 1);
        std::copy_n(report.begin() + 1, count, output_.begin() + command * kBlockSize);
        block_times_[command] = now_ns;
    } else if (command == corvane::kCommandMode && report.size() > 1) {
        mode_ = report[1];
        note("mode:" + std::to_string(report[1]));
    } else if (command == corvane::kCommandTxConfig) {
        tx_config_ = Report(report.begin(), report.end());
        note("txconfig");
    } else if (command == corvane::kCommandStoreConfig) {
        ++stores_;
        note("store");
    }
}

void DeviceModel::note(const std::string &event) {
    if (journal_.size() == kJournalSize) journal_.pop_front();
    journal_.push_back(event);
}

std::vector<Report> DeviceModel::set_input(const Frame &frame, bool all) {
    std::vector<Report> reports;
    for (std::size_t b = 0; b < kBlockCount; ++b) {
        const auto first = frame.begin() + static_cast<std::ptrdiff_t>(b * kBlockSize);
        if (!all && std::equal(first, first + kBlockSize, input_.begin() + static_cast<std::ptrdiff_t>(b * kBlockSize))) {
            continue;
        }
        // An input block report: the block number, then its 32 bytes.
        Report report{static_cast<std::uint8_t>(b)};
        report.insert(report.end(), first, first + kBlockSize);
        reports.push_back(std::move(report));
    }
    // The base for the next comparison: the same frame again, without all, yields no reports.
    // Before the first call the base is all zeros.
    input_ = frame;
    return reports;
}

DeviceState DeviceModel::state() const {
    DeviceState state;
    state.serial = config_.serial;
    state.vendor_id = config_.vendor_id;
    state.product_id = config_.product_id;
    state.release = config_.release;
    state.mode = mode_;
    state.reports = reports_;
    state.stores = stores_;
    state.tx_config = tx_config_;
    state.frame = output_;
    state.events.assign(journal_.begin(), journal_.end());
    state.block_times.assign(block_times_.begin(), block_times_.end());
    return state;
}

}  // namespace vif
