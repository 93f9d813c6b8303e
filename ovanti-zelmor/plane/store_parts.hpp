// The records the store keeps for its parts: the disk watch, the texts the
// hub wrote, the take layer note, the live tables and the hosted services.
// Where the service a record reaches is not part of this hub yet, the record
// holds what the store needs of it and nothing more; the service replaces it
// when it lands.
#pragma once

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

#include "ovanti-zelmor/reach/reach.hpp"
#include "ovanti-zelmor/retry/backoff.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace zelmor::plane {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// One watched file: its path, the text the hub last read or wrote, and
// whether the disk now holds another.
struct Watched {
  std::filesystem::path path;
  std::optional<std::string> known;
  bool changed = false;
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
  std::deque<std::pair<std::string, std::string>> pairs;
  static Written read(std::string text);
  void remember(std::string rendering, std::string text);
  // The text written for a rendering, if one was.
  const std::string* text_for(std::string_view rendering) const;
  bool wrote(std::string_view text) const;
};

// While a take is recorded: the layers noted for it; and the time a timed
// switch landed, which the next commit reports.
struct Noting {
  std::optional<std::uint64_t> switch_us;
  std::optional<std::string> take;
  std::optional<zelmor_api::layers::TakeLayers> layers;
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

// The takes follower's memory.
struct TakesWatch {
  // The first look reads the list whatever it finds.
  bool looked = false;
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::file_time_type> modified;
  bool recording = false;
  std::optional<std::string> take;
  std::optional<Instant> check_at;
  std::vector<zelmor_api::state::TakeInfo> list;
};

// The monitor host: the outputs the destinations play on. None until the
// console hands it over; none for good without an audio sender.
struct MonitorHost {
  std::shared_ptr<std::atomic<bool>> outputs_changed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> outputs_asked = std::make_shared<std::atomic<bool>>(false);
};

// The mesh watch: what the mesh operations look at on every turn.
struct MeshWatch {
  std::optional<Instant> next_look;
};

// The app-tap state: the app rows and their taps.
struct AppsState {
  std::optional<std::uint64_t> generation_seen;
  std::vector<std::string> apart;
};

// The device state: the listed audio devices, and the flag the device
// listener raises.
struct DevicesState {
  std::optional<std::vector<std::string>> listed;
  std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
};

// A pending timed switch of the vibe or the routing: its name and when it
// lands, in microseconds since the process's time origin.
struct PendingSwitch {
  std::string name;
  std::uint64_t due_us = 0;
};

// The open drag in a plug-in's own editor.
struct EditorGesture {
  std::uint64_t slot = 0;
  std::uint32_t param = 0;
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

}  // namespace zelmor::plane
