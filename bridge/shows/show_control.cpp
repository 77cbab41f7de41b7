/*
 * Runs at most one recording and one playing show for the bridge's ports. Commands come in through
 * post, wait in a queue under the mutex and are carried out by run_posted, which then publishes a
 * status copy that published returns. Frames reach a recording through frame_out and frame_in, and
 * its bytes go on to a writer. Playback runs from due, which passes the changed tracks to feed and
 * so to the ports. The recording and playing state has no lock, so the calls that use it belong on
 * one thread.
 */
#include "shows/show_control.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace shows {
namespace {

double seconds(std::chrono::microseconds us) { return static_cast<double>(us.count()) / 1e6; }

const char *stop_reason(Recording::Stopped stopped) {
    switch (stopped) {
    case Recording::Stopped::kSize: return "it reached the size limit (recording-max-size)";
    case Recording::Stopped::kDuration: return "it reached the duration limit (recording-max-duration)";
    default: return "as asked";
    }
}

}  // namespace

ShowControl::ShowControl(ShowSettings settings, ShowLibrary &library, ShowPorts &ports, Say say, Notify notify)
    : settings_(std::move(settings)), library_(library), ports_(ports), say_(std::move(say)), notify_(std::move(notify)),
      in_failsafe_(ports.port_count(), false) {}

ShowControl::~ShowControl() {
    if (recording_) end_recording(Clock::now());
    const std::lock_guard lock(mutex_);
    // Commands still queued get an answer here; without it, whoever waits on the future would get
    // a broken promise exception.
    for (Posted &posted : posted_) posted.answer.set_value("the bridge is stopping");
}

std::future<std::string> ShowControl::post(Command command) {
    std::future<std::string> answer;
    {
        const std::lock_guard lock(mutex_);
        posted_.push_back({std::move(command), {}});
        // The future is taken under the lock, because once it is released run_posted may swap the
        // queue away. notify_ is called after the release, so the thread it wakes need not wait
        // for this one.
        answer = posted_.back().answer.get_future();
    }
    notify_();
    return answer;
}

ShowStatus ShowControl::published() const {
    const std::lock_guard lock(mutex_);
    return published_;
}

void ShowControl::run_posted(Clock::time_point now) {
    std::deque<Posted> posted;
    {
        const std::lock_guard lock(mutex_);
        // Taking the whole queue at once lets the commands run without the lock, so post is not
        // held up meanwhile. publish locks the same mutex at the end, so it must not be held
        // there.
        posted.swap(posted_);
    }
    for (Posted &p : posted) {
        // An empty answer means that the command was done; any other text says why not.
        std::string answer;
        switch (p.command.kind) {
        case Command::Kind::kRecord: answer = record(p.command.name, p.command.ports, p.command.feed, now); break;
        case Command::Kind::kStopRecording:
            if (!recording_) answer = "nothing is recording";
            stop_recording(now);
            break;
        case Command::Kind::kPlay: answer = play(p.command.name, p.command.show, p.command.loop, Why::kAsked, now); break;
        case Command::Kind::kStop:
            if (!playing_) answer = "no show is playing";
            stop(now);
            break;
        case Command::Kind::kPause:
            if (!playing_) answer = "no show is playing";
            else playing_->playback->pause(now);
            break;
        case Command::Kind::kResume:
            if (!playing_) answer = "no show is playing";
            else playing_->playback->resume(now);
            // Nothing is fed during a pause, so on resuming all tracks are offered again with
            // their present levels instead of waiting for their next change. feed leaves out those
            // that have not started.
            if (playing_) feed(~0u, now);
            break;
        }
        p.answer.set_value(answer);
    }
    publish(now);
}

std::string ShowControl::record(const std::string &name, std::vector<std::size_t> ports, Feed feed,
                                Clock::time_point now) {
    if (recording_) return "a recording (" + recording_->name + ") is running";
    if (!valid_name(name)) return "a show's name is 1 to 64 letters, digits, '-', '_' or '.' (not first)";
    if (ports.empty()) {
        for (std::size_t p = 0; p < ports_.port_count(); ++p) ports.push_back(p);
    }
    // A track's number is its port's place in this list, and take finds the port by its first
    // match, so a port named twice must count once.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    Header header;
    header.start_unix_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (const std::size_t p : ports) {
        // Ports are counted from 0 in here, but from 1 in messages, in the header's tracks and in
        // the status. One unknown port refuses the whole command, before a writer is made.
        if (p >= ports_.port_count()) return "no port " + std::to_string(p + 1);
        header.tracks.push_back({static_cast<std::uint8_t>(p + 1), feed, ports_.output_universe(p)});
    }
    Active active{name, ports, feed, std::make_unique<Recording>(header, settings_.limits, now),
                  std::make_unique<ShowWriter>(library_.path(name).string(), say_)};
    recording_ = std::move(active);
    say_("recording show " + name + (feed == Feed::kInput ? " from the ports' DMX inputs" : ""));
    // An output track begins with the look its port has now; an input track
    // with the first input that goes out (at least once a second).
    if (feed == Feed::kOutput) {
        for (std::size_t t = 0; t < ports.size(); ++t) recording_->recording->take(t, ports_.output(ports[t]), now);
    }
    // The header is handed over at once, even when no frame has come yet. If these first frames
    // already reached a limit, the next call of due closes the recording.
    recording_->writer->append(recording_->recording->take_bytes());
    return {};
}

