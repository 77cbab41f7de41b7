/*
 * Keeps one record per open file, found again through the number that open puts in fi->fh. Input
 * travels from deliver into the queue of each live file, then out through read or straight to a
 * read already waiting; a stored poll handle lets pollers be woken. Each record remembers the
 * device generation it was opened on, and a mismatch makes it dead. A blocked read holds its
 * request unanswered until deliver, unplugged or interrupt_read replies. Nothing here takes a
 * lock, so the calls have to come from one thread.
 */
#include "hidraw_files.hpp"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace vif {
namespace {

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

HidrawFiles::~HidrawFiles() {
    for (auto &[id, file] : files_) {
        // The records own their poll handles through raw pointers, so erasing a record does not
        // free the handle.
        if (file->poll_handle != nullptr) fuse_pollhandle_destroy(file->poll_handle);
    }
}

HidrawFiles::OpenFile *HidrawFiles::file_of(fuse_req_t req, fuse_file_info *fi) {
    const auto found = files_.find(fi->fh);
    if (found != files_.end()) return found->second.get();
    // The request is answered here, so a caller that gets nullptr must return without replying
    // again.
    fuse_reply_err(req, EBADF);
    return nullptr;
}

bool HidrawFiles::alive(const OpenFile &file) const {
    const VirtualDevice &device = bus_.at(file.device);
    // Being plugged is not enough: a file opened at generation 1 stays dead when the device is
    // present at generation 2.
    return device.plugged && device.generation == file.generation;
}

void HidrawFiles::refuse(fuse_req_t req, const OpenFile &file, int error) {
    ++refused_[file.device];
    fuse_reply_err(req, error);
}

void HidrawFiles::open(fuse_req_t req, std::size_t device, fuse_file_info *fi) {
    VirtualDevice &target = bus_.at(device);
    if (!target.plugged) {
        ++refused_[device];
        fuse_reply_err(req, ENODEV);
        return;
    }
    const std::uint64_t id = next_file_++;
    files_[id] = std::make_unique<OpenFile>(OpenFile{device, target.generation, {}});
    target.model.note("open");
    fi->fh = id;
    fi->direct_io = 1;  // reads must reach us, not the page cache
    fi->nonseekable = 1;
    fuse_reply_open(req, fi);
}

void HidrawFiles::release(fuse_req_t req, fuse_file_info *fi) {
    const auto found = files_.find(fi->fh);
    if (found != files_.end()) {
        if (found->second->poll_handle != nullptr) fuse_pollhandle_destroy(found->second->poll_handle);
        bus_.at(found->second->device).model.note("close");
        files_.erase(found);
    }
    // Success is the answer even for an unknown handle, as there is nothing left to close.
    fuse_reply_err(req, 0);
}

void HidrawFiles::read(fuse_req_t req, size_t size, fuse_file_info *fi) {
    OpenFile *file = file_of(req, fi);
    if (file == nullptr) return;
    if (!alive(*file)) return refuse(req, *file, EIO);
    if (file->queue.empty()) {
        // The file's flags as they are now: O_NONBLOCK may have been set after open.
        if ((fi->flags & O_NONBLOCK) != 0 || file->pending_read != nullptr) {
            // A second read on a file whose first is still waiting also gets EAGAIN, because a
            // record has room for one pending request.
            fuse_reply_err(req, EAGAIN);
            return;
        }
        // A blocking read waits for the next report, or its interrupt.
        file->pending_read = req;
        file->pending_size = size;
        // libfuse calls the function immediately if the interrupt has already arrived, so
        // pending_read has to be set before this.
        fuse_req_interrupt_func(
            req, [](fuse_req_t interrupted, void *files) { static_cast<HidrawFiles *>(files)->interrupt_read(interrupted); },
            this);
        return;
    }
    // One read takes one report. Bytes beyond the requested size are lost, since the report has
    // left the queue.
    const Report report = std::move(file->queue.front());
    file->queue.pop_front();
    fuse_reply_buf(req, reinterpret_cast<const char *>(report.data()), std::min(size, report.size()));
}

void HidrawFiles::interrupt_read(fuse_req_t req) {
    for (auto &[id, file] : files_) {
        if (file->pending_read == req) {
            // Cleared so that a later deliver or unplugged does not answer the same request again.
            file->pending_read = nullptr;
            fuse_reply_err(req, EINTR);
        }
    }
}

void HidrawFiles::write(fuse_req_t req, const char *data, size_t size, fuse_file_info *fi) {
    OpenFile *file = file_of(req, fi);
    if (file == nullptr) return;
    if (!alive(*file)) return refuse(req, *file, ENODEV);
    if (size < 2) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    // Byte 0 is the report number: the device has unnumbered reports.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    // The model gets the report without its number: a write of 34 bytes passes on 33.
    bus_.at(file->device).model.receive(std::span(bytes + 1, size - 1), monotonic_ns());
    fuse_reply_write(req, size);
}

void HidrawFiles::poll(fuse_req_t req, fuse_file_info *fi, fuse_pollhandle *ph) {
    OpenFile *file = file_of(req, fi);
    if (file == nullptr) {
        // The handle belongs to this side as soon as it is passed in, so it must be destroyed even
        // when the file is unknown.
        if (ph != nullptr) fuse_pollhandle_destroy(ph);
        return;
    }
    if (ph != nullptr) {
        // One handle is kept per file, and the newest replaces the one before.
        if (file->poll_handle != nullptr) fuse_pollhandle_destroy(file->poll_handle);
        file->poll_handle = ph;
    }
    unsigned events = POLLOUT | POLLWRNORM;
    if (!alive(*file)) {
        ++refused_[file->device];
        events = POLLERR | POLLHUP;
    } else if (!file->queue.empty()) {
        events |= POLLIN | POLLRDNORM;
    }
    fuse_reply_poll(req, events);
}

void HidrawFiles::ioctl(fuse_req_t req, int cmd, unsigned flags, size_t out_size) {
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, ENOSYS);
        return;
    }
    const auto &descriptor = report_descriptor();
    // A read ioctl's number commonly has the top bit set, which makes cmd negative. Without the
    // cast it would be sign-extended when compared with a wider unsigned constant and would not
    // match.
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

