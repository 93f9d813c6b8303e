// What the store keeps for the operations a user reaches for first —
// destinations, inputs and channels, this machine's files, live
// observations and the hosted services — and the destination rules of the
// plane's model. The store operations themselves are members of `Store`
// (declared in store.hpp, defined in setup_ops.cpp, setup_text.cpp and
// observe.cpp).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/config/config.hpp"
#include "ovanti-zelmor/config/files.hpp"
#include "ovanti-zelmor/generators/opened.hpp"
#include "ovanti-zelmor/link/commands.hpp"
#include "zelmor-api/frames/meters.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api/state/levels.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/video/sources.hpp"

namespace zelmor::plane {

using ovanti_base::Result;

// This machine's three files, in the order the autosave writes them.
enum class MachineFile : std::uint8_t { configuration = 0, inputs = 1, outputs = 2 };

// The texts the hub wrote into one machine file: for each rendering of its
// settings, the file text that went with it, so that settings that come back
// to an earlier state give back that very text, and a file the hub wrote is
// not taken for an edit made on disk.
struct Written {
  static constexpr std::size_t kPairs = 64;
  std::string base;
  std::deque<std::pair<std::string, std::string>> pairs;  // oldest first
  std::optional<std::string> last;

  // Starts over from a text.
  static Written read(std::string text);
  // The pair (rendered, text) becomes the newest, replacing one of the same
  // rendering; at most 64 are kept.
  void remember(std::string rendered, std::string text);
};

// A device that said hello to the router, while the router keeps it.
struct AnnouncedDevice {
  std::string name;
  std::string host;  // its address's IP as text
  std::uint16_t port = 0;
  std::uint16_t rtp_port = 0;
  std::vector<std::string> rules;  // its subscription
  bool operator==(const AnnouncedDevice&) const = default;
};

// The OSCQuery server's switch, as the store holds it once the console hands
// it over. Stands in for the OSCQuery service until it lands: `apply` turns
// the server and its announcement on or off at once.
class OscQueryHost {
 public:
  virtual ~OscQueryHost() = default;
  virtual void apply(bool on) = 0;
  virtual std::optional<std::string> endpoint() const = 0;
  virtual std::optional<std::string> error() const = 0;
};

// The MCP endpoint's host. The server is started through `spawn` (the
// endpoint URL, or the error with whether the port was in use), so that the
// store's switching and retrying stand apart from the server, which lands
// with its own module.
struct McpHost {
  struct Refused {
    std::string error;
    bool in_use = false;
  };
  using Spawn = std::function<std::expected<std::string, Refused>(std::uint16_t port)>;
  Spawn spawn;
  std::optional<std::string> endpoint;  // set while a server runs
  std::optional<std::string> error;
  // Whole retries of a port in use: every 50 ms for 1 s.
  std::function<void()> pause = [] {};

