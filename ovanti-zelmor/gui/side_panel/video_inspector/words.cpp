/*
 * Turns view data into the text, choices and slot lists that the video inspectors and mix cards
 * use. The functions keep no state: they read the view, the clip or the mix and return new values,
 * and an edit works on a copy that the caller sends on. clock_of reduces the link status to the
 * time of beat 0, from which clip_position works out where a loop stands. Clip fields pass through
 * number and then the clip's own check before they become an edit. Slot edits all end in specs,
 * which writes out the whole input list.
 */
#include "ovanti-zelmor/gui/side_panel/video_inspector/words.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::video_inspector {

namespace {

using ovanti_base::text::trim_ascii;

// Half away from zero, never below 0.
std::uint64_t whole(double value) {
  // NaN fails the comparison and infinity fails isfinite, so both give 0; casting either to an
  // integer would be undefined.
  const double r = std::round(value);
  return r > 0 && std::isfinite(r) ? static_cast<std::uint64_t>(r) : 0;
}
std::uint64_t floor_of(double value) {
  const double f = std::floor(value);
  return f > 0 && std::isfinite(f) ? static_cast<std::uint64_t>(f) : 0;
}

}  // namespace

std::optional<Clock> clock_of(const view::View& view) {
  const auto& link = view.link;
  // Written as a negated test so that a NaN tempo is turned away along with 0 and negative ones,
  // before the division below.
  if (!(link.bpm > 0)) return std::nullopt;
  // Steps back from the link's timestamp by the beats counted so far: at 120 BPM, beat 4 at
  // 3,000,000 µs puts beat 0 at 1,000,000 µs.
  return Clock{link.bpm, static_cast<double>(link.ts) - link.beat * 60'000'000.0 / link.bpm, link.playing};
}

std::optional<std::string> clip_position(const view::VideoRow& row, const std::optional<Clock>& clock, double quantum,
                                         std::uint64_t now_us) {
  if (!row.length_s || !clock || !row.clip) return std::nullopt;
  if (!clock->playing) return "held: the transport is stopped";
  const auto& clip = *row.clip;
  // A bar holds at least one beat, as the bar length divides further down.
  const double q = std::max(quantum, 1.0);
  double loop = 0;
  // 0 bars counts as no bars given: the loop is then the clip's length in beats, at 120 BPM if the
  // clip has no tempo of its own.
  if (clip.bars && *clip.bars != 0)
    loop = static_cast<double>(*clip.bars) * q;
  else
    loop = (clip.bpm > 0 ? clip.bpm : 120.0) * *row.length_s / 60.0;
  // The time is made a double before the subtraction, so a moment before beat 0 comes out negative
  // instead of wrapping round.
  double beat = (static_cast<double>(now_us) - clock->beat_zero_us) / (60'000'000.0 / clock->tempo);
  if (clip.start_beat) beat -= *clip.start_beat;
  // A clip of zero length has a loop of 0, and fmod by 0 gives NaN; one bar stands in for it.
  const double d = loop > 0 ? loop : q;
  double p = std::fmod(beat, d);
  // fmod keeps the sign of the beat, so beat -1 in a loop of 8 becomes 7, in the last bar.
  if (p < 0) p += d;
  // A part bar at the end counts as a bar: 13 beats in bars of 4 are 3.25, shown as 4.
  const double bars = std::max<double>(1, std::ceil((loop > 0 ? loop : q) / q));
  return fmt::format("bar {} of {} \u00b7 beat {} of {}", floor_of(p / q) + 1, whole(bars),
                     floor_of(std::fmod(p, q)) + 1, whole(q));
}

std::string plain(double value) {
  // The limit keeps the value well within long long, so the cast is exact. Going through the
  // integer also shows -0.0 as "0".
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return fmt::format("{}", static_cast<long long>(value));
  return fmt::format("{}", value);
}

