// Input reports sent at the pace of a real interface, which sends a frame's
// blocks about a millisecond apart: each report waits for its time, and a
// device's reports keep their order however the requests for them overlap.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "device_model.hpp"

namespace vif {

class PacedInput {
public:
    using Clock = std::chrono::steady_clock;

    // The first report is due now (or after the device's reports already
    // waiting), each next one interval later.
    void add(std::size_t device, const std::vector<Report> &reports, std::chrono::microseconds interval) {
        Clock::time_point at = std::max(Clock::now(), last_due_[device]);
        for (const Report &report : reports) {
            due_.emplace(at, Due{device, report});
            last_due_[device] = at;
            at += interval;
        }
    }

    // How long the event loop may wait before a report is due (nullopt: none waits).
    std::optional<timespec> wait() const {
        if (due_.empty()) return std::nullopt;
        const auto left = std::max(due_.begin()->first - Clock::now(), Clock::duration::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        return timespec{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    }

    // Calls deliver(device, report) for each report that is due, in order.
    template <typename Deliver>
    void deliver_due(Deliver deliver) {
        const auto now = Clock::now();
        while (!due_.empty() && due_.begin()->first <= now) {
            const auto node = due_.extract(due_.begin());
            deliver(node.mapped().device, node.mapped().report);
        }
    }

private:
    struct Due {
        std::size_t device;
        Report report;
    };
    std::multimap<Clock::time_point, Due> due_;  // equal times keep their order
    std::map<std::size_t, Clock::time_point> last_due_;
};

}  // namespace vif
