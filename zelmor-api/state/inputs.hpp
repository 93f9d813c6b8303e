// The hubs that feed this one, what kind of hub each is, and the kinds of
// channel `add_input` makes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/mesh/net.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/replays.hpp"

namespace zelmor_api::state {

namespace input_source {
// This hub's own inputs.
struct Local {
  bool operator==(const Local&) const = default;
};
OVANTI_DESCRIBED(Local)

// A recorded take playing.
struct Replay {
  std::string take;
  std::optional<std::array<std::uint32_t, 2>> loop_bars;
  bool leads_link = false;
  ReplayState state = ReplayState::preparing;
  std::optional<std::string> error;
  bool operator==(const Replay&) const = default;
};
OVANTI_DESCRIBED(Replay)

// Another hub of this hub's mesh.
struct Mesh {
  std::string peer;
  mesh::MeshEdge edge = mesh::MeshEdge::follow;
  bool operator==(const Mesh&) const = default;
};
OVANTI_DESCRIBED(Mesh)
}  // namespace input_source

// What kind of hub an input is, tagged by `type`; any other type is kept by
// its name alone.
struct InputSource
    : std::variant<input_source::Local, input_source::Replay, input_source::Mesh, ovanti_serial::UnknownTag> {
  using variant::variant;
};
OVANTI_DESCRIBED(InputSource)

// A hub feeding this one: a named set of channels.
struct Input {
  std::string name;
  InputSource source;
  std::vector<Channel> channels;
  bool operator==(const Input&) const = default;
};
OVANTI_DESCRIBED(Input)

enum class InputKind : std::uint8_t { osc, audio, video, midi, device, pad };
OVANTI_DESCRIBED(InputKind)

// A kind as a message shows it: "Osc", "Audio", "Video", "Midi", "Device", "Pad".
std::string_view display_name(InputKind kind);

}  // namespace zelmor_api::state
