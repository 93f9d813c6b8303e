// The records the store keeps for its parts: the disk watch, the texts the
// hub wrote, the take layer note, the live tables and the hosted services.
// Where the service a record reaches is not part of this hub yet, the record
// holds what the store needs of it and nothing more; the service replaces it
// when it lands.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/setup/inputs/checks.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "ovanti-zelmor/shell/retry/backoff.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "zelmor-api/frames/meters.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/monitor/devices.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/state/levels.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/recorder.hpp"
#include "zelmor-api/state/pickers.hpp"

namespace zelmor::plane {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// An autosave waits this long after the last edit, so that a burst of
// edits makes one write; but never longer than `kAutosaveBound` after the
// first edit it has not written, so that edits that keep coming are on disk
// all the same.
inline constexpr auto kAutosaveDelay = std::chrono::milliseconds(500);
inline constexpr auto kAutosaveBound = std::chrono::seconds(1);

// When a file's autosave is due: each edit moves it on to `kAutosaveDelay`
// after itself, up to `kAutosaveBound` after the edit that found none due.
class AutosaveDue {
 public:
  const std::optional<Instant>& at() const { return at_; }
  // Due at `at` (none: nothing due). An edit's `at` is its time plus the
  // delay; a later one never moves the write past the bound.
  void set(std::optional<Instant> at) {
    if (!at) {
      at_.reset();
      latest_.reset();
      return;
    }
    if (!latest_ || !at_) latest_ = *at - kAutosaveDelay + kAutosaveBound;
    at_ = std::min(*at, *latest_);
  }
  // A write that failed is tried again at `at`, its back-off's next try:
  // the bound of the edits it held is past.
  void retry_at(Instant at) {
    at_ = at;
    latest_ = at;
  }

