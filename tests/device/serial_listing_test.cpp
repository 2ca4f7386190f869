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

std::vector<std::string> Paths(const std::vector<BSerialPort::DeviceInfo>& devices) {
    std::vector<std::string> paths;
    for (const auto& device : devices) paths.push_back(device.path);
    return paths;
}

TEST(SerialListingTest, EnvironmentListReplacesTheMachinesPorts) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const std::string list = pty.slavePath + "::relative/tty:/dev/zorv-fake0:" + pty.slavePath;
    ScopedEnv env("ZORV_SERIAL_PORTS", list.c_str());

    const auto devices = BSerialPort::ListDevices();
    EXPECT_EQ(Names(devices), (std::vector<std::string>{"serial1", "serial2"}));
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{pty.slavePath, "/dev/zorv-fake0"}));
    EXPECT_EQ(devices[0].description, "pseudo-terminal");

    EXPECT_EQ(BSerialPort::DevicePathFor("serial2"), "/dev/zorv-fake0");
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
    EXPECT_EQ(port.GetDeviceName(0, name, sizeof(name)), B_BAD_VALUE);
    EXPECT_EQ(port.Open("serial1"), B_ENTRY_NOT_FOUND);
}

TEST(SerialListingTest, TheMachinesOwnListingIsNumberedFromOne) {
    ScopedEnv env("ZORV_SERIAL_PORTS", nullptr);
    const auto devices = BSerialPort::ListDevices();
    for (size_t i = 0; i < devices.size(); i++) {
        EXPECT_EQ(devices[i].name, "serial" + std::to_string(i + 1));
        EXPECT_EQ(devices[i].path.compare(0, 5, "/dev/"), 0) << devices[i].path;
    }
}

// A made-up sysfs tree with the kinds of tty a machine has, real and virtual.
class SysfsScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorv_sysfs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        classTty = root / "class/tty";
        dev = root / "dev";
        fs::create_directories(classTty);
        fs::create_directories(dev);
        fs::create_directories(root / "drivers/ftdi_sio");
        fs::create_directories(root / "drivers/serial");
        fs::create_directories(root / "drivers/port");
        fs::create_directories(root / "drivers/uart-pl011");
    }
    void TearDown() override { fs::remove_all(root); }

    static void WriteFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    }

    // A tty in /sys/class/tty whose device is `device` (relative to the root; empty: none),
    // with a node in dev/ when `node`.
    void AddTty(const std::string& name, const std::string& device, bool node = true) {
        fs::create_directories(classTty / name);
        if (!device.empty()) {
            fs::create_directories(root / device);
            fs::create_directory_symlink(root / device, classTty / name / "device");
        }
        if (node) WriteFile(dev / name, "");
    }

    void AddDriver(const std::string& device, const std::string& driver) {
        fs::create_directories(root / device);
        fs::create_directory_symlink(root / "drivers" / driver, root / device / "driver");
    }

    fs::path root;
    fs::path classTty;
    fs::path dev;
};

TEST_F(SysfsScanTest, ListsRealSerialPortsByKindThenNumber) {
    WriteFile(root / "devices/usb1/1-1/manufacturer", "Prolific Technology Inc.");
    WriteFile(root / "devices/usb1/1-1/product", "USB-Serial Controller");
    AddTty("ttyUSB2", "devices/usb1/1-1/1-1:1.0/ttyUSB2");
    AddTty("ttyUSB10", "devices/usb1/1-2/1-2:1.0/ttyUSB10");
    AddDriver("devices/usb1/1-2/1-2:1.0/ttyUSB10", "ftdi_sio");
    WriteFile(root / "devices/usb1/1-3/product", "Arduino Uno");
    AddTty("ttyACM0", "devices/usb1/1-3/1-3:1.0");
    // On-board UARTs: one with a chip behind it, one placeholder, one that cannot tell.
    AddTty("ttyS0", "devices/pnp0/00:01/00:01:0/00:01:0.0");
    WriteFile(classTty / "ttyS0/type", "4");
    AddDriver("devices/pnp0/00:01/00:01:0/00:01:0.0", "port");
    AddDriver("devices/pnp0/00:01", "serial");
    AddTty("ttyS1", "devices/platform/serial8250/ttyS1");
    WriteFile(classTty / "ttyS1/type", "0");
    AddTty("ttyS2", "devices/platform/serial8250/ttyS2");
    AddTty("ttyAMA0", "devices/platform/uart0");
    AddDriver("devices/platform/uart0", "uart-pl011");
    AddTty("rfcomm0", "");
    // Not serial ports: virtual consoles, a port whose node is missing, unknown kinds.
    AddTty("tty5", "");
    AddTty("console", "");
    AddTty("ttyUSB3", "devices/usb1/1-4/1-4:1.0/ttyUSB3", false);
    AddTty("ttyXYZ1", "devices/platform/xyz");
    AddTty("ttyUSBx", "devices/platform/usbx");

    const auto devices = serial_listing::Scan(classTty.string(), dev.string());
    const std::vector<std::string> expectedPaths = {
        (dev / "ttyUSB2").string(), (dev / "ttyUSB10").string(), (dev / "ttyACM0").string(),
        (dev / "ttyS0").string(),   (dev / "ttyAMA0").string(),  (dev / "rfcomm0").string(),
    };
    EXPECT_EQ(Paths(devices), expectedPaths);
    EXPECT_EQ(Names(devices), (std::vector<std::string>{"serial1", "serial2", "serial3", "serial4",
                                                        "serial5", "serial6"}));
    std::vector<std::string> descriptions;
    for (const auto& device : devices) descriptions.push_back(device.description);
    EXPECT_EQ(descriptions,
              (std::vector<std::string>{"Prolific Technology Inc. USB-Serial Controller",
                                        "ftdi_sio", "Arduino Uno", "16550A UART", "uart-pl011",
                                        "Bluetooth serial link"}));
}

TEST_F(SysfsScanTest, NoTtysNoPorts) {
    EXPECT_TRUE(serial_listing::Scan(classTty.string(), dev.string()).empty());
    EXPECT_TRUE(serial_listing::Scan((root / "missing").string(), dev.string()).empty());
}

}  // namespace
