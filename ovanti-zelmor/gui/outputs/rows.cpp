/*
 * Builds the text and state of the Outputs column from the view. `names` gives the order of the
 * rows, and video_row works out one video output in steps: its mix and inputs, then its NDI and
 * window places, then which of the disabled, not-present or normal wordings to show. Both
 * functions just read the view and return new values.
 */
#include "ovanti-zelmor/gui/outputs/rows.hpp"

#include "ovanti-zelmor/gui/video_window/resolve.hpp"
#include "ovanti-zelmor/gui/view/words.hpp"
#include "zelmor-api/shaders/outputs.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::outputs {

using view::kPartDot;

// Names may repeat, for instance when a destination and a video output share one; nothing is
// merged here.
std::vector<std::string> names(const view::View& view) {
  std::vector<std::string> out{"main"};
  bool main_plays = false;
  for (const auto& dest : view.dests) {
    out.push_back(dest.name);
    // Both conditions must hold for the same destination. One that plays "main" somewhere other
    // than an audio output, or plays another mix on a device, leaves the "audio out" row in place.
    main_plays = main_plays || (dest.target.audio_out.has_value() && dest.mix.str() == "main");
  }
  for (const auto& output : view.video_outputs) out.push_back(output.name);
  if (!main_plays) out.emplace_back("audio out");
  return out;
}

// `o` need not be in the view: the mix lookup then uses `o` itself. The row's other fields are
// always taken from `o`.
OutputRow video_row(const view::View& view, const zelmor_api::shaders::VideoOutput& o) {
  // The listed output with the same name stands in for `o` in the mix lookup. The pointer refers
  // either to the caller's object or into the view, and is not kept past this call.
  const zelmor_api::shaders::VideoOutput* listed = &o;
  for (const auto& candidate : view.video_outputs)
    if (candidate.name == o.name) {
      listed = &candidate;
      break;
    }
  const auto* mix = zelmor_api::shaders::mix_of(*listed, view.video_mixes);

  std::string inputs;
  std::string mix_word;
  // Three cases: no mix chosen, a chosen mix that was found, and a chosen mix that is gone. The
  // last gives "gone: missing" for a mix named "gone". Testing o.mix first is what makes the
  // dereferences below valid.
  if (!o.mix) {
    inputs = mix_word = "no mix";
  } else if (mix) {
    // local_name shortens channels of this machine and leaves others whole: "local·cam" and
    // "band·screen" give "cam, band·screen".
    for (const auto& slot : mix->inputs)
      inputs += (inputs.empty() ? "" : ", ") + std::string(zelmor_api::state::local_name(slot.channel));
    if (inputs.empty()) inputs = "no inputs";
    mix_word = *o.mix;
  } else {
    inputs = mix_word = *o.mix + ": missing";
  }

  std::vector<VideoTo> to;
  std::vector<std::string> places;
  std::optional<std::string> trouble;
  std::optional<std::string> window_problem;
  // Starts true and is cleared by any place that fails, so an output with both NDI and a window
  // reaches only if both work. The case of no place at all is handled at the end.
  bool reaching = true;
  if (o.ndi) {
    const zelmor_api::shaders::VideoOutputStatus* status = nullptr;
    // Both the output and the NDI name must match. A status for "Other" doesn't count for an
    // output that sends as "Wall", which is then treated as having no status.
    for (const auto& [output, s] : view.output_status)
      if (output == o.name && s.name == *o.ndi) {
        status = &s;
        break;
      }
    // A missing status means not reaching but is no trouble to report; just a status with an error
    // gives the row its trouble text.
    if (!status) {
      reaching = false;
    } else if (status->error) {
      reaching = false;
      trouble = status->error;
    }
    // The place is listed even when sending fails, so the row still says where the picture is
    // meant to go.
    to.emplace_back(Ndi{});
    places.push_back("NDI " + *o.ndi);
  }
  if (o.window) {
    // Yields the display's index and name, or the message to show when it isn't connected.
    const auto display = video_window::resolve(o.display, view.display_names);
    if (display) {
      to.emplace_back(Window{display->second});
      places.push_back(display->second);
    } else {
      // The raw choice is kept here while the message goes into the words: "+5" gives Window{"+5"}
      // and "display 5 isn't connected".
      to.emplace_back(Window{o.display.value_or("")});
      places.push_back(display.error());
      window_problem = display.error();
      reaching = false;
    }
  }

  // Joins the mix and its places with the dot, as in "main · NDI Wall · Side". An output without
  // places says "nowhere yet".
  std::string line = mix_word;
  if (places.empty()) {
    line += std::string(kPartDot) + "nowhere yet";
  } else {
    for (const auto& place : places) line += std::string(kPartDot) + place;
  }

  OutputRow row;
  // Disabled is tested first, so it hides a missing display and an NDI error alike; `trouble` is
  // left unset on both away branches.
  if (o.disabled) {
    row.words = view::Away::off().words();
    // A missing display makes the whole row away just when the window is the sole place. If NDI is
    // on too, the row stays not_away and the message appears among the places in its line.
    row.away = Away::disabled;
  } else if (window_problem && !o.ndi) {
    row.words = view::Away::not_present(window_problem).words();
    row.away = Away::not_present;
  } else {
    row.words = std::move(line);
    row.away = Away::not_away;
    row.trouble = std::move(trouble);
  }
  // Without this check an output with no places would count as reaching, because nothing above had
  // cleared the flag.
  row.reaching = reaching && !to.empty();
  row.name = o.name;
  row.video = VideoOut{o.name, std::move(inputs), std::move(to)};
  row.kind = OutputKind::video_output;
  return row;
}

}  // namespace zelmor::gui::outputs
