#include "ovanti-zelmor/setup/control/swap.hpp"

#include <fmt/format.h>

#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor::control::swap {

VideoSetup VideoSetup::of(const std::vector<zelmor_api::shaders::VideoMix>& mixes,
                          const std::vector<vibes::VibeLook>& looks, std::vector<std::string> channels) {
  VideoSetup setup;
  setup.channels = std::move(channels);
  for (const zelmor_api::shaders::VideoMix& mix : mixes) {
    SetupMix out;
    out.name = mix.name;
    for (const zelmor_api::shaders::VideoSlot& slot : mix.inputs) out.inputs.emplace_back(slot.name, slot.channel);
    for (const vibes::VibeLook& look : looks) {
      if (look.mix != mix.name) continue;
      out.looks.emplace_back(look.name, look.amount);
      const std::string path = fmt::format("video/{}/{}", mix.name, look.name);
      out.actions.push_back(path);
      for (const vibes::ShaderParam& param : look.param)
        if (param.source && param.source->is_string() && param.source->get<std::string>() == "controller")
          out.actions.push_back(fmt::format("{}/{}", path, param.name));
    }
    setup.mixes.push_back(std::move(out));
  }
  return setup;
}

std::optional<float> VideoSetup::look_of(std::string_view path) const {
  for (const SetupMix& mix : mixes)
    for (const auto& [look, amount] : mix.looks)
      if (path == fmt::format("video/{}/{}", mix.name, look)) return amount;
  return std::nullopt;
}

}  // namespace zelmor::control::swap
