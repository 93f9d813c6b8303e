// What the video inspectors and the video mix cards say and send, cut from
// the view before anything is drawn: where a beat-locked clip stands, the
// format choices of a source, the clip fields read back, a video mix's one
// line, the audio it may hear and its slots moved, taken off or renamed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::video_inspector {

namespace video = zelmor_api::video;
namespace shaders = zelmor_api::shaders;

// The beat clock as the page reads it: where beat 0 falls on the frame's
// clock, in µs.
struct Clock {
  double tempo = 0;
  double beat_zero_us = 0;
  bool playing = false;
  bool operator==(const Clock&) const = default;
};
// None while the view's clock has no tempo.
std::optional<Clock> clock_of(const view::View& view);

// "bar 1 of 2 · beat 2 of 4", "held: the transport is stopped", or none
// before the clip is open or without a clock.
std::optional<std::string> clip_position(const view::VideoRow& row, const std::optional<Clock>& clock, double quantum,
                                         std::uint64_t now_us);

// A number as a field shows it: 120, 92.5.
std::string plain(double value);
// A finite decimal number, trimmed; "nan" and "inf" are none.
std::optional<double> number(std::string_view text);

// The clip fields read back after one of them let the keyboard go (none:
// that field did not): the new settings to send, or the words to show.
struct ClipEdit {
  std::optional<video::VideoClip> clip;
  std::optional<std::string> notice;
  // The notice goes (a field was committed with nothing to refuse).
  bool clear = false;
  bool operator==(const ClipEdit&) const = default;
};
ClipEdit clip_edit(const video::VideoClip& clip, const std::optional<std::string>& bpm,
                   const std::optional<std::string>& start);
// "BPM · loops every 2 bars", "BPM · loops at its end".
std::string bpm_label(const video::VideoClip& clip);

// "Own", then the source's formats by "{height}p{fps}", four at most.
struct FormatChoice {
  std::string label;
  std::optional<video::VideoFormat> format;
  bool operator==(const FormatChoice&) const = default;
};
std::vector<FormatChoice> format_choices(const std::vector<video::VideoFormat>& formats);
// The choice the channel's want picks, if any.
std::optional<std::size_t> chosen_format(const std::vector<FormatChoice>& choices, const video::VideoWant& want);
// "1280×720 · 30 fps".
std::string format_words(const video::VideoFormat& format);

// "cam" for local·cam; other ids as they are.
std::string local_name(std::string_view id);
// The channel row of this id, when it is here and not missing.
const view::ChannelRow* present(const view::View& view, std::string_view id);

// "Video mix · 2 inputs · 3 shaders · hears main".
std::string detail(const shaders::VideoMix& mix);
// (value, label): Main, the user mixes, and the mix's own when it is none of them.
std::vector<std::pair<std::string, std::string>> audio_choices(const shaders::VideoMix& mix, const view::View& view);
// The slots as `set_mix_inputs` takes them.
std::vector<shaders::VideoInputSpec> specs(const std::vector<shaders::VideoSlot>& slots);
// The slot at `index` moved one step up (−1) or down (+1), kept in the list.
std::vector<shaders::VideoInputSpec> moved(const shaders::VideoMix& mix, std::size_t index, int step);
std::vector<shaders::VideoInputSpec> without(const shaders::VideoMix& mix, std::size_t index);
// The slot at `index` under a new name, or the refusal.
std::expected<std::vector<shaders::VideoInputSpec>, std::string> renamed(const shaders::VideoMix& mix,
                                                                         std::size_t index, std::string_view text);
// What the stack clipboard holds, in a sentence.
std::string clipboard_note(const std::optional<shaders::Clipboard>& clipboard);
// "1 shader", "3 shaders".
std::string counted(std::size_t n, std::string_view word);

// A video mix card's height: folded, or its slots unfolded.
float card_height(bool folded, std::size_t slots);
// "4.20 ms" for a GPU time, "4.20 ms CPU" for a CPU one; whether it is over a frame at 60 fps.
std::pair<std::string, bool> render_words(const shaders::PassTime& time);

}  // namespace zelmor::gui::video_inspector
