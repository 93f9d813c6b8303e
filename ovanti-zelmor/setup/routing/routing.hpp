// Routing files: the sound half of a setup. What each destination is sent
// and plays, the channels' mutes, the audio and video mixes, which video mix
// each video output shows and the plug-in slots; read and checked, listed
// from the routing library, picked at start and laid over the machine
// configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"

namespace zelmor::routing {

using ovanti_base::Result;
using Path = std::filesystem::path;

// The routing format this hub reads and writes; a newer one plays, and is
// never written.
constexpr std::uint32_t this_hubs_format = 1;

// What a destination is sent and plays, matched to the outputs file's
// destination of the same name.
struct Dest {
  std::string name;
  std::vector<std::string> filter;
  std::vector<std::string> subscribe;
  std::vector<std::string> exclude;
  std::optional<std::vector<std::string>> modes;
  std::optional<config::Sends> send;
  std::vector<config::Rewrite> rewrite;
  std::optional<std::string> mix;
  std::vector<config::OutputMix> mixes;
  bool operator==(const Dest&) const = default;

  // `base` with its routing part replaced by this one's.
  config::DestConfig as_dest(const config::DestConfig& base) const;
};
OVANTI_DESCRIBED(Dest)

// Which video mix a video output shows.
struct RoutingVideo {
  std::string name;
  std::optional<std::string> mix;
  bool operator==(const RoutingVideo&) const = default;
};
OVANTI_DESCRIBED(RoutingVideo)

// One plug-in slot: on a channel, a mix or an output.
struct RoutingPlugin {
  std::string name;
  std::optional<std::string> channel;
  std::optional<std::string> mix;
  std::optional<std::string> output;
  bool bypass = false;
  std::optional<std::string> format;
  std::optional<std::string> id;
  std::optional<std::string> path;
  std::optional<std::string> state;
  // A plug-in that gives no state keeps its settings as its parameters'
  // plain values, by parameter id.
  std::map<std::string, double> params;
  bool operator==(const RoutingPlugin&) const = default;

  std::optional<std::string> check() const;
  // `params` as (id, plain value) pairs, in id order; keys that name no id
  // are left out (`check` refuses them).
  std::vector<std::pair<std::uint32_t, double>> values() const;
};
OVANTI_DESCRIBED(RoutingPlugin)

struct VideoSlot {
  std::string name;
  std::string channel;
  bool operator==(const VideoSlot&) const = default;
};

// A video mix: its name, its input slots and the audio mix it goes with.
struct MixSlots {
  std::string name;
  std::vector<VideoSlot> slots;
  std::optional<std::string> audio;  // none: main
  bool operator==(const MixSlots&) const = default;
};

struct Routing {
  std::vector<config::InputConfig> input;
  std::vector<mixes::MixConfig> mix;  // the audio mixes
  std::vector<MixSlots> video_mixes;
  std::vector<RoutingVideo> video;
  std::vector<Dest> dest;
  std::vector<RoutingPlugin> plugin;
  std::optional<std::uint32_t> format;
  bool locked = false;
  bool operator==(const Routing&) const = default;

  struct Read;
  // `source` names the text in refusals: a file's path, or "the shipped routing".
  static Result<Read> read(std::string_view text, std::string_view source);

  // Every destination gets this routing's part, or an empty one that keeps
  // its own modes; routing rows naming no destination are not added.
  void apply_dests(std::vector<config::DestConfig>& dests) const;
  // Lays the routing over the configuration: destinations, the inputs'
  // mutes, the mixes and the video rows.
  void apply(config::Config& config) const;

  // What this routing names that the hub lacks, as (kind, name) pairs:
  // "dest", then "channel", then "video_output", each pair once.
  struct Present {
    std::function<bool(std::string_view)> dest;     // a real destination (not a placeholder)
    std::function<bool(std::string_view)> channel;  // a real channel, by id
    std::function<bool(std::string_view)> video_output;
  };
  std::vector<std::pair<std::string, std::string>> missing(const Present& present) const;
  // The row of destination `name` when its `modes` leave `mode` out: a
  // destination of this machine that a hub in that mode runs without.
  const Dest* inactive(std::string_view name, config::HubMode mode) const;

  // The newer-format warning when `format` is 2 or more.
  std::vector<std::string> warnings() const;
};

using config::LeftOut;

struct Routing::Read {
  Routing routing;
  std::vector<std::string> ignored;
  std::vector<LeftOut> left_out;
};

// A routing as opened.
struct OpenedRouting {
  std::string name;
  std::string text;
  Routing routing;
  std::vector<std::string> ignored;
  // The rows its reading left out (a value in each does not read).
  std::vector<LeftOut> left_out;
  std::optional<std::uint64_t> modified_ms;
  bool shipped = false;

  static Result<OpenedRouting> parse(std::string_view name, bool shipped, std::string_view text,
                                     const std::optional<Path>& path);
  // The built-in routing named "default".
  static OpenedRouting shipped_routing();
  // The routing's warnings, then the ignored keys.
  std::vector<std::string> warnings() const;
};

// The routing name rule: the plain-name rule, and not "current" or "empty".
Result<void> check_name(std::string_view name);
// <folder>/<name>/routing.toml
Path path(const Path& folder, std::string_view name);
// Writes a routing's text to <folder>/<name>/routing.toml, its folders made
// first ("creating {}"), beside and renamed in; the path written.
Result<Path> write(const Path& folder, std::string_view name, std::string_view text);
// The routing of that name in the folder; "default" without a file is the
// shipped routing.
Result<OpenedRouting> read(const Path& folder, std::string_view name);

// The routing `[layers] routing` names (or "default"), applied to the
// configuration. One that cannot be read leaves a warning in `warnings` and
// runs the shipped routing under its name, locked.
OpenedRouting start(config::Config& config, const std::optional<Path>& folder,
                    std::vector<std::string>* warnings = nullptr);

struct Listed {
  std::string name;
  std::optional<std::string> error;
  std::uint64_t modified_ms = 0;
  std::uint32_t format = 1;
  bool locked = false;
  bool operator==(const Listed&) const = default;
};
std::vector<Listed> list(const Path& folder);

// The first problem of a destination's mix list, or nothing.
std::optional<std::string> mixes_problem(const std::vector<config::OutputMix>& mixes);

// What the router's destination table reads of each configured destination.
dest_table::DestRow dest_row(const config::DestConfig& dest);
std::vector<dest_table::DestRow> dest_rows(const std::vector<config::DestConfig>& dests);

}  // namespace zelmor::routing
