// Ground for tests that open links: an opened interface with its two frames,
// a way to hold the worker parked, and decoding of what the device received.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "atomics.hpp"
#include "driver_fixture.hpp"
#include "link_control.hpp"
#include "process.hpp"
#include "reports.hpp"

namespace test {

inline std::vector<int> commands(const std::vector<sim::Report> &reports) {
    std::vector<int> result;
    for (const sim::Report &report : reports) result.push_back(report.at(1));
    return result;
}

inline std::vector<int> first_cycle_commands() {
    std::vector<int> blocks(16);
    for (int b = 0; b < 16; ++b) blocks[b] = b;
    return blocks;
}

// The frame a device holds after applying the block reports it received.
inline Frame device_frame(const std::vector<sim::Report> &reports) {
    Frame frame{};
    for (const sim::Report &report : reports) {
        if (report.size() != 34 || report[1] > 15) continue;
        std::copy(report.begin() + 2, report.end(), frame.begin() + report[1] * 32);
    }
    return frame;
}

inline sim::Report input_block(std::uint8_t block, std::uint8_t fill) {
    sim::Report report(corvane::kInputReportSize, fill);
    report[0] = block;
    return report;
}

inline sim::Report as_sim(const corvane::OutputReport &report) { return sim::Report(report.begin(), report.end()); }

// How many link workers this process runs now.
inline int worker_threads() { return threads_named(getpid(), "corvane-link"); }

// Holds a link's worker parked at the start of its cycle, as the
// transmitter-configuration calls do, so a test can set up what the next
// cycle will see as one change.
class ParkedWorker {
public:
    explicit ParkedWorker(OpenDevice &slot) : link_(slot) { link_.pause(); }
    ~ParkedWorker() { link_.resume(); }
    ParkedWorker(const ParkedWorker &) = delete;
    ParkedWorker &operator=(const ParkedWorker &) = delete;

private:
    corvane::LinkRequests link_;
};

class LinkTest : public DriverTest {
protected:
    const Serial serial_ = serial("LINKTEST00000001");
    sim::DeviceId device_{};
    Frame out_{};
    Frame in_{};

    // Opens the link and waits until the first cycle's 16 blocks are out.
    void open(std::uint8_t *out, std::uint8_t *in) {
        device_ = attach(L"LINKTEST00000001");
        ASSERT_EQ(OpenLink(serial_.data(), out, in), 1);
        if (out != nullptr) {
            ASSERT_TRUE(sim::wait_for_writes(device_, 17));
        }
    }
    void open() { open(out_.data(), in_.data()); }

    OpenDevice &slot() { return open_devices[find_dev(serial_.data())]; }

    // Waits until the worker has run at least count more whole cycles (the
    // one under way may be half done).
    void wait_cycles(int count) {
        const std::uint64_t start = worker_cycles();
        ASSERT_TRUE(eventually([&] { return worker_cycles() >= start + static_cast<std::uint64_t>(count) + 1; }));
    }
    std::uint64_t worker_cycles() { return corvane::control_of(slot()).cycles.load(); }

    void set_out(std::size_t index, std::uint8_t value) { WriteDmxFrame(out_.data(), index, &value, 1); }
    Frame read_in() const {
        Frame copy;
        ReadDmxFrame(in_.data(), 0, copy.data(), copy.size());
        return copy;
    }
};

// Records notifications in the order they arrive, from any thread.
class NotificationLog {
public:
    static NotificationLog &instance() {
        static NotificationLog log;
        return log;
    }
    static void on_input() { instance().add(-1); }
    static void on_block(int block) { instance().add(block); }

    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<int> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void add(int event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::mutex mutex_;
    std::vector<int> events_;
};

inline constexpr int kInputEvent = -1;

}  // namespace test
