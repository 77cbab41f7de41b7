// What consoles programmed and recorded, kept in the state directory: a
// round trip, what a torn, damaged or oversized file gives, writes that
// fail, and the writer that keeps saves off the main loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "eventually.hpp"
#include "settings/state_store.hpp"
#include "settings/state_writer.hpp"
#include "temporary_directory.hpp"

namespace {

using bridge::KeptPort;
using bridge::KeptState;
using bridge::StateStore;
using bridge::StateWriter;
using test::eventually;

KeptState sample() {
    KeptState state;
    artnet_programmed_t root{};
    root.net = -1;
    root.subnet = 2;
    for (int id = 0; id < 4; ++id) root.sw_in[id] = root.sw_out[id] = -1;
    root.sw_out[0] = 3;
    std::snprintf(root.short_name, sizeof root.short_name, "Stage left");
    state.nodes.push_back(root);
    merge::Levels scene{};
    for (std::size_t i = 0; i < scene.size(); ++i) scene[i] = static_cast<std::uint8_t>(i * 7);
    state.ports[0] = KeptPort{merge::Mode::kLtp, bridge::Failsafe::kScene, std::nullopt, scene};
    state.ports[5] = KeptPort{std::nullopt, std::nullopt, bridge::OutputSelection::kSacn, std::nullopt};
    return state;
}

// The sample with a mark of its own: port 9's merge and port n's.
KeptState numbered(std::size_t n) {
    KeptState state = sample();
    state.ports[9 + n].merge = merge::Mode::kHtp;
    return state;
}

void write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string read(const std::string &path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Whether a line shows as text: printable ASCII only (the messages here have
// no other characters of their own).
bool printable(const std::string &line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

TEST(StateStore, WhatIsSavedIsLoaded) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path());
    std::string problem, error;
    bool missing = false;
    EXPECT_TRUE(store.load(problem, missing).ports.empty());
    EXPECT_TRUE(missing);  // nothing kept yet: not a problem
    EXPECT_EQ(problem, "");

    ASSERT_TRUE(store.save(sample(), error)) << error;
    const KeptState loaded = store.load(problem, missing);
    EXPECT_EQ(problem, "");
    EXPECT_FALSE(missing);
    ASSERT_EQ(loaded.nodes.size(), 1u);
    EXPECT_EQ(loaded.nodes[0].subnet, 2);
    EXPECT_EQ(loaded.nodes[0].net, -1);
    EXPECT_EQ(loaded.nodes[0].sw_out[0], 3);
    EXPECT_EQ(loaded.nodes[0].sw_out[1], -1);
    EXPECT_STREQ(loaded.nodes[0].short_name, "Stage left");
    EXPECT_STREQ(loaded.nodes[0].long_name, "");
    EXPECT_EQ(loaded.ports, sample().ports);
    EXPECT_FALSE(std::filesystem::exists(store.path() + ".new"));  // renamed into place
}

// What the page set comes back as it was kept; a state without it (as every
// bridge before the page wrote) has no list, and reads as nothing set.
TEST(StateStore, ThePagesSettingsComeBackAsKept) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path());
    KeptState state = sample();
    EXPECT_EQ(bridge::state_text(state).find("\"page\""), std::string::npos);
    state.page = {{bridge::Field{std::nullopt, "short-name"}, "Truss"},
                  {bridge::Field{0, "output-universe"}, "0.0.7"},
                  {bridge::Field{31, "sacn-priority"}, "120"}};
    std::string error, problem;
    bool missing = false;
    ASSERT_TRUE(store.save(state, error)) << error;
    EXPECT_EQ(store.load(problem, missing).page, state.page);
    EXPECT_EQ(problem, "");
    for (const char *damaged : {R"("page": [{"key": "merge", "value": "ltp", "port": 33}])",
                                R"("page": [{"value": "ltp"}])", R"("page": [{"key": "merge", "value": 7}])"}) {
        SCOPED_TRACE(damaged);
        std::string text = bridge::state_text(sample());
        text.insert(text.rfind('}'), std::string(",") + damaged);
        std::string why;
        EXPECT_FALSE(bridge::parse_state(text, why));
    }
}

