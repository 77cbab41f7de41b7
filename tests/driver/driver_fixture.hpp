// Shared ground for driver tests: a clean simulated bus and driver table
// around every test, and small helpers for serials and waits.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "corvane.h"
#include "eventually.hpp"
#include "sim_bus.hpp"

namespace test {

using Serial = std::array<char, CORVANE_SERIAL_SIZE>;
using Frame = std::array<std::uint8_t, CORVANE_FRAME_SIZE>;
using List = std::array<char, CORVANE_LIST_SIZE>;

// A 16-byte serial from text, padded with zero bytes.
inline Serial serial(const std::string &text) {
    Serial s{};
    std::memcpy(s.data(), text.data(), std::min(text.size(), s.size()));
    return s;
}

inline Serial list_entry(const List &list, std::size_t index) {
    Serial s;
    std::memcpy(s.data(), list.data() + index * s.size(), s.size());
    return s;
}

inline const Serial kTerminator = serial("0000000000000000");

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        CloseAllLinks();
        UnregisterInputChangeNotification();
        UnregisterInputChangeBlockNotification();
        sim::reset();
    }

    sim::DeviceId attach(const std::wstring &serial_text, std::uint16_t vendor = 0x04B4,
                         std::uint16_t product = 0x0F1F, std::uint16_t release = 0) {
        return sim::attach({vendor, product, serial_text, release});
    }
};

}  // namespace test
