// Where each setting in force comes from: its default, the configuration
// file, the command line, a console's ArtAddress, or the page. A setting is
// named as the file names it (its key), with its port for a [port] key.
// Pure.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace bridge {

enum class Source : std::uint8_t { kDefault, kFile, kOptions, kConsole, kPage };

// "default", "file", "options", "artaddress", "page": as the API shows it.
const char *source_name(Source source);

struct Field {
    std::optional<std::size_t> port;  // 0-based; none: a setting of the node
    std::string key;                  // as the file names it: "output-universe", "short-name"
    auto operator<=>(const Field &) const = default;
    // As a technician reads it: "short-name", "port 2 output-universe".
    std::string name() const;
};

// Settings not listed are the default.
using Origins = std::map<Field, Source>;

inline Source origin_of(const Origins &origins, const Field &field) {
    const auto found = origins.find(field);
    return found != origins.end() ? found->second : Source::kDefault;
}

}  // namespace bridge
