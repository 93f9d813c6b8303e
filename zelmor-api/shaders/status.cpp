/*
 * Works out why a look was idle and how long a chain took, and describes the running state of
 * shaders, mixes, outputs and the engine for serialization. Both functions read status values
 * already filled in and change nothing. They depend on the ran flag in opposite ways:
 * skipped_by_own_amount explains a look that didn't run, chain_time counts only looks that did.
 * The describe functions nest as the structs do, a chain's status holding those of its inputs and
 * shaders.
 */
#include "zelmor-api/shaders/status.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor_api::shaders {

bool ShaderStatus::skipped_by_own_amount() const {
  // Each of these rules out a skip: no version runs, the saved file has an error, or the look did
  // run. A look still running its last good version beside an error is thus not reported as
  // skipped.
  if (!running || error || ran) return false;
  // The first parameter named "amount" decides, since every path past the name test returns. A
  // shader without one can't be skipped this way, so the loop ends in false.
  for (const auto& p : params) {
    if (p.name != "amount") continue;
    // A fixed amount holds the look off by its setting, whether or not a
    // frame has rendered since; a controller's or OSC's by what it sent
    // last. The clock's and a level's drives never hold it off.
    float at = 0;
    // The source decides which number counts. A fixed value of 0 reports a skip at once, even
    // while now still holds an older 1.
    if (p.source.is_fixed()) {
      at = p.value.value_or(p.default_);
      // std::clamp is undefined when the low bound exceeds the high one, so reversed bounds leave
      // the value as it is. With bounds 0..1, a set value of -0.5 becomes 0 and counts as off.
      if (p.min <= p.max) at = std::clamp(at, p.min, p.max);
    } else if (std::holds_alternative<param_source::Controller>(p.source) ||
               std::holds_alternative<param_source::Osc>(p.source)) {
      // Taken as last sent, with no clamping to the parameter's bounds.
      at = p.now;
    } else {
      return false;
    }
    // Measured by magnitude, so -1 counts as on, and a value of exactly OFF_BELOW is on too. The
    // negated comparison matters for NaN: NaN >= OFF_BELOW is false, so NaN counts as off, which a
    // plain "less than" would miss.
    return !(std::fabs(at) >= OFF_BELOW);
  }
  return false;
}

std::optional<PassTime> chain_time(const std::vector<ShaderStatus>& looks) {
  std::optional<PassTime> total;
  for (const auto& look : looks) {
    // A look that didn't run is left out even if it still carries a time, and one that ran untimed
    // adds nothing, so the sum can be less than the chain's full cost.
    if (!look.ran || !look.time) continue;
    // The total comes into being at the first timed look, which keeps "nothing timed" (nullopt)
    // apart from a measured 0 ms. It starts with gpu true because the flags are combined with
    // "and".
    if (!total) total = PassTime{0, true};
    total->ms += look.time->ms;
    // One look not timed on the GPU turns the flag off for the whole sum: 1.5 ms with gpu true and
    // 0.5 ms with gpu false give 2 ms with gpu false.
    total->gpu = total->gpu && look.time->gpu;
  }
  return total;
}

}  // namespace zelmor_api::shaders

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::shaders {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ShaderErrorInfo>) {
  return record<ShaderErrorInfo>(
      "ShaderErrorInfo", "Where a shader stopped compiling.",
      field("line", &ShaderErrorInfo::line, "1-based, in the file; absent: not at a line.").omit_if_absent(),
      field("message", &ShaderErrorInfo::message, ""));
}
OVANTI_DEFINE(ShaderErrorInfo)

