// Shared ground for driver tests: a clean simulated bus and driver table
// around every test, and small helpers for serials and waits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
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

inline const Serial kTerminator = serial(CORVANE_LIST_TERMINATOR);

// A claim directory of this test process's own, removed when it ends: test
// processes run side by side, and their simulated interfaces share serials.
inline const std::string &claim_directory() {
    struct Directory {
        std::string path;
        Directory() {
            char name[] = "/tmp/corvane-claims-XXXXXX";
            path = mkdtemp(name) != nullptr ? name : "/nonexistent";
        }
        ~Directory() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Directory directory;
    return directory.path;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        SetClaimDirectory(claim_directory().c_str());
    }
    void TearDown() override {
        CloseAllLinks();
        UnregisterInputChangeNotification();
        UnregisterInputChangeBlockNotification();
        UnregisterLinkLostNotification();
        // Whatever the test did, no hidapi handle was used by two threads at once.
        EXPECT_EQ(sim::overlapping_calls(), 0);
        sim::reset();
    }

    sim::DeviceId attach(const std::wstring &serial_text, std::uint16_t vendor = 0x04B4,
                         std::uint16_t product = 0x0F1F, std::uint16_t release = 0) {
        return sim::attach({vendor, product, serial_text, release});
    }
};

}  // namespace test
