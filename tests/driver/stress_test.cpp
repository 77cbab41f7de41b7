// Frame integrity under concurrent writes: whatever blocks the worker tore
// while the application was writing, the device holds the application's
// frame within a cycle of the writes ending. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "link_fixture.hpp"

namespace {

class FrameIntegrity : public test::LinkTest {};

TEST_F(FrameIntegrity, DeviceCatchesUpWithAContinuouslyWrittenFrame) {
    open();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::mt19937 random(12345);
        std::array<std::uint8_t, 64> chunk;
        while (!stop) {
            const std::size_t offset = random() % (512 - chunk.size());
            for (auto &byte : chunk) byte = static_cast<std::uint8_t>(random());
            WriteDmxFrame(out_.data(), offset, chunk.data(), chunk.size());
        }
    });
    const std::size_t start = sim::written(device_).size();
    ASSERT_TRUE(sim::wait_for_writes(device_, start + 200));  // many cycles under load
    stop = true;
    writer.join();

    test::Frame expected;
    ReadDmxFrame(out_.data(), 0, expected.data(), expected.size());
    EXPECT_TRUE(test::eventually([&] { return test::device_frame(sim::written(device_)) == expected; }));
}

}  // namespace
