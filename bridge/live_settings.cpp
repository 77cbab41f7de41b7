/*
 * Changes settings while the bridge runs, in three layers: base_ comes from the command line and
 * file, page_ lies over it, and what consoles programmed lies over both. running_ holds the first
 * two combined and in_force_ all three, each with a map of where its values came from. reload()
 * and change() compose a target for apply(), which checks it before changing any setting;
 * console() works out only the top layer again. ports_follow() then reconfigures the ports that
 * differ. Changes given to submit() wait for take_submitted() to run them.
 */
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

// The first sACN universe config gives a port: what opening sACN is for.
Field first_sacn_field(const BridgeConfig &config) {
    // The first port with a sACN universe wins, and its output goes before its input: if the first
    // port has only an input and the second an output, the first port's input is named.
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        if (config.ports[p].sacn.output) return Field{p, "sacn-output-universe"};
        if (config.ports[p].sacn.input) return Field{p, "sacn-input-universe"};
    }
    return Field{std::nullopt, "[port]"};
}

// Ports are compared by the text of each key, so a port setting that is not in kPortKeys goes
// unnoticed here and in differences().
bool port_differs(const PortConfig &old, const PortConfig &now) {
    for (const char *key : kPortKeys) {
        if (port_key_text(old, key) != port_key_text(now, key)) return true;
    }
    return false;
}

}  // namespace

LiveSettings::LiveSettings(BridgeConfig &running, const CommandLine &start, Origins origins, PageValues page,
                           Ports &ports, NetworkSides &sides, ArtNetSide &artnet, const Wake &wake)
    : running_(running),
      base_(start.config),
      base_origins_(start.origins),
      origins_(std::move(origins)),
      page_(std::move(page)),
      ports_(ports),
      sides_(sides),
      artnet_(artnet),
      in_force_(running),
      submitted_(wake, Outcome{false, {{Field{std::nullopt, "request"}, "the bridge is stopping"}}, {}}) {
    std::vector<FieldError> errors;
    if (const auto now = with_consoles(in_force_origins_, errors)) {
        ports_follow(*now);
    } else {
        // Kept from before a change of the file: the node still holds them, as the protocol has it.
        for (const FieldError &error : errors) {
            log().err("what consoles programmed breaks a rule: %s: %s", error.field.name().c_str(), error.message.c_str());
        }
        in_force_origins_ = origins_;
    }
    artnet_.on_programmed([this] { console(); });
}

// The handler holds this object's address, so it is taken off before the object goes. artnet_ must
// therefore outlive it.
LiveSettings::~LiveSettings() { artnet_.on_programmed({}); }

// Starts from running_, so after a change it gives the right result only once running_ holds the
// new config.
std::optional<BridgeConfig> LiveSettings::with_consoles(Origins &origins, std::vector<FieldError> &errors) const {
    return overlay(running_, origins_, artnet_.console_values(), Source::kConsole, origins, errors);
}

void LiveSettings::ports_follow(const BridgeConfig &now) {
    // Port by port, so that a change to one leaves the others alone; failsafe_after belongs to no
    // single port, and a new value reconfigures them all. now must not have more ports than
    // in_force_, which is indexed alongside it and replaced only after the comparisons.
    for (std::size_t p = 0; p < now.ports.size(); ++p) {
        if (port_differs(in_force_.ports[p], now.ports[p]) || in_force_.failsafe_after != now.failsafe_after) {
            ports_.reconfigure(p, now.ports[p], now.failsafe_after);
        }
    }
    in_force_ = now;
}

