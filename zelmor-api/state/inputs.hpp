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

#include "zelmor-api/mesh/net.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/replays.hpp"

namespace zelmor_api::state {

// What kind of hub an input is, tagged by `type`; `Other` keeps any other
// type by its name alone.
struct InputSource {
  struct Local {
    bool operator==(const Local&) const = default;
  };
  struct Replay {
    std::string take;
    std::optional<std::array<std::uint32_t, 2>> loop_bars;
    bool leads_link = false;
    ReplayState state = ReplayState::preparing;
    std::optional<std::string> error;
    bool operator==(const Replay&) const = default;
  };
  struct Mesh {
    std::string peer;
    mesh::MeshEdge edge = mesh::MeshEdge::follow;
    bool operator==(const Mesh&) const = default;
  };
  struct Other {
    std::string kind;
    bool operator==(const Other&) const = default;
  };

  std::variant<Local, Replay, Mesh, Other> value;
  bool operator==(const InputSource&) const = default;
};

// A hub feeding this one: a named set of channels.
struct Input {
  std::string name;
  InputSource source;
  std::vector<Channel> channels;
  bool operator==(const Input&) const = default;
};

enum class InputKind : std::uint8_t { osc, audio, video, midi, device, pad };

// A kind as a message shows it: "Osc", "Audio", "Video", "Midi", "Device", "Pad".
std::string_view display_name(InputKind kind);

}  // namespace zelmor_api::state
