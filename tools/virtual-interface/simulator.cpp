#include "simulator.hpp"

#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "control.hpp"

namespace vif {
namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Simulator &self(fuse_req_t req) { return *static_cast<Simulator *>(fuse_req_userdata(req)); }

const fuse_lowlevel_ops kOperations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char *name) { self(req).lookup(req, parent, name); };
    ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) { self(req).getattr(req, ino); };
    ops.readdir = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
        self(req).readdir(req, ino, size, off);
    };
    ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) { self(req).open(req, ino, fi); };
    ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info *fi) { self(req).release(req, fi); };
    ops.read = [](fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info *fi) {
        self(req).read(req, size, fi);
    };
    ops.write = [](fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t, fuse_file_info *fi) {
        self(req).write(req, buf, size, fi);
    };
    ops.poll = [](fuse_req_t req, fuse_ino_t, fuse_file_info *fi, fuse_pollhandle *ph) {
        self(req).poll(req, fi, ph);
    };
    ops.ioctl = [](fuse_req_t req, fuse_ino_t, int cmd, void *, fuse_file_info *fi, unsigned flags,
                   const void *, size_t, size_t out_size) { self(req).ioctl(req, cmd, fi, flags, out_size); };
    return ops;
}();

}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {}

Simulator::~Simulator() {
    if (session_ != nullptr) {
        fuse_session_unmount(session_);
        fuse_session_destroy(session_);
    }
}

int Simulator::run() {
    const std::string dev_prefix = "/dev/";
    if (options_.mount_dir.rfind(dev_prefix, 0) != 0) {
        std::fprintf(stderr, "corvane-vif: the mount folder must lie under /dev\n");
        return 2;
    }
    for (std::size_t i = 0; i < options_.devices.size(); ++i) {
        const std::string node = "hidraw" + std::to_string(i);
        Device device{DeviceModel(options_.devices[i]), nullptr};
        device.sysfs = std::make_unique<SysfsTree>(options_.class_dir, static_cast<int>(i), options_.devices[i],
                                                   options_.mount_dir.substr(dev_prefix.size()) + "/" + node);
        device.sysfs->plug();
        devices_.push_back(std::move(device));
    }

    const int listener = listen_control(options_.name);
    if (listener < 0) {
        std::fprintf(stderr, "corvane-vif: cannot listen on @%s: %s\n", control_address(options_.name).c_str(),
                     std::strerror(errno));
        return 1;
    }
    char program[] = "corvane-vif", option[] = "-o", allow_other[] = "allow_other";
    char *argv[] = {program, option, allow_other};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    session_ = fuse_session_new(&args, &kOperations, sizeof kOperations, this);
    if (session_ == nullptr || fuse_session_mount(session_, options_.mount_dir.c_str()) != 0) {
        std::fprintf(stderr, "corvane-vif: cannot mount FUSE on %s\n", options_.mount_dir.c_str());
        close(listener);
        return 1;
    }

    fuse_set_signal_handlers(session_);
    fuse_buf buffer{};
    while (!fuse_session_exited(session_)) {
        pollfd ready[2] = {{fuse_session_fd(session_), POLLIN, 0}, {listener, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // File requests first: a control request then sees every close and
        // write that was made before it.
        if (ready[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const int received = fuse_session_receive_buf(session_, &buffer);
            if (received == -EINTR || received == -EAGAIN) continue;
            if (received <= 0) break;
            fuse_session_process_buf(session_, &buffer);
            continue;
        }
        if (ready[1].revents & POLLIN) serve_control(listener);
    }
    free(buffer.mem);
    fuse_remove_signal_handlers(session_);
    close(listener);
    return 0;
}

// ---- files ------------------------------------------------------------------

void Simulator::lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (parent == kRoot && ("hidraw" + std::to_string(i)) == name) {
            fuse_entry_param entry{};
            entry.ino = kRoot + 1 + i;
            entry.attr.st_ino = entry.ino;
            entry.attr.st_mode = S_IFREG | 0666;
            entry.attr.st_nlink = 1;
            fuse_reply_entry(req, &entry);
            return;
        }
    }
    fuse_reply_err(req, ENOENT);
}

void Simulator::getattr(fuse_req_t req, fuse_ino_t ino) {
    struct stat attributes{};
    attributes.st_ino = ino;
    if (ino == kRoot) {
        attributes.st_mode = S_IFDIR | 0755;
        attributes.st_nlink = 2;
    } else if (ino - kRoot - 1 < devices_.size()) {
        attributes.st_mode = S_IFREG | 0666;
        attributes.st_nlink = 1;
    } else {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &attributes, 0);
}

void Simulator::readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset) {
    if (ino != kRoot) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(offset); i < devices_.size(); ++i) {
        struct stat attributes{};
        attributes.st_ino = kRoot + 1 + i;
        attributes.st_mode = S_IFREG;
        const std::string name = "hidraw" + std::to_string(i);
        const std::size_t entry = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(),
                                                    &attributes, static_cast<off_t>(i + 1));
        if (entry > size - used) break;
        used += entry;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void Simulator::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    const std::size_t device = ino - kRoot - 1;
    if (ino == kRoot || device >= devices_.size()) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if (!devices_[device].plugged) {
        fuse_reply_err(req, ENODEV);
        return;
    }
    const std::uint64_t id = next_file_++;
    files_[id] = std::make_unique<OpenFile>(
        OpenFile{device, devices_[device].generation, (fi->flags & O_NONBLOCK) != 0, {}, nullptr, nullptr, 0});
    devices_[device].model.note("open");
    fi->fh = id;
    fi->direct_io = 1;  // reads must reach us, not the page cache
    fi->nonseekable = 1;
    fuse_reply_open(req, fi);
}

