/*
 * Formats printf-style messages into single lines and passes them to one process-wide sink, which
 * is standard output until an application installs its own.
 */
#include "diagnostics.hpp"

#include <cstdarg>
#include <cstdio>

namespace artnet {
namespace {

void to_stdout(const char *line, void *) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
}

DiagnosticsSink sink = to_stdout;
void *sink_data = nullptr;

}  // namespace

void set_diagnostics_sink(DiagnosticsSink new_sink, void *data) {
    sink = new_sink != nullptr ? new_sink : to_stdout;
    sink_data = new_sink != nullptr ? data : nullptr;
}

void say(const char *format, ...) {
    // A longer message is cut to 255 characters; vsnprintf still terminates it.
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    sink(line, sink_data);
}

}  // namespace artnet
