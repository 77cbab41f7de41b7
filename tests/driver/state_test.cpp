// The link table, the notification slots and the serial conversions.
#include <gtest/gtest.h>

#include <cwchar>

#include "driver_fixture.hpp"

namespace {

TEST(SerialConversion, EveryByteValueRoundTrips) {
    for (int value = 0; value < 256; ++value) {
        test::Serial serial;
        serial.fill(static_cast<char>(value));
        wchar_t wide[17];
        // The '?' filling makes the zero expected at index 16 prove that the conversion writes the
        // terminator itself, instead of finding a zero left on the stack.
        std::wmemset(wide, L'?', 17);
        wserial_from_serial(wide, serial.data());
        EXPECT_EQ(wide[16], 0) << value;
        test::Serial back{};
        wserial_to_serial(wide, back.data());
        EXPECT_EQ(back, serial) << value;
    }
}

TEST(SerialConversion, WideningReadsBytesAsSigned) {
    struct Case {
        unsigned char byte;
        int wide;  // as a signed number: wchar_t is unsigned on ARM
    };
    // A byte from 0x80 up becomes its value minus 256: 0xE9 is 233, and 233 - 256 = -23. The cast
    // of the expected number to wchar_t below lets the same table hold where wchar_t is unsigned.
    for (const Case c : {Case{0x41, L'A'}, Case{0x7F, 0x7F}, Case{0xE9, -23}, Case{0x80, -128},
                         Case{0xFF, -1}, Case{0x00, 0}}) {
        test::Serial serial{};
        serial[3] = static_cast<char>(c.byte);
        wchar_t wide[17];
        wserial_from_serial(wide, serial.data());
        EXPECT_EQ(wide[3], static_cast<wchar_t>(c.wide)) << int(c.byte);
    }
}

TEST(SerialConversion, NarrowingKeepsTheLowByteOfTheFirst16) {
    wchar_t wide[18];
    // No element is zero, so the narrowing meets no terminator and has to count to 16; elements 16
    // and 17 lie beyond the serial.
    for (int i = 0; i < 18; ++i) wide[i] = L'a' + i;
    wide[0] = 0x01E9;  // above U+00FF
    // As 32 bits, -23 is 0xFFFFFFE9, so its low byte equals that of 0x01E9 above: both narrow to
    // 0xE9.
    wide[1] = -23;
    test::Serial serial{};
    wserial_to_serial(wide, serial.data());
    EXPECT_EQ(static_cast<unsigned char>(serial[0]), 0xE9);
    EXPECT_EQ(static_cast<unsigned char>(serial[1]), 0xE9);
    EXPECT_EQ(serial[15], 'a' + 15);
}

class Table : public test::DriverTest {};

TEST_F(Table, AllSlotsStartFree) {
    for (const char *text : {"ABCDEFGHIJKLMNOP", "0000000000000000", "x"}) {
        EXPECT_EQ(find_dev(test::serial(text).data()), -1) << text;
    }
    EXPECT_EQ(find_dev(NO_DEV), 0);  // only 16 zero bytes match a free slot
}

TEST_F(Table, SetDevWritesExactly16Bytes) {
    OpenDevice &slot = open_devices[7];
    // The slot's own address serves as a recognisable non-null handle that the test only compares.
    // Handle and control are set before set_dev, so a write that changed them would show in the
    // checks after it.
    hid_device_ *const marker = reinterpret_cast<hid_device_ *>(&slot);
    slot.handle = marker;
    slot.control = LINK_PAUSED;
    set_dev(7, "SETDEV0000000007");
    EXPECT_EQ(find_dev(test::serial("SETDEV0000000007").data()), 7);
    EXPECT_EQ(slot.handle, marker);
    EXPECT_EQ(slot.control, LINK_PAUSED);
    set_dev(7, NO_DEV);
    slot.handle = nullptr;
    slot.control = LINK_RUN;
    EXPECT_EQ(find_dev(test::serial("SETDEV0000000007").data()), -1);
}

void first_input() {}
void second_input() {}
void block_input(int) {}

TEST_F(Table, RegistrationReplacesAndEachPairKeepsToItsSlot) {
    EXPECT_EQ(RegisterInputChangeNotification(first_input), 1);
    EXPECT_EQ(RegisterInputChangeNotification(second_input), 1);
    EXPECT_EQ(callback_func, &second_input);
    EXPECT_EQ(RegisterInputChangeBlockNotification(block_input), 1);

    EXPECT_EQ(UnregisterInputChangeBlockNotification(), 1);
    EXPECT_EQ(callback_func_block, nullptr);
    EXPECT_EQ(callback_func, &second_input);

    // The unregister call above cleared this pointer; it is filled again to check independence in
    // the other direction.
    RegisterInputChangeBlockNotification(block_input);
    EXPECT_EQ(UnregisterInputChangeNotification(), 1);
    EXPECT_EQ(callback_func, nullptr);
    EXPECT_EQ(callback_func_block, &block_input);

    EXPECT_EQ(RegisterInputChangeBlockNotification(nullptr), 1);
    EXPECT_EQ(callback_func_block, nullptr);
}

TEST_F(Table, InterfaceChangeFunctionsChangeNothing) {
    RegisterInputChangeNotification(first_input);
    // This is a different function from the one registered above, so a call storing it in
    // callback_func would show.
    EXPECT_EQ(RegisterInterfaceChangeNotification(second_input), 1);
    EXPECT_EQ(UnregisterInterfaceChangeNotification(), 1);
    EXPECT_EQ(callback_func, &first_input);
    EXPECT_EQ(callback_func_block, nullptr);
}

}  // namespace
