/*
 * Checks and makes the names of the video side's pieces. The checks run the shared name rule and
 * look for a clash among the records they are given; the searches for a free name repeat such a
 * test until a candidate passes. The function feed only plans where a channel goes, reading the
 * mixes and outputs, and onto_outputs later carries out the output half of that plan.
 */
#include "ovanti-zelmor/setup/shaders/names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/state/names.hpp"
#include "zelmor-api/white_space.hpp"

namespace zelmor::shaders::edit {
namespace {

using ovanti_base::text::q;

// The name rule's own sentence, after the kind of name.
std::optional<std::string> ruled(std::string_view kind, std::string_view name) {
  if (auto ok = vibes::check_name(name); !ok) return fmt::format("{} {}", kind, ok.error().to_string());
  return std::nullopt;
}

// The one namespace of looks and inputs: a name counts as taken when either kind bears it.
bool mix_bears(const VideoMix& mix, std::string_view name) {
  return mix.slot(name) != nullptr || mix.input(name) != nullptr;
}

// The first `limit` characters of a text that is valid UTF-8.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t at = 0;
  // Counts code points, not bytes, and never cuts inside one: bytes of the form 10xxxxxx continue
  // the character before them. Of "né" (3 bytes) a limit of 1 keeps 1 byte and a limit of 2 keeps
  // all 3.
  while (at < text.size() && count < limit) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++count;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::optional<std::string> check_mix_name(std::string_view name, const Taken& taken) {
  if (auto refused = ruled("video mix", name)) return refused;
  if (taken(name)) return fmt::format("there is a video mix {} already", q(name));
  return std::nullopt;
}

std::optional<std::string> check_mix_name_among(std::string_view name, const std::vector<VideoMix>& mixes) {
  return check_mix_name(name, [&](std::string_view n) {
    return std::ranges::any_of(mixes, [&](const VideoMix& m) { return m.name == n; });
  });
}

std::string free_mix_name(std::string_view wanted, const std::vector<VideoMix>& mixes) {
  if (!check_mix_name_among(wanted, mixes)) return std::string(wanted);
  for (std::uint64_t n = 1;; ++n) {
    std::string name = fmt::format("Video {}", n);
    if (!check_mix_name_among(name, mixes)) return name;
  }
}

std::optional<std::string> check_output_name(std::string_view name, const std::vector<VideoOutput>& outputs) {
  if (auto refused = ruled("video output", name)) return refused;
  if (std::ranges::any_of(outputs, [&](const VideoOutput& o) { return o.name == name; }))
    return fmt::format("there is a video output {} already", q(name));
  return std::nullopt;
}

std::string free_output_name(std::string_view wanted, const std::vector<VideoOutput>& outputs) {
  if (!check_output_name(wanted, outputs)) return std::string(wanted);
  // Ends only at a name that passes the name rule as well as the outputs, hence the need for a
  // plain wanted name. With "stage" and "stage-2" taken, "stage" gives "stage-3".
  for (std::uint64_t n = 2;; ++n) {
    std::string name = fmt::format("{}-{}", wanted, n);
    if (!check_output_name(name, outputs)) return name;
  }
}

std::optional<std::string> check_shader_name(const VideoMix& mix, std::string_view name) {
  if (mix_bears(mix, name)) return fmt::format("{} has a shader or an input {} already", mix.name, q(name));
  return ruled("shader", name);
}

std::string input_name(const VideoMix* mix, std::string_view channel) {
  std::string name = first_chars(layers::plain_chars(zelmor_api::state::local_name(channel), '-'), 60);
  name = std::string(ovanti_base::text::trim_white_space(name));
  // A name of dots alone has no other character to find, and erasing up to npos empties it, so it
  // ends as "input". The second trim is for blanks that stood behind the dots: "..  cam" becomes
  // "cam".
  name.erase(0, name.find_first_not_of('.'));
  name = std::string(ovanti_base::text::trim_white_space(name));
  if (name.empty()) name = "input";
  if (mix == nullptr || !mix_bears(*mix, name)) return name;
  for (std::uint64_t n = 2;; ++n) {
    std::string numbered = fmt::format("{}-{}", name, n);
    if (!mix_bears(*mix, numbered)) return numbered;
  }
}

std::string no_mix(std::string_view name, const std::vector<std::string>& routing_mixes) {
  std::string names;
  for (const std::string& m : routing_mixes) names += (names.empty() ? "" : ", ") + m;
  return fmt::format("no video mix {} in the routing (there is: {})", q(name),
                     names.empty() ? "none" : names);
}

std::optional<std::string> set_inputs(VideoMix& mix, const std::vector<VideoInputSpec>& specs) {
  // The whole list is built aside and put on the mix at the end, since a later spec can still be
  // refused. Names are not compared with the mix's present inputs, which this list replaces, but
  // they are with its looks, which stay.
  std::vector<zelmor_api::shaders::VideoSlot> slots;
  slots.reserve(specs.size());
  for (const VideoInputSpec& spec : specs) {
    std::string name;
    std::string channel;
    if (const auto* reference = std::get_if<std::string>(&spec)) {
      // A bare reference names its slot after the channel's local name, so two channels with the
      // same local name need the named form.
      name = std::string(zelmor_api::state::local_name(*reference));
      channel = *reference;
    } else {
      const auto& named = std::get<zelmor_api::shaders::NamedInput>(spec);
      name = named.name;
      channel = named.channel;
    }
    if (zelmor_api::is_blank(channel)) return fmt::format("input {} names no channel", q(name));
    if (auto refused = ruled("input", name)) return refused;
    if (std::ranges::any_of(slots, [&](const auto& s) { return s.name == name; }))
      return fmt::format("two inputs are named {}", q(name));
    if (mix.slot(name) != nullptr)
      return fmt::format("{} is a shader's name on this mix already (inputs and shaders share one namespace)",
                         q(name));
    slots.push_back({std::move(name), zelmor_api::state::full_id(channel)});
  }
  mix.inputs = std::move(slots);
  return std::nullopt;
}

void Feed::onto_outputs(std::vector<VideoOutput>& outputs) const {
  // Made first, because output may be this same new one and is looked up by name below. An output
  // that is gone by then is passed over.
  if (new_output) {
    VideoOutput made;
    made.name = *new_output;
    outputs.push_back(std::move(made));
  }
  if (!output) return;
  const auto at = std::ranges::find_if(outputs, [&](const VideoOutput& o) { return o.name == *output; });
  if (at != outputs.end()) at->mix = mix;
}

// With no outputs and no mixes this plans an output "stage", a new mix "stage" and the output
// pointed at it. With an output that shows an existing mix, only the mix and the input name are
// filled in and nothing is repointed.
Feed feed(std::string_view channel, const std::vector<VideoMix>& mixes,
          const std::vector<VideoOutput>& outputs) {
  Feed out;
  std::vector<VideoOutput> planned;
  if (outputs.empty()) {
    out.new_output = free_output_name("stage", {});
    planned.push_back(VideoOutput{.name = *out.new_output});
  }
  const auto shown = [&](const VideoOutput& o) {
    return o.mix && std::ranges::any_of(mixes, [&](const VideoMix& m) { return m.name == *o.mix; });
  };
  const VideoOutput* showing = nullptr;
  for (const std::vector<VideoOutput>* list :
       std::array<const std::vector<VideoOutput>*, 2>{&planned, &outputs})
    for (const VideoOutput& o : *list)
      if (showing == nullptr && shown(o)) showing = &o;
  if (showing != nullptr) {
    out.mix = *showing->mix;
  } else {
    const VideoOutput* chosen = !planned.empty() ? &planned.front() : &outputs.front();
    std::string chosen_name;
    if (!chosen->mix) {
      out.output = chosen->name;
      chosen_name = chosen->name;
    }
    if (!mixes.empty()) {
      out.mix = mixes.front().name;
    } else {
      out.mix = free_mix_name(chosen_name, {});
      out.new_mix = true;
    }
  }
  // A mix yet to be made is not found here, so its input name has nothing to clash with.
  const auto named = std::ranges::find_if(mixes, [&](const VideoMix& m) { return m.name == out.mix; });
  out.input = input_name(named == mixes.end() ? nullptr : &*named, channel);
  return out;
}

}  // namespace zelmor::shaders::edit
