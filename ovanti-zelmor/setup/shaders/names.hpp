// How the video side names its pieces, and the edits that keep those names
// sound: video mixes, a mix's input slots (which share one namespace with its
// looks) and video outputs all pass the vibe name rule, so that none holds a
// "/" the action paths need. Each check answers nothing or the one message;
// each edit changes its record only when it answers nothing. The feed places
// a newly added video channel so that it is seen at once.
//
// The video side's naming rules and edits (`shaders/names`: video mixes, input
// slots, looks and outputs pass the vibe name rule; a mix's inputs and looks
// share one namespace; `feed` places a newly added video channel on a mix an
// output shows, making a "stage" output and mix on an empty hub).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-api/shaders/mixes.hpp"
#include "zelmor-api/shaders/outputs.hpp"

namespace zelmor::shaders::edit {

using zelmor_api::shaders::VideoInputSpec;
using zelmor_api::shaders::VideoMix;
using zelmor_api::shaders::VideoOutput;

// Whether a name is taken already.
using Taken = std::function<bool(std::string_view)>;

// A new video mix's name among the mixes whose names `taken` knows.
std::optional<std::string> check_mix_name(std::string_view name, const Taken& taken);
std::optional<std::string> check_mix_name_among(std::string_view name, const std::vector<VideoMix>& mixes);
// The wanted name when it passes among the mixes, else the first free
// "Video <n>".
std::string free_mix_name(std::string_view wanted, const std::vector<VideoMix>& mixes);

std::optional<std::string> check_output_name(std::string_view name, const std::vector<VideoOutput>& outputs);
// The wanted name, else "<wanted>-<n>" from 2; `wanted` must be a plain name.
std::string free_output_name(std::string_view wanted, const std::vector<VideoOutput>& outputs);

// A new look's name on the mix: taken by a look or an input first, then the
// name rule.
std::optional<std::string> check_shader_name(const VideoMix& mix, std::string_view name);

// The name a new input slot for the channel gets: the channel's own name
// made plain (at most 60 characters, "input" when nothing is left), made
// free on the mix when one is given.
std::string input_name(const VideoMix* mix, std::string_view channel);

// The refusal for a video mix the routing lacks, given the routing's names.
std::string no_mix(std::string_view name, const std::vector<std::string>& routing_mixes);

// Replaces the mix's inputs when every spec passes; else the first refusal,
// the mix unchanged.
std::optional<std::string> set_inputs(VideoMix& mix, const std::vector<VideoInputSpec>& specs);

// Where a new video channel goes.
struct Feed {
  std::string mix;
  std::string input;
  // The output to point at `mix`.
  std::optional<std::string> output;
  // An output to make first.
  std::optional<std::string> new_output;
  // `mix` names no mix yet: the caller makes it.
  bool new_mix = false;
  bool operator==(const Feed&) const = default;

  // Makes the new output, then points the output.
  void onto_outputs(std::vector<VideoOutput>& outputs) const;
};

Feed feed(std::string_view channel, const std::vector<VideoMix>& mixes,
          const std::vector<VideoOutput>& outputs);

}  // namespace zelmor::shaders::edit