LiveSettings::Outcome LiveSettings::apply(const BridgeConfig &target, const Origins &origins, const std::string &why) {
    Outcome outcome;
    outcome.errors = restart_needed(running_, target);
    // What consoles programmed stays over the change: judged with it.
    Origins with_console_origins;
    if (outcome.errors.empty()) {
        // A trial: the combined config is dropped and just its errors count. A target that is fine
        // by itself can still clash with what consoles programmed.
        overlay(target, origins, artnet_.console_values(), Source::kConsole, with_console_origins, outcome.errors);
    }
    std::string unopened;
    // The last check, because it opens something: a target already refused does not get this far.
    if (outcome.errors.empty() && !sides_.open_for(target, unopened)) {
        const Field field = first_sacn_field(target);
        outcome.errors.push_back({field, field.name() + ": " + unopened});
    }
    if (!outcome.errors.empty()) {
        for (const FieldError &error : outcome.errors) log().err("%s refused: %s", why.c_str(), error.message.c_str());
        return outcome;
    }
    outcome.applied = true;
    outcome.changes = differences(running_, target);
    origins_ = origins;
    std::vector<FieldError> errors;
    if (outcome.changes.empty()) {
        // The same values, perhaps from elsewhere now.
        if (!with_consoles(in_force_origins_, errors)) in_force_origins_ = origins_;
        return outcome;
    }
    for (const std::string &line : outcome.changes) log().err("%s: %s", why.c_str(), line.c_str());
    // The sides get the old config to compare with while running_ already holds the new one. The
    // console layer is worked out again after they have changed, and what is no longer used is
    // closed only once the ports have followed.
    const BridgeConfig old = std::exchange(running_, target);
    for (NetworkSide *side : sides_.all()) side->reconfigure(old, Clock::now(), ports_);
    if (const auto now = with_consoles(in_force_origins_, errors)) {
        ports_follow(*now);
    } else {
        // Only where a console's Net or Sub-Net meets the change's universes: the rest is in force.
        for (const FieldError &error : errors) log().err("%s: %s: %s", why.c_str(), error.field.name().c_str(), error.message.c_str());
        in_force_origins_ = origins_;
        ports_follow(running_);
    }
    sides_.close_unused();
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
    // A refused reload keeps the old base, so later page changes are still composed on the last
    // one accepted.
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
    // Composed on base_ and not on running_: a key that page does not hold gets the base's value,
    // where running_ could still carry an earlier one from the page.
    const auto target = compose(base_, base_origins_, page, origins, errors);
    if (!target) return Outcome{false, errors, {}};
    Outcome outcome = apply(*target, origins, "page from " + from);
    if (outcome.applied && page != page_) {
        page_ = std::move(page);
        page_changed_ = true;
    }
    return outcome;
}

LiveSettings::Outcome LiveSettings::console() {
    Origins origins;
    std::vector<FieldError> errors;
    auto target = with_consoles(origins, errors);
    if (target) {
        refused_.clear();
        artnet_.accept_programmed();
    } else {
        // Ignored, as the protocol has a value the node cannot take: the
        // answer shows what is in force. The rest of the ArtAddress stands.
        artnet_.restore_programmed();
        // refused_ remembers the last refusal, so a console that repeats the same bad ArtAddress
        // is logged once, until an accepted one clears it.
        if (errors != refused_) {
            for (const FieldError &error : errors) {
                log().err("ArtAddress refused: %s: %s", error.field.name().c_str(), error.message.c_str());
            }
        }
        refused_ = errors;
        std::vector<FieldError> left;
        // Worked out again from the restored values, so that a merge mode sent in the same message
        // can still take effect below. If even these break a rule, the ports are left alone.
        target = with_consoles(origins, left);
        if (!target) return Outcome{false, errors, {}};
    }
    Outcome outcome{errors.empty(), errors, differences(in_force_, *target)};
    for (std::size_t p = 0; p < target->ports.size(); ++p) {
        const auto mode = artnet_.merge_mode(p);
        // The mode a port already keeps counts before the configured one. If it keeps none, the
        // config in force says HTP and the node says LTP, then was is HTP, and the port is
        // switched and the change logged.
        const merge::Mode was = ports_.output(p).kept().merge.value_or(in_force_.ports[p].merge);
        if (!mode || *mode == was) continue;
        PortConfig before, after;
        before.merge = was;
        after.merge = *mode;
        outcome.changes.push_back(Field{p, "merge"}.name() + ": " + port_key_text(before, "merge") + " → " +
                                  port_key_text(after, "merge"));
        ports_.set_merge_mode(p, *mode);
    }
    for (const std::string &line : outcome.changes) log().err("artaddress: %s", line.c_str());
    in_force_origins_ = std::move(origins);
    // Comes after differences() and the merge comparison, since both need the old in_force_.
    ports_follow(*target);
    return outcome;
}

nlohmann::json LiveSettings::view() const {
    // Works on copies: the merge mode and failsafe that a port keeps are shown over the config,
    // with the console as their origin, without becoming part of in_force_.
    BridgeConfig in_force = in_force_;
    Origins origins = in_force_origins_;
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
    return settings_json(in_force, origins, base_);
}

// Reading clears the flag, so several page changes between two calls are reported as one.
bool LiveSettings::take_page_changed() { return std::exchange(page_changed_, false); }

LiveSettings::Outcome LiveSettings::submit(const ChangeSet &changes, const std::string &from) {
    return submitted_.call({changes, from});
}

// The changes run here, on the thread that makes this call, whichever thread submitted them.
void LiveSettings::take_submitted() {
    submitted_.take([&](const Submitted &submitted) { return change(submitted.changes, submitted.from); });
}

void LiveSettings::close() { submitted_.close(); }

}  // namespace bridge