 private:
  std::optional<Instant> at_;
  std::optional<Instant> latest_;
};

// One file's autosave: when it is due, and after a failed write the
// back-off of the next try with the reason, which its layer row shows until
// a write goes through.
class Autosave {
 public:
  const std::optional<Instant>& due() const { return due_.at(); }
  void set_due(std::optional<Instant> at) { due_.set(at); }
  // A write failed at `now` for `why`: the next is due after the back-off.
  void write_failed(Instant now, std::string why) {
    backoff_.failed(now);
    due_.retry_at(backoff_.next);
    failure_ = std::move(why);
  }
  // A write went through: the next failure starts the back-off afresh.
  void write_recovered() {
    backoff_.recovered();
    failure_.reset();
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  AutosaveDue due_;
  retry::Backoff backoff_{std::chrono::seconds(1), false};
  std::optional<std::string> failure_;
};

// One watched file: its path, the text the hub last read or wrote, and
// whether the disk now holds another.
struct Watched {
  std::filesystem::path path;
  std::optional<std::string> known;
  bool changed = false;
  // The refusal of a write over this change was logged: one change is told
  // once, however many writes it refuses.
  bool told = false;
};

// The five watched files (configuration, running vibe, running routing,
// inputs file, outputs file) and the time of the last look.
struct DiskWatch {
  std::array<std::optional<Watched>, 5> files;
  std::optional<Instant> checked_at;
};

// Per machine file, up to 64 (rendering of the settings, text written for
// it): a text the hub wrote is not taken for an outside edit, and settings
// that return to an earlier state give back the exact text.
struct Written {
  static constexpr std::size_t kKept = 64;
  // The file text the record started from, and the one last written or read.
  std::string base;
  std::deque<std::pair<std::string, std::string>> pairs;
  std::optional<std::string> last;
  // Starts over from a text.
  static Written read(std::string text);
  // The pair becomes the newest, replacing one of the same rendering.
  void remember(std::string rendering, std::string text);
  // The text written for a rendering, if one was.
  const std::string* text_for(std::string_view rendering) const;
};

// The beat follower's cell: what it listens to and whether the heard beat is
// proposed into a Link session.
class BeatFollower {
 public:
  struct Source {
    // "main", a channel id, or none for off.
    std::optional<std::string> what;
    std::optional<std::uint32_t> key;
    bool operator==(const Source&) const = default;
  };
  void set(Source source, bool proposes);
  Source source() const;
  bool proposes() const;
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  Source source_;
  bool proposes_ = false;
  std::atomic<std::uint64_t> changes_{0};
};

// The monitor host: the outputs the destinations play on. None until the
// console hands it over; none for good without an audio sender.
struct OutputsHost;
struct OutputsFound;
struct MonitorHost {
  std::shared_ptr<std::atomic<bool>> outputs_changed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> outputs_asked = std::make_shared<std::atomic<bool>>(false);
  // The outputs the hub plays (ops_outputs.hpp); none: this hub plays none itself.
  std::shared_ptr<OutputsHost> host;
  // The output backend's news of its devices, raising `outputs_changed`
  // while it lives.
  std::shared_ptr<void> watch;
  // Tells the audio side the machine woke, so that its failing inputs try
  // again at once; unset: nothing to tell.
  std::function<void()> woke;
};

// One app channel of a split app tap as the store shows it.
struct AppRowShown {
  std::string tap;     // the app-tap channel it was split from
  std::string name;    // its own channel's name
  std::string key;     // the app's key within the split
  std::string app;     // the app's display name
  std::string status;  // "playing", the capture's words, or "gone"
  std::int32_t pid = 0;
  bool playing = false;
  bool operator==(const AppRowShown&) const = default;
};

// The app-tap state: the taps of several apps split into one channel per
// app, their retries, the app channels shown and the names they were given.
struct AppsState {
  // The app taps' change count when they were last followed.
  std::optional<std::uint64_t> generation_seen;
  // The tap channels split now, in the order they were split.
  std::vector<std::string> apart;
  struct Running {
    std::string name;  // the tap channel
    std::string key;   // its capture key, which its app list changes
    std::shared_ptr<void> held;
  };
  std::vector<Running> splits;
  retry::Tries<std::pair<std::string, std::string>> tries{std::chrono::seconds(1)};
  std::vector<AppRowShown> rows;
  // By (tap channel, app key): the name given, kept while the hub runs, and
  // since when the app has not played.
  std::map<std::pair<std::string, std::string>, std::string> names;
  std::map<std::pair<std::string, std::string>, Instant> gone;
};

// An audio device by its name and the system's own key of it, which stays
// when the device is renamed; `plays`: it has outputs.
struct AudioDevice {
  std::string name;
  std::string uid;
  bool plays = false;
  bool operator==(const AudioDevice&) const = default;
};

// The audio devices as the device backend lists them, and whether it
// refuses this process the microphone.
struct DeviceReading {
  std::vector<inputs::checks::ListedDevice> devices;
  bool microphone_refused = false;
  // The devices an input can capture, as `list_input_devices` answers.
  std::vector<zelmor_api::state::InputDevice> input_devices;
  // Every device with its key, for the destinations that follow theirs.
  std::vector<AudioDevice> audio;
};

// The device state: the listed audio devices, and the flag the device
// listener raises.
struct DevicesState {
  std::optional<std::vector<inputs::checks::ListedDevice>> listed;
  std::vector<zelmor_api::state::InputDevice> input_devices;
  std::optional<std::vector<AudioDevice>> audio;
  bool microphone_refused = false;
  std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
  // Reads the list; run off the plane. Unset: the list stays unknown.
  std::function<DeviceReading()> lister;
  // Keeps the system's device watch alive.
  std::shared_ptr<void> watch;
};

// A pending switch of the vibe or the routing: its name, when it lands (µs
// on the hub clock), the Link beat of its line when it waits for one (none:
// it lands as soon as its document is read), its ticket (0 for a document
// that was ready) and what it was asked for, kept to roll it to a later line.
struct PendingSwitch {
  std::string name;
  std::uint64_t due_us = 0;
  std::optional<double> beat;
  std::uint64_t ticket = 0;
  zelmor_api::layers::SwitchAt at = zelmor_api::layers::SwitchAt::now;
};

// The last transport told to the plug-in host.
struct Transport {
  std::uint64_t time_us = 0;
  double beat = 0;
  double tempo = 0;
  double quantum = 0;
  std::optional<bool> playing;
};

// What was seen of one OSC address.
struct Seen {
  std::uint64_t count = 0;
  std::optional<Instant> last;
  // The router's latest record of it.
  zelmor_api::frames::SeenAddr row;
};

// One meter as `levels` reads it: its held peak and mean square with the
// time of their reading, and the time of the last clip; times in µs.
struct MeterReading {
  float peak = 0;
  float mean_square = 0;
  std::optional<std::uint64_t> at;
  std::optional<std::uint64_t> clipped_at;
};

// Where `levels` reads the meters: a channel's by its key (audio), a
// channel's message activity by its key (OSC), and per mix meter slot (0
// `main`, a user mix's crossing slot plus 1) its level and its limiter's
// reduction (a fraction, in `peak`). Unset: nothing read.
struct MeterSource {
  static constexpr std::size_t kMixSlots = 17;
  std::function<MeterReading(std::uint32_t key)> audio;
  std::function<std::optional<zelmor_api::frames::Activity>(std::uint32_t key)> activity;
  std::function<MeterReading(std::size_t slot)> mix;
  std::function<MeterReading(std::size_t slot)> reduction;
};

// A channel as `levels` meters it: for level (audio) or for activity.
struct MeteredChannel {
  std::string id;
  std::uint32_t key = 0;
  bool audio = false;
};
// A mix as `levels` reads it, with its meter slot when it has one.
struct MeteredMix {
  std::string name;
  std::optional<std::size_t> slot;
};

// The meter slot of a mix: 0 for "main", else its crossing slot plus 1
// while that is inside the table. A slot past the table is none: it never
// wraps onto another mix's meter.
std::optional<std::size_t> mix_slot(std::string_view mix, std::optional<std::uint32_t> crossing_slot);

// The levels at `ts`: peaks fall by e^(−Δ/150 ms), mean squares by
// e^(−Δ/50 ms), a clip shows for 3 s; a mix without a slot or a reading is
// left out.
zelmor_api::state::Levels levels_at(std::uint64_t ts, const std::vector<MeteredChannel>& channels,
                                    const std::vector<MeteredMix>& mixes, const MeterSource& meters);

// The plane's watch for the machine having slept: the monotonic clock stands
// still while it sleeps, the wall clock does not.
// The store's wake part: it keeps both clocks as the last look read them.
class Wake {
 public:
  using Mono = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  // How long the machine slept since the last look, when 5 s or more.
  std::optional<std::chrono::seconds> look(Mono mono, Wall wall);

 private:
  std::optional<std::pair<Mono, Wall>> last_;
};

// Whether a `[midi] inputs` filter takes a port: "*" every port, another
// text a port whose name holds it, letter case aside.
bool filter_takes(std::string_view filter, std::string_view port);

}  // namespace zelmor::plane
