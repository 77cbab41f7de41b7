// The command line and the configuration file, turned into one
// BridgeConfig. Pure: nothing here opens anything but the file it is given,
// and every fault is a one-line message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.hpp"
#include "settings/rules.hpp"
#include "settings/sources.hpp"

namespace bridge {

// Reads the configuration file's text onto config. path names the file in
// messages, which read "PATH:LINE: what is wrong". Returns false with one
// such line added to errors for each fault, in line order. A line that is
// refused leaves its setting as it was, so what compares the ports with
// each other is judged only when every line was read.
// When origins is given, each setting the file holds is marked there as
// the file's (only when the whole file is taken).
bool parse_config_file(std::string_view text, const std::string &path, BridgeConfig &config,
                       std::vector<std::string> &errors, Origins *origins = nullptr);

struct CommandLine {
    // kCheck: --check-config, read and judge everything as a start would,
    // then stop before anything is opened.
    // kSetPassword: --set-password, keep the status page's password, then stop.
    enum class Request { kRun, kCheck, kHelp, kVersion, kSetPassword };
    Request request = Request::kRun;
    BridgeConfig config;
    // Empty when the command line (and the file it names) made sense;
    // otherwise one line per fault: the options' (each naming its option),
    // then the file's ("FILE:LINE: ...").
    std::vector<std::string> errors;
    // Whether a fault is the command line's, to be followed by the usage hint.
    bool usage_hint = false;
    // Where each setting of config comes from: the file, the options, or
    // (unmarked) the default.
    Origins origins;
};

// argv as main receives it. Reads the configuration file that --config
// names; a start and --check-config both take their configuration from here.
CommandLine parse_command_line(int argc, char *const argv[]);

// What --help prints.
std::string usage_text();
// The line that follows a command-line fault.
std::string usage_hint();

}  // namespace bridge