std::optional<double> number(std::string_view text) {
  text = trim_ascii(text);
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading plus sign, though people type one.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number has to use up the whole text, so "120 bpm" is refused. from_chars does read "inf"
  // and "nan", hence the finite test, and "1e999" comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Bad BPM text is refused before the start field is read, so at most one notice comes back. Fields
// that were not committed keep the values of the clip passed in.
ClipEdit clip_edit(const video::VideoClip& clip, const std::optional<std::string>& bpm,
                   const std::optional<std::string>& start) {
  if (!bpm && !start) return {};
  video::VideoClip next = clip;
  if (bpm) {
    const auto value = number(*bpm);
    if (!value) return {std::nullopt, "a BPM is a number", false};
    next.bpm = *value;
  }
  if (start) {
    const std::string_view text = trim_ascii(*start);
    if (text.empty()) {
      next.start_beat.reset();
    } else {
      const auto value = number(text);
      if (!value) return {std::nullopt, "a start beat is a number", false};
      // Beat 0 is where every clip starts without one.
      if (*value == 0) next.start_beat.reset();
      else next.start_beat = *value;
    }
  }
  // Compared before the check, so leaving a field unchanged sends nothing and raises no complaint
  // about the clip as it stands.
  if (next == clip) return {std::nullopt, std::nullopt, true};
  // The check sees the whole clip, not just the field that was edited.
  if (auto refused = next.check()) return {std::nullopt, std::move(*refused), false};
  return {next, std::nullopt, true};
}

std::string bpm_label(const video::VideoClip& clip) {
  if (!clip.bars) return "BPM \u00b7 loops at its end";
  return fmt::format("BPM \u00b7 loops every {} bar{}", *clip.bars, *clip.bars == 1 ? "" : "s");
}

std::vector<FormatChoice> format_choices(const std::vector<video::VideoFormat>& formats) {
  std::vector<FormatChoice> out{{"Own", std::nullopt}};
  for (const auto& f : formats) {
    if (out.size() >= 4) break;
    std::string label = fmt::format("{}p{}", f.height, whole(f.fps));
    // The label leaves out the width, so of two formats with the same height and rounded rate the
    // first listed is kept.
    if (std::any_of(out.begin(), out.end(), [&](const FormatChoice& c) { return c.label == label; })) continue;
    out.push_back({std::move(label), f});
  }
  return out;
}

// A default want picks the first entry, "Own". Otherwise width, height and rate all have to be set
// and equal to a listed format; a format left out of the list finds no choice.
std::optional<std::size_t> chosen_format(const std::vector<FormatChoice>& choices, const video::VideoWant& want) {
  if (want.is_default()) return choices.empty() ? std::nullopt : std::optional<std::size_t>(0);
  if (!want.width || !want.height || !want.fps) return std::nullopt;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const auto& f = choices[i].format;
    if (f && f->width == *want.width && f->height == *want.height && f->fps == *want.fps) return i;
  }
  return std::nullopt;
}

std::string format_words(const video::VideoFormat& format) {
  return fmt::format("{}\u00d7{} \u00b7 {} fps", format.width, format.height, whole(format.fps));
}

std::string local_name(std::string_view id) {
  const std::string prefix = "local" + std::string(zelmor_api::state::ID_DOT);
  return std::string(id.starts_with(prefix) ? id.substr(prefix.size()) : id);
}

// The pointer goes into view.channels and is good for as long as that vector is not changed. Null
// covers both an unknown id and a row marked missing.
const view::ChannelRow* present(const view::View& view, std::string_view id) {
  const auto it = std::find_if(view.channels.begin(), view.channels.end(),
                               [&](const view::ChannelRow& r) { return r.id == id; });
  return it == view.channels.end() || it->missing ? nullptr : &*it;
}

std::string counted(std::size_t n, std::string_view word) {
  return n == 1 ? fmt::format("1 {}", word) : fmt::format("{} {}s", n, word);
}

std::string detail(const shaders::VideoMix& mix) {
  const std::string looks = mix.shaders.empty() ? "" : " \u00b7 " + counted(mix.shaders.size(), "shader");
  std::string hears;
  // Audio has three states: unset adds no words, empty reads "hears nothing", and a name is shown
  // as it is.
  if (mix.audio) hears = fmt::format(" \u00b7 hears {}", mix.audio->empty() ? "nothing" : *mix.audio);
  return fmt::format("Video mix \u00b7 {}{}{}", counted(mix.inputs.size(), "input"), looks, hears);
}

