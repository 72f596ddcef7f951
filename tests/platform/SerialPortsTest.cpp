// The serial-port list, over a made-up /dev and /sys/class/tty.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/peripherals/SerialPorts.h"

namespace {
namespace fs = std::filesystem;

// Builds a small copy of the kernel's layout: a tty's "device" link leads to its device, whose
// "subsystem" link leads to the bus. The name of the bus is thus the last part of the folder that
// link points to.
class SerialPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-ports-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Root = pattern;
        fs::create_directories(Dev() / "serial" / "by-id");
        fs::create_directories(Sys() / "class" / "tty");
        fs::create_directories(Sys() / "bus" / "platform");
        fs::create_directories(Sys() / "bus" / "usb-serial");
        fs::create_directories(Sys() / "bus" / "pnp");
    }
    void TearDown() override { fs::remove_all(m_Root); }

    fs::path Dev() const { return m_Root / "dev"; }
    fs::path Sys() const { return m_Root / "sys"; }
    fs::path Tty() const { return Sys() / "class" / "tty"; }

    // A tty with (or without) a device on a bus, and its node in /dev.
    void AddTty(const std::string& name, const std::string& bus)
    {
        fs::create_directories(Tty() / name);
        // An ordinary file stands for the device node, so the test needs neither hardware nor
        // root.
        std::ofstream(Dev() / name).put('\n');
        if (bus.empty())
            return;
        // A tty without a bus never gets this far and has no "device" link, like a console.
        const fs::path device = Sys() / "devices" / name;
        fs::create_directories(device);
        fs::create_directory_symlink(Sys() / "bus" / bus, device / "subsystem");
        fs::create_directory_symlink(device, Tty() / name / "device");
    }

    fs::path m_Root;
};

TEST_F(SerialPortsTest, StableNamesFirstThenPresentTtysOnce)
{
    AddTty("ttyUSB0", "usb-serial");
    AddTty("ttyUSB1", "usb-serial");
    AddTty("ttyS0", "pnp");
    AddTty("ttyS1", "platform");  // a placeholder of the legacy driver
    AddTty("tty1", "");           // a console: no device
    // The link is relative to its own folder: two steps up from serial/by-id is dev, which gives
    // dev/ttyUSB1.
    fs::create_symlink("../../ttyUSB1", Dev() / "serial" / "by-id" / "usb-FTDI_FT232R_A1-if00-port0");

    // ttyUSB1 appears only under its by-id name. ttyS1 and tty1 are left out, and ttyS0 comes
    // before ttyUSB0 although it was added later.
    EXPECT_EQ(platform::ListSerialPorts(Dev(), Tty()),
              (std::vector<std::string>{(Dev() / "serial/by-id/usb-FTDI_FT232R_A1-if00-port0").string(),
                                        (Dev() / "ttyS0").string(), (Dev() / "ttyUSB0").string()}));
}

TEST_F(SerialPortsTest, MissingFoldersGiveAnEmptyList)
{
    EXPECT_TRUE(platform::ListSerialPorts(m_Root / "none", m_Root / "none").empty());
}

}  // namespace
