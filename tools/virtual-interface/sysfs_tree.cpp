/*
 * Writes a directory tree shaped like the kernel's sysfs entries for a USB HID device, below
 * .virtual in the class directory. The constructor writes the whole tree once, and plug and unplug
 * then only add or remove the class link that points into it. A device plugged back in therefore
 * shows the same files as before.
 */
#include "sysfs_tree.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vif {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// libudev reads only the last component of a subsystem link.
void subsystem_link(const fs::path &dir, const std::string &subsystem) {
    // The target need not exist for the link to be made, so a dangling one will do.
    fs::create_directory_symlink("/sys/bus/" + subsystem, dir / "subsystem");
}

// Pads to four digits, so 0x5 gives "0005". HID names and ids use upper case, the USB attribute
// files lower case.
std::string hex4(unsigned value, bool upper) {
    char text[8];
    std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value);
    return text;
}

}  // namespace

// Each direction carries 0x21 = 33 fields of 8 bits, hence 33 bytes. There is no Report ID item,
// so the reports are unnumbered.
const std::vector<std::uint8_t> &report_descriptor() {
    static const std::vector<std::uint8_t> descriptor{
        0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
        0x09, 0x01,        // Usage 1
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum 0
        0x26, 0xFF, 0x00,  //   Logical Maximum 255
        0x75, 0x08,        //   Report Size 8
        0x95, 0x21,        //   Report Count 33
        0x09, 0x02,        //   Usage 2
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x95, 0x21,        //   Report Count 33
        0x09, 0x03,        //   Usage 3
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0xC0,              // End Collection
    };
    return descriptor;
}

// Index 0 with ids 1234:abcd gives usb1/1-1/1-1:1.0/0003:1234:ABCD.0001/hidraw/hidraw0. Bus
// numbers start at 1, so the index is raised by one. The tree must not exist yet: creating a
// subsystem link that is already there throws.
SysfsTree::SysfsTree(std::string class_dir, int index, const DeviceConfig &config, const std::string &dev_name)
    : class_dir_(std::move(class_dir)), node_name_("hidraw" + std::to_string(index)) {
    const std::string bus = std::to_string(index + 1);
    const fs::path usb = fs::path(class_dir_) / ".virtual" / ("usb" + bus) / (bus + "-1");
    const fs::path interface = usb / (bus + "-1:1.0");
    const fs::path hid = interface / ("0003:" + hex4(config.vendor_id, true) + ":" +
                                      hex4(config.product_id, true) + "." + hex4(index + 1, true));
    const fs::path hidraw = hid / "hidraw" / node_name_;
    // Creates the deepest folder and with it each parent, so it has to come before the writes
    // below.
    fs::create_directories(hidraw);

    write_file(usb / "uevent", "DEVTYPE=usb_device\n");
    subsystem_link(usb, "usb");
    write_file(usb / "idVendor", hex4(config.vendor_id, false) + "\n");
    write_file(usb / "idProduct", hex4(config.product_id, false) + "\n");
    write_file(usb / "bcdDevice", hex4(config.release, false) + "\n");
    write_file(usb / "manufacturer", "corvane virtual interfaces\n");
    write_file(usb / "product", "Virtual USB DMX512 interface\n");
    write_file(usb / "serial", config.serial + "\n");
    write_file(usb / "busnum", bus + "\n");
    write_file(usb / "devnum", "2\n");

    // Both USB folders have the subsystem "usb"; DEVTYPE is what tells the interface from the
    // device above it.
    write_file(interface / "uevent", "DEVTYPE=usb_interface\n");
    subsystem_link(interface, "usb");
    write_file(interface / "bInterfaceNumber", "00\n");

    write_file(hid / "uevent", "DRIVER=hid-generic\nHID_ID=0003:0000" + hex4(config.vendor_id, true) +
                                   ":0000" + hex4(config.product_id, true) +
                                   "\nHID_NAME=Virtual USB DMX512 interface\nHID_PHYS=usb-virtual-" + bus +
                                   "/input0\nHID_UNIQ=" + config.serial + "\n");
    subsystem_link(hid, "hid");
    const auto &descriptor = report_descriptor();
    write_file(hid / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));

    write_file(hidraw / "uevent", "DEVNAME=" + dev_name + "\n");
    subsystem_link(hidraw, "hidraw");
    // Taken from the hidrawN folder, two levels up is the HID device folder.
    fs::create_directory_symlink("../..", hidraw / "device");
    hidraw_dir_ = hidraw.string();
}

void SysfsTree::plug() const {
    const fs::path link = fs::path(class_dir_) / node_name_;
    // Tests the link itself, not its target, so a second plug does nothing. The target is stored
    // as given, so a relative class_dir would be resolved from the link's own folder.
    if (!fs::is_symlink(link)) fs::create_directory_symlink(hidraw_dir_, link);
}

// Removes the link only, leaving the tree for the next plug; a link already gone is no error.
void SysfsTree::unplug() const { fs::remove(fs::path(class_dir_) / node_name_); }

}  // namespace vif
