#include "ovanti-zelmor/setup/control/swap.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/shaders/mixes.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::control::swap {

VideoSetup VideoSetup::of(const std::vector<zelmor_api::shaders::VideoMix>& mixes,
                          const std::vector<vibes::VibeLook>& looks, std::vector<std::string> channels) {
  VideoSetup setup;
  setup.channels = std::move(channels);
  for (const zelmor_api::shaders::VideoMix& mix : mixes) {
    SetupMix out;
    out.name = mix.name;
    out.audio = mix.audio;
    for (const zelmor_api::shaders::VideoSlot& slot : mix.inputs)
      out.inputs.emplace_back(slot.name, slot.channel);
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

const SetupMix* VideoSetup::mix(std::string_view name) const {
  const auto found = std::ranges::find(mixes, name, &SetupMix::name);
  return found == mixes.end() ? nullptr : &*found;
}

namespace {

namespace video = zelmor_video::live::hub;
using zelmor_api::control::ActionInfo;
using zelmor_api::control::ActionKind;

template <class V>
const V* first_named(const std::vector<std::pair<std::string, V>>& pairs, std::string_view name) {
  const auto found = std::ranges::find(pairs, name, &std::pair<std::string, V>::first);
  return found == pairs.end() ? nullptr : &found->second;
}

std::string look_path(std::string_view mix, std::string_view look) {
  return fmt::format("video/{}/{}", mix, look);
}

// The saved channel of a slot, when the setup has the mix and the slot.
std::optional<std::string> saved_channel(const VideoSetup& setup, std::string_view mix,
                                         std::string_view slot) {
  const SetupMix* m = setup.mix(mix);
  if (!m) return std::nullopt;
  const std::string* channel = first_named(m->inputs, slot);
  return channel ? std::optional<std::string>(*channel) : std::nullopt;
}

bool holds_slot(const VideoSetup& setup, std::string_view mix, std::string_view slot) {
  const SetupMix* m = setup.mix(mix);
  return m && first_named(m->inputs, slot);
}

Swap offer(std::vector<std::string> list, zelmor_api::swap::On on) {
  Swap swap;
  swap.list = std::move(list);
  swap.step = zelmor_api::swap::Next{};
  swap.on = std::move(on);
  swap.when = zelmor_api::swap::Quantum::bar;
  return swap;
}

}  // namespace

std::optional<float> VideoSetup::look_of(std::string_view path) const {
  if (!path.starts_with("video/")) return std::nullopt;
  const std::string_view rest = path.substr(6);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos)
    return std::nullopt;
  const SetupMix* m = mix(rest.substr(0, slash));
  if (!m) return std::nullopt;
  const float* amount = first_named(m->looks, rest.substr(slash + 1));
  return amount ? std::optional<float>(*amount) : std::nullopt;
}

std::vector<ActionInfo> offered(const VideoSetup& setup, const std::vector<std::string>& plan) {
  std::vector<ActionInfo> out;
  const auto add = [&](const Swap& swap, std::string what) {
    out.push_back(ActionInfo{swap.action(), ActionKind::swap, std::move(what)});
  };
  for (const SetupMix& mix : setup.mixes) {
    if (mix.looks.size() < 2) continue;
    std::vector<std::string> looks;
    for (const auto& [look, amount] : mix.looks) looks.push_back(look);
    add(offer(std::move(looks), zelmor_api::swap::Shader{mix.name}),
        fmt::format("Swap the shader running on {}", mix.name));
  }
  if (setup.channels.size() >= 2) {
    constexpr double beats = 4.0;
    for (const SetupMix& mix : setup.mixes)
      for (const auto& [slot, channel] : mix.inputs) {
        add(offer(setup.channels, zelmor_api::swap::InputSlot{mix.name, slot}),
            fmt::format("Cut {}\u2019s {} to another channel", mix.name, slot));
        add(offer(setup.channels, zelmor_api::swap::Fade{mix.name, slot, beats}),
            fmt::format("Fade {}\u2019s {} to another channel over {} beats", mix.name, slot,
                        ovanti_base::text::number(beats)));
      }
  }
  constexpr std::string_view local = "local\u00b7";
  std::vector<std::string> heard;
  for (const std::string& id : plan)
    if (id.starts_with(local)) heard.push_back(id.substr(local.size()));
  if (heard.size() >= 2)
    add(offer(std::move(heard), zelmor_api::swap::MainMix{}), "Swap the channel heard in main");
  return out;
}

std::optional<std::string> LiveVideo::input(const VideoSetup& setup, std::string_view mix,
                                            std::string_view slot) const {
  if (const auto live = inputs.find({std::string(mix), std::string(slot)}); live != inputs.end())
    return live->second;
  return saved_channel(setup, mix, slot);
}

std::optional<float> LiveVideo::amount(const VideoSetup& setup, std::string_view mix,
                                       std::string_view look) const {
  const SetupMix* m = setup.mix(mix);
  if (!m) return std::nullopt;
  const float* saved = first_named(m->looks, look);
  if (!saved) return std::nullopt;
  if (const auto live = values.find(look_path(mix, look)); live != values.end()) return live->second;
  return *saved;
}

std::optional<std::uint64_t> LiveVideo::current(const VideoSetup& setup, const Swap& swap) const {
  const auto index_of = [&](const auto& pred) -> std::optional<std::uint64_t> {
    for (std::size_t i = 0; i < swap.list.size(); ++i)
      if (pred(swap.list[i])) return i;
    return std::nullopt;
  };
  if (const auto* shader = std::get_if<zelmor_api::swap::Shader>(&swap.on)) {
    return index_of([&](const std::string& look) {
      const std::optional<float> a = amount(setup, shader->mix, look);
      return a && *a >= 1.0f / 256.0f;
    });
  }
  std::optional<std::string> channel;
  if (const auto* slot = std::get_if<zelmor_api::swap::InputSlot>(&swap.on))
    channel = input(setup, slot->mix, slot->slot);
  if (const auto* fade = std::get_if<zelmor_api::swap::Fade>(&swap.on))
    channel = input(setup, fade->mix, fade->slot);
  if (!channel) return std::nullopt;
  return index_of([&](const std::string& element) { return element == *channel; });
}

std::vector<Write> LiveVideo::fire(const VideoSetup& setup, const Swap& swap) {
  std::vector<Write> writes;
  if (swap.list.empty()) return writes;
  const std::uint64_t i = swap.pick(current(setup, swap));
  if (i >= swap.list.size()) return writes;
  const std::string& picked = swap.list[i];
  if (const auto* shader = std::get_if<zelmor_api::swap::Shader>(&swap.on)) {
    const SetupMix* m = setup.mix(shader->mix);
    if (!m || !first_named(m->looks, picked)) return writes;
    for (const std::string& element : swap.list) {
      if (!first_named(m->looks, element)) continue;
      const float v = element == picked ? 1.0f : 0.0f;
      std::string path = look_path(m->name, element);
      values[path] = v;
      writes.push_back(video::Value{std::move(path), v, video::Driver::controller});
    }
    return writes;
  }
  const auto* cut = std::get_if<zelmor_api::swap::InputSlot>(&swap.on);
  const auto* fade = std::get_if<zelmor_api::swap::Fade>(&swap.on);
  if (!cut && !fade) return writes;
  const std::string& mix = cut ? cut->mix : fade->mix;
  const std::string& slot = cut ? cut->slot : fade->slot;
  if (!holds_slot(setup, mix, slot) || std::ranges::find(setup.channels, picked) == setup.channels.end())
    return writes;
  std::string cell = zelmor_video::live::route_cell(mix, slot);
  if (cut && saved_channel(setup, mix, slot) == picked) {
    inputs.erase({mix, slot});
    writes.push_back(video::Home{std::move(cell)});
    return writes;
  }
  inputs[{mix, slot}] = picked;
  // The engine knows this machine's channels by their names, as the video
  // apply names its sources.
  std::string channel(zelmor_api::state::local_name(picked));
  if (cut)
    writes.push_back(video::Cut{std::move(channel), std::move(cell)});
  else
    writes.push_back(video::Fade{fade->beats, std::move(channel), std::move(cell)});
  return writes;
}

std::vector<Write> LiveVideo::follow(const VideoSetup& current, const VideoSetup& next) {
  std::vector<Write> writes;
  for (auto it = values.begin(); it != values.end();) {
    const std::string& path = it->first;
    bool stays = false;
    bool tell = false;
    if (const std::optional<float> saved = current.look_of(path)) {
      stays = next.look_of(path) == saved;
      tell = !stays;
    } else {
      stays = std::ranges::any_of(next.mixes, [&](const SetupMix& m) {
        return std::ranges::find(m.actions, path) != m.actions.end();
      });
    }
    if (tell) writes.push_back(video::Value{path, std::nullopt, video::Driver::controller});
    it = stays ? std::next(it) : values.erase(it);
  }
  for (auto it = inputs.begin(); it != inputs.end();) {
    const auto& [mix, slot] = it->first;
    const bool stays = holds_slot(next, mix, slot) &&
                       saved_channel(current, mix, slot) == saved_channel(next, mix, slot) &&
                       std::ranges::find(next.channels, it->second) != next.channels.end();
    if (!stays) writes.push_back(video::Home{zelmor_video::live::route_cell(mix, slot)});
    it = stays ? std::next(it) : inputs.erase(it);
  }
  return writes;
}

void LiveVideo::rename(std::string_view mix, std::string_view from, std::string_view to) {
  const std::string old_prefix = look_path(mix, from);
  const std::string new_prefix = look_path(mix, to);
  std::vector<std::pair<std::string, float>> moved;
  for (auto it = values.begin(); it != values.end();) {
    const std::string& path = it->first;
    if (path == old_prefix || (path.starts_with(old_prefix) && path[old_prefix.size()] == '/')) {
      moved.emplace_back(new_prefix + path.substr(old_prefix.size()), it->second);
      it = values.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, value] : moved) values[std::move(path)] = value;
}

VideoLive LiveVideo::live(const VideoSetup& setup, const std::vector<Swap>& swaps) const {
  VideoLive out;
  for (const Swap& swap : swaps) {
    const auto* shader = std::get_if<zelmor_api::swap::Shader>(&swap.on);
    if (!shader) continue;
    const bool seen = std::ranges::any_of(
        out.swaps, [&](const VideoLive::Running& r) { return r.mix == shader->mix && r.list == swap.list; });
    if (seen) continue;
    std::optional<std::string> running;
    if (const auto i = current(setup, swap); i && *i < swap.list.size()) running = swap.list[*i];
    out.swaps.push_back(VideoLive::Running{shader->mix, swap.list, std::move(running)});
  }
  out.values.assign(values.begin(), values.end());
  return out;
}

void VideoLive::onto(std::vector<zelmor_api::shaders::VideoMix>& mixes) const {
  const auto value_of = [&](const std::string& path) -> std::optional<float> {
    const auto found = std::ranges::lower_bound(values, path, {}, &std::pair<std::string, float>::first);
    if (found == values.end() || found->first != path) return std::nullopt;
    return found->second;
  };
  for (zelmor_api::shaders::VideoMix& m : mixes) {
    for (zelmor_api::shaders::ShaderSlot& look : m.shaders) {
      const std::string path = look_path(m.name, look.name);
      look.live_amount = value_of(path);
      for (zelmor_api::shaders::ShaderParam& param : look.params)
        param.live = value_of(path + "/" + param.name);
    }
    m.swaps.clear();
    for (const Running& swap : swaps)
      if (swap.mix == m.name) m.swaps.push_back(zelmor_api::shaders::ShaderSwap{swap.list, swap.running});
  }
}

}  // namespace zelmor::control::swap