constexpr auto describe(type<ShaderParamStatus>) {
  using P = ShaderParamStatus;
  // The member is default_ because default is a C++ keyword; the serialized name has no
  // underscore. Value is what was set, now is what the shader received, and the two can differ.
  return record<P>(
      "ShaderParamStatus", "A parameter as it runs.", field("name", &P::name, ""),
      field("kind", &P::kind, "`float`, `bool`, `long`."), field("min", &P::min, ""),
      field("max", &P::max, ""), field("default", &P::default_, ""),
      field("value", &P::value, "Its fixed value, if one is set.").omit_if_absent(),
      field("source", &P::source, "").defaulted().omit_if_default(),
      field("now", &P::now, "What the shader got on the last frame."),
      field("action", &P::action, "The controller action that drives it (when its source is `controller`)."));
}
OVANTI_DEFINE(ShaderParamStatus)

constexpr auto describe(type<ShaderStatus>) {
  using S = ShaderStatus;
  // The amount field is the look's own slot setting, not the parameter called "amount" that
  // skipped_by_own_amount examines; that one sits in params. It rests at 1 by default, so leaving
  // the field out means 1, and a look resting at 0 has it written.
  return record<S>(
      "ShaderStatus", "A shader as it runs.", field("name", &S::name, ""), field("file", &S::file, ""),
      field("path", &S::path, "The file it reads, resolved."),
      field("title", &S::title, "Its header's name.").omit_if_absent(),
      field(
          "running", &S::running,
          "A version of it runs (the last good one when `error` says the\nfile as saved does not compile)."),
      field("amount", &S::amount, "Where its amount rests ([`ShaderSlot::amount`]).")
          .defaulted()
          .omit_if_default(),
      field("live_amount", &S::live_amount, "Where it is held live ([`ShaderSlot::live_amount`]).")
          .defaulted()
          .omit_if_absent(),
      field("ran", &S::ran,
            "It ran on the last frame its mix rendered: compiled, on, and its\nown `amount` parameter, where "
            "it "
            "has one, not at 0.")
          .defaulted()
          .omit_if_false(),
      field("error", &S::error, "").defaulted().omit_if_absent(),
      field("params", &S::params, "Its parameters, as its header declares them (empty until it compiles).")
          .defaulted()
          .omit_if_empty(),
      field("ignored", &S::ignored, "Header inputs not provided yet, as `name (type)`.")
          .defaulted()
          .omit_if_empty(),
      field(
          "unknown", &S::unknown,
          "The settings the look holds that its shader does not declare, as\nheld (name, value, drive): kept "
          "in the vibe, ignored by the shader.\n`set_shader_param` with no value takes one off. Known once "
          "the\n"
          "shader runs or its header reads.")
          .defaulted()
          .omit_if_empty(),
      field("time", &S::time, "How long its pass takes a frame, while it runs and renders.")
          .defaulted()
          .omit_if_absent(),
      field("depth", &S::depth,
            "It reads a depth map (a `depth` input: the first input's, or the\none its `bind` names): the "
            "depth "
            "model (`ShaderList.depth`) makes\nthem.")
          .defaulted()
          .omit_if_false(),
      field("reads", &S::reads, "What each of its image inputs reads (once it compiled), the first\nfirst.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(ShaderStatus)

constexpr auto describe(type<VideoSlotStatus>) {
  using V = VideoSlotStatus;
  // Fade is omitted by absence, not by value: a crossfade just begun at 0 is still reported, and a
  // missing field means no fade is under way.
  return record<V>("VideoSlotStatus", "One of a mix's inputs as it runs.", field("name", &V::name, ""),
                   field("channel", &V::channel,
                         "The channel feeding it now (`hub·channel`): its setup's, or a live\nswap's."),
                   field("picture", &V::picture, "A picture of it is there."),
                   field("fade", &V::fade, "Crossfading to `channel` (a live fade): how far, 0..1.")
                       .defaulted()
                       .omit_if_absent());
}
OVANTI_DEFINE(VideoSlotStatus)

constexpr auto describe(type<ShaderChainStatus>) {
  using C = ShaderChainStatus;
  // Shaders has no omission rule, unlike inputs, swaps and missing, so a mix with an empty chain
  // still lists it. The time field has the same shape and meaning of absence as the result of
  // chain_time.
  return record<C>(
      "ShaderChainStatus", "One video mix as it runs.", field("mix", &C::mix, "The mix's name."),
      field("size", &C::size, "The size its pictures render at, once one rendered.").omit_if_absent(),
      field("inputs", &C::inputs, "").defaulted().omit_if_empty(), field("shaders", &C::shaders, ""),
      field("time", &C::time,
            "The time its looks that run take a frame, summed (each look's\npasses and its crossfade), ms: "
            "what "
            "the window shows against the\ndisplay's frame. Absent: none runs, or none timed yet.")
          .defaulted()
          .omit_if_absent(),
      field("swaps", &C::swaps, "Its shader swaps, each with the shader on now\n([`VideoMix::swaps`]).")
          .defaulted()
          .omit_if_empty(),
      field("missing", &C::missing,
            "What reads black and why, in words: \"`plate`: no picture (channel\n`ndi-1` missing)\", "
            "\"`comp`'s "
            "`mask`: not bound\". The mix keeps\nrunning.")
          .defaulted()
          .omit_if_empty(),
      field("audio", &C::audio, "The audio mix its shaders hear ([`VideoMix::audio`]; absent: `main`).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ShaderChainStatus)

constexpr auto describe(type<VideoOutputStatus>) {
  using O = VideoOutputStatus;
  // Two names are easy to confuse: output is the video output's own, name is its NDI source's. A
  // missing NDI source is an empty string in name, not an absent field. For receivers, 0 and
  // absent differ: nobody connected, against not known.
  return record<O>(
      "VideoOutputStatus", "A video output as it runs: its NDI sender, and its window.",
      field("output", &O::output, "The video output's name."),
      field("mix", &O::mix, "The video mix it shows; absent: none (it sends black).")
          .defaulted()
          .omit_if_absent(),
      field("name", &O::name,
            "Its NDI source name; empty: it sends no NDI (listed for its\n[`window`](Self::window) only).")
          .defaulted(),
      field("sent", &O::sent, "").defaulted(), field("error", &O::error, "").defaulted().omit_if_absent(),
      field(
          "paused", &O::paused,
          "It failed for long enough that it is no longer tried on its own:\n`retry` tries it again. Absent: "
          "it sends, or is still being tried.")
          .defaulted()
          .omit_if_false(),
      field(
          "window", &O::window,
          "Its window on a display, as the app's window says it: `opening`,\n`showing`, `waiting for frames` "
          "or `failed: <why>` (a few words\nafter each may say more). Absent: it has no window, or no app\n"
          "window runs in this hub to show one.")
          .defaulted()
          .omit_if_absent(),
      field("receivers", &O::receivers,
            "How many NDI receivers are connected to it: 0, nobody, so nothing\nis read back or sent (nor "
            "rendered, if nothing else shows its\nmix) until one connects. Absent: not known yet.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(VideoOutputStatus)

constexpr auto describe(type<VideoEngineStatus>) {
  using E = VideoEngineStatus;
  // Apart from adapter and fps, these are running 64-bit totals, so a rate comes from the
  // difference between two readings.
  return record<E>("VideoEngineStatus",
                   "What the video engine has done since it started: the GPU-resident\nrule, checked "
                   "(`readbacks` only ever "
                   "counts explicit reads: a\nthumbnail, an NDI send).",
                   field("adapter", &E::adapter, "The GPU (`Apple M4 Max (Metal)`)."),
                   field("fps", &E::fps,
                         "Frames drawn per second, as measured over the last second (0 while\nnothing draws)."),
                   field("frames", &E::frames, ""),
                   field("passes", &E::passes, ""), field("uploads", &E::uploads, ""),
                   field("imports", &E::imports, ""),
                   field("shared", &E::shared,
                         "Another output's picture sampled as it is (a channel whose source\nis an output's "
                         "picture): no copy, "
                         "no readback.")
                       .defaulted(),
                   field("readbacks", &E::readbacks, ""));
}
OVANTI_DEFINE(VideoEngineStatus)

}  // namespace zelmor_api::shaders