// Consoles send names in any encoding: they come back octet for octet, and
// a name as long as the field allows still fits.
TEST(StateStore, NamesComeBackOctetForOctet) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path());
    KeptState state;
    artnet_programmed_t node{};
    std::snprintf(node.short_name, sizeof node.short_name, "B\xFChne links vorn");  // Latin-1, 16 octets
    std::snprintf(node.long_name, sizeof node.long_name, "B\xC3\xBChne \x01\x7F\x80\xFF");  // UTF-8 and others
    state.nodes.push_back(node);
    std::string error, problem;
    bool missing = false;
    ASSERT_TRUE(store.save(state, error)) << error;
    const KeptState loaded = store.load(problem, missing);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(loaded.nodes.size(), 1u);
    EXPECT_STREQ(loaded.nodes[0].short_name, node.short_name);
    EXPECT_STREQ(loaded.nodes[0].long_name, node.long_name);
}

// A console that repeats an ArtAddress changes nothing kept: no write.
TEST(StateStore, SavingWhatTheFileHoldsWritesNothing) {
    const test::TemporaryDirectory directory;
    // Each write makes a new file and renames it into place: a new inode.
    const auto inode = [&] {
        struct stat file {};
        EXPECT_EQ(::stat((directory.path() + "/state.json").c_str(), &file), 0);
        return file.st_ino;
    };
    std::string error, problem;
    bool missing = false;
    {
        StateStore store(directory.path());
        ASSERT_TRUE(store.save(sample(), error)) << error;
    }
    StateStore store(directory.path());
    store.load(problem, missing);
    const auto first = inode();
    ASSERT_TRUE(store.save(sample(), error)) << error;
    EXPECT_EQ(inode(), first);  // what was loaded
    KeptState changed = sample();
    changed.ports[1].merge = merge::Mode::kHtp;
    ASSERT_TRUE(store.save(changed, error)) << error;
    const auto second = inode();
    EXPECT_NE(second, first);  // a new file renamed into place
    ASSERT_TRUE(store.save(changed, error)) << error;
    EXPECT_EQ(inode(), second);  // what was last saved
}

TEST(StateStore, ADamagedFileKeepsNothingAndSaysWhy) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path());
    const std::string good = bridge::state_text(sample());
    struct Damage {
        const char *name;
        std::string text;
        const char *says;
    };
    for (const Damage &damage : std::vector<Damage>{
             {"torn in the middle", good.substr(0, good.size() / 2), "is damaged"},
             {"empty", "", "is damaged"},
             {"not JSON", "\x01\x02 scene", "is damaged"},
             {"bytes that are not UTF-8", "\xff\xfe scene", "\\xff"},
             {"a name the file quotes with a control character",
              R"({"format": 1, "nodes": [], "ports": [{"port": 1, "failsafe": "bl\u0001ue"}]})", "unknown name bl\\x01ue"},
             {"another format", R"({"format": 2, "nodes": [], "ports": []})", "an unknown format"},
             {"a scene of the wrong size", R"({"format": 1, "nodes": [], "ports": [{"port": 1, "scene": "00ff"}]})",
              "a scene of the wrong size"},
             {"a port beyond 32", R"({"format": 1, "nodes": [], "ports": [{"port": 33}]})", "a port out of range"},
             {"an unknown failsafe", R"({"format": 1, "nodes": [], "ports": [{"port": 1, "failsafe": "blue"}]})",
              "unknown name blue"},
             {"a name beyond one octet a character",
              R"({"format": 1, "nodes": [{"net": -1, "subnet": 1, "sw_in": [-1,-1,-1,-1], "sw_out": [-1,-1,-1,-1],
                  "short_name": "\u20ac", "long_name": ""}], "ports": []})",
              "a name of characters beyond one octet"},
             {"a universe out of range",
              R"({"format": 1, "nodes": [{"net": -1, "subnet": 16, "sw_in": [-1,-1,-1,-1], "sw_out": [-1,-1,-1,-1],
                  "short_name": "", "long_name": ""}], "ports": []})",
              "a setting out of range"},
         }) {
        write(store.path(), damage.text);
        std::string problem;
        bool missing = true;
        const KeptState loaded = store.load(problem, missing);
        EXPECT_TRUE(loaded.nodes.empty() && loaded.ports.empty()) << damage.name;
        EXPECT_FALSE(missing) << damage.name;
        EXPECT_NE(problem.find(store.path()), std::string::npos) << damage.name << ": " << problem;
        EXPECT_NE(problem.find(damage.says), std::string::npos) << damage.name << ": " << problem;
        // The file's bytes in the line are escaped: the journal shows it as text.
        EXPECT_TRUE(printable(problem)) << damage.name << ": " << problem;
    }
}

