// Report layouts byte for byte, and set_mode on the wire.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <cstdint>
#include <vector>

#include "driver_fixture.hpp"
#include "reports.hpp"

namespace {

using corvane::OutputReport;
using Bytes = std::vector<std::uint8_t>;

// The full 34 bytes: prefix, then zeros.
Bytes report_of(Bytes prefix) {
    // Takes the prefix by value and pads it at the end, so a case spells out only the bytes that
    // matter while the comparison still covers the zeros after them.
    prefix.resize(corvane::kOutputReportSize, 0);
    return prefix;
}

Bytes bytes(const OutputReport &report) { return Bytes(report.begin(), report.end()); }

// Every byte differs from its neighbours, so a shifted, swapped or dropped byte shows. The highest
// start used, 0xE0, ends at 0xE0 + 31 = 0xFF without wrapping.
corvane::Block counting_block(std::uint8_t first) {
    corvane::Block block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(first + i);
    return block;
}

struct LayoutCase {
    const char *name;
    OutputReport report;
    Bytes expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a
    // dump of its bytes.
    friend void PrintTo(const LayoutCase &c, std::ostream *out) { *out << c.name; }
};

class ReportLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReportLayout, MatchesTheWireFormat) { EXPECT_EQ(bytes(GetParam().report), GetParam().expected); }

// Builds the expected report without the driver's code: two header bytes and 32 data bytes make
// the full 34, so no padding is needed.
Bytes block_bytes(std::uint8_t number, std::uint8_t first) {
    Bytes expected{0x00, number};
    for (int i = 0; i < 32; ++i) expected.push_back(static_cast<std::uint8_t>(first + i));
    return expected;
}

// Expected bytes are written out by hand, so that an error in the driver's encoding cannot repeat
// itself here. In a tx config report param1 is at offset 2, params 2 to 6 take two bytes each from
// offset 3, low byte first, and param7 gives only its low byte at offset 13: 0x0102 arrives as 02.
// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportLayout,
    ::testing::Values(
        // report number 0, block 0, frame bytes 0..31 = 1..32
        LayoutCase{"block0", corvane::block_report(0, counting_block(1)), block_bytes(0, 1)},
        // block 15 carries command byte 0x0F
        LayoutCase{"block15", corvane::block_report(15, counting_block(0xE0)), block_bytes(15, 0xE0)},
        // mode report: 00 10 mode, 31 zeros
        LayoutCase{"mode6", corvane::mode_report(6), report_of({0x00, 0x10, 0x06})},
        LayoutCase{"mode0", corvane::mode_report(0), report_of({0x00, 0x10, 0x00})},
        LayoutCase{"mode255", corvane::mode_report(255), report_of({0x00, 0x10, 0xFF})},
        // tx config: p1 5, p2 300 = 2C 01, p6 600 clamped to 512 = 00 02, p7 0x01FF low byte FF
        LayoutCase{"txconfig", corvane::tx_config_report({5, 300, 0, 0, 0, 600, 0x01FF}),
                   report_of({0x00, 0x11, 0x05, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0xFF, 0x00})},
        // every 16-bit field little-endian at its offset, full range
        LayoutCase{"txconfig_all_fields",
                   corvane::tx_config_report({0xFF, 0x0102, 0x0304, 0x0506, 0xFFFF, 512, 0x0102}),
                   report_of({0x00, 0x11, 0xFF, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0xFF, 0xFF,
                              0x00, 0x02, 0x02, 0x00})},
        // param6 below the clamp is kept
        LayoutCase{"txconfig_param6_511", corvane::tx_config_report({0, 0, 0, 0, 0, 511, 0}),
                   report_of({0x00, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x01})},
        LayoutCase{"txconfig_param6_65535", corvane::tx_config_report({0, 0, 0, 0, 0, 65535, 0}),
                   report_of({0x00, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02})},
        // store configuration: 00 12 01, 31 zeros
        LayoutCase{"store", corvane::store_config_report(), report_of({0x00, 0x12, 0x01})}),
    [](const auto &info) { return std::string(info.param.name); });

// Vendor and product must match as a pair; checking each against its own list would let the two
// mixed combinations through.
TEST(Identities, BothPairsQualifyButNotAMixedPair) {
    EXPECT_TRUE(corvane::is_interface(0x04B4, 0x0F1F));
    EXPECT_TRUE(corvane::is_interface(0x16C0, 0x088B));
    EXPECT_FALSE(corvane::is_interface(0x04B4, 0x088B));
    EXPECT_FALSE(corvane::is_interface(0x16C0, 0x0F1F));
}

class SetMode : public test::DriverTest {};

TEST_F(SetMode, WritesOneModeReportOf34Bytes) {
    const sim::DeviceId device = attach(L"SETMODE000000001");
    // Opened through hidapi directly and not with OpenLink, so no worker adds reports of its own
    // to what the device records.
    hid_device_ *handle = hid_open(0x04B4, 0x0F1F, L"SETMODE000000001");
    ASSERT_NE(handle, nullptr);
    set_mode(handle, 6);
    set_mode(handle, 0);
    hid_close(handle);
    // Comparing the whole list checks the order and the count as well: one report per call, and
    // mode 0 is sent like any other.
    EXPECT_EQ(sim::written(device),
              (std::vector<Bytes>{report_of({0x00, 0x10, 0x06}), report_of({0x00, 0x10, 0x00})}));
}

}  // namespace
