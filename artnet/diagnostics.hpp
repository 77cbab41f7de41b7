// The library's diagnostics (the interfaces found, the bind address, each
// datagram sent, and at a higher verbosity each datagram dropped): one line
// at a time to the sink the application set, or to standard output.
#pragma once

namespace artnet {

using DiagnosticsSink = void (*)(const char *line, void *data);

// Replaces the sink; nullptr restores standard output. Set it before any
// node exists: the sink is read without a lock.
void set_diagnostics_sink(DiagnosticsSink sink, void *data);

// Formats one line (without its newline) and hands it to the sink.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace artnet
