// Transmitter configuration over the pause handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link_fixture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A report is 34 bytes: two leading bytes, the second naming the command, then 32 of data. The
// cases list the bytes that matter and the rest is zero.
Bytes report_of(Bytes prefix) {
    prefix.resize(34, 0);
    return prefix;
}

class TxConfig : public test::LinkTest {};

TEST_F(TxConfig, ConfigurationAndStoreReportsByteForByte) {
    open();
    sim::clear_written(device_);
    // Two-byte values go out low byte first: 300 is 0x012C, sent as 2C 01. The 600 is cut to 512,
    // sent as 00 02, and of 0x01FF only the low byte FF is kept.
    EXPECT_EQ(SetInterfaceAdvTxConfig(serial_.data(), 5, 300, 0x1234, 0xABCD, 0xFFFF, 600, 0x01FF), 1);
    EXPECT_EQ(StoreInterfaceAdvTxConfig(serial_.data()), 1);
    EXPECT_EQ(SetInterfaceAdvTxConfig(serial_.data(), 0, 0, 0, 0, 0, 512, 0x0102), 1);
    EXPECT_EQ(sim::written(device_),
              (std::vector<Bytes>{
                  report_of({0x00, 0x11, 0x05, 0x2C, 0x01, 0x34, 0x12, 0xCD, 0xAB, 0xFF, 0xFF, 0x00,
                             0x02, 0xFF, 0x00}),
                  report_of({0x00, 0x12, 0x01}),
                  report_of({0x00, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x02, 0x00})}));
    EXPECT_EQ(corvane::load_shared(slot().control), LINK_RUN);
}

TEST_F(TxConfig, NotOpenGivesZeroAndLeavesWorkersAlone) {
    open();
    sim::clear_written(device_);
    // The fixture's link is open beside this unknown serial, so the checks below show that a
    // failed lookup leaves its worker running and writes nothing to its device.
    EXPECT_EQ(SetInterfaceAdvTxConfig("NOTOPEN000000001", 1, 2, 3, 4, 5, 6, 7), 0);
    EXPECT_EQ(StoreInterfaceAdvTxConfig("NOTOPEN000000001"), 0);
    EXPECT_EQ(corvane::load_shared(slot().control), LINK_RUN);
    EXPECT_TRUE(sim::written(device_).empty());
}

// While the application keeps changing its frame, the worker writes nothing
// while it is parked (which is when the configuration goes out), and it
// resumes after each call.
TEST_F(TxConfig, NoBlockReportIsWrittenDuringTheCall) {
    open();
    sim::clear_written(device_);
    std::atomic<int> worker_writes_while_parked{0};
    std::atomic<int> config_writes_while_parked{0};
    OpenDevice *link = &slot();
    sim::observe_writes([&](sim::DeviceId, const sim::Report &report) {
        // Read inside the write itself, the control word tells whether the worker was parked at
        // that moment. Block reports sent between the calls are expected and are skipped here.
        if (corvane::load_shared(link->control) != LINK_PAUSED) return;
        ++(report[1] == 0x11 ? config_writes_while_parked : worker_writes_while_parked);
    });
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::uint8_t value = 1; !stop; ++value) {
            set_out(0, value);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(SetInterfaceAdvTxConfig(serial_.data(), 1, 2, 3, 4, 5, 6, 7), 1);
    }
    stop = true;
    writer.join();
    sim::observe_writes(nullptr);
    // Ten configuration reports counted while parked, and ten in total below, mean that none went
    // out while the control word held another state.
    EXPECT_EQ(config_writes_while_parked, 10);
    EXPECT_EQ(worker_writes_while_parked, 0);
    const auto reports = sim::written(device_);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const auto &r) { return r[1] == 0x11; }), 10);
    const std::size_t before = reports.size();
    set_out(0, 0xEE);
    ASSERT_TRUE(sim::wait_for_writes(device_, before + 1));  // the worker runs again
}

}  // namespace
