/*
 * Turns a channel row and its optional live reading into what the list shows: a title, a status
 * with a trouble flag, an icon and a live code. input_lines picks the title first and then walks a
 * chain of rules in which the first match gives the status; picture rows get theirs from
 * video_words, and plain rows end in base_words, which may ask input_icon for a kind. Nothing is
 * stored between calls, so the order of the tests is what decides between competing states. The
 * reading may be null, and each use of it checks for that.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/words.hpp"

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::mix {

namespace {

namespace video = zelmor_api::video;
using kind::Kind;

// The dot takes more than one byte in UTF-8, so offsets past it must use kDot.size(), not a count
// of characters. The spaces matter too: the dot inside an id such as "local·Mic" does not match.
constexpr std::string_view kDot = " \u00B7 ";

bool starts(std::string_view text, std::string_view with) { return text.substr(0, with.size()) == with; }

using ovanti_base::text::lower_ascii;

// Splits at the first dot only, so "a · b · c" gives "b · c". The result points into text and must
// not outlive it.
std::optional<std::string_view> after_dot(std::string_view text) {
  const auto at = text.find(kDot);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + kDot.size());
}

std::string joined(std::string_view a, std::string_view b) { return fmt::format("{}{}{}", a, kDot, b); }

std::string capital(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values other than EOF, and a char of a UTF-8 text may be
  // negative, hence the cast.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// "clip:/home/…", "screen:…": a source given as an address.
bool address(std::string_view text) {
  // Only lowercase letters may stand before the colon, and at least one: "clip:/home" passes,
  // while "OSC :9000" fails on its capitals and space.
  const auto colon = text.find(':');
  return colon != std::string_view::npos && colon > 0 &&
         std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c >= 'a' && c <= 'z'; });
}

bool camera_asks(const view::ChannelRow& row) {
  return row.video && row.video->source_kind == video::VideoSourceKind::camera &&
         row.video->state == video::VideoState::needs_permission;
}

// The words every row ends in unless something more pressing says otherwise.
std::string base_words(const view::ChannelRow& row, const reading::ChannelLive* entry,
                       std::optional<std::string_view> detail) {
  std::string b;
  if (row.replay) {
    b = "Replay";
  } else if (inputs::control(row)) {
    // A control row without a detail is introduced by its kind once messages arrive, as in "MIDI ·
    // 12/s"; before that it says just "nothing yet".
    if (entry && entry->rate > 0)
      b = joined(detail ? *detail : kind_word(input_icon(row)), kit::meter::rate_words(entry->rate));
    else
      b = detail ? joined(*detail, "nothing yet") : "nothing yet";
  } else if (row.tap_mute) {
    b = detail ? joined("App audio", *detail) : "App audio";
  } else {
    b = detail ? std::string(*detail) : "Audio in";
  }
  // Added last so that it stands in front of whatever was chosen above, as in "Muted · in 1-2".
  if (row.muted) b = joined("Muted", b);
  return b;
}

}  // namespace

// Without a dot, find returns npos and substr then gives the whole text.
std::string_view before_dot(std::string_view text) { return text.substr(0, text.find(kDot)); }

std::string main_empty_words(const view::View& view, std::span<const std::string> split_taps) {
  std::string names;
  for (const auto& id : split_taps) {
    // An id whose channel has gone is skipped, so the list of taps may be older than the view.
    const auto it = std::find_if(view.channels.begin(), view.channels.end(), [&](const auto& r) { return r.id == id; });
    if (it == view.channels.end()) continue;
    names += (names.empty() ? "" : ", ") + input_lines(*it, nullptr).title;
  }
  if (names.empty()) return "No channels yet";
  return names + ": a channel per app, once one plays";
}

std::string_view kind_word(Kind kind) {
  switch (kind) {
    case Kind::Midi: return "MIDI";
    case Kind::Osc: return "OSC";
    default: return kind::name(kind);
  }
}

Lines input_lines(const view::ChannelRow& row, const reading::ChannelLive* entry) {
  Lines l;
  std::optional<std::string> detail;
  if (row.mesh) {
    // Another hub's channel is named by that hub, as its inspector names it:
    // the id up to its first dot ("bo-day" of "bo-day·audio").
    const auto dot = row.id.find(zelmor_api::state::ID_DOT);
    l.title = dot == std::string::npos ? row.id : row.id.substr(0, dot);
    detail = row.mesh->words();
  } else if (row.video && address(before_dot(row.source)) && !row.id.empty()) {
    // A picture's source is an address ("clip:/home/…"): the row is named
    // by its channel, as sound rows are.
    const auto dot = row.id.rfind(zelmor_api::state::ID_DOT);
    l.title = dot == std::string::npos ? row.id : row.id.substr(dot + zelmor_api::state::ID_DOT.size());
  } else {
    l.title = before_dot(row.source);
    if (const auto after = after_dot(row.source)) detail = std::string(*after);
    // A clip's sound says its file by name, not the source's address.
    if (detail && detail->starts_with("clip:"))
      detail = std::filesystem::path(detail->substr(5)).filename().string();
  }
  const bool app_gone = inputs::app_gone(row);
  // The order ranks the reasons: what explains a silent row comes before what would complain about
  // it, so an unplugged input is never also reported as failing.
  if (row.disabled) {
    l.status = "Disabled";
  } else if (row.unplugged) {
    l.status = row.status && !row.status->empty() ? capital(*row.status) : "Not plugged in";
  } else if (row.heard_nothing && !app_gone) {
    l.status = "zelmor can't hear your music";
    l.trouble = true;
  } else if (camera_asks(row) && !app_gone) {
    l.status = "zelmor can't see your camera";
    l.trouble = true;
  } else if (row.video) {
    // Pictures leave the chain here, before the failing rule below, so their trouble flag has to
    // be worked out on the spot.
    l.status = video_words(row);
    l.trouble = inputs::failing(row) || inputs::missing_file(row);
  } else if (inputs::failing(row)) {
    // A tap with no sound server to tap says so and what to start, in the
    // room a row has; the header says the whole reason.
    l.status = row.status && row.status->starts_with("tap failed: no sound server")
                   ? "No sound server: start PipeWire"
                   : row.status.value_or("not delivering");
    l.trouble = true;
  } else if (row.app) {
    l.status = row.app->gone ? "Gone" : row.muted ? "Muted \u00B7 Playing" : "Playing";
  } else if (row.apart) {
    l.status = row.muted ? joined("Muted", "A channel per app") : "A channel per app";
  } else {
    const std::string b = base_words(row, entry, detail);
    // Clipping, short reads and moved reads are ignored on a muted row. At most one of them is
    // named, in this order, in front of the base words.
    if (entry && entry->clipped && !row.muted && inputs::audio(row)) {
      l.status = joined("Clipped", b);
      l.trouble = true;
    } else if (row.read_short && !row.muted) {
      l.status = joined(fmt::format("Read short {}\u00D7", *row.read_short), b);
      l.trouble = true;
    } else if ((row.read_skipped || row.read_again) && !row.muted) {
      // The frames it skipped and played again are in the inspector.
      l.status = joined("Read moved", b);
      l.trouble = true;
    } else if (row.status && row.status->ends_with("reconnected after it went silent")) {
      l.status = joined("Reconnected after it went silent", b);
    } else {
      l.status = b;
    }
  }
  return l;
}

Kind input_icon(const view::ChannelRow& row) {
  // Facts held in fields are tried before any matching on the source's text, so a replay or a mesh
  // row keeps its icon whatever its source is called.
  if (row.video) {
    if (row.video->source_kind == video::VideoSourceKind::camera) return Kind::Camera;
    if (row.video->source_kind == video::VideoSourceKind::ndi) return Kind::Network;
    return Kind::Screen;
  }
  if (row.replay) return Kind::Replay;
  if (row.mesh) return Kind::Network;
  const std::string s = lower_ascii(row.source);
  if (inputs::control(row)) {
    if (starts(s, "midi") || row.id.ends_with("midi") || s.find("midi \u00B7") != std::string::npos)
      return Kind::Midi;
    if (starts(s, "pad") || s.find("gamepad") != std::string::npos) return Kind::Gamepad;
    return Kind::Osc;
  }
  // Has to come before the searches below, or an app with "mic" somewhere in its name would get
  // the microphone icon.
  if (row.tap_mute || row.app) return Kind::App;
  if (s.find("rtp") != std::string::npos) return Kind::Network;
  if (s.find("mic") != std::string::npos) return Kind::Mic;
  return Kind::Interface;
}

std::uint8_t input_live(const view::ChannelRow& row, const reading::ChannelLive* entry) {
  if (row.disabled || row.unplugged) return 1;
  if (inputs::failing(row)) return 3;
  if (row.video && row.video->state && *row.video->state != video::VideoState::live &&
      *row.video->state != video::VideoState::idle)
    return 2;
  // Any status that starts with neither word counts as still on its way, so a newly worded status
  // for a working channel would show as 2 until it is added here.
  if (!row.video && row.status && !starts(*row.status, "tapping") && !starts(*row.status, "receiving")) return 2;
  if (inputs::app_gone(row)) return 2;
  // Either a level of at least 0.001 or a message rate above 0 counts as active; a muted row falls
  // through to 1 however loud it is.
  if (entry && (entry->meter.second >= 0.001F || entry->rate > 0) && !row.muted) return 0;
  return 1;
}

std::string video_words(const view::ChannelRow& row) {
  if (!row.video) return {};
  const auto& v = *row.video;
  std::optional<std::string> size;
  if (v.format && v.format->width != 0) {
    const double rounded = std::round(static_cast<double>(v.format->fps));
    // Converting a NaN or an out-of-range double to an unsigned integer is undefined, so NaN
    // becomes 0 and the rest is held to the 32-bit range first. A rate of 29.97 is shown as 30.
    const auto fps = static_cast<std::uint32_t>(std::clamp(std::isnan(rounded) ? 0.0 : rounded, 0.0, 4294967295.0));
    size = fmt::format("{}×{} · {} fps", v.format->width, v.format->height, fps);
  }
  std::string words;
  bool sized = false;
  const auto state = v.state;
  if (const auto missing = inputs::missing_file(row)) {
    words = fmt::format("file missing: {}", *missing);
  } else if (state == video::VideoState::needs_permission && v.permission) {
    words = fmt::format("needs {}: {}", v.permission->name, row.status.value_or(v.permission->pane));
  } else if (state == video::VideoState::idle && size) {
    words = fmt::format("{} · idle", *size);
    sized = true;
  } else if ((!state || state == video::VideoState::live) && size) {
    words = *size;
    sized = true;
  } else {
    words = row.status.value_or("opening");
  }
  // The mirror warning is added only behind a size, so it never follows a missing file or a
  // request for permission.
  if (sized && v.own) words = fmt::format("{} · {}", words, "zelmor itself: a hall of mirrors");
  return words;
}

}  // namespace zelmor::gui::mix