std::vector<std::pair<std::string, std::string>> audio_choices(const shaders::VideoMix& mix, const view::View& view) {
  std::vector<std::pair<std::string, std::string>> out{{"main", "Main"}};
  for (const auto& row : view.mix_rows)
    if (row.name != "main" && row.name != "replays") out.emplace_back(row.name, row.name);
  // An unset audio stands for "main", which is in the list already and so adds no entry.
  const std::string current = mix.audio.value_or("main");
  if (std::none_of(out.begin(), out.end(), [&](const auto& c) { return c.first == current; }))
    out.emplace_back(current, current.empty() ? "Nothing" : current);
  return out;
}

std::vector<shaders::VideoInputSpec> specs(const std::vector<shaders::VideoSlot>& slots) {
  std::vector<shaders::VideoInputSpec> out;
  out.reserve(slots.size());
  for (const auto& s : slots) out.emplace_back(shaders::NamedInput{s.name, s.channel});
  return out;
}

std::vector<shaders::VideoInputSpec> moved(const shaders::VideoMix& mix, std::size_t index, int step) {
  auto slots = mix.inputs;
  if (index >= slots.size()) return specs(slots);
  // Copied out first, because the erase shifts the later slots down over it.
  const auto slot = slots[index];
  slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(index));
  // The size is taken after the erase, so the upper limit means behind the last slot. In a, b,
  // cam, moving 0 by +1 leaves b, cam and inserts at 1: b, a, cam.
  const long to = std::clamp(static_cast<long>(index) + step, 0L, static_cast<long>(slots.size()));
  slots.insert(slots.begin() + to, slot);
  return specs(slots);
}

std::vector<shaders::VideoInputSpec> without(const shaders::VideoMix& mix, std::size_t index) {
  auto slots = mix.inputs;
  if (index < slots.size()) slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(index));
  return specs(slots);
}

std::expected<std::vector<shaders::VideoInputSpec>, std::string> renamed(const shaders::VideoMix& mix,
                                                                         std::size_t index, std::string_view text) {
  const std::string name(trim_ascii(text));
  if (name.empty()) return std::unexpected("an input needs a name");
  // The slot's own index is skipped, so confirming an unchanged name is no clash. Names are
  // compared after trimming the new one.
  for (std::size_t i = 0; i < mix.inputs.size(); ++i)
    if (i != index && mix.inputs[i].name == name)
      return std::unexpected(fmt::format("{} has an input {} already", mix.name, name));
  auto slots = mix.inputs;
  if (index < slots.size()) slots[index].name = name;
  return specs(slots);
}

std::string clipboard_note(const std::optional<shaders::Clipboard>& clipboard) {
  if (!clipboard || !clipboard->stack)
    return "Its shaders, drives and controls, to paste on any mix (Ctrl+C, Ctrl+V).";
  const auto& s = *clipboard->stack;
  std::string takes;
  // Without controls the part about what a paste takes is left out, even if controllers are
  // listed.
  if (s.controls > 0) {
    std::string on;
    for (const auto& c : s.controllers) on += (on.empty() ? "" : ", ") + c;
    takes = fmt::format(" \u00b7 a paste takes {} on {}", counted(s.controls, "control"), on);
  }
  return fmt::format("On the clipboard: {} from {} in {}{}. Paste stack replaces this mix\u2019s shaders.",
                     counted(s.looks, "shader"), s.mix, s.vibe, takes);
}

float card_height(bool folded, std::size_t slots) {
  if (folded) return 48;
  // An empty mix still gets the height of one slot row.
  return 48 + 34 + 6 + 26 * static_cast<float>(std::max<std::size_t>(1, slots));
}

std::pair<std::string, bool> render_words(const shaders::PassTime& time) {
  // The flag looks at the time before rounding: 16.666 ms prints as 16.67 but is not flagged,
  // while 16.668 prints the same and is.
  return {fmt::format("{:.2f} ms{}", time.ms, time.gpu ? "" : " CPU"), time.ms > 16.666666f};
}

}  // namespace zelmor::gui::video_inspector
