/*
 * Works on the looks of a video mix's chain: finds and clears the parameters driven by an audio
 * mix's level, checks an amount, and words the note on settings a shader does not declare. It then
 * describes looks, parameters, image inputs and pass times for JSON, TOML and the schema. Resting
 * values and values held live are kept in separate fields throughout, so that playing never
 * overwrites what is saved.
 */
#include "zelmor-api/shaders/looks.hpp"

#include <cmath>

#include "ovanti-base/text.hpp"

namespace zelmor_api::shaders {

// Compares names exactly. With drives on "drums", "bass" and "drums", asking for "drums" gives 2.
// An empty `mix` counts the drives that `silence_levels` has cut loose.
std::size_t ShaderSlot::levels_of(std::string_view mix) const {
  std::size_t n = 0;
  for (const auto& p : params) {
    // `get_if` gives null for a parameter driven by anything other than a level, so those are
    // skipped.
    const auto* level = std::get_if<param_source::Level>(&p.source);
    if (level && level->mix == mix) ++n;
  }
  return n;
}

// `mix` must not view a name held in these same parameters: clearing that string would change what
// later ones are compared with.
void ShaderSlot::silence_levels(std::string_view mix) {
  for (auto& p : params) {
    auto* level = std::get_if<param_source::Level>(&p.source);
    // Clears just the mix's name. The source stays a level drive, and `range` and `smooth_ms` are
    // kept, so the shaping is still there if the drive is given another mix.
    if (level && level->mix == mix) level->mix.clear();
  }
}

// Refuses rather than clamps: 1.2 is an error, not 1. An amount under `OFF_BELOW` (1/256, about
// 0.0039), such as 0.003, is returned unchanged, not rounded to 0.
std::expected<float, std::string> check_amount(float amount) {
  // Written so that NaN fails too.
  if (amount >= 0.0f && amount <= 1.0f) return amount;
  return std::unexpected("a look's amount is 0..1 (0 off, 1 the full look), not " +
                         ovanti_base::text::number(amount));
}

// Accepts both separators on every platform. "shaders/tint.wgsl" has its last one at 7, so the
// result starts at 8: "tint.wgsl". A path ending in a separator gives an empty name. The result
// views the caller's characters and must not outlive them.
std::string_view file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// One unknown setting gives "glow: not a setting of tint.wgsl", two give "glow, hue: not settings
// of tint.wgsl". Names keep the order of `unknown`, and repeats are not merged.
std::optional<std::string> unknown_words(std::string_view path, const std::vector<ShaderParam>& unknown) {
  if (unknown.empty()) return std::nullopt;
  const std::string file(file_name(path));
  if (unknown.size() == 1) return unknown[0].name + ": not a setting of " + file;
  std::string names;
  for (const auto& p : unknown) {
    if (!names.empty()) names += ", ";
    names += p.name;
  }
  return names + ": not settings of " + file;
}

}  // namespace zelmor_api::shaders

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::shaders {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ShaderParam>) {
  // An absent `value` is not the same as 0: a stored 0 is a setting of its own, and `is_default`
  // is then false. A reversed `range` is allowed: [0.8, 0.2] puts the parameter at its bottom at
  // level 0.8 and at its top at 0.2.
  return record<ShaderParam>(
      "ShaderParam", "One parameter's setting.",
      field("name", &ShaderParam::name, "As the shader's header declares it."),
      field("value", &ShaderParam::value, "Its fixed value, on its range; absent: the header's default.")
          .defaulted()
          .omit_if_absent(),
      field("source", &ShaderParam::source, "").defaulted().omit_if_default(),
      field(
          "range", &ShaderParam::range,
          "A level drive's span: the level at `range[0]` puts the parameter at\nthe bottom of its range, at "
          "`range[1]` at the top (the level is\n0..1; a span the wrong way round turns it over). Absent: "
          "0..1.")
          .defaulted()
          .omit_if_absent(),
      field("smooth_ms", &ShaderParam::smooth_ms,
            "A level drive smoothed over this long, ms (the time to get most of\nthe way to a new level). "
            "Absent: as the level moves.")
          .defaulted()
          .omit_if_absent(),
      field(
          "live", &ShaderParam::live,
          "Where a controller holds it now, 0..1 of its range (the action's\nvalue), over its fixed `value`: "
          "playing, never saved or undone.\nAbsent: no control has moved it since it was last let go (it "
          "runs\nat its fixed value).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ShaderParam)

constexpr auto describe(type<ShaderSlot>) {
  // `amount` is a plain number left out at 1, so a look switched off still writes its 0.
  // `live_amount` is optional because a look held at 0 differs from one that nothing holds.
  return record<ShaderSlot>(
      "ShaderSlot", "One look in a chain: a shader and its amount.",
      field("name", &ShaderSlot::name,
            "Its name in the chain: the action's `<shader>`, what the calls take."),
      field("file", &ShaderSlot::file, "The file: absolute, or relative to the vibe's directory."),
      field("params", &ShaderSlot::params,
            "The parameters set (fixed or driven); the rest are at their defaults.")
          .defaulted()
          .omit_if_empty(),
      field(
          "amount", &ShaderSlot::amount,
          "Its amount, 0..1, where it rests (`set_shader_amount`): 0 off (the\npicture passes it untouched, "
          "no pass runs; below [`OFF_BELOW`]\ncounts as 0), 1 the full look, between its result crossfaded "
          "with\nthe picture it was given. Absent: 1.")
          .defaulted()
          .omit_if_default(),
      field(
          "bind", &ShaderSlot::bind,
          "Its image inputs bound by hand: header input → one of the mix's\ninputs, or an earlier shader of "
          "the chain (its result). The rest\nbind by name, then the first left reads the picture so far.")
          .defaulted()
          .omit_if_empty(),
      field("live_amount", &ShaderSlot::live_amount,
            "Where it is held live now over `amount` (`video/<mix>/<look>`: a\npad, its pressure or latch, a "
            "swap, OSC), 0..1. Playing, never\nsaved or undone; absent: nothing holds it (it runs at "
            "`amount`).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ShaderSlot)

constexpr auto describe(type<ImageReads>) {
  // The prefixes keep names apart from the bare words: a shader called "none" reads as
  // `shader:none`, never as `none`.
  return record<ImageReads>(
      "ImageReads",
      "One of a shader's image inputs and what it reads: `slot:<name>` (an\ninput of the mix), "
      "`shader:<name>` "
      "(an earlier shader's result),\n`so_far` (the picture so far) or `none` (not bound: black).",
      field("name", &ImageReads::name, ""), field("reads", &ImageReads::reads, ""));
}
OVANTI_DEFINE(ImageReads)

constexpr auto describe(type<PassTime>) {
  // Compare `ms` between passes only when `gpu` agrees, since encoding time on the CPU says little
  // about the GPU's work.
  return record<PassTime>(
      "PassTime", "A shader's pass, timed (averaged over its last frames).", field("ms", &PassTime::ms, ""),
      field("gpu", &PassTime::gpu,
            "Measured on the GPU (timestamps around the pass); `false`: the\nCPU's time to encode it (the "
            "GPU's own unknown: its device writes\nno timestamps)."));
}
OVANTI_DEFINE(PassTime)

}  // namespace zelmor_api::shaders
