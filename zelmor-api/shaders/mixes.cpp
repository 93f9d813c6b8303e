/*
 * Finds a video mix's looks and inputs by name, changes what one look reads, and describes the mix
 * types for serialization. set_bind leans on both lookups: slot picks the look to change, input
 * accepts a source, and the order of shaders decides which looks come early enough to be read. It
 * builds the new binds aside and stores them once every entry has passed; a refusal comes back as
 * text, and nullopt means success. The describe functions pair each serialized name with the
 * member that holds it.
 */
#include "zelmor-api/shaders/mixes.hpp"

#include <utility>

#include "ovanti-base/text.hpp"

namespace zelmor_api::shaders {

// Exact, case-sensitive search from the top of the chain: the first match wins, nullptr means
// none. The pointer reaches into shaders, so adding, removing or reordering looks can leave it
// dangling or on another look.
const ShaderSlot* VideoMix::slot(std::string_view look) const {
  for (const auto& s : shaders)
    if (s.name == look) return &s;
  return nullptr;
}

ShaderSlot* VideoMix::slot(std::string_view look) {
  // std::as_const picks the const overload; without it this call would resolve to itself and
  // recurse without end. The cast only gives back the mutability this non-const mix already has.
  return const_cast<ShaderSlot*>(std::as_const(*this).slot(look));
}

const VideoSlot* VideoMix::input(std::string_view name) const {
  for (const auto& i : inputs)
    if (i.name == name) return &i;
  return nullptr;
}

std::optional<std::string> VideoMix::set_bind(std::string_view look,
                                              const std::map<std::string, std::string>& bind) {
  using ovanti_base::text::q;
  ShaderSlot* target = slot(look);
  if (!target) return name + " has no shader " + q(look);
  // An input bound to no name is bound by name only: it keeps no entry.
  std::map<std::string, std::string> kept;
  for (const auto& [key, reads] : bind) {
    if (reads.empty()) continue;
    kept.emplace(key, reads);
    // An input is accepted wherever the look stands in the chain, even when a later look has the
    // same name.
    bool found = input(reads) != nullptr;
    for (const auto& earlier : shaders) {
      // Stopping at the target, before its name is compared, refuses a look reading itself or a
      // later one. With looks a, b, c and b as target, "a" passes while "b" and "c" are refused,
      // unless inputs have those names. The test is by address, so it stops at the very slot found
      // above.
      if (&earlier == target) break;
      if (earlier.name == reads) found = true;
    }
    if (!found)
      return key + " can't read " + q(reads) + ": it is neither an input of " + name +
             " nor a shader before " + std::string(look);
  }
  // Replaces the whole map, so a key the caller left out loses its old entry, and an empty bind
  // clears them all.
  target->bind = std::move(kept);
  return std::nullopt;
}

}  // namespace zelmor_api::shaders

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::shaders {

using namespace ovanti_serial::declare;

constexpr auto describe(type<MixKind>) {
  return enumeration<MixKind>("MixKind",
                              "What kind of thing a mix mixes: its names are its\nown (an "
                              "audio and a video mix may "
                              "both be `main`).",
                              value(MixKind::audio, "audio", "Sound: `main`, `replays`."),
                              value(MixKind::video, "video", "Pictures: slots and a chain of looks."),
                              value(MixKind::control, "control", "MIDI and OSC (not built)."));
}
OVANTI_DEFINE(MixKind)

constexpr auto describe(type<VideoSlot>) {
  return record<VideoSlot>(
      "VideoSlot",
      "One of a video mix's inputs: its name in the chain (what a shader's\nimage of that name reads, the "
      "actions' `<slot>`) and the video channel\nfeeding it, `hub·channel`. A channel this hub lacks is kept "
      "as "
      "written\nand reads black.",
      field("name", &VideoSlot::name, ""), field("channel", &VideoSlot::channel, ""));
}
OVANTI_DEFINE(VideoSlot)

constexpr auto describe(type<ShaderSwap>) {
  return record<ShaderSwap>(
      "ShaderSwap",
      "A shader swap on a video mix (`swap/video/<mix>/shader/<a>/<b>…`, as\na controller's mapping or an "
      "OSC "
      "message names it): solo, the pick at\namount 1 and the rest of its list at 0. Playing, never saved.",
      field("list", &ShaderSwap::list, "The shaders it swaps between, in its order."),
      field("running", &ShaderSwap::running,
            "The one of them on now (the first above 0); absent: none of them\nis on.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ShaderSwap)

constexpr auto describe(type<NamedInput>) {
  // Described as "Named", the label of the matching alternative in VideoInputSpec, not as the C++
  // type name.
  return record<NamedInput>("Named", "", field("name", &NamedInput::name, ""),
                            field("channel", &NamedInput::channel, ""));
}
OVANTI_DEFINE(NamedInput)

constexpr auto describe(type<VideoInputSpec>) {
  // The alternatives stand in the order of the variant's types: the plain string is "Channel",
  // NamedInput is "Named". Keep both lists in step when adding one.
  return untagged<VideoInputSpec>("VideoInputSpec",
                                  "An input as the plane takes it: a video channel's name (`cam` "
                                  "or\n`local·cam`; the input is named after "
                                  "it), or a name and a channel.",
                                  alternative("Channel").inline_fields(),
                                  alternative("Named").inline_fields().object_only());
}
OVANTI_DEFINE(VideoInputSpec)

constexpr auto describe(type<VideoMix>) {
  return record<VideoMix>(
      "VideoMix",
      "A video mix: its inputs (slots, the routing's) and\nits chain (the running vibe's "
      "looks "
      "on it). Every picture goes\ninput → video mix → output; an output picks one mix.",
      field("name", &VideoMix::name,
            "Unique among the video mixes (an audio mix or a video output may\nshare it): the actions' "
            "`<mix>`."),
      field(
          "inputs", &VideoMix::inputs,
          "Its inputs, in order: the first is the picture a mix with no\nshaders shows, and its size is the "
          "mix's."),
      field("shaders", &VideoMix::shaders,
            "Top to bottom: its picture is the last running one's result. The\nrunning vibe's looks on this "
            "mix, "
            "in the vibe's order.")
          .defaulted()
          .omit_if_empty(),
      field("swaps", &VideoMix::swaps,
            "The shader swaps on this mix a controller maps, or OSC fired, each\nwith the shader of its list "
            "running now. Playing, never saved.")
          .defaulted()
          .omit_if_empty(),
      field("audio", &VideoMix::audio,
            "The audio mix it goes with (`set_video_mix_audio`; absent:\n`main`): what its shaders' "
            "`audio`/`audioFFT` inputs hear, and the\nsound a take records beside every video output showing "
            "it.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(VideoMix)

}  // namespace zelmor_api::shaders
