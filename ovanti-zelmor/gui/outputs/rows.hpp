// The rows of the Mix page's Outputs column that video outputs give.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-zelmor/gui/view/view.hpp"

namespace zelmor::gui::outputs {

// One place a picture goes: sent as an NDI source, or a window on a display.
struct Ndi {
  bool operator==(const Ndi&) const = default;
};
struct Window {
  std::string display;
  bool operator==(const Window&) const = default;
};
using VideoTo = std::variant<Ndi, Window>;

// The video part of a row.
struct VideoOut {
  std::string name;
  // What its video mix takes: "cam, screen", "no inputs", "no mix", "{}: missing".
  std::string inputs;
  std::vector<VideoTo> to;
  bool operator==(const VideoOut&) const = default;
};

// Why a row's device is away, if it is.
enum class Away : std::uint8_t { disabled, not_present, not_away };
// What a row of the column shows.
enum class OutputKind : std::uint8_t { destination, video_output };

// One row of the Outputs column.
struct OutputRow {
  std::string name;
  std::string words;
  std::optional<std::string> trouble;
  std::optional<view::DestRow> dest;
  std::optional<VideoOut> video;
  bool reaching = false;
  Away away = Away::not_away;
  OutputKind kind = OutputKind::video_output;
  bool operator==(const OutputRow&) const = default;
};

// The names of the column's rows in its order: "main" (the master chain),
// each destination, each video output, then "audio out" while no
// destination plays "main" on an output device.
std::vector<std::string> names(const view::View& view);

// The row of one of the view's video outputs.
OutputRow video_row(const view::View& view, const zelmor_api::shaders::VideoOutput& output);

}  // namespace zelmor::gui::outputs
