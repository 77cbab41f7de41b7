// corvane-vif: the virtual interface simulator and its control client.
//
//   corvane-vif serve --mount /dev/shm/X [--name NAME] [--class-dir DIR]
//                     --device VID:PID:SERIAL[:RELEASE[:MODE]] ...
//   corvane-vif ctl [--netns NS] NAME list | state DEV | input DEV HEX1024 [US] |
//                   input-all DEV HEX1024 [US] | unplug DEV | plug DEV
//
// DEV is a serial or #index; US the microseconds between the input reports
// (as a real interface paces them, about 1000; all at once when left out). Normally run through the corvane-virtual wrapper,
// which prepares the private mounts that serve needs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "control.hpp"
#include "simulator.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: corvane-vif serve --mount DIR [--name NAME] [--class-dir DIR] "
                 "--device VID:PID:SERIAL[:RELEASE[:MODE]]...\n"
                 "       corvane-vif ctl [--netns NS] NAME COMMAND [ARGS]\n");
    return 2;
}

// A hexadecimal number of at most four digits.
bool parse_hex16(const std::string &text, std::uint16_t &value) {
    if (text.empty() || text.size() > 4) return false;
    char *end = nullptr;
    value = static_cast<std::uint16_t>(std::strtoul(text.c_str(), &end, 16));
    return *end == 0;
}

// VID:PID:SERIAL[:RELEASE[:MODE]], ids and release hexadecimal, the mode octal.
bool parse_device(const std::string &text, vif::DeviceConfig &device) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const auto colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (fields.size() < 3 || fields.size() > 5) return false;
    device.serial = fields[2];
    if (fields.size() == 5) {
        char *end = nullptr;
        device.mode = static_cast<unsigned>(std::strtoul(fields[4].c_str(), &end, 8));
        if (fields[4].empty() || *end != 0 || device.mode > 0777) return false;
    }
    return parse_hex16(fields[0], device.vendor_id) && parse_hex16(fields[1], device.product_id) &&
           (fields.size() < 4 || parse_hex16(fields[3], device.release)) && !device.serial.empty() &&
           device.serial.find_first_of(" \n") == std::string::npos;
}

int serve(int argc, char **argv) {
    vif::Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--name") {
            options.name = value;
        } else if (arg == "--mount") {
            options.mount_dir = value;
        } else if (arg == "--class-dir") {
            options.class_dir = value;
        } else if (arg == "--device") {
            vif::DeviceConfig device;
            if (!parse_device(value, device)) {
                std::fprintf(stderr, "corvane-vif: bad device '%s' (VID:PID:SERIAL[:RELEASE[:MODE]])\n",
                             value.c_str());
                return 2;
            }
            options.devices.push_back(device);
        } else {
            return usage();
        }
    }
    if (options.mount_dir.empty()) return usage();
    vif::run_simulator(options);
    return 0;
}

int ctl(int argc, char **argv) {
    int i = 2;
    std::string netns;
    if (i + 1 < argc && std::strcmp(argv[i], "--netns") == 0) {
        netns = argv[i + 1];
        i += 2;
    }
    if (i + 1 >= argc) return usage();
    const std::string name = argv[i++];
    std::string request;
    for (; i < argc; ++i) request += std::string(request.empty() ? "" : " ") + argv[i];
    const std::string response = vif::Control(name, netns).request(request);
    if (response.rfind("ok\n", 0) == 0) {
        std::fputs(response.c_str() + 3, stdout);
        return 0;
    }
    std::fputs(response.c_str(), stderr);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return serve(argc, argv);
        if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) return ctl(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "corvane-vif: %s\n", error.what());
        return 1;
    }
    return usage();
}
