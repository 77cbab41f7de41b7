// The FUSE plumbing: a file system of one folder that holds a file hidrawN
// for each simulated device, served with the low-level API from the
// simulator's own event loop. Requests on the files go to HidrawFiles.
#pragma once

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <string>

#include "hidraw_files.hpp"

namespace vif {

class FuseServer {
public:
    FuseServer(const VirtualBus &bus, HidrawFiles &files) : bus_(bus), device_count_(bus.size()), files_(files) {}
    ~FuseServer();
    FuseServer(const FuseServer &) = delete;
    FuseServer &operator=(const FuseServer &) = delete;

    // Mounts on mount_dir and ends the session on SIGTERM and SIGINT.
    // Throws std::runtime_error saying why it cannot.
    void mount(const std::string &mount_dir);

    int descriptor() const { return fuse_session_fd(session_); }
    bool ended() const { return fuse_session_exited(session_) != 0; }
    // Handles the request waiting on the descriptor; false when the session
    // has ended or failed.
    bool process();

    void lookup(fuse_req_t req, fuse_ino_t parent, const char *name);
    void getattr(fuse_req_t req, fuse_ino_t ino);
    void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset);
    void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi);
    HidrawFiles &files() { return files_; }

private:
    unsigned mode_of(std::size_t device) const { return bus_.at(device).model.config().mode; }

    const VirtualBus &bus_;
    std::size_t device_count_;
    HidrawFiles &files_;
    fuse_session *session_ = nullptr;
    bool signals_set_ = false;
    fuse_buf buffer_{};
};

}  // namespace vif
