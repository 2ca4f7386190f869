// The ttys as udev tells of them. udev reads sysfs itself, so this works without the udev
// daemon too; only the names from the USB database need the daemon's records.
#include <libudev.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "device/SerialPortListing.h"

namespace serial_listing {
namespace {

// One deleter overloaded for the three libudev handle types, so a UdevPtr drops its reference on
// every return path, early ones included.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// libudev gives null for a value it does not have; here that becomes an empty string, which
// callers test for. Trimming matters to Number, which takes digits only: "16\n" would be refused,
// "16" is not.
std::string Text(const char* value) {
    std::string text = value != nullptr ? value : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string Attribute(udev_device* device, const char* name) {
    return Text(udev_device_get_sysattr_value(device, name));
}

std::string Property(udev_device* device, const char* name) {
    return Text(udev_device_get_property_value(device, name));
}

// A whole non-negative decimal number, or -1.
int Number(const std::string& text) {
    // At most nine digits, so the largest value, 999999999, fits a 32-bit int and atoi cannot
    // overflow.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return atoi(text.c_str());
}

Tty FromDevice(udev_device* device) {
    Tty tty;
    tty.name = Text(udev_device_get_sysname(device));
    tty.node = Text(udev_device_get_devnode(device));
    if (tty.node.empty()) tty.node = "/dev/" + tty.name;
    // A missing attribute gives -1, which makes UartType ask the driver later; a 0 is kept and
    // makes Choose drop a ttyS port.
    tty.uartType = Number(Attribute(device, "type"));

    // Parents belong to their child: none of them is unreferenced here.
    udev_device* parent = udev_device_get_parent(device);
    tty.hasDevice = parent != nullptr;
    BSerialPort::DeviceInfo& info = tty.info;
    if (parent != nullptr) info.latencyTimerMs = Number(Attribute(parent, "latency_timer"));
    // The driver's name; the serial core's own port and controller layers say nothing.
    udev_device* level = parent;
    // Climbs at most four levels, starting at the parent. With drivers "port", "ctrl" and
    // "serial8250" going up, the third level supplies the name; if none qualifies, info.driver
    // stays empty.
    for (int i = 0; i < 4 && level != nullptr; i++, level = udev_device_get_parent(level)) {
        const std::string driver = Text(udev_device_get_driver(level));
        if (!driver.empty() && driver != "port" && driver != "ctrl") {
            info.driver = driver;
            break;
        }
    }
    // Null for a tty with no USB device above it, which leaves the USB fields as they were. This
    // pointer is borrowed too.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        info.vendorId = Attribute(usb, "idVendor");
        info.productId = Attribute(usb, "idProduct");
        info.serialNumber = Attribute(usb, "serial");
        info.vendorName = Attribute(usb, "manufacturer");
        // The database name only stands in for a string the device itself lacks, and it is read
        // from the tty's record, not the USB device's.
        if (info.vendorName.empty()) info.vendorName = Property(device, "ID_VENDOR_FROM_DATABASE");
        info.productName = Attribute(usb, "product");
        if (info.productName.empty()) info.productName = Property(device, "ID_MODEL_FROM_DATABASE");
    }
    return tty;
}

}  // namespace

std::vector<BSerialPort::DeviceInfo> Scan() {
    UdevPtr<udev> context(udev_new());
    if (context == nullptr) return {};
    // Declared after the context, so it is released before it.
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (enumerate == nullptr || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return {};
    std::vector<Tty> ttys;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevPtr<udev_device> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device can vanish between the scan and this lookup; it is then skipped and the rest
        // are still listed.
        if (device != nullptr) ttys.push_back(FromDevice(device.get()));
    }
    return Choose(std::move(ttys));
}

std::vector<BSerialPort::DeviceInfo> Scan(const std::string& sysClassTty,
                                          const std::string& devDir) {
    if (sysClassTty != "/sys/class/tty" || devDir != "/dev") return {};
    return Scan();
}

Tty Lookup(const std::string& path) {
    Tty tty;
    tty.node = path;
    struct stat st;
    // stat follows symlinks, so a by-id link passes this test as the character device it leads to.
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return tty;
    UdevPtr<udev> context(udev_new());
    if (context == nullptr) return tty;
    // st_rdev is the number of the device the node stands for; st_dev would be that of the
    // filesystem holding it.
    UdevPtr<udev_device> device(udev_device_new_from_devnum(context.get(), 'c', st.st_rdev));
    if (device == nullptr) return tty;
    tty = FromDevice(device.get());
    // FromDevice filled in the kernel's node; the caller's path is put back so that a port given
    // as a link is listed under that link.
    tty.node = path;
    return tty;
}

}  // namespace serial_listing