// A file larger than any state is refused without being kept in memory;
// one at the bound is read.
TEST(StateStore, AFileLargerThanTheBoundIsRefused) {
    const test::TemporaryDirectory directory;
    const std::string good = bridge::state_text(sample());
    struct Size {
        std::size_t bytes;
        bool read;
    };
    for (const Size size : {Size{StateStore::kMaxFileSize, true}, Size{StateStore::kMaxFileSize + 1, false},
                            Size{50 * StateStore::kMaxFileSize, false}}) {
        StateStore store(directory.path());
        // A good state padded with white space: it would load if it were
        // read. The largest is sparse, its end zeros.
        const std::size_t padded = std::min(size.bytes, StateStore::kMaxFileSize + 1);
        write(store.path(), good + std::string(padded - good.size(), ' '));
        std::filesystem::resize_file(store.path(), size.bytes);
        std::string problem;
        bool missing = true;
        const KeptState loaded = store.load(problem, missing);
        EXPECT_FALSE(missing) << size.bytes;
        if (size.read) {
            EXPECT_EQ(problem, "") << size.bytes;
            EXPECT_EQ(loaded.ports, sample().ports) << size.bytes;
        } else {
            EXPECT_EQ(problem, store.path() + " is larger than " + std::to_string(StateStore::kMaxFileSize) +
                                   " bytes, more than a state file can be")
                << size.bytes;
            EXPECT_TRUE(loaded.nodes.empty() && loaded.ports.empty()) << size.bytes;
        }
    }
}

TEST(StateStore, AWriteThatFailsLeavesTheKeptStateAsItWas) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path());
    std::string error;
    ASSERT_TRUE(store.save(sample(), error));
    // A torn write of the next state stays in the temporary file.
    write(store.path() + ".new", "{\"format\": 1, \"nod");
    std::string problem;
    bool missing = false;
    EXPECT_EQ(store.load(problem, missing).ports, sample().ports);
    // A directory that cannot be made (root may write anywhere: take its
    // parent away instead); one that is only missing is made.
    StateStore nowhere(directory.path() + "/missing/deeper");
    EXPECT_FALSE(nowhere.save(sample(), error));
    EXPECT_NE(error.find("cannot make " + directory.path() + "/missing/deeper"), std::string::npos) << error;
    StateStore made(directory.path() + "/made");
    EXPECT_TRUE(made.save(sample(), error)) << error;
    EXPECT_EQ(store.load(problem, missing).ports, sample().ports);
}

// What the writer says, as the log would get it from the writer's thread.
class Said {
public:
    StateWriter::Say sink() {
        return [this](const std::string &line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

bool saves_reach(const StateWriter &writer, std::uint64_t saves) {
    return eventually([&] { return writer.tally().saves >= saves; });
}

constexpr std::chrono::hours kNever{1};  // an interval no test outlasts

// A storm of states: the first is written at once, the rest wait out the
// interval and go as one, the last; stop writes it without waiting.
TEST(StateWriter, ManyStatesAreFewWritesAndTheLastWins) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path());
    Said said;
    StateWriter writer(store, said.sink(), kNever);
    writer.keep(numbered(0));
    ASSERT_TRUE(saves_reach(writer, 1));
    EXPECT_EQ(read(store.path()), bridge::state_text(numbered(0)));
    for (std::size_t n = 1; n < 20; ++n) writer.keep(numbered(n));
    writer.stop();
    EXPECT_EQ(writer.tally().saves, 2u);
    EXPECT_EQ(writer.tally().written, 2u);
    EXPECT_EQ(read(store.path()), bridge::state_text(numbered(19)));
    EXPECT_EQ(said.lines(), std::vector<std::string>{});
}

// Without a stop, the last state is written once the interval is over.
TEST(StateWriter, TheLastStateIsWrittenAfterTheInterval) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path());
    Said said;
    StateWriter writer(store, said.sink(), std::chrono::milliseconds(20));
    for (std::size_t n = 0; n < 3; ++n) writer.keep(numbered(n));
    EXPECT_TRUE(eventually([&] { return read(store.path()) == bridge::state_text(numbered(2)); }));
}

