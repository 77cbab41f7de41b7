// The bridge's shows at run time: at most one recording and one show
// playing. The recording takes each chosen port's output as its interface
// received it (frame_out) and hands the bytes to a ShowWriter; the playing
// show feeds each port it has a track for as one more merge source (at the
// show priority) through ShowPorts. A show plays because it was asked to
// (the API, the start), or as a port's failsafe: then it plays only on the
// ports whose failsafe is in force, from the loss time on, and leaves each
// as soon as one of its sources is back.
//
// Commands from other threads (the HTTP server's) are posted and run on the
// main loop when it is woken; the poster waits for the answer. What the
// status page shows is published for other threads to read.
//
// Threads: post and published may be called from any thread; everything
// else from the main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shows/playback.hpp"
#include "shows/recording.hpp"
#include "shows/show_library.hpp"
#include "shows/show_source.hpp"
#include "shows/show_writer.hpp"

namespace shows {

// What the ports are to the shows.
class ShowPorts {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ShowPorts() = default;
    virtual std::size_t port_count() const = 0;
    // The universe a port's output has, for a show's header.
    virtual std::uint16_t output_universe(std::size_t port) const = 0;
    virtual const merge::Levels &output(std::size_t port) const = 0;
    // The show's levels for a port at priority, or none: the show leaves it.
    virtual void show_levels(std::size_t port, const merge::Levels *levels, std::uint8_t priority, Clock::time_point now) = 0;
};

struct ShowSettings {
    std::uint8_t priority = kDefaultShowPriority;
    RecordingLimits limits{kDefaultMaxBytes, kDefaultMaxDuration};
    std::optional<std::string> failsafe_show;  // for the ports whose failsafe is "show"
};

enum class Why { kAsked, kFailsafe };

struct ShowStatus {
    struct Recording {
        std::string name;
        std::vector<std::uint8_t> ports;
        std::uint64_t size = 0;
        double length_s = 0;
    };
    struct Playing {
        std::string name;
        std::vector<std::uint8_t> ports;  // the ports it feeds now
        bool loop = false, paused = false, failsafe = false;
        double position_s = 0, length_s = 0;
    };
    std::optional<Recording> recording;
    std::optional<Playing> playing;
};

class ShowControl {
public:
    using Clock = std::chrono::steady_clock;
    using Say = std::function<void(const std::string &line)>;
    using Notify = std::function<void()>;

    // notify wakes the main loop (which then calls run_posted).
    ShowControl(ShowSettings settings, ShowLibrary &library, ShowPorts &ports, Say say, Notify notify);
    ~ShowControl();

    // --- Any thread: a command for the main loop; the answer is empty when it was done.
    struct Command {
        enum class Kind { kRecord, kStopRecording, kPlay, kStop, kPause, kResume };
        Kind kind = Kind::kStop;
        std::string name;
        std::vector<std::size_t> ports;  // record: which (0-based); empty: all
        Feed feed = Feed::kOutput;       // record: the ports' outputs, or their DMX inputs
        bool loop = false;
        std::shared_ptr<const Show> show;  // play: read by the poster, off the main loop
    };
    std::future<std::string> post(Command command);
    ShowStatus published() const;

    // --- The main thread.
    void run_posted(Clock::time_point now);
    std::string record(const std::string &name, std::vector<std::size_t> ports, Feed feed, Clock::time_point now);
    void stop_recording(Clock::time_point now);
    std::string play(const std::string &name, std::shared_ptr<const Show> show, bool loop, Why why, Clock::time_point now);
    void stop(Clock::time_point now);
    // A port's merged output changed: recorded when the recording takes it.
    void frame_out(std::size_t port, const merge::Levels &levels, Clock::time_point now);
    // A port's DMX input went to the network: recorded when the recording takes inputs.
    void frame_in(std::size_t port, const merge::Levels &levels, Clock::time_point now);
    // Whether a port's failsafe of "show" is in force now.
    void failsafe(std::size_t port, bool in_force, Clock::time_point now);
    void due(Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;
    void publish(Clock::time_point now);
    const ShowSettings &settings() const { return settings_; }
    // The failsafe show, read at start; none without one.
    void set_failsafe_show(std::shared_ptr<const Show> show) { failsafe_show_ = std::move(show); }

private:
    struct Posted {
        Command command;
        std::promise<std::string> answer;
    };
    struct Playing {
        std::string name;
        std::unique_ptr<Playback> playback;
        Why why = Why::kAsked;
        std::vector<bool> feeding;  // by port (0-based)
    };
    struct Active {
        std::string name;
        std::vector<std::size_t> ports;  // 0-based, by track
        Feed feed = Feed::kOutput;
        std::unique_ptr<Recording> recording;
        std::unique_ptr<ShowWriter> writer;
    };

    // The ports (0-based) a show's tracks go to, by track; none for a port
    // the bridge does not have.
    std::vector<std::optional<std::size_t>> track_ports(const Show &show) const;
    void feed(std::uint32_t tracks, Clock::time_point now);
    void end_recording(Clock::time_point now);
    void take(Feed feed, std::size_t port, const merge::Levels &levels, Clock::time_point now);

    ShowSettings settings_;
    ShowLibrary &library_;
    ShowPorts &ports_;
    Say say_;
    Notify notify_;
    std::optional<Active> recording_;
    std::optional<Playing> playing_;
    std::vector<std::optional<std::size_t>> routes_;  // the playing show's, by track
    std::shared_ptr<const Show> failsafe_show_;
    std::vector<bool> in_failsafe_;

    mutable std::mutex mutex_;  // guards posted_ and published_
    std::deque<Posted> posted_;
    ShowStatus published_;
};

}  // namespace shows
