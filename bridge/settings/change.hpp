// A change to the settings while the bridge runs, and the settings it comes
// to: the configuration (file and options) with the page's values over it,
// judged by the same rules as the file (rules.hpp), every fault naming its
// field. Pure: the running bridge takes the result through live_settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "settings/sources.hpp"

namespace bridge {

// One setting to a value (as the file writes it), or, without one, back to
// what the file (or the default) says.
struct Change {
    Field field;
    std::optional<std::string> value;
    bool operator==(const Change &) const = default;
};

struct ChangeSet {
    bool all_back_to_file = false;  // first: every value of the page dropped
    std::vector<Change> changes;
    bool operator==(const ChangeSet &) const = default;
};

struct FieldError {
    Field field;
    std::string message;
    bool operator==(const FieldError &) const = default;
};

// The values the page set, by field, as the file would write them.
using PageValues = std::map<Field, std::string>;
// The values consoles programmed by ArtAddress (names, universes), by
// field, as the file would write them.
using ConsoleValues = std::map<Field, std::string>;

// Takes changes into page: each value checked by the setting's rule, each
// field one the running bridge can change (a port key of a port it has, or
// a key of kLiveNodeKeys). On any fault page stays as it was and errors
// holds one line per fault. ports: the number of ports.
bool take_changes(PageValues &page, const ChangeSet &changes, std::size_t ports, std::vector<FieldError> &errors);

// The settings in force: base (the configuration) with page over it, the
// ports then judged together as the file's are. origins gets base_origins
// with the page's fields marked. nullopt with errors on a fault.
std::optional<BridgeConfig> compose(const BridgeConfig &base, const Origins &base_origins, const PageValues &page,
                                    Origins &origins, std::vector<FieldError> &errors);

// base with values over it, each read by its setting's rule and marked as
// from source in origins (base_origins otherwise), the ports then judged
// together. nullopt with errors on a fault. compose is this with the page's
// values; a console's ArtAddress is judged by it too, with Source::kConsole.
std::optional<BridgeConfig> overlay(const BridgeConfig &base, const Origins &base_origins,
                                    const std::map<Field, std::string> &values, Source source, Origins &origins,
                                    std::vector<FieldError> &errors);

// What differs between running and target that only a restart brings (the
// network interface, the page's address, the state directory, how signals
// stop the bridge, the number of ports): one error each, saying so.
std::vector<FieldError> restart_needed(const BridgeConfig &running, const BridgeConfig &target);

// The line that refuses a change a restart must bring.
std::string restart_message(const Field &field);

}  // namespace bridge
