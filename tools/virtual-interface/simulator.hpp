// The simulator: serves each simulated interface as a hidraw-like file over
// FUSE, keeps its fake sysfs entries, and answers the control channel.
#pragma once

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_model.hpp"
#include "sysfs_tree.hpp"

namespace vif {

struct Options {
    std::string name = "default";
    std::string class_dir = "/sys/class/hidraw";
    std::string mount_dir;  // must lie under /dev
    std::vector<DeviceConfig> devices;
};

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    // Serves until terminated. Returns non-zero when it cannot start.
    int run();

    // FUSE operations, reached through the session's user data.
    void lookup(fuse_req_t req, fuse_ino_t parent, const char *name);
    void getattr(fuse_req_t req, fuse_ino_t ino);
    void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset);
    void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi);
    void release(fuse_req_t req, fuse_file_info *fi);
    void read(fuse_req_t req, size_t size, fuse_file_info *fi);
    void write(fuse_req_t req, const char *data, size_t size, fuse_file_info *fi);
    void poll(fuse_req_t req, fuse_file_info *fi, fuse_pollhandle *ph);
    void ioctl(fuse_req_t req, int cmd, fuse_file_info *fi, unsigned flags, size_t out_size);
    void interrupt_read(fuse_req_t req);

private:
    static constexpr std::size_t kRingSize = 64;  // reports queued per open file, as hidraw does

    struct Device {
        DeviceModel model;
        std::unique_ptr<SysfsTree> sysfs;
        bool plugged = true;
        unsigned generation = 0;  // files opened before an unplug stay dead
    };

    struct OpenFile {
        std::size_t device;
        unsigned generation;
        bool nonblocking;
        std::deque<Report> queue;
        fuse_pollhandle *poll_handle = nullptr;
        fuse_req_t pending_read = nullptr;
        std::size_t pending_size = 0;
    };

    bool alive(const OpenFile &file) const;
    void deliver(OpenFile &file);
    void wake(OpenFile &file);
    void send_input(std::size_t device, const std::vector<Report> &reports);
    std::string handle_command(const std::string &line);
    std::string describe(std::size_t device) const;
    bool find_device(const std::string &key, std::size_t &device) const;
    void serve_control(int listener);

    Options options_;
    std::vector<Device> devices_;
    std::map<std::uint64_t, std::unique_ptr<OpenFile>> files_;
    std::uint64_t next_file_ = 1;
    fuse_session *session_ = nullptr;
};

}  // namespace vif
