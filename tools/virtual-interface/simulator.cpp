/*
 * Runs the simulator as one poll loop that joins the virtual bus, the FUSE file server, the paced
 * input queue and the control channel. A control line is parsed and answered by Commands, which
 * changes the bus or queues reports; the loop then hands reports to the files as their times come.
 * Bus, files and queue are shared by reference without locks, since everything runs on this
 * thread.
 */
#include "simulator.hpp"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "control.hpp"
#include "control_server.hpp"
#include "fuse_server.hpp"
#include "hidraw_files.hpp"
#include "paced_input.hpp"
#include "virtual_bus.hpp"

namespace vif {
namespace {

constexpr const char *kDevPrefix = "/dev/";

class Commands {
public:
    Commands(VirtualBus &bus, HidrawFiles &files, PacedInput &paced) : bus_(bus), files_(files), paced_(paced) {}

    // Answers start with "ok\n" or "error: ", which is how the ctl client picks its output stream
    // and exit code. The list request is answered before the device lookup because it names no
    // device.
    std::string answer(const std::string &line) {
        std::string error;
        const auto request = Request::parse(line, error);
        if (!request) return "error: " + error + "\n";
        if (request->kind == Request::Kind::kList) {
            std::string out = "ok\n";
            for (std::size_t i = 0; i < bus_.size(); ++i) out += state_of(i).format();
            return out;
        }
        const auto device = bus_.find(request->device);
        if (!device) return "error: no device '" + request->device + "'\n";
        switch (request->kind) {
            case Request::Kind::kState:
                return "ok\n" + state_of(*device).format();
            case Request::Kind::kInput:
            case Request::Kind::kInputAll:
                paced_.add(*device,
                           bus_.at(*device).model.set_input(request->frame, request->kind == Request::Kind::kInputAll),
                           std::chrono::microseconds(request->interval_us));
                // Sends what is already due before answering. With an interval of 0 and nothing
                // waiting, that is each new report; with 1000 the first goes now and the next is
                // due 1000 microseconds later, from the event loop.
                deliver_due();
                return "ok\n";
            case Request::Kind::kUnplug:
                // The files are told only on a real change, after the bus has raised the
                // generation; a repeated unplug still answers ok.
                if (bus_.unplug(*device)) files_.unplugged(*device);
                return "ok\n";
            case Request::Kind::kPlug:
                bus_.plug(*device);
                return "ok\n";
            case Request::Kind::kList:
                break;
        }
        return "error: unhandled request\n";
    }

    void deliver_due() {
        paced_.deliver_due([&](std::size_t device, const Report &report) { files_.deliver(device, {report}); });
    }

private:
    DeviceState state_of(std::size_t index) const {
        const VirtualDevice &device = bus_.at(index);
        DeviceState state = device.model.state();
        state.index = index;
        state.plugged = device.plugged;
        state.open = files_.open_count(index);
        state.refused = files_.refused(index);
        state.input_time = files_.input_time(index);
        return state;
    }

    VirtualBus &bus_;
    HidrawFiles &files_;
    PacedInput &paced_;
};

}  // namespace

void run_simulator(const Options &options) {
    if (options.mount_dir.rfind(kDevPrefix, 0) != 0) throw std::runtime_error("the mount folder must lie under /dev");
    // Strips the prefix because the bus wants names below /dev: "/dev/shm/a" becomes "shm/a".
    VirtualBus bus(options.devices, options.class_dir, options.mount_dir.substr(std::strlen(kDevPrefix)));
    HidrawFiles files(bus);
    PacedInput paced;
    Commands commands(bus, files, paced);
    ControlServer control(options.name, [&](const std::string &line) { return commands.answer(line); });
    FuseServer fuse(bus, files);
    fuse.mount(options.mount_dir);

    std::vector<pollfd> set;
    while (!fuse.ended()) {
        // Rebuilt on each turn with the FUSE descriptor first, as the check of set[0] below relies
        // on that place.
        set.assign({{fuse.descriptor(), POLLIN, 0}});
        control.watch(set);
        const auto wait = paced.wait();
        // A null timeout sleeps until a descriptor is ready, which is right when no report waits.
        // An interrupted wait goes back to the loop condition.
        if (::ppoll(set.data(), set.size(), wait ? &*wait : nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        commands.deliver_due();
        if (set[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (!fuse.process()) break;
            // Control events skipped here are not lost: poll reports them again on the next turn
            // while they are still unread.
            continue;  // file requests first
        }
        control.serve(set);
    }
}

}  // namespace vif
