#include "live_settings.hpp"

#include <utility>

#include "log.hpp"
#include "settings/rules.hpp"
#include "settings/settings_json.hpp"

namespace bridge {
namespace {

// "port 1 output-universe: 0.0.0 → 0.0.9", for each setting that differs.
std::vector<std::string> differences(const BridgeConfig &old, const BridgeConfig &now) {
    std::vector<std::string> lines;
    for (const char *key : kLiveNodeKeys) {
        const std::string was = live_node_key_text(old, key), is = live_node_key_text(now, key);
        if (was != is) lines.push_back(std::string(key) + ": " + was + " → " + is);
    }
    if (old.artnet_priority != now.artnet_priority) {
        lines.push_back("artnet-priority: " + std::to_string(old.artnet_priority) + " → " +
                        std::to_string(now.artnet_priority));
    }
    if (old.quiet != now.quiet) lines.push_back(std::string("quiet: ") + (old.quiet ? "yes → no" : "no → yes"));
    for (std::size_t p = 0; p < old.ports.size() && p < now.ports.size(); ++p) {
        for (const char *key : kPortKeys) {
            const std::string was = port_key_text(old.ports[p], key), is = port_key_text(now.ports[p], key);
            if (was != is) lines.push_back(Field{p, key}.name() + ": " + was + " → " + is);
        }
    }
    return lines;
}

bool port_differs(const PortConfig &old, const PortConfig &now) {
    for (const char *key : kPortKeys) {
        if (port_key_text(old, key) != port_key_text(now, key)) return true;
    }
    return false;
}

}  // namespace

LiveSettings::LiveSettings(BridgeConfig &running, const CommandLine &start, Origins origins, PageValues page,
                           Ports &ports, std::vector<NetworkSide *> sides, ArtNetSide &artnet, bool has_sacn,
                           const Wake &wake)
    : running_(running),
      base_(start.config),
      base_origins_(start.origins),
      origins_(std::move(origins)),
      page_(std::move(page)),
      ports_(ports),
      sides_(std::move(sides)),
      artnet_(artnet),
      has_sacn_(has_sacn),
      submitted_(wake, Outcome{false, {{Field{std::nullopt, "request"}, "the bridge is stopping"}}, {}}) {}

std::vector<FieldError> LiveSettings::beyond_the_sides(const BridgeConfig &target) const {
    std::vector<FieldError> errors;
    const bool nodes_follow = artnet_.can_follow(target);
    for (std::size_t p = 0; p < target.ports.size(); ++p) {
        const PortConfig &was = running_.ports[p], &is = target.ports[p];
        const auto art_net = [&](const std::optional<PortAddress> &a, const std::optional<PortAddress> &b,
                                 const char *key) {
            if (a.has_value() != b.has_value() || (a && a->group() != b->group())) {
                errors.push_back({Field{p, key}, Field{p, key}.name() +
                                                     ": Art-Net turned on or off, or another Net and Sub-Net, changes "
                                                     "only with a restart: set it in the configuration file and "
                                                     "restart the bridge"});
            }
        };
        // A whole node that moves to another Net and Sub-Net can follow; the nodes say.
        if (!nodes_follow) {
            art_net(was.artnet.output, is.artnet.output, "output-universe");
            art_net(was.artnet.input, is.artnet.input, "input-universe");
        }
        if (has_sacn_) continue;
        for (const auto &[universe, key] :
             {std::pair{is.sacn.output, "sacn-output-universe"}, std::pair{is.sacn.input, "sacn-input-universe"}}) {
            if (!universe) continue;
            errors.push_back({Field{p, key}, Field{p, key}.name() +
                                                 ": sACN starts only with a restart, as it was off: set it in the "
                                                 "configuration file and restart the bridge"});
        }
    }
    if (errors.empty() && !nodes_follow) {
        errors.push_back(
            {Field{std::nullopt, "[port]"}, "the ports' Art-Net nodes change only with a restart: restart the bridge"});
    }
    return errors;
}

LiveSettings::Outcome LiveSettings::apply(const BridgeConfig &target, const Origins &origins, const std::string &why) {
    Outcome outcome;
    outcome.errors = restart_needed(running_, target);
    if (outcome.errors.empty()) outcome.errors = beyond_the_sides(target);
    if (!outcome.errors.empty()) {
        for (const FieldError &error : outcome.errors) log().err("%s refused: %s", why.c_str(), error.message.c_str());
        return outcome;
    }
    outcome.applied = true;
    outcome.changes = differences(running_, target);
    origins_ = origins;
    if (outcome.changes.empty()) return outcome;
    for (const std::string &line : outcome.changes) log().err("%s: %s", why.c_str(), line.c_str());
    const BridgeConfig old = std::exchange(running_, target);
    const auto now = Clock::now();
    for (NetworkSide *side : sides_) side->reconfigure(old, now, ports_);
    for (std::size_t p = 0; p < running_.ports.size(); ++p) {
        if (port_differs(old.ports[p], running_.ports[p]) || old.failsafe_after != running_.failsafe_after) {
            ports_.reconfigure(p, running_.ports[p], running_.failsafe_after);
        }
    }
    return outcome;
}

LiveSettings::Outcome LiveSettings::reload(const CommandLine &line) {
    if (!line.errors.empty()) {
        for (const std::string &error : line.errors) log().err("reload refused: %s", error.c_str());
        Outcome outcome;
        for (const std::string &error : line.errors) outcome.errors.push_back({Field{std::nullopt, "file"}, error});
        return outcome;
    }
    Origins origins;
    std::vector<FieldError> errors;
    const auto target = compose(line.config, line.origins, page_, origins, errors);
    if (!target) {
        for (const FieldError &error : errors) log().err("reload refused: %s: %s", error.field.name().c_str(), error.message.c_str());
        return Outcome{false, errors, {}};
    }
    // The command line alone decides these: the file cannot name them.
    BridgeConfig wanted = *target;
    wanted.verbose = running_.verbose;
    Outcome outcome = apply(wanted, origins, "reload");
    if (outcome.applied) {
        base_ = line.config;
        base_origins_ = line.origins;
        log().err("reload: %s", outcome.changes.empty() ? "nothing changed" : "applied");
    }
    return outcome;
}

LiveSettings::Outcome LiveSettings::change(const ChangeSet &changes, const std::string &from) {
    PageValues page = page_;
    std::vector<FieldError> errors;
    if (!take_changes(page, changes, running_.ports.size(), errors)) return Outcome{false, errors, {}};
    Origins origins;
    const auto target = compose(base_, base_origins_, page, origins, errors);
    if (!target) return Outcome{false, errors, {}};
    Outcome outcome = apply(*target, origins, "page from " + from);
    if (outcome.applied && page != page_) {
        page_ = std::move(page);
        page_changed_ = true;
    }
    return outcome;
}

nlohmann::json LiveSettings::view() const {
    BridgeConfig in_force = running_;
    Origins origins = origins_;
    artnet_.overlay_programmed(in_force, origins);
    for (std::size_t p = 0; p < in_force.ports.size(); ++p) {
        const KeptPort &kept = ports_.output(p).kept();
        if (kept.merge) {
            in_force.ports[p].merge = *kept.merge;
            origins[Field{p, "merge"}] = Source::kConsole;
        }
        if (kept.failsafe) {
            in_force.ports[p].failsafe = *kept.failsafe;
            origins[Field{p, "failsafe"}] = Source::kConsole;
        }
    }
    return settings_json(in_force, origins);
}

bool LiveSettings::take_page_changed() { return std::exchange(page_changed_, false); }

LiveSettings::Outcome LiveSettings::submit(const ChangeSet &changes, const std::string &from) {
    return submitted_.call({changes, from});
}

void LiveSettings::take_submitted() {
    submitted_.take([&](const Submitted &submitted) { return change(submitted.changes, submitted.from); });
}

void LiveSettings::close() { submitted_.close(); }

}  // namespace bridge
