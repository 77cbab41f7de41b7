// The bridge's metrics for Prometheus: its text exposition format (version
// 0.0.4), made from the same status snapshot as the API's JSON, so that the
// two never tell different counts. Every name starts with corvane_bridge_;
// counters end in _total, times are in seconds. Pure functions: any thread
// (the HTTP side calls them on the thread of the scraping connection).
#pragma once

#include <string>
#include <string_view>

#include "web/status.hpp"

namespace bridge {

// What the text is served as.
inline constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The HTTP side's clients, which the snapshot does not hold.
struct HttpClients {
    unsigned connections = 0;  // open now, the scrape's own among them
    unsigned streams = 0;      // of them, clients of the live stream
};

// Every metric of the snapshot and the HTTP side, each family once.
std::string metrics_text(const StatusSnapshot &snapshot, const HttpClients &http);

// A label value as it stands between the quotes: backslash, double quote
// and newline escaped, and each byte that is not part of valid UTF-8 (a
// serial or a name from outside may hold any) replaced by U+FFFD.
std::string label_value(std::string_view value);

}  // namespace bridge