void Simulator::release(fuse_req_t req, fuse_file_info *fi) {
    const auto found = files_.find(fi->fh);
    if (found != files_.end()) {
        if (found->second->poll_handle != nullptr) fuse_pollhandle_destroy(found->second->poll_handle);
        devices_[found->second->device].model.note("close");
        files_.erase(found);
    }
    fuse_reply_err(req, 0);
}

bool Simulator::alive(const OpenFile &file) const {
    const Device &device = devices_[file.device];
    return device.plugged && device.generation == file.generation;
}

void Simulator::read(fuse_req_t req, size_t size, fuse_file_info *fi) {
    OpenFile &file = *files_.at(fi->fh);
    if (!alive(file)) {
        fuse_reply_err(req, EIO);
        return;
    }
    if (file.queue.empty()) {
        if (file.nonblocking || file.pending_read != nullptr) {
            fuse_reply_err(req, EAGAIN);
            return;
        }
        // A blocking read waits for the next report, or its interrupt.
        file.pending_read = req;
        file.pending_size = size;
        fuse_req_interrupt_func(
            req, [](fuse_req_t interrupted, void *data) { static_cast<Simulator *>(data)->interrupt_read(interrupted); },
            this);
        return;
    }
    const Report report = std::move(file.queue.front());
    file.queue.pop_front();
    fuse_reply_buf(req, reinterpret_cast<const char *>(report.data()), std::min(size, report.size()));
}

void Simulator::interrupt_read(fuse_req_t req) {
    for (auto &[id, file] : files_) {
        if (file->pending_read == req) {
            file->pending_read = nullptr;
            fuse_reply_err(req, EINTR);
        }
    }
}

void Simulator::write(fuse_req_t req, const char *data, size_t size, fuse_file_info *fi) {
    OpenFile &file = *files_.at(fi->fh);
    if (!alive(file)) {
        fuse_reply_err(req, ENODEV);
        return;
    }
    if (size < 2) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    // Byte 0 is the report number: the device has unnumbered reports.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    devices_[file.device].model.receive(std::span(bytes + 1, size - 1), monotonic_ns());
    fuse_reply_write(req, size);
}

void Simulator::poll(fuse_req_t req, fuse_file_info *fi, fuse_pollhandle *ph) {
    OpenFile &file = *files_.at(fi->fh);
    if (ph != nullptr) {
        if (file.poll_handle != nullptr) fuse_pollhandle_destroy(file.poll_handle);
        file.poll_handle = ph;
    }
    unsigned events = POLLOUT | POLLWRNORM;
    if (!alive(file)) {
        events = POLLERR | POLLHUP;
    } else if (!file.queue.empty()) {
        events |= POLLIN | POLLRDNORM;
    }
    fuse_reply_poll(req, events);
}

void Simulator::ioctl(fuse_req_t req, int cmd, fuse_file_info *, unsigned flags, size_t out_size) {
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, ENOSYS);
        return;
    }
    const auto &descriptor = report_descriptor();
    if (static_cast<unsigned>(cmd) == HIDIOCGRDESCSIZE && out_size >= sizeof(int)) {
        const int size = static_cast<int>(descriptor.size());
        fuse_reply_ioctl(req, 0, &size, sizeof size);
    } else if (static_cast<unsigned>(cmd) == HIDIOCGRDESC && out_size >= sizeof(hidraw_report_descriptor)) {
        // The caller's size field cannot be seen here: the whole descriptor is returned.
        hidraw_report_descriptor reply{};
        reply.size = static_cast<__u32>(descriptor.size());
        std::copy(descriptor.begin(), descriptor.end(), reply.value);
        fuse_reply_ioctl(req, 0, &reply, sizeof reply);
    } else {
        fuse_reply_err(req, EPIPE);
    }
}

