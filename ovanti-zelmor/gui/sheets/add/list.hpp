// What the add sheet offers for one kind: the candidates, each with the id
// the request reads back, its words and icon, and what the hub already has
// for it. Pure: the sheet asks again every frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "zelmor-api-sources/sources.hpp"
#include "zelmor-api/monitor/devices.hpp"
#include "zelmor-api/state/midi.hpp"
#include "zelmor-api/state/pickers.hpp"

namespace zelmor::gui::add {

// The kinds the sheet adds, inputs (0 to 9) then outputs (10 to 15).
enum class AddKind : std::uint8_t {
  AudioDevice,
  AppSound,
  NetworkIn,
  Mesh,
  NdiAudio,
  Video,
  MidiIn,
  OscIn,
  Gamepad,
  RecordedTake,
  AudioOut,
  OscOut,
  NetworkOut,
  MidiOut,
  VideoOut,
  Lights,
};
inline constexpr std::size_t kKinds = 16;

// What the candidates are built from besides the view: the page fills it
// from the list answers and the hub's state.
struct Lists {
  std::vector<zelmor_api::state::AppInfo> apps;
  std::vector<zelmor_api::state::InputDevice> devices;
  std::vector<zelmor_api::state::MidiInput> midi_inputs;
  std::vector<zelmor_api::state::PadInfo> pads;
  zelmor_api::video::VideoSources video;
  std::vector<zelmor_api::monitor::OutputDevice> outputs;
  std::vector<zelmor_api::state::MidiOutput> midi_outputs;
  std::optional<zelmor_api::video::NdiRuntime> ndi;
  bool operator==(const Lists&) const = default;
};

namespace list {

struct Candidate {
  std::string id;
  std::string title;
  std::string detail;
  // What the hub has for it already: an input, a destination.
  std::optional<std::string> added_as;
  // Why it cannot be added though nothing has it: "missing", …
  std::optional<std::string> unavailable;
  kind::Kind icon = kind::Kind::Interface;
  bool operator==(const Candidate&) const = default;

  Candidate() = default;
  Candidate(std::string id, kind::Kind icon, std::string title, std::string detail)
      : id(std::move(id)), title(std::move(title)), detail(std::move(detail)), icon(icon) {}
  bool added() const { return added_as || unavailable; }
  // "desk (Studio Mic)", "Zelmor Out", "Port 1 (missing)".
  std::optional<std::string> already() const;
};

// The candidates of `kind`; `video_output` is the name a new video output
// would get.
std::vector<Candidate> candidates(AddKind kind, const Lists& lists, const view::View& view,
                                  std::string_view video_output);
// The name of this machine's input channel that reads `source` already.
std::optional<std::string> channel_for(const view::View& view, std::string_view source);
// How long ago, from microseconds: "under a minute", "1 h 30 min", "1 d 1 h".
std::string age_words(std::uint64_t us);
kind::Kind device_icon(std::string_view name);
kind::Kind output_icon(std::string_view name);

}  // namespace list

using list::Candidate;

}  // namespace zelmor::gui::add
