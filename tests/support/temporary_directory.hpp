// An empty directory in /tmp, removed with what it holds when the object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test {

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char name[] = "/tmp/corvane-test-dir-XXXXXX";
        path_ = mkdtemp(name) != nullptr ? name : "";
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test