  // On while running: nothing (the port is not compared). On: starts the
  // server, retrying a port in use; a failure is logged and kept in
  // `error`. Off: clears `error` and stops the server.
  void apply(bool on, std::uint16_t port);
};

// What the meters read last, for `levels`: a channel's by its key, a mix's
// by its meter slot (0 `main`, a user mix's crossing slot + 1).
struct MeterReadings {
  static constexpr std::size_t kMixSlots = 17;
  struct Audio {
    std::optional<std::uint64_t> at;  // µs of the reading, none before the first
    float peak = 0;
    float mean_square = 0;
    std::optional<std::uint64_t> clipped_at;
  };
  struct Mix {
    std::optional<std::uint64_t> at;
    float peak = 0;
    float mean_square = 0;
    std::optional<std::uint64_t> limiter_at;
    float reduction = 0;  // a fraction
  };
  std::map<std::uint32_t, Audio> audio;
  std::map<std::uint32_t, zelmor_api::frames::Activity> activity;
  std::array<Mix, kMixSlots> mixes{};
};

// A channel as `levels` meters it.
struct MeteredChannel {
  std::string id;
  std::uint32_t key = 0;
  bool audio = false;  // metered for level; else for activity
};
// A mix as `levels` reads it: its meter slot, none when it has none.
struct MeteredMix {
  std::string name;
  std::optional<std::size_t> slot;
};

// The levels at `ts` (µs): peaks fall by e^(−Δ/150 ms), mean squares by
// e^(−Δ/50 ms); a clip shows for 3 s; a mix without a slot, or whose slot
// has no reading, is left out (a slot past the table never wraps onto
// another mix's).
zelmor_api::state::Levels levels_at(std::uint64_t ts, const std::vector<MeteredChannel>& channels,
                                    const std::vector<MeteredMix>& mixes, const MeterReadings& readings);

// The meter slot of a mix: 0 for "main", else its crossing slot plus 1 when
// that fits the table; none otherwise.
std::optional<std::size_t> mix_slot(std::string_view mix, std::optional<std::size_t> crossing_slot);

// The plane's watch for the machine having slept: the monotonic clock stands
// still while it sleeps, the wall clock does not.
struct Wake {
  using Mono = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  std::optional<std::pair<Mono, Wall>> last;
  // How long the machine slept since the last look, when 5 s or more.
  std::optional<std::chrono::seconds> look(Mono mono, Wall wall);
};

// Microseconds of the monotonic clock since the process's epoch, fixed at
// its first use: the time stamps of levels and of the Link status.
std::uint64_t now_us();

// Whether a `[midi] inputs` filter takes a port: "*" takes every port,
// another text a port whose name holds it, letter case aside.
bool filter_takes(std::string_view filter, std::string_view port);

// The changes of `update_destination`, each absent unless given.
struct DestChange {
  std::optional<std::string> mix;
  std::optional<std::vector<std::string>> filter;
  std::optional<zelmor_api::state::Timing> timing;
  std::optional<zelmor_api::state::Sends> send;
  std::optional<zelmor_api::state::Target> target;
  std::optional<std::vector<std::string>> modes;
  std::optional<std::vector<zelmor_api::state::Rewrite>> rewrites;
  std::optional<float> offset_ms;
  std::optional<std::vector<std::uint16_t>> channels;
  std::optional<bool> mute;
};

// A new channel for `add_input`.
struct NewInput {
  std::string name;
  zelmor_api::state::InputKind kind = zelmor_api::state::InputKind::osc;
  std::optional<std::uint16_t> port;
  std::optional<std::string> source;
  std::optional<std::uint32_t> offset_ms;
  std::optional<zelmor_api::state::TapMute> tap_mute;
  std::optional<zelmor_api::video::VideoWant> video;
  std::optional<std::vector<std::uint16_t>> device_channels;
  std::optional<zelmor_api::video::VideoClip> clip;
  bool copy = false;
};

// The changes of `update_input`, each absent unless given.
struct ChannelChange {
  std::optional<std::uint32_t> offset_ms;
  std::optional<bool> mute;
  std::optional<std::vector<std::string>> filter;
  std::optional<std::string> prefix;
  std::optional<std::vector<zelmor_api::state::Rewrite>> rewrites;
  std::optional<zelmor_api::state::TapMute> tap_mute;
  std::optional<zelmor_api::video::VideoWant> video;
  std::optional<std::string> source;
  std::optional<zelmor_api::video::VideoClip> clip;
  std::optional<bool> one_mix;
};

// The store's data of these operations: one member of `Store`.
struct SetupData {
  // False when the console was started with destination names only.
  bool from_file = true;
  // Configured destinations removed through the API: the outputs file's
  // writer leaves their tables out until they are put in force again.
  std::set<std::string> removed_dests;
  // Announced devices whose device delay is off.
  std::set<std::string> delay_off;
  std::vector<AnnouncedDevice> announced;

  // This machine's files: the folders and running names of the inputs and
  // outputs files; the texts written per machine file; the shipped parts'
  // renderings at start (a shipped part that still renders so was not edited).
  std::optional<config::files::Parts> parts;
  std::array<Written, 3> written;
  std::array<std::optional<std::string>, 2> shipped_start;

  // OSCQuery: whether the user's files or calls ever set the switch, and
  // whether it is on only because OSC came into use (then it is never
  // written to the file).
  bool oscquery_set = false;
  bool oscquery_auto = false;
  std::unique_ptr<OscQueryHost> oscquery;
  std::optional<McpHost> mcp;

  // Live observations.
  std::map<std::string, zelmor_api::frames::SeenAddr> seen;
  std::optional<zelmor_api::state::LinkStatus> link;
  // The Link generator's commands; none: no generator takes them.
  std::optional<link::CommandSender> link_tx;
  std::function<MeterReadings()> meters;

  // The shared I/O state: what the generators are to open and have open.
  std::shared_ptr<generators::Opened> io;
  // The MIDI and game pad generations and the filter count at the last look.
  std::optional<std::array<std::uint64_t, 3>> midi_seen;
  Wake wake;

  // Whether a host names this machine (the loop guard); loopback names and
  // addresses when not set.
  std::function<bool(std::string_view)> names_this_machine;
};

// The mode ceiling of a configuration text: owner-only while it holds the
// hub's private key.
mode_t owner_only_with_key(std::string_view text);

namespace model {

using zelmor_api::state::Target;

// The configuration's target: its port and RTP port absent when 0.
Target target_of(const config::DestConfig& dest);
// The configuration with `target` put in: the host trimmed, the device's
// uid kept only while its output stays the same.
config::DestConfig endpoint(config::DestConfig dest, const Target& target);
// A fresh destination with what `NewDest::fill` completes.
config::DestConfig new_dest(std::string name, const Target& target,
                            std::optional<zelmor_api::state::DestPreset> preset,
                            std::optional<zelmor_api::state::Sends> send,
                            std::optional<std::vector<std::string>> filter,
                            std::optional<zelmor_api::state::Timing> timing);
// The first problem of a configuration, in words.
std::optional<std::string> check_dest(const config::DestConfig& dest);
// The send in force: the configured one, else what the target can take.
zelmor_api::state::Sends send_in_force(const config::DestConfig& dest);

}  // namespace model

}  // namespace zelmor::plane
