/*
 * Checks changes made to a running bridge and works out the settings they lead to. take_changes
 * edits the page's stored texts, overlay (through compose for the page) reads such texts over a
 * base configuration, and restart_needed lists differences that the running bridge cannot take
 * over. take_changes and overlay append faults to the caller's errors, which may already hold
 * some, so they judge success by whether the list grew.
 */
#include "settings/change.hpp"

#include "settings/rules.hpp"

namespace bridge {

std::string restart_message(const Field &field) {
    return field.name() + " changes only with a restart: set it in the configuration file and restart the bridge";
}

bool take_changes(PageValues &page, const ChangeSet &changes, std::size_t ports, std::vector<FieldError> &errors) {
    const std::size_t before = errors.size();
    // The changes go into a copy, which replaces page only when none was refused. all_back_to_file
    // starts that copy empty, before the listed changes are applied in order.
    PageValues taken = changes.all_back_to_file ? PageValues{} : page;
    for (const Change &change : changes.changes) {
        const Field &field = change.field;
        if (field.port) {
            // Ports count from 0 here and from 1 in messages: with 2 ports, index 2 gives "there
            // is no port 3; the bridge has 2".
            if (*field.port >= ports) {
                errors.push_back({field, "there is no port " + std::to_string(*field.port + 1) + "; the bridge has " +
                                             std::to_string(ports)});
                continue;
            }
            if (!is_port_key(field.key)) {
                errors.push_back({field, "unknown port setting " + bridge::quoted(field.key)});
                continue;
            }
        } else if (!is_live_node_key(field.key)) {
            errors.push_back({field, is_restart_node_key(field.key) ? restart_message(field)
                                                                    : "unknown setting " + bridge::quoted(field.key)});
            continue;
        }
        // Only a field that passed the checks above gets here, so a reset of an unknown key is
        // refused too. Erasing a field the page never set does nothing.
        if (!change.value) {
            taken.erase(field);
            continue;
        }
        std::string why;
        // Scratch targets: only the verdict and why are used, and the text itself is stored.
        // Whether ports conflict with each other is left to overlay.
        PortConfig port;
        BridgeConfig node;
        const bool valid = field.port ? set_port_key(port, field.key, *change.value, false, why)
                                      : set_live_node_key(node, field.key, *change.value, why);
        if (!valid) {
            errors.push_back({field, why});
            continue;
        }
        // A later change to the same field replaces an earlier one.
        taken[field] = *change.value;
    }
    if (errors.size() != before) return false;
    page = std::move(taken);
    return true;
}

std::optional<BridgeConfig> compose(const BridgeConfig &base, const Origins &base_origins, const PageValues &page,
                                    Origins &origins, std::vector<FieldError> &errors) {
    return overlay(base, base_origins, page, Source::kPage, origins, errors);
}

std::optional<BridgeConfig> overlay(const BridgeConfig &base, const Origins &base_origins,
                                    const std::map<Field, std::string> &values, Source source, Origins &origins,
                                    std::vector<FieldError> &errors) {
    BridgeConfig config = base;
    // Filled from the start, so after a nullopt it may hold marks for values that were not put in
    // force.
    origins = base_origins;
    const std::size_t before = errors.size();
    for (const auto &[field, value] : values) {
        std::string why;
        bool valid = false;
        if (field.port && *field.port < config.ports.size() && is_port_key(field.key)) {
            valid = set_port_key(config.ports[*field.port], field.key, value, false, why);
        } else if (!field.port && is_live_node_key(field.key)) {
            valid = set_live_node_key(config, field.key, value, why);
        } else {
            why = "not a setting of this bridge";
        }
        if (!valid) {
            errors.push_back({field, why});
            continue;
        }
        origins[field] = source;
    }
    // Runs even after a refused value, so one call can return both kinds of fault. The port at
    // fault may hold a value from base and not from values.
    for (const PortFault &fault : check_ports(config.ports)) {
        const char *key = fault.setting == PortFault::kSerial       ? "serial"
                          : fault.setting == PortFault::kInput      ? "input-universe"
                          : fault.setting == PortFault::kSacnOutput ? "sacn-output-universe"
                                                                    : "output-universe";
        errors.push_back({Field{fault.port, key}, fault.what});
    }
    if (errors.size() != before) return std::nullopt;
    return config;
}

std::vector<FieldError> restart_needed(const BridgeConfig &running, const BridgeConfig &target) {
    std::vector<FieldError> errors;
    const auto node = [&](bool differs, const char *key) {
        if (differs) errors.push_back({Field{std::nullopt, key}, restart_message(Field{std::nullopt, key})});
    };
    node(running.net_interface != target.net_interface, "net-interface");
    const auto endpoint = [](const std::optional<HttpEndpoint> &http) {
        // HttpEndpoint has no comparison of its own, so its text is compared. No endpoint gives an
        // empty string, which a set one never equals, as that holds at least the colon.
        return http ? http->address + ":" + std::to_string(http->port) : std::string();
    };
    node(endpoint(running.http) != endpoint(target.http), "http");
    node(running.state_dir != target.state_dir, "state-dir");
    node(running.shutdown_on_signal != target.shutdown_on_signal, "shutdown-on-signal");
    node(running.realtime.on != target.realtime.on, "realtime");
    node(running.realtime.priority != target.realtime.priority, "realtime-priority");
    // The page's access is set up once, with its server.
    node(running.http_login != target.http_login, "http-login");
    node(running.http_tls.certificate != target.http_tls.certificate, "http-tls-certificate");
    node(running.http_tls.key != target.http_tls.key, "http-tls-key");
    // The shows' keys are read at start (a failsafe or start show is read from disk then).
    node(running.shows.priority != target.shows.priority, "show-priority");
    node(running.shows.max_bytes != target.shows.max_bytes, "record-max-size");
    node(running.shows.max_duration != target.shows.max_duration, "record-max-duration");
    // Two settings share the key show here, so a change of the loop alone is told under show as
    // well.
    node(running.shows.start_show != target.shows.start_show || running.shows.start_loop != target.shows.start_loop,
         "show");
    node(running.shows.failsafe_show != target.shows.failsafe_show, "failsafe-show");
    if (running.ports.size() != target.ports.size()) {
        // The count belongs to no single key, so the section's name serves as the field.
        errors.push_back({Field{std::nullopt, "[port]"}, "the number of ports (" + std::to_string(running.ports.size()) +
                                                             " → " + std::to_string(target.ports.size()) +
                                                             ") changes only with a restart: restart the bridge"});
    }
    return errors;
}

}  // namespace bridge
