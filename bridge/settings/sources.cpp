/*
 * Puts sources and fields into the words that the API shows.
 */
#include "settings/sources.hpp"

namespace bridge {

const char *source_name(Source source) {
    switch (source) {
        case Source::kFile: return "file";
        case Source::kOptions: return "options";
        case Source::kConsole: return "artaddress";
        case Source::kPage: return "page";
        // A value outside the enum also ends at the last return.
        case Source::kDefault: break;
    }
    return "default";
}

std::string Field::name() const { return port ? "port " + std::to_string(*port + 1) + " " + key : key; }

}  // namespace bridge
