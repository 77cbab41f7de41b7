/*
 * Shows the settings in force as JSON and turns a JSON request into a ChangeSet. Showing walks the
 * key lists of rules.hpp and joins a setting's text with its origin; the overload that takes what
 * lies beneath builds on the plain one and adds to its objects. Taking checks the shape of the
 * request, not the rules its values must obey: keys and texts go on unjudged. Faults gather in the
 * caller's list to the end, where a single one refuses the whole request.
 */
#include "settings/settings_json.hpp"

#include "settings/rules.hpp"

namespace bridge {
namespace {

using nlohmann::json;

json shown(std::string value, Source source) { return {{"value", std::move(value)}, {"source", source_name(source)}}; }

// A value as text: a string as it is, a number as written; anything else is not a value.
std::optional<std::string> value_text(const json &value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned() || value.is_number_integer()) return std::to_string(value.get<long long>());
    // dump writes the shortest text that reads back as the same number: 2.5 becomes "2.5", where
    // std::to_string would give "2.500000".
    if (value.is_number_float()) return value.dump();
    return std::nullopt;
}

Field request_field() { return Field{std::nullopt, "request"}; }

void take_values(const json &values, std::optional<std::size_t> port, ChangeSet &changes,
                 std::vector<FieldError> &errors) {
    for (const auto &[key, value] : values.items()) {
        if (port && key == "port") continue;
        const Field field{port, key};
        // Null has to be caught before value_text, which has no text for it and would turn "back
        // to the file" into an error.
        if (value.is_null()) {
            changes.changes.push_back({field, std::nullopt});
        } else if (const auto text = value_text(value)) {
            changes.changes.push_back({field, *text});
        } else {
            errors.push_back({field, "a value is a string or a number, or null for the file's"});
        }
    }
}

}  // namespace

json settings_json(const BridgeConfig &in_force, const Origins &origins) {
    json node = json::object();
    for (const char *key : kLiveNodeKeys) {
        node[key] = shown(live_node_key_text(in_force, key), origin_of(origins, Field{std::nullopt, key}));
    }
    json ports = json::array();
    for (std::size_t p = 0; p < in_force.ports.size(); ++p) {
        json port{{"port", p + 1}};
        for (const char *key : kPortKeys) {
            port[key] = shown(port_key_text(in_force.ports[p], key), origin_of(origins, Field{p, key}));
        }
        ports.push_back(std::move(port));
    }
    return {{"node", std::move(node)}, {"ports", std::move(ports)}};
}

json settings_json(const BridgeConfig &in_force, const Origins &origins, const BridgeConfig &beneath) {
    json view = settings_json(in_force, origins);
    for (const char *key : kLiveNodeKeys) view["node"][key]["file"] = live_node_key_text(beneath, key);
    // The two configurations may differ in their number of ports, so the walk stops at the
    // shorter; a port beyond beneath's last gets no "file".
    for (std::size_t p = 0; p < in_force.ports.size() && p < beneath.ports.size(); ++p) {
        for (const char *key : kPortKeys) view["ports"][p][key]["file"] = port_key_text(beneath.ports[p], key);
    }
    return view;
}

std::optional<ChangeSet> parse_change_request(std::string_view body, std::vector<FieldError> &errors) {
    const std::size_t before = errors.size();
    // With exceptions off, a body that does not parse becomes a discarded value. That is not an
    // object either, so the next test refuses both cases.
    const json request = json::parse(body, nullptr, false);
    if (!request.is_object()) {
        errors.push_back({request_field(), "the request is not a JSON object"});
        return std::nullopt;
    }
    ChangeSet changes;
    for (const auto &[name, part] : request.items()) {
        if (name == "back_to_file") {
            if (!part.is_boolean()) {
                errors.push_back({Field{std::nullopt, name}, "back_to_file is true or false"});
            } else {
                changes.all_back_to_file = part.get<bool>();
            }
        } else if (name == "node") {
            if (!part.is_object()) {
                errors.push_back({Field{std::nullopt, name}, "node is an object of settings"});
            } else {
                take_values(part, std::nullopt, changes, errors);
            }
        } else if (name == "ports") {
            if (!part.is_array()) {
                errors.push_back({Field{std::nullopt, name}, "ports is a list of ports, each with its \"port\" number"});
                continue;
            }
            for (const json &port : part) {
                const json number = port.is_object() && port.contains("port") ? port["port"] : json();
                // The parser stores whole numbers from 0 up as unsigned, so -1, 1.0 and "1" fail
                // the first test and 0 the second. The lower bound also keeps the subtraction
                // below from wrapping: port 1 becomes index 0.
                if (!number.is_number_unsigned() || number.get<std::size_t>() < 1) {
                    errors.push_back({Field{std::nullopt, "ports"}, "each port names its \"port\" number, from 1"});
                    continue;
                }
                take_values(port, number.get<std::size_t>() - 1, changes, errors);
            }
        } else {
            errors.push_back({request_field(), "unknown part " + bridge::quoted(name) + ": node, ports or back_to_file"});
        }
    }
    // Counted against the size at entry, since the caller's list may already hold errors that are
    // not this request's.
    if (errors.size() != before) return std::nullopt;
    return changes;
}

json errors_json(const std::vector<FieldError> &errors) {
    json list = json::array();
    for (const FieldError &error : errors) list.push_back({{"field", error.field.name()}, {"message", error.message}});
    return {{"errors", std::move(list)}};
}

}  // namespace bridge