void HidrawFiles::answer_pending_read(OpenFile &file) {
    if (file.pending_read == nullptr || file.queue.empty()) return;
    const Report report = std::move(file.queue.front());
    file.queue.pop_front();
    fuse_reply_buf(file.pending_read, reinterpret_cast<const char *>(report.data()),
                   std::min(file.pending_size, report.size()));
    file.pending_read = nullptr;
}

void HidrawFiles::wake(OpenFile &file) {
    if (file.poll_handle == nullptr) return;
    // A handle serves for one notification. The woken poller calls poll again, learns the current
    // events there and may leave a new handle.
    fuse_lowlevel_notify_poll(file.poll_handle);
    fuse_pollhandle_destroy(file.poll_handle);
    file.poll_handle = nullptr;
}

void HidrawFiles::deliver(std::size_t device, const std::vector<Report> &reports) {
    // Taken before any reader is answered, so the time is not later than the moment a reader gets
    // the report.
    input_times_[device] = monotonic_ns();
    for (auto &[id, file] : files_) {
        if (file->device != device || !alive(*file)) continue;
        for (const Report &report : reports) {
            // With 60 reports queued and 16 arriving, the first 4 are kept and the other 12
            // dropped.
            if (file->queue.size() < kRingSize) file->queue.push_back(report);  // full: dropped, as hidraw does
        }
        // A waiting read takes only the first report; the rest stay queued for later reads, and
        // the poll wake-up follows even if the queue is empty again.
        answer_pending_read(*file);
        wake(*file);
    }
}

void HidrawFiles::unplugged(std::size_t device) {
    for (auto &[id, file] : files_) {
        // alive is not consulted, because the files to wake may already count as dead. Woken
        // pollers see ERR|HUP once the bus shows the device as unplugged.
        if (file->device != device) continue;
        if (file->pending_read != nullptr) fuse_reply_err(file->pending_read, EIO);
        file->pending_read = nullptr;
        wake(*file);
    }
}

int HidrawFiles::open_count(std::size_t device) const {
    int count = 0;
    // Each match adds 1. Files left over from before an unplug stay in the map until they are
    // released, but are not counted.
    for (const auto &[id, file] : files_) count += file->device == device && alive(*file);
    return count;
}

std::int64_t HidrawFiles::input_time(std::size_t device) const {
    // find, unlike operator[], adds no entry for a device that was merely asked about.
    const auto found = input_times_.find(device);
    return found == input_times_.end() ? 0 : found->second;
}

std::uint64_t HidrawFiles::refused(std::size_t device) const {
    const auto found = refused_.find(device);
    return found == refused_.end() ? 0 : found->second;
}

}  // namespace vif
