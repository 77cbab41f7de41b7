// Discovery against the simulated bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_fixture.hpp"

namespace {

using test::List;
using test::serial;

// Attaches devices to a simulated bus and checks what the driver then reports: the connected and
// opened lists, the counted serials, and version and identity lookups. Most lists are fetched into
// a guard-filled buffer, copied out and cut at the terminator by entries, which also looks at the
// bytes behind it. That second look reads the shared buffer, not the copy, so a list has to be
// checked before the next fetch refills it. The simulation's call counters show whether the bus
// was enumerated and the enumeration freed.
constexpr char kGuard = 'g';

class Discovery : public test::DriverTest {
protected:
    // The list sits in a larger buffer so that writes past its 512 bytes show.
    std::array<char, CORVANE_LIST_SIZE + 64> buffer_;

    List connected() {
        // Refilled before each fetch, or bytes left by an earlier list could pass for ones this
        // call wrote.
        buffer_.fill(kGuard);
        GetAllConnectedInterfaces(buffer_.data());
        return list_view();
    }
    List opened() {
        buffer_.fill(kGuard);
        GetAllOpenedInterfaces(buffer_.data());
        return list_view();
    }
    List list_view() const {
        List list;
        // Copies the 512 bytes of the list proper; the 64 behind them stay in buffer_, where
        // entries checks them.
        std::copy_n(buffer_.begin(), list.size(), list.begin());
        return list;
    }
    // The entries before the terminator; checks the terminator is there and
    // that nothing after it was written.
    std::vector<test::Serial> entries(const List &list) const {
        std::vector<test::Serial> found;
        std::size_t i = 0;
        // 512 bytes hold 32 entries of 16, so reaching 32 means that no terminator was found.
        for (; i < 32 && test::list_entry(list, i) != test::kTerminator; ++i) {
            found.push_back(test::list_entry(list, i));
        }
        EXPECT_LT(i, 32u) << "no terminator within 512 bytes";
        // The terminator fills entry i, so the untouched part starts one entry later: with two
        // serials listed, at byte 48.
        for (std::size_t b = (i + 1) * 16; b < buffer_.size(); ++b) {
            EXPECT_EQ(buffer_[b], kGuard) << "byte " << b << " written after the terminator";
        }
        return found;
    }
};

TEST_F(Discovery, EmptyBusGivesTheTerminatorAlone) {
    EXPECT_TRUE(entries(connected()).empty());
    EXPECT_EQ(sim::calls().enumerate, 1);
    EXPECT_EQ(sim::calls().free_enumeration, 1);
}

// Vendor and product have to match as a pair. The two mixed devices each combine halves of both
// accepted identities, so checking the two numbers separately would let them in.
TEST_F(Discovery, ListsBothIdentitiesInBusOrderAndNothingElse) {
    attach(L"SECONDIDENTITY01", 0x16C0, 0x088B);
    attach(L"MIXEDPAIR0000001", 0x04B4, 0x088B);
    attach(L"MIXEDPAIR0000002", 0x16C0, 0x0F1F);
    attach(L"KEYBOARD00000001", 0x046D, 0xC31C);
    attach(L"FIRSTIDENTITY001", 0x04B4, 0x0F1F);
    EXPECT_EQ(entries(connected()),
              (std::vector{serial("SECONDIDENTITY01"), serial("FIRSTIDENTITY001")}));
}

TEST_F(Discovery, SerialFormsAreNarrowedSafely) {
    attach(L"LONGSERIAL0000001234");               // cut to 16
    attach(L"SHORT");                              // padded with zero bytes
    sim::attach({0x04B4, 0x0F1F, std::nullopt, 1});  // no serial: cannot be named
    attach(L"");                                   // would read as NO_DEV
    // The literal is split because a hex escape runs on through every hex digit after it and would
    // swallow the zeros.
    attach(L"WIDE\x01E9" L"00000000000");          // above U+00FF: low byte
    const auto listed = entries(connected());
    // The underscore holds place 4 for the narrowed character: 0x01E9 keeps its low byte, 0xE9.
    test::Serial wide = serial("WIDE_00000000000");
    wide[4] = static_cast<char>(0xE9);
    EXPECT_EQ(listed, (std::vector{serial("LONGSERIAL000000"), serial("SHORT"), wide}));
}

// OpenLink gets just the 16 bytes from the list, so it has to find devices whose own serials are
// shorter, longer or outside ASCII by that narrowed form.
TEST_F(Discovery, EveryListedEntryOpens) {
    const sim::DeviceId shorter = attach(L"SHORT", 0x16C0, 0x088B);
    const sim::DeviceId longer = attach(L"LONGSERIAL0000001234");
    const sim::DeviceId accented = attach(L"ACCENT\x00E9" L"000000000");
    const List list = connected();
    EXPECT_EQ(OpenLink(test::list_entry(list, 0).data(), nullptr, nullptr), 1);
    EXPECT_TRUE(sim::is_open(shorter));
    EXPECT_EQ(OpenLink(test::list_entry(list, 1).data(), nullptr, nullptr), 1);
    EXPECT_TRUE(sim::is_open(longer));
    EXPECT_EQ(OpenLink(test::list_entry(list, 2).data(), nullptr, nullptr), 1);
    EXPECT_TRUE(sim::is_open(accented));
}

TEST_F(Discovery, DuplicatesAreListedAndTheLastReleaseWins) {
    attach(L"DUPLICATE0000001", 0x04B4, 0x0F1F, 0x0101);
    attach(L"DUPLICATE0000001", 0x16C0, 0x088B, 0x0202);
    EXPECT_EQ(entries(connected()),
              (std::vector{serial("DUPLICATE0000001"), serial("DUPLICATE0000001")}));
    EXPECT_EQ(GetDeviceVersion("DUPLICATE0000001"), 0x0202);
}

// One of the 32 places goes to the terminator, which leaves 31 for serials. Running out of room
// must not skip freeing the enumeration.
TEST_F(Discovery, ThirtyThreeDevicesKeepTheFirst31) {
    std::vector<test::Serial> expected;
    for (int i = 0; i < 33; ++i) {
        const std::string text = "MANY" + std::to_string(1000000000000 + i);
        attach(std::wstring(text.begin(), text.end()));
        if (i < 31) expected.push_back(serial(text));
    }
    EXPECT_EQ(entries(connected()), expected);
    EXPECT_EQ(sim::calls().free_enumeration, 1);
}

// The counted call: every attached interface, as many as there is room
// for, and nothing written past that room.
TEST_F(Discovery, CountedSerialsReachEveryInterfaceWithinTheRoomGiven) {
    struct Case {
        int attached, capacity;
    };
    for (const Case c : {Case{0, 0}, Case{0, 4}, Case{1, 0}, Case{1, 1}, Case{3, 2}, Case{31, 64}, Case{32, 32},
                         Case{32, 64}, Case{33, 32}, Case{40, 64}, Case{2, -1}}) {
        SCOPED_TRACE(std::to_string(c.attached) + " attached, room for " + std::to_string(c.capacity));
        // Clears the devices and the call counts of the previous case, so that each case can
        // expect exactly one enumeration.
        sim::reset();
        std::vector<test::Serial> expected;
        for (int i = 0; i < c.attached; ++i) {
            const std::string text = "MANY" + std::to_string(100000000000 + i);
            attach(std::wstring(text.begin(), text.end()));
            if (i < c.capacity) expected.push_back(serial(text));
        }
        // Two entries more than the capacity, so an overrun lands in guard bytes. Room for 32
        // makes 544 bytes, of which the last 32 must stay untouched; a capacity of -1 counts as 0
        // and leaves 32 guarded bytes.
        std::vector<char> room(static_cast<std::size_t>(std::max(c.capacity, 0) + 2) * CORVANE_SERIAL_SIZE, kGuard);
        // The result is the number attached, not the number written: with 3 attached and room for
        // 2 it is 3, which tells a caller that the buffer was too small.
        EXPECT_EQ(GetConnectedInterfaceSerials(room.data(), c.capacity), c.attached);
        std::vector<test::Serial> written(expected.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            std::copy_n(room.begin() + static_cast<std::ptrdiff_t>(i * CORVANE_SERIAL_SIZE), CORVANE_SERIAL_SIZE,
                        written[i].begin());
        }
        EXPECT_EQ(written, expected);
        EXPECT_TRUE(std::all_of(room.begin() + static_cast<std::ptrdiff_t>(expected.size() * CORVANE_SERIAL_SIZE),
                                room.end(), [](char b) { return b == kGuard; }));
        EXPECT_EQ(sim::calls().enumerate, 1);
        EXPECT_EQ(sim::calls().free_enumeration, 1);
    }
}

// A full bridge's 32: the 512-byte list leaves the last out, the counted
// call does not; counting alone needs no buffer.
TEST_F(Discovery, ThirtyTwoAttachedAreAllCountedWhereTheListKeeps31) {
    for (int i = 0; i < 32; ++i) {
        const std::string text = "FULL" + std::to_string(100000000000 + i);
        attach(std::wstring(text.begin(), text.end()));
    }
    const auto listed = entries(connected());
    ASSERT_EQ(listed.size(), 31u);
    EXPECT_EQ(listed.back(), serial("FULL100000000030"));
    EXPECT_EQ(GetConnectedInterfaceSerials(nullptr, 0), 32);
    std::array<char, 32 * CORVANE_SERIAL_SIZE> all;
    ASSERT_EQ(GetConnectedInterfaceSerials(all.data(), 32), 32);
    test::Serial last;
    // The last of 32 entries, bytes 496 to 511, is the serial the list had to leave out; it can
    // still be opened by name.
    std::copy_n(all.end() - CORVANE_SERIAL_SIZE, CORVANE_SERIAL_SIZE, last.begin());
    EXPECT_EQ(last, serial("FULL100000000031"));
    EXPECT_EQ(OpenLink(last.data(), nullptr, nullptr), 1);
}

// Reads the entries directly, since entries() would stop at the first one and report the second as
// bytes written after the terminator.
TEST_F(Discovery, TerminatorSerialReadsAsTheEndOfTheList) {
    attach(L"0000000000000000");
    attach(L"AFTERTERMINATOR1");
    const List list = connected();
    EXPECT_EQ(test::list_entry(list, 0), test::kTerminator);
    EXPECT_EQ(test::list_entry(list, 1), serial("AFTERTERMINATOR1"));
}

TEST_F(Discovery, EachCallReportsThePresentBus) {
    EXPECT_TRUE(entries(connected()).empty());
    const sim::DeviceId device = attach(L"HOTPLUGGED000001");
    EXPECT_EQ(entries(connected()), std::vector{serial("HOTPLUGGED000001")});
    sim::unplug(device);
    EXPECT_TRUE(entries(connected()).empty());
}

TEST_F(Discovery, DeviceVersion) {
    attach(L"VERSIONED0000001", 0x16C0, 0x088B, 0x0104);
    attach(L"LONGVERSIONED0001234", 0x04B4, 0x0F1F, 0x0200);
    attach(L"OTHERPAIR0000001", 0x04B4, 0x088B, 0x0300);
    EXPECT_EQ(GetDeviceVersion("VERSIONED0000001"), 0x0104);
    // Found by its first 16 characters, the form in which the list would name it.
    EXPECT_EQ(GetDeviceVersion("LONGVERSIONED000"), 0x0200);
    // The device is attached with release 0x0300, but its mixed vendor and product pair is not an
    // accepted identity, so it reads as absent.
    EXPECT_EQ(GetDeviceVersion("OTHERPAIR0000001"), 0);
    EXPECT_EQ(GetDeviceVersion("UNKNOWN000000001"), 0);
    EXPECT_EQ(GetDeviceVersion(NO_DEV), 0);
    EXPECT_EQ(GetDeviceIdentity("VERSIONED0000001"), 2);
    EXPECT_EQ(GetDeviceIdentity("LONGVERSIONED000"), 1);
    EXPECT_EQ(GetDeviceIdentity("OTHERPAIR0000001"), 0);
    // Compares the two counts instead of fixing a number: however often these lookups enumerate,
    // each enumeration must be freed, also when nothing matched.
    EXPECT_EQ(sim::calls().enumerate, sim::calls().free_enumeration);
}

TEST_F(Discovery, VersionOfAnOpenButUnpluggedInterfaceIsZero) {
    const sim::DeviceId device = attach(L"UNPLUGGED0000001", 0x04B4, 0x0F1F, 0x0104);
    ASSERT_EQ(OpenLink("UNPLUGGED0000001", nullptr, nullptr), 1);
    EXPECT_EQ(GetDeviceVersion("UNPLUGGED0000001"), 0x0104);
    sim::unplug(device);
    EXPECT_EQ(GetDeviceVersion("UNPLUGGED0000001"), 0);
    // The version follows the bus and drops to 0, while the opened list follows the driver's links
    // and keeps the name until the link is closed.
    EXPECT_EQ(entries(opened()), std::vector{serial("UNPLUGGED0000001")});
}

TEST_F(Discovery, OpenedListFollowsSlotOrderWithoutHidapi) {
    EXPECT_TRUE(entries(opened()).empty());
    for (const wchar_t *text : {L"OPENED0000000001", L"OPENED0000000002", L"OPENED0000000003"}) {
        attach(text);
    }
    ASSERT_EQ(OpenLink("OPENED0000000001", nullptr, nullptr), 1);
    ASSERT_EQ(OpenLink("OPENED0000000002", nullptr, nullptr), 1);
    ASSERT_EQ(CloseLink("OPENED0000000001"), 1);
    ASSERT_EQ(OpenLink("OPENED0000000003", nullptr, nullptr), 1);  // takes slot 0
    // A copy of the counters, taken after the opens and the close, so that an unchanged total
    // shows that listing the open links made no simulated hidapi call.
    const sim::CallCounts before = sim::calls();
    EXPECT_EQ(entries(opened()), (std::vector{serial("OPENED0000000003"), serial("OPENED0000000002")}));
    EXPECT_EQ(sim::calls().total(), before.total());
}

}  // namespace
