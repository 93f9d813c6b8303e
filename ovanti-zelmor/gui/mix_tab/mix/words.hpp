// The words, icon and activity of one input row of the Mix tab, read from
// its channel row and its live entry of the frame. Free of any toolkit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"

namespace zelmor::gui::mix {

// The row's title, its status line and whether that line reports trouble.
struct Lines {
  std::string title;
  std::string status;
  bool trouble = false;
  bool operator==(const Lines&) const = default;
};
// Without an entry (`nullptr`) only the words that need no live reading.
Lines input_lines(const view::ChannelRow& row, const reading::ChannelLive* entry);

kind::Kind input_icon(const view::ChannelRow& row);
// "MIDI", "OSC", "Interface": the word for an icon.
std::string_view kind_word(kind::Kind kind);

// The activity dot: 0 live, 1 quiet, 2 waiting, 3 trouble.
std::uint8_t input_live(const view::ChannelRow& row, const reading::ChannelLive* entry);

// The video line of a picture's row; empty for a row without one.
std::string video_words(const view::ChannelRow& row);

// What Main says with no channel of its own to list: the taps in it that
// keep their apps apart and wait for one to play, else that it has none.
std::string main_empty_words(const view::View& view, std::span<const std::string> split_taps);

// The text before the first " · ", the whole text without one.
std::string_view before_dot(std::string_view text);

}  // namespace zelmor::gui::mix