// Still cases: a writer given nothing writes nothing, and a state the file
// already holds is taken but not written.
TEST(StateWriter, NothingNewWritesNothing) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path());
    {
        StateWriter idle(store, Said().sink());
    }
    EXPECT_FALSE(std::filesystem::exists(store.path()));
    Said said;
    StateWriter writer(store, said.sink(), std::chrono::milliseconds(0));
    writer.keep(sample());
    ASSERT_TRUE(saves_reach(writer, 1));
    writer.keep(sample());
    ASSERT_TRUE(saves_reach(writer, 2));
    writer.stop();
    EXPECT_EQ(writer.tally().saves, 2u);
    EXPECT_EQ(writer.tally().written, 1u);
}

// A directory that cannot be written: one line, another only when the
// reason changes, and one when saving works again.
TEST(StateWriter, AFailingDirectoryIsSaidOnceAndOnChange) {
    const test::TemporaryDirectory directory;
    // Root may write anywhere: the parent's absence makes the directory fail.
    const std::string parent = directory.path() + "/missing", deeper = parent + "/deeper";
    StateStore store(deeper);
    Said said;
    StateWriter writer(store, said.sink(), std::chrono::milliseconds(0), kNever);
    struct Step {
        const char *what;
        std::function<void()> before;
        std::size_t lines;
        std::string last;
    };
    const std::string no_parent = "cannot keep what consoles programmed: cannot make " + deeper + ": No such file or directory";
    const std::vector<Step> steps{
        {"no parent", [] {}, 1, no_parent},
        {"still no parent", [] {}, 1, no_parent},
        {"the parent a file", [&] { write(parent, ""); }, 2,
         "cannot keep what consoles programmed: cannot make " + deeper + ": Not a directory"},
        {"still a file", [] {}, 2, ""},
        {"the parent a directory", [&] {
             std::filesystem::remove(parent);
             std::filesystem::create_directory(parent);
         }, 3,
         "what consoles programmed is kept again in " + deeper + "/state.json"},
        {"still working", [] {}, 3, ""},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].before();
        writer.keep(numbered(i));
        ASSERT_TRUE(saves_reach(writer, i + 1)) << steps[i].what;
        const std::vector<std::string> lines = said.lines();
        ASSERT_EQ(lines.size(), steps[i].lines) << steps[i].what;
        if (!steps[i].last.empty()) {
            EXPECT_EQ(lines.back(), steps[i].last) << steps[i].what;
        }
    }
    writer.stop();
    EXPECT_EQ(read(store.path()), bridge::state_text(numbered(steps.size() - 1)));
}

// A state that could not be written is tried again, and lands once the
// directory is mended, with no newer state to carry it.
TEST(StateWriter, AStateThatCouldNotBeWrittenLandsOnceTheDirectoryIsMended) {
    const test::TemporaryDirectory directory;
    const std::string parent = directory.path() + "/missing";
    StateStore store(parent + "/deeper");
    Said said;
    StateWriter writer(store, said.sink(), std::chrono::milliseconds(0), std::chrono::milliseconds(10));
    writer.keep(sample());
    ASSERT_TRUE(eventually([&] { return !said.lines().empty(); }));
    std::filesystem::create_directory(parent);
    EXPECT_TRUE(eventually([&] { return read(store.path()) == bridge::state_text(sample()); }));
    EXPECT_TRUE(eventually([&] { return said.lines().size() == 2; }));
    EXPECT_EQ(said.lines().back(), "what consoles programmed is kept again in " + store.path());
}

// At stop a state that could not be written gets one more try, the last.
TEST(StateWriter, StopTriesAStateThatCouldNotBeWrittenOnce) {
    const test::TemporaryDirectory directory;
    StateStore store(directory.path() + "/missing/deeper");
    Said said;
    StateWriter writer(store, said.sink(), std::chrono::milliseconds(0), kNever);
    writer.keep(sample());
    ASSERT_TRUE(saves_reach(writer, 1));
    writer.stop();
    EXPECT_EQ(writer.tally().saves, 2u);
    EXPECT_EQ(writer.tally().written, 0u);
    EXPECT_EQ(said.lines().size(), 1u);
}

}  // namespace
