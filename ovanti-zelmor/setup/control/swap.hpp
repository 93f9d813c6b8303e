// Live video swaps: what is played over the video setup without being saved
// (a look's amount or a controller-driven shader parameter held live, a
// video mix's input slot switched to another channel), the swaps a setup
// offers, firing them into writes for the video engine, following a new
// setup, and the view of it all that the API lays over its video mixes.
//
// The video mixes as live swaps see them: each mix's looks with their saved
// amounts, its input slots with their saved channels, and the action paths
// controllers may drive. The plane builds one into every sync state; the
// router's live engine takes the latest.
//
// The live video swaps over the setup's video mixes: the swaps offered, fired
// into route writes, followed across a setup change, and the snapshot laid
// over the API's video mixes (`swap`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "video-live/hub.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/swap/swap.hpp"

namespace zelmor::vibes {
struct VibeLook;
}
namespace zelmor_api::shaders {
struct VideoMix;
}

namespace zelmor::control::swap {

struct SetupMix {
  std::string name;
  // Look name and saved amount, in chain order.
  std::vector<std::pair<std::string, float>> looks;
  // Slot name and saved channel.
  std::vector<std::pair<std::string, std::string>> inputs;
  // `video/<mix>/<look>`, then `video/<mix>/<look>/<param>` for each of the
  // look's parameters a controller drives, look by look.
  std::vector<std::string> actions;
  // The audio mix its looks hear; none: the program.
  std::optional<std::string> audio;
  bool operator==(const SetupMix&) const = default;
};

struct VideoSetup {
  std::vector<SetupMix> mixes;
  // The video channels an input slot may be switched to.
  std::vector<std::string> channels;
  bool operator==(const VideoSetup&) const = default;

  // Each mix with its own input slots and, as its chain, the looks of
  // `looks` that sit on it (none when the vibe puts none there).
  static VideoSetup of(const std::vector<zelmor_api::shaders::VideoMix>& mixes,
                       const std::vector<vibes::VibeLook>& looks, std::vector<std::string> channels);
  // The saved amount of the look a `video/<mix>/<look>` path names (the
  // first look of that name in the first mix of that name).
  std::optional<float> look_of(std::string_view path) const;
  const SetupMix* mix(std::string_view name) const;
};

using Write = zelmor_video::live::hub::Write;
using zelmor_api::swap::Swap;

// The swaps a setup offers controllers: each mix's shader over its looks,
// each input slot cut and faded over the setup's channels, and the channel
// heard in main over the plan's local channels (`plan`: the mix plan's
// channel ids, in plan order). Every one steps `next` on the bar.
std::vector<zelmor_api::control::ActionInfo> offered(const VideoSetup& setup,
                                                     const std::vector<std::string>& plan);

// The live state as the API shows it on video mixes.
struct VideoLive {
  struct Running {
    std::string mix;
    std::vector<std::string> list;
    std::optional<std::string> running;
    bool operator==(const Running&) const = default;
  };
  // One a distinct shader swap.
  std::vector<Running> swaps;
  // Every live value, in path order.
  std::vector<std::pair<std::string, float>> values;
  bool operator==(const VideoLive&) const = default;

  // Sets each look's `live_amount`, each parameter's `live` and each mix's
  // `swaps` from this snapshot.
  void onto(std::vector<zelmor_api::shaders::VideoMix>& mixes) const;
};

// What the live engine plays over the video setup; empty when it starts.
struct LiveVideo {
  // Video action path to a live value (0..1), only while something holds it;
  // looked up by a view, as the router's lights do on every move.
  std::map<std::string, float, std::less<>> values;
  // (mix, slot) to the channel switched onto it live.
  std::map<std::pair<std::string, std::string>, std::string> inputs;
  bool operator==(const LiveVideo&) const = default;

  // The live channel of a slot, else its saved one.
  std::optional<std::string> input(const VideoSetup& setup, std::string_view mix,
                                   std::string_view slot) const;
  // A look's live amount, else its saved one; none for a look the setup lacks.
  std::optional<float> amount(const VideoSetup& setup, std::string_view mix, std::string_view look) const;
  // The list element on now: for a shader the first look at 1/256 or more,
  // for a slot its channel; none for the main mix's form (the engine's own).
  std::optional<std::uint64_t> current(const VideoSetup& setup, const Swap& swap) const;
  // The swap fired: the live state it changes and the writes that play it.
  std::vector<Write> fire(const VideoSetup& setup, const Swap& swap);
  // Lets go of what the next setup cannot honour, with the writes that put
  // the video engine back to the saved state.
  std::vector<Write> follow(const VideoSetup& current, const VideoSetup& next);
  // A look renamed: its live value and its parameters' move with it.
  void rename(std::string_view mix, std::string_view from, std::string_view to);
  // The snapshot: the distinct shader swaps among `swaps` with the look on
  // now, and every live value.
  VideoLive live(const VideoSetup& setup, const std::vector<Swap>& swaps) const;
};

}  // namespace zelmor::control::swap
