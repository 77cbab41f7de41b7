#include "web/metrics.hpp"

#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "utf8.hpp"

namespace bridge {
namespace {

constexpr const char *kPrefix = "corvane_bridge_";

struct Label {
    const char *name;
    std::string value;
};

std::string number(std::uint64_t value) { return std::to_string(value); }

std::string number(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// One metric family: its header, then its samples, written only when it has
// any (a bridge without sACN has no sACN send failures to count).
class Family {
public:
    Family(const char *name, const char *type, const char *help) : name_(std::string(kPrefix) + name) {
        header_ = "# HELP " + name_ + " " + help + "\n# TYPE " + name_ + " " + type + "\n";
    }

    void sample(std::initializer_list<Label> labels, const std::string &value) {
        samples_ += name_;
        const char *separator = "{";
        for (const Label &label : labels) {
            samples_ += separator;
            samples_ += label.name;
            samples_ += "=\"" + label_value(label.value) + "\"";
            separator = ",";
        }
        if (labels.size() > 0) samples_ += "}";
        samples_ += " " + value + "\n";
    }

    void write_to(std::string &text) const {
        if (!samples_.empty()) text += header_ + samples_;
    }

private:
    std::string name_, header_, samples_;
};

std::string port_label(std::size_t index) { return std::to_string(index + 1); }

// The protocols a port's output has a universe of, as the API's by_protocol lists them.
std::vector<merge::Protocol> output_protocols(const PortStatus &port) {
    std::vector<merge::Protocol> protocols;
    if (port.artnet.output) protocols.push_back(merge::Protocol::kArtNet);
    if (port.sacn.output) protocols.push_back(merge::Protocol::kSacn);
    return protocols;
}

}  // namespace

std::string label_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t length = utf8_length(value, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        switch (value[i]) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            default: out.append(value.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string metrics_text(const StatusSnapshot &snapshot, const HttpClients &http) {
    Family build("build_info", "gauge", "The bridge's version, as a label; always 1.");
    build.sample({{"version", CORVANE_VERSION}}, "1");
    Family uptime("uptime_seconds", "gauge", "Time since the bridge started.");
    uptime.sample({}, number(snapshot.uptime_s));

    Family received("datagrams_received_total", "counter", "Datagrams received from the network, by protocol.");
    Family dropped("datagrams_dropped_total", "counter",
                   "Datagrams received and not used, by protocol and reason (the reasons of the API's dropped).");
    Family polls("artnet_polls_unanswered_total", "counter", "ArtPoll datagrams beyond the reply rate limits.");
    Family send_failures("sacn_send_failures_total", "counter", "sACN datagrams the bridge failed to send.");
    const artnet_counters_t &artnet = snapshot.datagrams;
    received.sample({{"protocol", "artnet"}}, number(artnet.received));
    for (const auto &[reason, count] : {std::pair{"own", artnet.dropped_own},
                                        std::pair{"malformed", artnet.dropped_malformed},
                                        std::pair{"protocol_version", artnet.dropped_protocol_version},
                                        std::pair{"other_universe", artnet.dropped_other_universe}}) {
        dropped.sample({{"protocol", "artnet"}, {"reason", reason}}, number(count));
    }
    polls.sample({}, number(artnet.polls_unanswered));
    if (snapshot.sacn) {
        received.sample({{"protocol", "sacn"}}, number(snapshot.sacn->received));
        for (const auto &[reason, count] : snapshot.sacn->dropped) {
            dropped.sample({{"protocol", "sacn"}, {"reason", reason}}, number(count));
        }
        send_failures.sample({}, number(snapshot.sacn->send_failures));
    }

    Family output_frames("output_frames_total", "counter",
                         "Frames from the network that a port's output took, by the protocol of its universe.");
    Family input_frames("input_frames_total", "counter", "Frames of a port's DMX input sent to the network.");
    Family sources("sources", "gauge", "Sources sending to a port's output, by protocol.");
    Family failsafe("failsafe_in_force", "gauge", "1 while a port's output shows its failsafe: no source sends.");
    Family state("interface_state", "gauge",
                 "1 for the state a port's interface is in (open, lost or absent), 0 for the others.");
    Family losses("interface_losses_total", "counter", "Times a port's interface was lost since start.");
    for (std::size_t p = 0; p < snapshot.ports.size(); ++p) {
        const PortStatus &port = snapshot.ports[p];
        const std::string label = port_label(p);
        if (port.output) {
            for (const merge::Protocol protocol : output_protocols(port)) {
                const char *name = merge::protocol_name(protocol);
                output_frames.sample({{"port", label}, {"protocol", name}},
                                     number(port.output->by_protocol[static_cast<std::size_t>(protocol)].frames));
                std::uint64_t count = 0;
                for (const SourceStatus &source : port.output->sources) count += source.protocol == protocol;
                sources.sample({{"port", label}, {"protocol", name}}, number(count));
            }
            failsafe.sample({{"port", label}}, port.output->failsafe_for_s ? "1" : "0");
        }
        if (port.input) input_frames.sample({{"port", label}}, number(port.input->frames));
        for (const char *name : {"open", "lost", "absent"}) {
            state.sample({{"port", label}, {"serial", port.interface.serial.value_or("")}, {"state", name}},
                         port.interface.state == name ? "1" : "0");
        }
        losses.sample({{"port", label}}, number(port.interface.losses));
    }

    Family connections("http_connections", "gauge", "HTTP connections open, this scrape's among them.");
    connections.sample({}, number(std::uint64_t{http.connections}));
    Family streams("http_stream_clients", "gauge", "Clients of the live stream (/api/stream).");
    streams.sample({}, number(std::uint64_t{http.streams}));
    Family log_dropped("log_lines_dropped_total", "counter", "Log lines dropped: their queue was full, or their stream gone.");
    log_dropped.sample({}, number(snapshot.log_lines_dropped));

    std::string text;
    for (const Family *family : {&build, &uptime, &received, &dropped, &polls, &send_failures, &output_frames,
                                 &input_frames, &sources, &failsafe, &state, &losses, &connections, &streams,
                                 &log_dropped}) {
        family->write_to(text);
    }
    return text;
}

}  // namespace bridge