void ShowControl::stop_recording(Clock::time_point now) {
    if (!recording_) return;
    // The stop must come first: it appends the end record, which end_recording then takes along
    // with the remaining bytes.
    recording_->recording->stop(now);
    end_recording(now);
}

// Needs a recording to be present. The name, size and length are read for the message before the
// reset, which destroys the object that the local reference names.
void ShowControl::end_recording(Clock::time_point now) {
    Recording &recording = *recording_->recording;
    recording_->writer->append(recording.take_bytes());
    recording_->writer->finish();
    char figures[64];
    std::snprintf(figures, sizeof figures, "; %llu bytes, %.1f s", static_cast<unsigned long long>(recording.size()),
                  seconds(recording.length(now)));
    say_("recording show " + recording_->name + " stopped: " + stop_reason(recording.stopped()) + figures);
    recording_.reset();
}

std::vector<std::optional<std::size_t>> ShowControl::track_ports(const Show &show) const {
    std::vector<std::optional<std::size_t>> routes;
    for (const Track &track : show.header.tracks) {
        // A track with port 0 wraps round to a huge number here, so it fails the range check and
        // gets no route, like a port this bridge does not have.
        const std::size_t port = track.port - 1u;
        routes.push_back(port < ports_.port_count() ? std::optional(port) : std::nullopt);
    }
    return routes;
}

std::string ShowControl::play(const std::string &name, std::shared_ptr<const Show> show, bool loop, Why why,
                              Clock::time_point now) {
    if (!show) return "no show";
    // The routes are checked before the running show is stopped, so a show with nothing to play
    // here leaves that one playing.
    const auto routes = track_ports(*show);
    if (std::none_of(routes.begin(), routes.end(), [](const auto &route) { return route.has_value(); })) {
        return "show " + name + " has no track for a port of this bridge";
    }
    stop(now);
    Playing playing{name, std::make_unique<Playback>(std::move(show), loop, now), why,
                    std::vector<bool>(ports_.port_count(), false)};
    for (const auto &route : routes) {
        // A show that was asked for feeds every port it has a track for. A failsafe show feeds
        // only those in failsafe now: with tracks for ports 1 to 4 and only port 2 in failsafe, it
        // feeds port 2 alone.
        if (route) playing.feeding[*route] = why == Why::kAsked || in_failsafe_[*route];
    }
    routes_ = routes;
    playing_ = std::move(playing);
    say_("playing show " + name + (playing_->playback->looping() ? " in a loop" : " once") +
         (why == Why::kFailsafe ? " (failsafe)" : ""));
    // Changes recorded at time 0 are due already, so the first look goes out now and not at the
    // next wake-up.
    feed(playing_->playback->advance(now), now);
    return {};
}

void ShowControl::stop(Clock::time_point now) {
    if (!playing_) return;
    for (std::size_t p = 0; p < playing_->feeding.size(); ++p) {
        // Only the ports this show was feeding get the call with null levels; the others are left
        // alone.
        if (playing_->feeding[p]) ports_.show_levels(p, nullptr, settings_.priority, now);
    }
    say_("show " + playing_->name + (playing_->playback->finished() ? " ended" : " stopped"));
    playing_.reset();
}

// tracks holds a bit per track, as advance returns it, and ~0u offers them all. A track that has
// not started is left out, because its levels are still the initial ones and not something the
// show set.
void ShowControl::feed(std::uint32_t tracks, Clock::time_point now) {
    if (!playing_ || playing_->playback->paused()) return;
    const Playback &playback = *playing_->playback;
    for (std::size_t t = 0; t < routes_.size(); ++t) {
        if (!((tracks >> t) & 1u) || !routes_[t] || !playback.started(t) || !playing_->feeding[*routes_[t]]) continue;
        ports_.show_levels(*routes_[t], &playback.levels(t), settings_.priority, now);
    }
}

