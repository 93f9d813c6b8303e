// What a change of this machine's inputs or outputs layer does, item by
// item: which channels and outputs stay, change in place, must be reopened,
// are new or go, each as a row with a sentence of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/inputs/channel.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/shaders/outputs.hpp"

namespace zelmor::layers::diff {

using zelmor_api::layers::LayerChange;

// One version of the outputs layer.
struct Outputs {
  std::vector<config::DestConfig> dests;
  std::vector<zelmor_api::shaders::VideoOutput> video;
  std::string sample_clock;  // `[audio] sample_clock`
};

std::vector<LayerChange> inputs(const std::vector<inputs::InputChannel>& before,
                                const std::vector<inputs::InputChannel>& after);
std::vector<LayerChange> outputs(const Outputs& before, const Outputs& after);
// Whether a row's kind is a destination's.
bool is_output(std::string_view kind);

// The texts the rows compare and show.
std::string dest_target(const config::DestConfig& dest);
std::string dest_shown(const config::DestConfig& dest);
std::string video_target(const zelmor_api::shaders::VideoOutput& output);
std::string channel_shown(const inputs::InputChannel& channel);
std::string channel_target(const inputs::InputChannel& channel);
std::string channel_settings(const inputs::InputChannel& channel);

}  // namespace zelmor::layers::diff
