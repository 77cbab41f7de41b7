// The settings as the API shows them, and a change as the API takes it.
// Pure.
//
// Shown: {"node": {KEY: {"value": TEXT, "source": SOURCE}, ...},
//         "ports": [{"port": 1, KEY: {"value": TEXT, "source": SOURCE}, ...}, ...]}
// with every key the running bridge can change (rules.hpp: kLiveNodeKeys,
// kPortKeys), values as the file writes them, SOURCE as source_name says.
// Given what lies beneath (the command line and the file, without the page
// and the consoles), each value's object also has "file": TEXT, the value
// that setting goes back to ("back to the file", or a console's reset):
// {"value": "0.0.9", "source": "page", "file": "0.0.3"}. It is there for
// every setting, the same as "value" where the source is the file, the
// options or the default.
//
// Taken: {"node": {KEY: VALUE, ...}, "ports": [{"port": 1, KEY: VALUE, ...}],
//         "back_to_file": true}
// VALUE a string or a number; null: back to the file for that setting;
// "back_to_file": true drops every value the page set, before the rest.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/change.hpp"
#include "settings/config.hpp"
#include "settings/sources.hpp"

namespace bridge {

nlohmann::json settings_json(const BridgeConfig &in_force, const Origins &origins);
nlohmann::json settings_json(const BridgeConfig &in_force, const Origins &origins, const BridgeConfig &beneath);

// nullopt with one error per fault (a field it names, or the request's
// shape under the field "request").
std::optional<ChangeSet> parse_change_request(std::string_view body, std::vector<FieldError> &errors);

// {"errors": [{"field": "port 1 output-universe", "message": "..."}, ...]}
nlohmann::json errors_json(const std::vector<FieldError> &errors);

}  // namespace bridge
