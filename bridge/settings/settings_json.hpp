// The settings as the API shows them, and a change as the API takes it.
// Pure.
//
// Shown: {"node": {KEY: {"value": TEXT, "source": SOURCE}, ...},
//         "ports": [{"port": 1, KEY: {"value": TEXT, "source": SOURCE}, ...}, ...]}
// with every key the running bridge can change (rules.hpp: kLiveNodeKeys,
// kPortKeys), values as the file writes them, SOURCE as source_name says.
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

// nullopt with one error per fault (a field it names, or the request's
// shape under the field "request").
std::optional<ChangeSet> parse_change_request(std::string_view body, std::vector<FieldError> &errors);

// {"errors": [{"field": "port 1 output-universe", "message": "..."}, ...]}
nlohmann::json errors_json(const std::vector<FieldError> &errors);

}  // namespace bridge
