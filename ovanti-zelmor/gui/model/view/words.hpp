// The short texts the pages, the header and the status menu show for rows
// and statuses, and whether a beat reading restates the one before.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::view {

// The separator of a source's parts and of a row's words: space, U+00B7,
// space.
inline constexpr std::string_view kPartDot = " \u00b7 ";

// Whether two link readings describe the same beat timeline: the same
// tempo, transport and peers, and beat 0 within 500 µs.
bool restated(const state::LinkStatus& a, const state::LinkStatus& b);

// "off", the followed source's label, or the source's id.
std::string follow_words(const View& view);

// A take's folder stamp cut to "HH:MM:SS", or "HH:MM" and its tail; any
// other name whole.
std::string short_take(std::string_view name);

// Why an output's device is away.
struct Away {
  bool disabled = false;
  std::optional<std::string> reason;  // when not present
  static Away off() { return {true, std::nullopt}; }
  static Away not_present(std::optional<std::string> reason) { return {false, std::move(reason)}; }
  // "Disabled", the reason with a capital, or "Not plugged in".
  std::string words() const;
  bool operator==(const Away&) const = default;
};

// How wide a text is in the kit's small role, in points.
using Measure = std::function<float(std::string_view)>;
// The text when it fits `width`, else its short form when that fits, else
// the whole text.
std::string fit_away(const Measure& measure, std::string_view text, float width);

// The text with its first character in upper case (every character of a
// case that upper-cases to several).
std::string capital(std::string_view text);

// "host:port · rtp 5004 · out: name · midi: port (virtual)".
std::string shown(const state::Target& target);

// "jit 1.5 · buf 20 · lost 3".
std::string net_line(const mesh::NetStats& net);

}  // namespace zelmor::gui::view

namespace zelmor::gui::set_aside {

// The header's one line of the files set aside, repaired or run without an
// entry they held as the hub started, or none when there were none.
std::optional<std::string> problem_words(const std::vector<view::state::SetAside>& records);
// The path's last part, or the whole path when it has none.
std::string file_name(std::string_view path);
// "config.toml: 2 keys ignored", one per record.
std::vector<std::string> ignored_lines(const std::vector<view::state::Ignored>& records);

}  // namespace zelmor::gui::set_aside
