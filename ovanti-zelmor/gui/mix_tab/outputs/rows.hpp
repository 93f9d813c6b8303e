// The rows of the Mix page's Outputs column: the master chain, every
// destination, every video output and the "audio out" placeholder, with the
// words each carries and the small pure rules around one row (its chains,
// its deletion, the edit that makes a device play Main, a destination
// editor's port fields). Everything is read from the view, nothing kept.
//
// The Outputs column's model is `gui/mix_tab/outputs` (`zelmor::gui::outputs`, no
// toolkit): `rows` (the master row, each destination, each video output, then
// "audio out" while no destination plays "main" on a device) with each row's
// `OutputKind`, `detail`, `problem` and `away`; `master_row`, `device_status`,
// `trouble`, `health_words`, `channel_words`, `chain_points`, `deletion` (a
// label and the removing `Op`, or the refusals of "audio out" and the master
// row), `mute` (a controller's `live_mute` over the kept `mute` of a device
// destination's `output` row), `main_on` (the destination playing
// Main moves to the device, else a new one named by `suggested_name`,
// "default-output" when that is empty) and `Fields::target`, which reads a
// destination editor's host and port texts ("+80" is 80; "0", "-5", "70000"
// are `port "…" is not a port`). The names alone are `view::output_names`
// (`view/output_names.hpp`), which `rename` reads, so that `outputs` may build
// `Op`s. `gui/mix_tab/mix`'s `mixes.hpp` holds what the tab and the inspector say of
// an audio mix, free of the toolkit: `detail`, `users`, `remove_question`,
// `and_list`, `missing_mixes` (the vibe's then the mappings' names with their
// `MissingMix::choices`), `free_mix_name` and the rows' `input_renaming` and
// `output_renaming`; `menu.hpp` is the row menu (`Menu`, `items`, `menu`:
// "menu:mute", "menu:enabled", "menu:rename", "menu:reset", "menu:delete").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"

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

// Why a row's output is absent.
enum class Away : std::uint8_t { disabled, unplugged };

// What sort of output a row is, in its stored order.
enum class OutputKind : std::uint8_t { Osc, NetworkAudio, OscAndAudio, LocalOut, Device, Midi, Peer, Video, Master };

// One row of the Outputs column.
struct OutputRow {
  std::optional<view::DestRow> dest;
  std::string name;
  std::string detail;
  std::optional<std::string> problem;
  std::optional<VideoOut> video;
  std::optional<Away> away;
  OutputKind kind = OutputKind::Video;
  // A video output whose picture reaches every place it goes.
  bool reaching = false;
  bool operator==(const OutputRow&) const = default;
};

// The column's rows in its order: the master row, each destination, each
// video output, then "audio out" while no destination plays "main" on an
// output device.
std::vector<OutputRow> rows(const view::View& view);
OutputRow master_row(const view::View& view);
OutputRow dest_row(const view::DestRow& dest);
// The row of one of the view's video outputs.
OutputRow video_row(const view::View& view, const zelmor_api::shaders::VideoOutput& output);

// The row's mute button: none for a row that plays on no device (or whose
// destination is missing); else a controller's say over the kept mute,
// unmuted while its device has no state yet.
std::optional<bool> mute(const OutputRow& row);

// "plays main", "opening", "muted", "held back: a loop", …
std::string device_status(const std::optional<zelmor_api::monitor::MonitorOutput>& output, std::string_view mix,
                          bool muted);
// What went wrong on a playing device, if anything: "2 silent frames, 1 jump".
std::optional<std::string> trouble(const zelmor_api::monitor::OutputHealth& health);
// One line of the device's health figures.
std::string health_words(const zelmor_api::monitor::OutputHealth& health);
// "1–2" for a pair in a row, else the numbers joined with " + ".
std::string channel_words(std::span<const std::uint16_t> channels);

// The row's own chain point and the chain point of the mix it plays.
using ChainPoint = zelmor_api::plugins::ChainPoint;
std::optional<std::pair<ChainPoint, std::optional<ChainPoint>>> chain_points(const OutputRow& row);

// What deleting a row does: nothing offered, a refusal, or the label and the edit.
struct Refusal {
  std::string text;
  bool operator==(const Refusal&) const = default;
};
struct Removal {
  std::string label;
  op::Op op;
  bool operator==(const Removal&) const = default;
};
using Deletion = std::variant<std::monostate, Refusal, Removal>;
Deletion deletion(const OutputRow& row);

// The edit that makes `device` play Main: the destination that plays Main on
// a device moves to it, else a new one named after the device.
op::Op main_on(const view::View& view, std::string_view device);

// A destination editor's text fields exactly as typed.
struct Fields {
  std::string name;
  std::string host;
  std::string port;
  std::string rtp;
  // The target they make, over `base`'s device and MIDI output; else why not.
  std::expected<zelmor_api::state::Target, std::string> target(
      const std::optional<zelmor_api::state::Target>& base) const;
};
// One port text: none when empty, else 1 to 65535 with an optional "+";
// else "{label} \"{text}\" is not a port".
std::expected<std::optional<std::uint16_t>, std::string> port(std::string_view text, std::string_view label);

}  // namespace zelmor::gui::outputs
