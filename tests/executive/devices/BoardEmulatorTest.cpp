#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "emulator/BoardEmulator.h"
#include "emulator/DeviceEmulator.h"
#include "platform/peripherals/ComPort.h"
#include "platform/system/Clock.h"
#include "support/clock/FakeClock.h"

using emulator::BoardEmulator;

// The board tests trust the emulator to flag every byte out of protocol; this shows it does,
// and that it finds its way back to the next whole command.
TEST(BoardEmulator, FlagsEveryByteOutOfProtocolAndResynchronises)
{
    struct Row {
        std::string bytes;
        std::size_t faults;
    };
    const Row rows[] = {
        {"AW10000\r", 0},   {"BR\r", 0},           {"DW10000\r", 1},  {"aR\r", 1},
        {"AW1000\r", 1},    {"AW100000\r", 1},     {"AW10020\r", 1},  {"AX\r", 1},
        {"AR\n\r", 1},      {"AW10000\n\r", 1},      {"\r", 1},         {"AR\rBR\r", 0},
        {"CW00001\r\r", 1}, {"BW11111\rAWBR\r", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        BoardEmulator board;
        CComPort port(board.SlaveName(), 9600, 1, 0, 8);
        ASSERT_TRUE(port.Open()) << port.GetOpenError();
        // A well-formed command after the row shows the emulator is back in step.
        const std::string bytes = row.bytes + "CW01010\r";
        ASSERT_EQ(port.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0u);
        ASSERT_TRUE(board.WaitForBytes(bytes.size()));
        EXPECT_EQ(board.Faults().size(), row.faults) << testing::PrintToString(board.Faults());
        ASSERT_FALSE(board.Commands().empty());
        EXPECT_EQ(board.Commands().back(), "CW01010");
        EXPECT_EQ(board.PortLines('C'), 0x0A);
    }
}

TEST(BoardEmulator, DecodesPowerAndBothAttenuatorsFromThePortLines)
{
    BoardEmulator board;
    CComPort port(board.SlaveName(), 9600, 1, 0, 8);
    ASSERT_TRUE(port.Open()) << port.GetOpenError();
    // F = 40 (0101000), S = 90 (1011010), power on.
    const std::string bytes = "AW01101\rBW11001\rCW00010\r";
    ASSERT_EQ(port.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0u);
    ASSERT_TRUE(board.WaitForCommands(3));
    EXPECT_EQ(board.FirstAttenuation(), 40u);
    EXPECT_EQ(board.SecondAttenuation(), 90u);
    EXPECT_TRUE(board.DutPower());
    EXPECT_EQ(board.PortLines('B'), 0x19);
}

// A fake clock's pause may run past the board only once it has taken what it was sent:
// each command is decoded when the wait returns, with no other wait before the look.
TEST(BoardEmulator, WaitUntilTakenReturnsOnceEveryByteSentIsTaken)
{
    BoardEmulator board;
    CComPort port(board.SlaveName(), 9600, 1, 0, 8);
    ASSERT_TRUE(port.Open()) << port.GetOpenError();
    struct Row {
        std::string bytes;
        char port;
        std::uint8_t lines;  // of that port once the row is taken
    };
    const Row rows[] = {
        {"AW01101\r", 'A', 0x0D}, {"CW00010\r", 'C', 0x02}, {"BW11001\r", 'B', 0x19},
        {"AW00000\r", 'A', 0x00}, {"AW11111\rCW00111\r", 'C', 0x07},
    };
    std::size_t commands = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        ASSERT_EQ(port.Write(row.bytes.data(), static_cast<std::uint32_t>(row.bytes.size())), 0u);
        ASSERT_TRUE(board.WaitUntilTaken(std::chrono::milliseconds(2)));
        commands += static_cast<std::size_t>(std::count(row.bytes.begin(), row.bytes.end(), '\r'));
        EXPECT_EQ(board.Commands().size(), commands);
        EXPECT_EQ(board.PortLines(row.port), row.lines);
    }
}

TEST(BoardEmulator, PortBLineFourSwitchesTheConnectedDevicesPower)
{
    testclock::FakeClock clock;
    emulator::DeviceEmulator devices(clock);
    emulator::DeviceConfig dut;
    dut.mac = CMAC_ADDR(std::string_view("02:e3:d7:10:00:02"));
    devices.AddDevice(dut);
    BoardEmulator board;
    emulator::ConnectDutPower(board, devices, 0);
    EXPECT_FALSE(devices.IsPowered(0)) << "the relay starts open";

    CComPort port(board.SlaveName(), 9600, 1, 0, 8);
    ASSERT_TRUE(port.Open()) << port.GetOpenError();
    struct Row {
        std::string command;
        bool powered;
        std::uint32_t boots;
    };
    const Row rows[] = {
        {"BW10000", true, 1},  {"BW10000", true, 1},  {"BW11111", true, 1}, {"AW00000", true, 1},
        {"CW11111", true, 1},  {"BR", true, 1},       {"BW01111", false, 1}, {"AW11111", false, 1},
        {"CW10000", false, 1}, {"BW10000", true, 2},
    };
    std::size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const std::string bytes = row.command + "\r";
        ASSERT_EQ(port.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0u);
        ASSERT_TRUE(board.WaitForCommands(++sent));
        EXPECT_EQ(devices.IsPowered(0), row.powered);
        EXPECT_EQ(devices.WithDevice(0, [](emulator::EmulatedDevice& d) { return d.state.reboots; }), row.boots);
    }

    // Disconnected, the relay no longer reaches the device.
    board.OnDutPowerChange(nullptr);
    const std::string off = "BW00000\r";
    ASSERT_EQ(port.Write(off.data(), static_cast<std::uint32_t>(off.size())), 0u);
    ASSERT_TRUE(board.WaitForCommands(++sent));
    EXPECT_FALSE(board.DutPower());
    EXPECT_TRUE(devices.IsPowered(0));
    EXPECT_EQ(board.Faults(), std::vector<std::string>{});
}
