// The files open on the simulated devices, behaving as hidraw device files
// do: a write of "report number, report" hands the report to the device; a
// read returns one queued input report (EAGAIN when none waits and the file
// is non-blocking now, whether opened so or set so later; a blocking read
// waits for the next one, or its interrupt); poll says whether a report
// waits, and a poller is woken when one arrives; each file queues at most 64
// reports and drops new ones beyond that. After an unplug the device's files
// are dead: poll reports ERR|HUP, read EIO, write ENODEV, and whoever waits
// in a read or a poll is woken to find that out.
#pragma once

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "virtual_bus.hpp"

namespace vif {

class HidrawFiles {
public:
    explicit HidrawFiles(VirtualBus &bus) : bus_(bus) {}
    ~HidrawFiles();

    // FUSE requests on a device file; each one answers its request.
    void open(fuse_req_t req, std::size_t device, fuse_file_info *fi);
    void release(fuse_req_t req, fuse_file_info *fi);
    void read(fuse_req_t req, size_t size, fuse_file_info *fi);
    void write(fuse_req_t req, const char *data, size_t size, fuse_file_info *fi);
    void poll(fuse_req_t req, fuse_file_info *fi, fuse_pollhandle *ph);
    void ioctl(fuse_req_t req, int cmd, unsigned flags, size_t out_size);

    // Queues input reports on every live file of the device.
    void deliver(std::size_t device, const std::vector<Report> &reports);
    // The device was unplugged: its waiting readers fail, its pollers wake.
    void unplugged(std::size_t device);

    int open_count(std::size_t device) const;
    // Requests refused because the device was unplugged.
    std::uint64_t refused(std::size_t device) const;
    // When input reports were last queued for the device's readers
    // (CLOCK_MONOTONIC ns; 0 never).
    std::int64_t input_time(std::size_t device) const;

private:
    static constexpr std::size_t kRingSize = 64;

    struct OpenFile {
        std::size_t device;
        unsigned generation;
        std::deque<Report> queue;
        fuse_pollhandle *poll_handle = nullptr;
        fuse_req_t pending_read = nullptr;
        std::size_t pending_size = 0;
    };

    OpenFile *file_of(fuse_req_t req, fuse_file_info *fi);
    bool alive(const OpenFile &file) const;
    void refuse(fuse_req_t req, const OpenFile &file, int error);
    void answer_pending_read(OpenFile &file);
    void interrupt_read(fuse_req_t req);
    static void wake(OpenFile &file);

    VirtualBus &bus_;
    std::map<std::uint64_t, std::unique_ptr<OpenFile>> files_;
    std::map<std::size_t, std::uint64_t> refused_;
    std::map<std::size_t, std::int64_t> input_times_;
    std::uint64_t next_file_ = 1;
};

}  // namespace vif
