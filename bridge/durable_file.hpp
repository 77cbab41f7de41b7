// A file written whole or not at all, even across a power cut: the bytes go
// to a temporary file beside it and reach the disk (fsync) before the file
// takes its name, and the directory's entry follows (fsync of the
// directory). A crash leaves the old file or the new one, never a part.
//
// Threads: any; one writer per file at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace bridge {

struct DurableFile {
    std::string directory;  // made (0755) when missing
    std::string path;       // where the file ends up
    std::string temporary;  // the file while it is written, in directory
    mode_t mode = 0644;
    // Replace a file already at path; else an existing one stays and the
    // write fails with EEXIST.
    bool replace = true;
    // When root writes into a directory another account owns (a service's
    // state directory), the file becomes that account's.
    bool owner_of_directory = false;
};

// Why a write failed: the system's error number, and "cannot write PATH: reason".
struct WriteFault {
    int number = 0;
    std::string message;
};

// Writes bytes as file says; false with fault set when it cannot (the
// temporary file is then gone, and what was at path is untouched).
bool write_durably(const DurableFile &file, std::span<const std::uint8_t> bytes, WriteFault &fault);
bool write_durably(const DurableFile &file, const std::string &text, WriteFault &fault);

}  // namespace bridge
