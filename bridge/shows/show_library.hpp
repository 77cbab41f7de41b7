// The shows kept in STATE_DIR/shows: NAME.show each. Lists them (length,
// ports, size, or what is wrong with a file), reads one to play, renames,
// deletes, takes one uploaded or imported, gives a file's bytes. A file
// that cannot be read is named in one line with what is wrong, never more.
//
// Threads: any (the HTTP server's, the main thread at start-up); a lock
// guards the cache of what each file holds. Never called on the main loop
// once it runs: reading a show takes the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shows/show_format.hpp"
#include "shows/show_name.hpp"

namespace shows {

inline constexpr const char *kShowSuffix = ".show";

struct ShowEntry {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t length_us = 0;
    std::vector<std::uint8_t> ports;
    bool torn = false;
    std::string problem;  // empty: the file reads
};

class ShowLibrary {
public:
    explicit ShowLibrary(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path &dir() const { return dir_; }
    std::filesystem::path path(const std::string &name) const { return dir_ / (name + kShowSuffix); }
    // Makes the directory; false with why when it cannot.
    bool prepare(std::string &why) const;

    std::vector<ShowEntry> list() const;
    bool exists(const std::string &name) const;
    // A show to play; none with line ("FILE: what is wrong").
    std::shared_ptr<const Show> load(const std::string &name, std::string &line) const;
    std::optional<std::vector<std::uint8_t>> bytes(const std::string &name, std::string &why) const;

    bool rename(const std::string &from, const std::string &to, std::string &why) const;
    bool remove(const std::string &name, std::string &why) const;
    // Keeps a show file's bytes as name (written whole, then renamed into
    // place); false with why when they are not a show file or the name is taken.
    bool store(const std::string &name, const std::vector<std::uint8_t> &bytes, std::string &why) const;

private:
    std::filesystem::path dir_;
    struct Cached {
        std::filesystem::file_time_type mtime;
        ShowEntry entry;
    };
    mutable std::mutex mutex_;
    mutable std::map<std::string, Cached> cache_;
};

}  // namespace shows
