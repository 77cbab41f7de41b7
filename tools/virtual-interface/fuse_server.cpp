/*
 * Serves a flat FUSE folder with one file per simulated device. mount creates the session and has
 * to succeed before process is called, which receives one kernel request at a time and lets
 * libfuse dispatch it through a static table of operations. Those entries find the FuseServer
 * again through the request's user data. Names, attributes and the listing are answered here, and
 * requests on open files pass to HidrawFiles. Inode numbers are computed from the device index, so
 * no inode table is kept.
 */
#include "fuse_server.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vif {
namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;

FuseServer &self(fuse_req_t req) { return *static_cast<FuseServer *>(fuse_req_userdata(req)); }

std::string file_name(std::size_t device) { return "hidraw" + std::to_string(device); }
// The root is inode 1, so device 0 is inode 2 and device 1 inode 3; the methods below reverse this
// with ino - kRoot - 1.
fuse_ino_t inode_of(std::size_t device) { return kRoot + 1 + device; }

// Lambdas without captures convert to the C function pointers libfuse takes, which is why the
// object has to come from the request.
const fuse_lowlevel_ops kOperations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char *name) { self(req).lookup(req, parent, name); };
    ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) { self(req).getattr(req, ino); };
    ops.readdir = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
        self(req).readdir(req, ino, size, off);
    };
    ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) { self(req).open(req, ino, fi); };
    ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info *fi) { self(req).files().release(req, fi); };
    ops.read = [](fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info *fi) {
        self(req).files().read(req, size, fi);
    };
    ops.write = [](fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t, fuse_file_info *fi) {
        self(req).files().write(req, buf, size, fi);
    };
    ops.poll = [](fuse_req_t req, fuse_ino_t, fuse_file_info *fi, fuse_pollhandle *ph) {
        self(req).files().poll(req, fi, ph);
    };
    ops.ioctl = [](fuse_req_t req, fuse_ino_t, int cmd, void *, fuse_file_info *, unsigned flags, const void *,
                   size_t, size_t out_size) { self(req).files().ioctl(req, cmd, flags, out_size); };
    return ops;
}();

}  // namespace

FuseServer::~FuseServer() {
    if (session_ == nullptr) return;
    // signals_set_ is tracked apart from the session because mount can throw after creating the
    // session but before installing the handlers.
    if (signals_set_) fuse_remove_signal_handlers(session_);
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
    // fuse_session_receive_buf allocates this memory on first use and leaves freeing it to the
    // caller.
    std::free(buffer_.mem);
}

void FuseServer::mount(const std::string &mount_dir) {
    // The kernel checks each file's mode, as it does for a real hidraw node.
    char program[] = "corvane-vif", option[] = "-o", permissions[] = "allow_other,default_permissions";
    char *argv[] = {program, option, permissions};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    session_ = fuse_session_new(&args, &kOperations, sizeof kOperations, this);
    if (session_ == nullptr) throw std::runtime_error("cannot start a FUSE session");
    if (fuse_session_mount(session_, mount_dir.c_str()) != 0) {
        throw std::runtime_error("cannot mount FUSE on " + mount_dir + " (is /dev/fuse there, and are we root?)");
    }
    if (fuse_set_signal_handlers(session_) != 0) throw std::runtime_error("cannot set the signal handlers");
    signals_set_ = true;
}

bool FuseServer::process() {
    const int received = fuse_session_receive_buf(session_, &buffer_);
    // An interrupted or empty receive does not end the session; 0, which means it has exited, and
    // other errors do.
    if (received == -EINTR || received == -EAGAIN) return true;
    if (received <= 0) return false;
    fuse_session_process_buf(session_, &buffer_);
    return true;
}

void FuseServer::lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    for (std::size_t i = 0; parent == kRoot && i < device_count_; ++i) {
        if (file_name(i) != name) continue;
        // The zeroed entry also sets both cache timeouts to 0, so the kernel asks again instead of
        // relying on an old name or mode.
        fuse_entry_param entry{};
        entry.ino = inode_of(i);
        entry.attr.st_ino = entry.ino;
        entry.attr.st_mode = S_IFREG | mode_of(i);
        entry.attr.st_nlink = 1;
        fuse_reply_entry(req, &entry);
        return;
    }
    fuse_reply_err(req, ENOENT);
}

void FuseServer::getattr(fuse_req_t req, fuse_ino_t ino) {
    struct stat attributes{};
    attributes.st_ino = ino;
    if (ino == kRoot) {
        attributes.st_mode = S_IFDIR | 0755;
        attributes.st_nlink = 2;
    } else if (ino - kRoot - 1 < device_count_) {
        // The subtraction is unsigned, so an inode below the root wraps to a huge index and fails
        // the range check above.
        attributes.st_mode = S_IFREG | mode_of(ino - kRoot - 1);
        attributes.st_nlink = 1;
    } else {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &attributes, 0);
}

void FuseServer::readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset) {
    if (ino != kRoot) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::vector<char> buffer(size);
    std::size_t used = 0;
    // The offset is the index of the next device to list. Each entry carries i + 1, so a listing
    // that stopped after hidraw2 resumes with i = 3.
    for (std::size_t i = static_cast<std::size_t>(offset); i < device_count_; ++i) {
        struct stat attributes{};
        attributes.st_ino = inode_of(i);
        attributes.st_mode = S_IFREG;
        const std::size_t entry = fuse_add_direntry(req, buffer.data() + used, size - used, file_name(i).c_str(),
                                                    &attributes, static_cast<off_t>(i + 1));
        // fuse_add_direntry returns the space an entry needs even when it does not fit, and then
        // adds nothing; that device is left for the next call. An empty reply tells the kernel
        // that the listing is complete.
        if (entry > size - used) break;
        used += entry;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void FuseServer::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    if (ino == kRoot || ino - kRoot - 1 >= device_count_) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    files_.open(req, ino - kRoot - 1, fi);
}

}  // namespace vif
