/*
 * Classifies a state path by its slash-separated segments, without looking at any state. The first
 * segment picks a group of rules; the number of segments and the later ones then decide within it.
 * Within a group the narrow rules stand before the broad ones, so the order of the tests matters.
 * `channel_field` and `dest_field` hold the word lists for the fields of a channel and a
 * destination.
 */
#include "ovanti-zelmor/setup/layers/owner.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "zelmor-api/state/names.hpp"

namespace zelmor::layers::owner {
namespace {

using Words = std::initializer_list<std::string_view>;

bool one_of(std::string_view s, Words words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// The pieces are views into `path` and last only as long as its characters. Empty pieces are kept:
// "a//b" gives three, and an empty path gives one, so the first piece can always be read.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

// A channel's `mute` belongs to the routing, while `live_mute` is held by no document. `source` as
// a channel field is observed, unlike the `source` directly under an input, which `owner` assigns
// to the inputs file.
Owner channel_field(std::string_view f) {
  if (one_of(f, {"buffer_frames", "channels", "disabled", "filter", "kind", "name", "offset_ms", "one_mix",
                 "port", "prefix", "rewrites", "sample_rate", "settings", "source_kind", "tap_mute", "want"}))
    return Owner::inputs_file;
  if (f == "mute") return Owner::routing_file;
  if (f == "live_mute") return Owner::transient;
  if (one_of(f, {"absent", "apart", "app", "format", "label", "missing", "permission", "source", "state",
                 "status", "unplugged"}))
    return Owner::observed;
  if (one_of(f, {"id", "key", "not_removable", "not_renamable"})) return Owner::derived;
  return Owner::unknown;
}

// `filter` and `rewrites` belong to the routing here, though the same words on an input channel
// belong to the inputs file.
Owner dest_field(std::string_view f) {
  if (one_of(f, {"disabled", "name", "preset", "target", "timing"})) return Owner::outputs_file;
  if (one_of(f, {"filter", "mix", "mixes", "modes", "rewrites", "send"})) return Owner::routing_file;
  if (one_of(f, {"announced", "missing", "unplugged"})) return Owner::observed;
  if (one_of(f, {"delay", "not_removable", "not_renamable"})) return Owner::derived;
  return Owner::unknown;
}

}  // namespace

Owner owner(std::string_view path) {
  const std::vector<std::string_view> s = split(path);
  const std::size_t n = s.size();
  const std::string_view s0 = s[0];
  // A path of one segment stands for the whole value, whose owner can differ from that of its
  // parts: "destinations" is derived, but "destinations/a/name" belongs to the outputs file.
  if (n == 1) {
    if (one_of(s0, {"record", "buffer_frames", "api", "mesh_enabled", "oscquery", "audio_rate", "folders",
                    "beat_follow", "layers", "monitor"}))
      return Owner::machine;
    if (one_of(s0, {"inputs", "ndi_max_fps", "controllers"})) return Owner::inputs_file;
    if (one_of(s0, {"device_delay_ms", "signal_delay_ms", "video"})) return Owner::outputs_file;
    if (one_of(s0, {"mixes", "plugins", "video_mixes"})) return Owner::routing_file;
    if (one_of(s0, {"rev", "recording", "history", "soloed"})) return Owner::transient;
    if (one_of(s0, {"changed_on_disk", "input_devices", "take_list", "set_aside", "ignored", "clipboard"}))
      return Owner::observed;
    if (one_of(s0, {"destinations", "alignment_ms", "chains", "compensation"})) return Owner::derived;
    return Owner::unknown;
  }
  // From here on there are at least two segments, so `s[1]` exists; later ones need a check of `n`
  // first. The roots down to "compensation" have the same owner at any depth.
  if (one_of(s0, {"api", "beat_follow", "record"})) return Owner::machine;
  if (s0 == "controllers") return Owner::inputs_file;
  if (one_of(s0, {"recording", "history", "soloed"})) return Owner::transient;
  if (one_of(s0, {"changed_on_disk", "clipboard", "ignored", "input_devices", "set_aside", "take_list"}))
    return Owner::observed;
  if (one_of(s0, {"chains", "compensation"})) return Owner::derived;
  if (s0 == "inputs") {
    // Comes first, so nothing below a replay hub reaches the rules for the inputs file.
    if (zelmor_api::state::is_replay_hub(s[1])) return Owner::transient;
    if (n == 2) return Owner::inputs_file;
    if (s[2] == "source") return Owner::inputs_file;
    if (n == 3 && (s[2] == "name" || s[2] == "channels")) return Owner::inputs_file;
    if (n == 4 && s[2] == "channels") return Owner::inputs_file;
    // The field decides for everything below it: "inputs/a/channels/1/settings/x" goes by
    // `settings` and "inputs/a/channels/1/mute" by `mute`.
    if (n >= 5 && s[2] == "channels") return channel_field(s[4]);
    return Owner::unknown;
  }
  if (s0 == "mixes") {
    // A gain whose id names a replay hub is transient; other gains fall through to the routing.
    if (n >= 4 && s[2] == "gains") {
      const auto parts = zelmor_api::state::split_id(s[3]);
      if (parts && zelmor_api::state::is_replay_hub(parts->hub)) return Owner::transient;
    }
    // The limiter of "local" is derived as a whole, that of other mixes only in its two latency
    // values.
    if (s[1] == "local" && n >= 3 && s[2] == "limiter") return Owner::derived;
    if (n == 4 && s[2] == "limiter" && (s[3] == "latency_ms" || s[3] == "latency_samples"))
      return Owner::derived;
    return Owner::routing_file;
  }
  if (s0 == "destinations") {
    if (n == 2) return Owner::derived;
    if (s[2] == "output") {
      if (n == 3) return Owner::observed;
      // Only these exact fields can be saved; a deeper path such as
      // "destinations/a/output/channels/0" has five segments and is observed.
      if (n == 4 && one_of(s[3], {"buffer_frames", "channels", "mute", "offset_ms"}))
        return Owner::outputs_file;
      if (n == 4 && s[3] == "live_mute") return Owner::transient;
      return Owner::observed;
    }
    return dest_field(s[2]);
  }
  if (s0 == "layers") {
    // `set` covers what lies below it as well, `current` only itself.
    if (n == 2 || (n == 3 && s[2] == "current") || (n >= 3 && s[2] == "set")) return Owner::machine;
    return Owner::transient;
  }
  if (s0 == "folders") {
    if (n == 2 || (n == 3 && s[2] == "set")) return Owner::machine;
    if (n == 3 && one_of(s[2], {"default", "next", "overridden", "path"})) return Owner::observed;
    return Owner::unknown;
  }
  // Longer paths under this root match no rule and end as unknown at the bottom; the same goes for
  // "oscquery".
  if (s0 == "audio_rate" && n == 2) {
    if (s[1] == "saved") return Owner::machine;
    if (s[1] == "running") return Owner::observed;
    return Owner::unknown;
  }
  if (s0 == "oscquery" && n == 2) {
    if (s[1] == "enabled") return Owner::machine;
    if (s[1] == "endpoint" || s[1] == "error") return Owner::observed;
    return Owner::unknown;
  }
  if (s0 == "monitor") {
    if (s[1] == "devices" || s[1] == "mix") return Owner::machine;
    if (s[1] == "loops" || s[1] == "muted") return Owner::observed;
    if (s[1] == "outputs") {
      // "monitor/outputs/a/mix" is a machine setting, while "monitor/outputs/a" and its remaining
      // fields are observed.
      if (n >= 4 && one_of(s[3], {"channels", "mix", "offset_ms"})) return Owner::machine;
      return Owner::observed;
    }
    return Owner::unknown;
  }
  if (s0 == "plugins") {
    if (n >= 3 && one_of(s[2], {"error", "latency_ms", "latency_samples", "status"})) return Owner::observed;
    // The text of a parameter is observed, but the parameter itself falls through to the routing.
    if (n >= 5 && s[2] == "params" && s[4] == "text") return Owner::observed;
    return Owner::routing_file;
  }
  if (s0 == "video_mixes") {
    if (n >= 3 && s[2] == "swaps") return Owner::transient;
    if (n >= 3 && s[2] == "shaders") {
      // The live values must be matched by their exact depth before the rest of the shaders goes
      // to the vibe: "video_mixes/m/shaders/s/params/p/live" has seven segments and is transient.
      if (n == 5 && s[4] == "live_amount") return Owner::transient;
      if (n == 7 && s[4] == "params" && s[6] == "live") return Owner::transient;
      return Owner::vibe_file;
    }
    return Owner::routing_file;
  }
  if (s0 == "video") {
    if (n == 2) return Owner::outputs_file;
    if (n == 3 && one_of(s[2], {"disabled", "display", "max_fps", "name", "ndi", "record", "size", "window"}))
      return Owner::outputs_file;
    // The picture source of a video output is routing, although the output itself belongs to the
    // outputs file.
    if (n == 3 && s[2] == "mix") return Owner::routing_file;
    if (n == 4 && s[2] == "size") return Owner::outputs_file;
    return Owner::unknown;
  }
  return Owner::unknown;
}

}  // namespace zelmor::layers::owner