void ShowControl::frame_out(std::size_t port, const merge::Levels &levels, Clock::time_point now) {
    take(Feed::kOutput, port, levels, now);
}

void ShowControl::frame_in(std::size_t port, const merge::Levels &levels, Clock::time_point now) {
    take(Feed::kInput, port, levels, now);
}

void ShowControl::take(Feed feed, std::size_t port, const merge::Levels &levels, Clock::time_point now) {
    if (!recording_ || recording_->feed != feed) return;
    const auto &ports = recording_->ports;
    const auto track = std::find(ports.begin(), ports.end(), port);
    // Frames come for ports that are not being recorded too; they are dropped here.
    if (track == ports.end()) return;
    Recording &recording = *recording_->recording;
    recording.take(static_cast<std::size_t>(track - ports.begin()), levels, now);
    // Handing the bytes over after each frame keeps them from piling up in the recording. That
    // frame may also have met a limit, and then the recording is closed at once.
    recording_->writer->append(recording.take_bytes());
    if (recording.stopped() != Recording::Stopped::kNo) end_recording(now);
}

void ShowControl::failsafe(std::size_t port, bool in_force, Clock::time_point now) {
    // Callers may repeat the same state as often as they like, since only a change goes further.
    if (port >= in_failsafe_.size() || in_failsafe_[port] == in_force) return;
    // Set before play is called below, because play reads these flags to choose the ports it
    // feeds. It is also kept up while no failsafe show is set.
    in_failsafe_[port] = in_force;
    if (!failsafe_show_ || !settings_.failsafe_show) return;
    if (in_force) {
        if (!playing_) {
            // The failsafe show loops, so it does not end by itself while a port needs it. A show
            // that was asked for is not replaced.
            play(*settings_.failsafe_show, failsafe_show_, true, Why::kFailsafe, now);
        } else if (playing_->why == Why::kFailsafe && !playing_->feeding[port]) {
            playing_->feeding[port] = true;
            for (std::size_t t = 0; t < routes_.size(); ++t) {
                // A port that joins a running failsafe show gets its track's present levels
                // straight away, not at the track's next change.
                if (routes_[t] == port) feed(1u << t, now);
            }
        }
        return;
    }
    if (!playing_ || playing_->why != Why::kFailsafe || !playing_->feeding[port]) return;
    // Cleared before the check below, so that when the last port leaves, stop finds no port to
    // feed and does not repeat the call with null levels.
    playing_->feeding[port] = false;
    ports_.show_levels(port, nullptr, settings_.priority, now);
    if (std::none_of(playing_->feeding.begin(), playing_->feeding.end(), [](bool f) { return f; })) stop(now);
}

void ShowControl::due(Clock::time_point now) {
    if (recording_) {
        // This closes a recording at its duration limit even when no frame arrives to trigger it.
        recording_->recording->due(now);
        if (recording_->recording->stopped() != Recording::Stopped::kNo) end_recording(now);
    }
    if (playing_) {
        // The last changes are fed before the finished check, since stop discards the playback
        // together with its levels.
        feed(playing_->playback->advance(now), now);
        if (playing_->playback->finished()) stop(now);
    }
}

// The earlier of the two times, or none when nothing runs. A paused show gives no time, so it
// causes no wake-ups.
std::optional<ShowControl::Clock::time_point> ShowControl::next_due() const {
    std::optional<Clock::time_point> next;
    if (recording_) next = recording_->recording->next_due();
    if (playing_) {
        const auto play_due = playing_->playback->next_due();
        if (play_due && (!next || *play_due < *next)) next = play_due;
    }
    return next;
}

// The status is built without the lock, which is held only to move it into place, so readers of
// published wait very briefly.
void ShowControl::publish(Clock::time_point now) {
    ShowStatus status;
    if (recording_) {
        ShowStatus::Recording r{recording_->name, {}, recording_->recording->size(),
                                seconds(recording_->recording->length(now))};
        for (const std::size_t p : recording_->ports) r.ports.push_back(static_cast<std::uint8_t>(p + 1));
        status.recording = r;
    }
    if (playing_) {
        const Playback &playback = *playing_->playback;
        ShowStatus::Playing p{playing_->name, {}, playback.looping(), playback.paused(), playing_->why == Why::kFailsafe,
                              seconds(playback.position(now)), seconds(playback.length())};
        for (std::size_t port = 0; port < playing_->feeding.size(); ++port) {
            if (playing_->feeding[port]) p.ports.push_back(static_cast<std::uint8_t>(port + 1));
        }
        status.playing = p;
    }
    const std::lock_guard lock(mutex_);
    published_ = std::move(status);
}

}  // namespace shows
