/*
 * Changes and checks where a video output sends its picture, finds the mix it shows, and describes
 * the output and clipboard types for serialization. The setters and check_ndi return nullopt on
 * success, else the first refusal as text. set_outputs judges one output by itself; check_ndi
 * compares its NDI name with those of the other outputs and the destinations, so a name needs both
 * to be fully checked. running derives what is really sent from the stored settings without
 * changing them.
 */
#include "zelmor-api/shaders/outputs.hpp"

#include "ovanti-base/text.hpp"
#include "zelmor-api/state/name_rule.hpp"
#include "zelmor-api/white_space.hpp"

namespace zelmor_api::shaders {

std::optional<std::string> VideoOutput::set_outputs(std::optional<std::string> ndi_name, bool show_window,
                                                    std::optional<std::string_view> on_display) {
  // Every check comes before the first assignment, which is what keeps the output unchanged on a
  // refusal. An absent name is no error: it takes the NDI source off, whereas a blank one is
  // refused.
  if (ndi_name && is_blank(*ndi_name)) return "an NDI source needs a name";
  if (on_display && is_blank(*on_display)) return "a display needs a name or a number";
  // A display without a window is refused, so turning the window off also clears the stored
  // display further down.
  if (on_display && !show_window) return "a display is where a window goes: window: true";
  ndi = std::move(ndi_name);
  window = show_window;
  // The display is trimmed, so " 1 " is stored as "1", while the NDI name above is kept exactly as
  // given. The result is an owned string, so the caller's view need not outlive the call.
  display = on_display ? std::optional<std::string>(trim_white_space(*on_display)) : std::nullopt;
  return std::nullopt;
}

std::optional<std::string> VideoOutput::set_size_and_rate(
    std::optional<std::array<std::uint32_t, 2>> new_size, std::optional<std::uint32_t> new_max_fps) {
  if (new_size) {
    const auto [w, h] = *new_size;
    // An absent size changes nothing; [0, 0] removes the stored one. A single zero is no
    // shorthand: [1280, 0] falls through to the refusal, as does [8193, 720], while [8192, 1] is
    // accepted.
    if (w == 0 && h == 0) {
      size.reset();
    } else if (w >= 1 && w <= MAX_SIZE && h >= 1 && h <= MAX_SIZE) {
      // Stored before the cap is looked at: [1280, 720] with a cap of 300 sets the size and still
      // returns a refusal.
      size = new_size;
    } else {
      return "a size is [width, height], each 1.." + std::to_string(MAX_SIZE) + " (got [" +
             std::to_string(w) + ", " + std::to_string(h) + "])";
    }
  }
  if (new_max_fps) {
    if (*new_max_fps > MAX_FPS)
      return "max_fps is 1.." + std::to_string(MAX_FPS) + " (or 0: the hub's), got " +
             std::to_string(*new_max_fps);
    // Zero is stored as absent, so a cap that is present is within 1..240.
    max_fps = *new_max_fps == 0 ? std::nullopt : new_max_fps;
  }
  return std::nullopt;
}

VideoOutput VideoOutput::running() const {
  VideoOutput out = *this;
  if (disabled) {
    // Only the copy loses its sender and window. The stored output keeps both, so clearing
    // disabled brings them back; the mix, display, size and cap stay in the copy too.
    out.ndi.reset();
    out.window = false;
  }
  return out;
}

std::optional<std::string> check_ndi(std::string_view output, const std::optional<std::string>& ndi,
                                     const std::vector<VideoOutput>& outputs,
                                     const std::vector<std::string>& destinations) {
  using ovanti_base::text::q;
  // No name, or a blank one, has nothing to clash with and passes here; set_outputs is what
  // refuses a blank one.
  if (!ndi || is_blank(*ndi)) return std::nullopt;
  // A receiver finds a sender by its name as text: a control character (a
  // NUL cuts the name short) makes one no receiver can ask for.
  if (zelmor_api::state::has_control(*ndi)) return "the NDI name " + q(*ndi) + " holds a control character";
  // The output's own entry is skipped by name, so giving it the NDI name it already has is no
  // clash. Names compare exactly, and an output without one never matches. The disabled flag isn't
  // consulted: a switched-off output still holds its name.
  for (const auto& other : outputs)
    if (other.name != output && other.ndi == *ndi) return other.name + " sends as " + q(*ndi) + " already";
  for (const auto& dest : destinations)
    if (dest == *ndi) return q(*ndi) + " is a destination's name already";
  return std::nullopt;
}

// Returns nullptr both for an output that picks no mix and for one whose mix isn't in the list.
// Otherwise the pointer reaches into mixes and holds only while that vector is left alone.
const VideoMix* mix_of(const VideoOutput& output, const std::vector<VideoMix>& mixes) {
  if (!output.mix) return nullptr;
  for (const auto& m : mixes)
    if (m.name == *output.mix) return &m;
  return nullptr;
}

}  // namespace zelmor_api::shaders

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::shaders {
using namespace ovanti_serial::declare;

constexpr auto describe(type<VideoOutput>) {
  // Window and disabled are omitted when false, but record when it has its default, which is true:
  // false is the value that must be written. Changing a member's initializer in the struct
  // therefore changes what an absent field means.
  return record<VideoOutput>(
      "VideoOutput",
      "A video output: the video mix it shows (the\nrouting's) and where its picture goes "
      "(this machine's: `zelmor.toml`'s\n`[[video]]`). One that picks no mix, or one the routing lacks, "
      "sends\n"
      "black.",
      field("name", &VideoOutput::name, "Unique among the outputs."),
      field("mix", &VideoOutput::mix, "The video mix it shows; absent: none (black).")
          .defaulted()
          .omit_if_absent(),
      field("ndi", &VideoOutput::ndi, "Sent out as an NDI source of this name.").defaulted().omit_if_absent(),
      field("window", &VideoOutput::window,
            "Shown fullscreen in a window of its own on a display (a\nprojector), drawn by the window's app.")
          .defaulted()
          .omit_if_false(),
      field(
          "display", &VideoOutput::display,
          "The window's display: its name (as `list_video_sources` names a\nscreen) or its number from 0 (0: "
          "the main display). Absent: the\nmain display.")
          .defaulted()
          .omit_if_absent(),
      field("disabled", &VideoOutput::disabled,
            "Switched off (`set_enabled`, saved as `enabled = false`): no NDI\nsender, no window, no error. "
            "Absent: enabled.")
          .defaulted()
          .omit_if_false(),
      field("record", &VideoOutput::record,
            "False: a take writes no file for it; it\ngoes out as ever. Saved in `zelmor.toml`'s `[[video]]` "
            "(`record =\nfalse`); absent: true.")
          .defaulted()
          .omit_if_default(),
      field("size", &VideoOutput::size,
            "The size its picture is, `[width, height]` (each 1..[`MAX_SIZE`]):\nits mix renders at the "
            "largest "
            "its outputs ask, and an NDI one is\nscaled to its own. Absent: its mix's first input's picture "
            "fitted\ninside 1920×1080 ([`DEFAULT_BOUND`]), its aspect kept; a smaller\none its own size. "
            "Saved in "
            "its `[[video]]` (`size = [1280, 720]`).")
          .defaulted()
          .omit_if_absent(),
      field(
          "max_fps", &VideoOutput::max_fps,
          "The most pictures a second it sends as NDI; absent: the hub's\n(`HubState.ndi_max_fps`). A window "
          "keeps its display's rate. Saved\nin its `[[video]]` (`max_fps = 25`).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(VideoOutput)

constexpr auto describe(type<StackControls>) {
  return enumeration<StackControls>(
      "StackControls", "What a pasted stack does with the controls its mapping rows are on\n(`stack_paste`).",
      value(
          StackControls::take, "take",
          "Each row takes its control, as Learn does: what else that control\ndrove in its controller's file "
          "goes."),
      value(StackControls::share, "share", "Each row goes beside what its control drives already."),
      value(StackControls::none, "none", "The looks only: the mapping set is left as it is."));
}
OVANTI_DEFINE(StackControls)

constexpr auto describe(type<CopiedStack>) {
  // Holds counts and names, not the looks or rows themselves. Two rows on one control give rows 2
  // and controls 1.
  return record<CopiedStack>(
      "CopiedStack", "A stack on the clipboard: where it was copied from and what it holds.",
      field("vibe", &CopiedStack::vibe, "The vibe it was copied in."),
      field("mix", &CopiedStack::mix, "The video mix it was copied from."),
      field("looks", &CopiedStack::looks, "Its looks, in chain order."),
      field("rows", &CopiedStack::rows, "The mapping rows that play them."),
      field("controls", &CopiedStack::controls,
            "The controls those rows are on (a control with two rows counts once):\nwhat a paste takes."),
      field("controllers", &CopiedStack::controllers, "The controllers those rows are on, by name.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(CopiedStack)

constexpr auto describe(type<Clipboard>) {
  return record<Clipboard>(
      "Clipboard",
      "The clipboard (`HubState.clipboard`): what `stack_copy` put there,\nkept in a file so it outlives a "
      "vibe "
      "switch and a restart.",
      field("stack", &Clipboard::stack,
            "A video mix's stack, copied (`stack_copy`), ready to paste\n(`stack_paste`). Absent: nothing "
            "copied.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(Clipboard)

}  // namespace zelmor_api::shaders
