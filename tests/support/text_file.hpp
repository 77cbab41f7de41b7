// A file with the given text in /tmp, removed when the object goes. The
// bridge sees it from inside the virtual interface's private mounts too:
// /tmp is not among them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace test {

class TextFile {
public:
    explicit TextFile(const std::string &text) {
        char name[] = "/tmp/corvane-test-file-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        std::ofstream(path_) << text;
    }
    ~TextFile() { std::remove(path_.c_str()); }
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test
