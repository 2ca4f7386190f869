/*
 * Checks how serial ports are listed, numbered and described. The first tests go through
 * BSerialPort, with ZORV_SERIAL_PORTS controlled by a ScopedEnv. The later ones call
 * serial_listing directly: the fixture fills a table of ttys and a scratch directory, and Choose
 * turns both into the list, so the machine's own ports play no part.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/BSerialPort.h"
#include "device/SerialPortListing.h"
#include "device/pty_fixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::vector<BSerialPort::DeviceInfo>& devices) {
    std::vector<std::string> names;
    for (const auto& device : devices) names.push_back(device.name);
    return names;
}

std::vector<std::string> paths(const std::vector<BSerialPort::DeviceInfo>& devices) {
    std::vector<std::string> paths;
    for (const auto& device : devices) paths.push_back(device.path);
    return paths;
}

TEST(SerialListingTest, EnvironmentListReplacesTheMachinesPorts) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // Five entries, of which two survive: the empty one, the relative path and the repeated slave
    // path are dropped. Numbering counts what is left, so /dev/zorv-fake0 becomes serial2 even
    // though no such device exists.
    const std::string list = pty.slavePath + "::relative/tty:/dev/zorv-fake0:" + pty.slavePath;
    ScopedEnv env("ZORV_SERIAL_PORTS", list.c_str());

    const auto devices = BSerialPort::ListDevices();
    EXPECT_EQ(Names(devices), (std::vector<std::string>{"serial1", "serial2"}));
    EXPECT_EQ(paths(devices), (std::vector<std::string>{pty.slavePath, "/dev/zorv-fake0"}));
    EXPECT_EQ(devices[0].description, "pseudo-terminal");
    EXPECT_EQ(devices[0].byIdPath, "");
    EXPECT_EQ(devices[1].description, "");  // no such device: nothing is known
    EXPECT_EQ(devices[1].latencyTimerMs, -1);

    EXPECT_EQ(BSerialPort::DevicePathFor("serial2"), "/dev/zorv-fake0");
    // A device path comes back as it is, listed or not, while a serialN name has to be in the
    // list.
    EXPECT_EQ(BSerialPort::DevicePathFor("/dev/ttyUSB7"), "/dev/ttyUSB7");
    EXPECT_EQ(BSerialPort::DevicePathFor("serial3"), "");
    EXPECT_EQ(BSerialPort::DevicePathFor(""), "");
    EXPECT_EQ(BSerialPort::DevicePathFor(nullptr), "");

    BSerialPort port;  // never opened
    EXPECT_EQ(port.CountDevices(), 2);
    char name[B_OS_NAME_LENGTH];
    ASSERT_EQ(port.GetDeviceName(1, name, sizeof(name)), B_OK);
    EXPECT_STREQ(name, "serial2");
    ASSERT_EQ(port.GetDeviceName(0, name, 8), B_OK);  // "serial1" and its zero just fit
    EXPECT_STREQ(name, "serial1");

    // Seven bytes hold the letters of serial1 but not its zero. The marker text shows that a
    // failing call leaves the buffer alone.
    strcpy(name, "keep");
    EXPECT_EQ(port.GetDeviceName(0, name, 7), B_NAME_TOO_LONG);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(port.GetDeviceName(2, name, sizeof(name)), B_BAD_VALUE);
    EXPECT_EQ(port.GetDeviceName(-1, name, sizeof(name)), B_BAD_VALUE);
    EXPECT_EQ(port.GetDeviceName(0, nullptr, sizeof(name)), B_BAD_VALUE);
    EXPECT_STREQ(name, "keep");
}

TEST(SerialListingTest, AnEmptyEnvironmentListMeansNoPorts) {
    ScopedEnv env("ZORV_SERIAL_PORTS", "");
    BSerialPort port;
    EXPECT_EQ(port.CountDevices(), 0);
    char name[B_OS_NAME_LENGTH];
    // With nothing listed even index 0 is out of range, and Open has no path for the name.
    EXPECT_EQ(port.GetDeviceName(0, name, sizeof(name)), B_BAD_VALUE);
    EXPECT_EQ(port.Open("serial1"), B_ENTRY_NOT_FOUND);
}

TEST(SerialListingTest, TheMachinesOwnListingIsNumberedFromOne) {
    ScopedEnv env("ZORV_SERIAL_PORTS", std::nullopt);
    const auto devices = BSerialPort::ListDevices();
    // A machine may have no ports, so the count is not checked and the loop may run zero times.
    for (size_t i = 0; i < devices.size(); i++) {
        EXPECT_EQ(devices[i].name, "serial" + std::to_string(i + 1));
        EXPECT_EQ(devices[i].path.compare(0, 5, "/dev/"), 0) << devices[i].path;
    }
}

// A made-up machine: the ttys as udev would tell of them, with their nodes in a scratch dev/.
class TtyChoiceTest : public ::testing::Test {
protected:
    // Creates dev/ as well, a parent of by-id, so that addTty can write nodes there.
    void SetUp() override { fs::create_directories(byId); }

    // A tty backed by a device when `hasDevice`, with a node in dev/ when `node`.
    serial_listing::Tty& addTty(const std::string& name, bool hasDevice, bool node = true) {
        serial_listing::Tty tty;
        tty.name = name;
        tty.node = (dev / name).string();
        tty.hasDevice = hasDevice;
        // An ordinary file stands for the node: it exists, but a terminal query on it fails.
        if (node) std::ofstream(dev / name) << "\n";
        ttys.push_back(tty);
        // The reference holds only until the next addTty, whose push_back may move the elements.
        return ttys.back();
    }

    std::vector<BSerialPort::DeviceInfo> choose() const {
        return serial_listing::Choose(ttys, byId.string());
    }

    // Declaration order matters: each path below is built from the member above it.
    zorv::test::ScratchDir scratch{"zorv-ttys"};
    fs::path root = scratch.path();
    fs::path dev = root / "dev";
    fs::path byId = dev / "serial/by-id";
    std::vector<serial_listing::Tty> ttys;
};

TEST_F(TtyChoiceTest, ListsRealSerialPortsByKindThenNumber) {
    auto& prolific = addTty("ttyUSB2", true).info;
    prolific.vendorName = "Prolific Technology Inc.";
    prolific.productName = "USB-Serial Controller";
    prolific.driver = "pl2303";
    // By number 2 comes before 10; compared as text, ttyUSB10 would come first.
    addTty("ttyUSB10", true).info.driver = "ftdi_sio";
    addTty("ttyACM0", true).info.productName = "Arduino Uno";
    // On-board UARTs: one with a chip behind it, one placeholder, one that cannot tell (its
    // node is no terminal to ask).
    auto& uart = addTty("ttyS0", true);
    // Type 4 gives the description "16550A UART" below, ahead of the driver name.
    uart.uartType = 4;
    uart.info.driver = "serial";
    addTty("ttyS1", true).uartType = 0;
    addTty("ttyS2", true);
    addTty("ttyAMA0", true).info.driver = "uart-pl011";
    // Listed although no device backs it, unlike tty5 and console: here the kind of tty decides.
    addTty("rfcomm0", false);
    // Not serial ports: virtual consoles, a port whose node is missing, unknown kinds.
    addTty("tty5", false);
    addTty("console", false);
    addTty("ttyUSB3", true, false);
    addTty("ttyXYZ1", true);
    // A known prefix is not enough; a number must follow it.
    addTty("ttyUSBx", true);

    const auto devices = choose();
    const std::vector<std::string> expectedPaths = {
        (dev / "ttyUSB2").string(), (dev / "ttyUSB10").string(), (dev / "ttyACM0").string(),
        (dev / "ttyS0").string(),   (dev / "ttyAMA0").string(),  (dev / "rfcomm0").string(),
    };
    EXPECT_EQ(paths(devices), expectedPaths);
    EXPECT_EQ(Names(devices), (std::vector<std::string>{"serial1", "serial2", "serial3", "serial4",
                                                        "serial5", "serial6"}));
    std::vector<std::string> descriptions;
    for (const auto& device : devices) descriptions.push_back(device.description);
    // The description uses the best fact known: vendor with product, product alone, UART type,
    // then driver name. The rfcomm link has a text of its own.
    EXPECT_EQ(descriptions,
              (std::vector<std::string>{"Prolific Technology Inc. USB-Serial Controller",
                                        "ftdi_sio", "Arduino Uno", "16550A UART", "uart-pl011",
                                        "Bluetooth serial link"}));
    EXPECT_EQ(devices[0].driver, "pl2303");  // what udev told is kept
}

TEST_F(TtyChoiceTest, NoTtysNoPorts) {
    EXPECT_TRUE(choose().empty());
    // Both have a device behind them, but without a node on disk neither is listed.
    addTty("ttyUSB0", true, false);
    addTty("ttyS0", true, false);
    EXPECT_TRUE(choose().empty());
}

TEST_F(TtyChoiceTest, AStableLinkIsFoundForItsDeviceOnly) {
    addTty("ttyUSB0", true);
    addTty("ttyUSB1", true);
    const fs::path link = byId / "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    // The target is relative to the link's directory: two levels up from dev/serial/by-id is dev.
    fs::create_symlink("../../ttyUSB1", link);
    fs::create_symlink("../../ttyUSB9", byId / "usb-gone-if00-port0");  // dangling

    const auto devices = choose();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].byIdPath, "");
    EXPECT_EQ(devices[1].byIdPath, link.string());
    // A link passed as the path resolves to the same device, so it finds itself.
    EXPECT_EQ(serial_listing::ByIdPath(link.string(), byId.string()), link.string());
    EXPECT_EQ(serial_listing::ByIdPath((dev / "missing").string(), byId.string()), "");
    EXPECT_EQ(serial_listing::ByIdPath(devices[1].path, (root / "no-such-dir").string()), "");
}

TEST(SerialListingDetails, ShowsOnlyWhatIsKnown) {
    struct Case {
        const char* vendorId;
        const char* productId;
        const char* serial;
        const char* driver;
        int latency;
        const char* expected;
    };
    // Unknown parts vanish together with their commas. A latency of -1 means unknown, while 0 is a
    // value and is printed. A vendor without a product shows "?" in its place; with neither, the
    // USB part is left out.
    const Case cases[] = {
        {"0403", "6001", "A1B2C3", "ftdi_sio", 16,
         "USB 0403:6001, serial A1B2C3, driver ftdi_sio, latency 16 ms"},
        {"067b", "2303", "", "pl2303", -1, "USB 067b:2303, driver pl2303"},
        {"", "", "", "serial", -1, "driver serial"},
        {"2341", "", "", "", 0, "USB 2341:?, latency 0 ms"},
        {"", "", "", "", -1, ""},
    };
    for (const Case& c : cases) {
        BSerialPort::DeviceInfo info;
        info.vendorId = c.vendorId;
        info.productId = c.productId;
        info.serialNumber = c.serial;
        info.driver = c.driver;
        info.latencyTimerMs = c.latency;
        EXPECT_EQ(serial_listing::Details(info), c.expected) << c.expected;
    }
}

}  // namespace