// ---- input ------------------------------------------------------------------

void Simulator::deliver(OpenFile &file) {
    if (file.pending_read == nullptr || file.queue.empty()) return;
    const Report report = std::move(file.queue.front());
    file.queue.pop_front();
    fuse_reply_buf(file.pending_read, reinterpret_cast<const char *>(report.data()),
                   std::min(file.pending_size, report.size()));
    file.pending_read = nullptr;
}

void Simulator::wake(OpenFile &file) {
    if (file.poll_handle != nullptr) {
        fuse_lowlevel_notify_poll(file.poll_handle);
        fuse_pollhandle_destroy(file.poll_handle);
        file.poll_handle = nullptr;
    }
}

void Simulator::send_input(std::size_t device, const std::vector<Report> &reports) {
    for (auto &[id, file] : files_) {
        if (file->device != device || !alive(*file)) continue;
        for (const Report &report : reports) {
            if (file->queue.size() < kRingSize) file->queue.push_back(report);  // full: dropped, as hidraw does
        }
        deliver(*file);
        wake(*file);
    }
}

// ---- control ----------------------------------------------------------------

bool Simulator::find_device(const std::string &key, std::size_t &device) const {
    if (!key.empty() && key[0] == '#') {
        device = std::strtoul(key.c_str() + 1, nullptr, 10);
        return device < devices_.size();
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].model.config().serial == key) {
            device = i;
            return true;
        }
    }
    return false;
}

std::string Simulator::describe(std::size_t index) const {
    const Device &device = devices_[index];
    const DeviceModel &model = device.model;
    int open_files = 0;
    for (const auto &[id, file] : files_) open_files += file->device == index && alive(*file);
    std::ostringstream out;
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x %04x", model.config().vendor_id, model.config().product_id,
                  model.config().release);
    out << "device #" << index << " " << model.config().serial << " " << ids << "\n";
    out << "plugged " << device.plugged << "\n";
    out << "open " << open_files << "\n";
    out << "mode " << (model.mode() ? std::to_string(*model.mode()) : "none") << "\n";
    out << "reports " << model.reports() << "\n";
    out << "stores " << model.stores() << "\n";
    out << "txconfig " << (model.tx_config() ? to_hex(model.tx_config()->data(), model.tx_config()->size()) : "none")
        << "\n";
    out << "frame " << to_hex(model.output().data(), model.output().size()) << "\n";
    out << "events";
    for (const std::string &event : model.journal()) out << " " << event;
    out << "\n";
    out << "blocktimes";
    for (std::int64_t t : model.block_times()) out << " " << t;
    out << "\n";
    return out.str();
}

std::string Simulator::handle_command(const std::string &line) {
    std::istringstream words(line);
    std::string command, key, argument;
    words >> command >> key >> argument;
    if (command == "list") {
        std::string out = "ok\n";
        for (std::size_t i = 0; i < devices_.size(); ++i) out += describe(i);
        return out;
    }
    std::size_t device = 0;
    if (!find_device(key, device)) return "error: no device '" + key + "'\n";
    if (command == "state") return "ok\n" + describe(device);
    if (command == "input" || command == "input-all") {
        std::array<std::uint8_t, DeviceModel::kFrameSize> frame{};
        if (!from_hex(argument, frame.data(), frame.size())) return "error: input takes 1024 hex digits\n";
        send_input(device, devices_[device].model.set_input(frame, command == "input-all"));
        return "ok\n";
    }
    if (command == "unplug" || command == "plug") {
        Device &d = devices_[device];
        if (command == "unplug" && d.plugged) {
            d.plugged = false;
            ++d.generation;
            d.sysfs->unplug();
            for (auto &[id, file] : files_) {
                if (file->device != device) continue;
                if (file->pending_read != nullptr) fuse_reply_err(file->pending_read, EIO);
                file->pending_read = nullptr;
                wake(*file);
            }
        } else if (command == "plug" && !d.plugged) {
            d.plugged = true;
            d.sysfs->plug();
        }
        return "ok\n";
    }
    return "error: unknown command '" + command + "'\n";
}

void Simulator::serve_control(int listener) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    timeval timeout{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line;
    char c;
    while (line.size() < 4096 && ::read(client, &c, 1) == 1 && c != '\n') line += c;
    const std::string response = handle_command(line) + ".\n";
    const ssize_t ignored = ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    (void)ignored;
    close(client);
}

}  // namespace vif
