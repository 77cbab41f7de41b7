/*
 * Keeps shows as files in one directory, one file per name, and lists, reads, renames, removes and
 * stores them. A name has to pass valid_name before its file is touched, and a failure comes back
 * as a line of text for the caller to show. Listing decodes whole files, so it keeps its results
 * in a cache under the mutex and reads a file again only when its time or size has changed. The
 * other methods go straight to the file system and leave the cache alone.
 */
#include "shows/show_library.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "durable_file.hpp"

namespace shows {
namespace {

// An empty file gives an empty vector, not none; it is decode that then refuses it.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path &path, std::string &why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    if (file.bad()) {
        why = "cannot read it";
        return std::nullopt;
    }
    return bytes;
}

// A file that does not decode still gets an entry, with its size and the problem, so that it shows
// up in the list instead of vanishing from it.
ShowEntry describe(const std::string &name, const std::vector<std::uint8_t> &bytes) {
    ShowEntry entry;
    entry.name = name;
    entry.size = bytes.size();
    if (const auto show = decode(bytes, entry.problem)) {
        entry.length_us = show->length_us;
        entry.torn = show->torn;
        for (const Track &track : show->header.tracks) entry.ports.push_back(track.port);
    }
    return entry;
}

}  // namespace

bool ShowLibrary::prepare(std::string &why) const {
    std::error_code error;
    std::filesystem::create_directories(dir_, error);
    if (error) why = dir_.string() + ": " + error.message();
    // Judged by the error code, since create_directories also returns false when the directory is
    // already there.
    return !error;
}

std::vector<ShowEntry> ShowLibrary::list() const {
    std::vector<ShowEntry> entries;
    std::error_code error;
    const std::lock_guard lock(mutex_);
    std::map<std::string, Cached> seen;
    // A directory that cannot be opened sets error and gives no files, so the list is empty and
    // nothing is thrown.
    for (const auto &file : std::filesystem::directory_iterator(dir_, error)) {
        const auto path = file.path();
        if (path.extension() != kShowSuffix || !valid_name(path.stem().string())) continue;
        const std::string name = path.stem().string();
        std::error_code stat_error;
        const auto mtime = std::filesystem::last_write_time(path, stat_error);
        const auto size = std::filesystem::file_size(path, stat_error);
        // A file removed since the directory was read ends up here and is left out.
        if (stat_error) continue;
        const auto cached = cache_.find(name);
        if (cached != cache_.end() && cached->second.mtime == mtime && cached->second.entry.size == size) {
            seen.insert(*cached);
        } else {
            std::string why;
            const auto bytes = read_file(path, why);
            ShowEntry entry;
            if (bytes) {
                entry = describe(name, *bytes);
            } else {
                entry.name = name;
                entry.size = size;
                entry.problem = why;
            }
            seen[name] = {mtime, entry};
        }
        entries.push_back(seen[name].entry);
    }
    // Only names found this time are in seen, so entries of removed or renamed shows drop out of
    // the cache.
    cache_ = std::move(seen);
    std::sort(entries.begin(), entries.end(), [](const ShowEntry &a, const ShowEntry &b) { return a.name < b.name; });
    return entries;
}

bool ShowLibrary::exists(const std::string &name) const {
    std::error_code error;
    return valid_name(name) && std::filesystem::exists(path(name), error);
}

// A torn show loads like a whole one, up to its last good record, because decode returns it. The
// result is a copy in memory, so removing the file later does not disturb a show in use.
std::shared_ptr<const Show> ShowLibrary::load(const std::string &name, std::string &line) const {
    const auto file = path(name);
    std::string why;
    if (!valid_name(name)) {
        line = "\"" + name + "\" is not a show's name";
        return nullptr;
    }
    const auto bytes = read_file(file, why);
    if (!bytes) {
        line = file.string() + ": " + why;
        return nullptr;
    }
    auto show = decode(*bytes, why);
    if (!show) {
        line = file.string() + ": " + why;
        return nullptr;
    }
    return std::make_shared<const Show>(std::move(*show));
}

// Gives the file as it stands, without decoding it, so a damaged show can be fetched too.
std::optional<std::vector<std::uint8_t>> ShowLibrary::bytes(const std::string &name, std::string &why) const {
    if (!valid_name(name)) {
        why = "\"" + name + "\" is not a show's name";
        return std::nullopt;
    }
    return read_file(path(name), why);
}

bool ShowLibrary::rename(const std::string &from, const std::string &to, std::string &why) const {
    if (!valid_name(from) || !valid_name(to)) {
        why = "a show's name is 1 to 64 letters, digits, '-', '_' or '.' (not first)";
        return false;
    }
    // link() then unlink(): a show already called "to" is never replaced.
    if (link(path(from).c_str(), path(to).c_str()) != 0) {
        why = errno == EEXIST ? "a show called " + to + " exists" : path(from).string() + ": " + std::strerror(errno);
        return false;
    }
    // Until this call both names lead to the same file, so a crash in between leaves the show
    // under two names but does not lose it.
    unlink(path(from).c_str());
    return true;
}

bool ShowLibrary::remove(const std::string &name, std::string &why) const {
    // An invalid name ends the test before unlink is reached.
    if (!valid_name(name) || unlink(path(name).c_str()) != 0) {
        why = "no show called " + name;
        return false;
    }
    return true;
}

bool ShowLibrary::store(const std::string &name, const std::vector<std::uint8_t> &bytes, std::string &why) const {
    if (!valid_name(name)) {
        why = "a show's name is 1 to 64 letters, digits, '-', '_' or '.' (not first)";
        return false;
    }
    // Decoded only as a check, and before anything is made on disk: bytes that are no show leave
    // no trace, while a torn show is accepted.
    if (!decode(bytes, why)) return false;
    if (!prepare(why)) return false;
    // Hidden while it is written, so that no listing shows half a show;
    // a show already called name is never replaced.
    bridge::WriteFault fault;
    if (!bridge::write_durably({.directory = dir_.string(),
                                .path = path(name).string(),
                                .temporary = (dir_ / ("." + name + ".part")).string(),
                                .replace = false},
                               bytes, fault)) {
        why = fault.number == EEXIST ? "a show called " + name + " exists" : fault.message;
        return false;
    }
    return true;
}

}  // namespace shows
