// What an inspected row is doing, in one word the header's dot and the line
// under its meter share: live, silent, unavailable, waiting, failing, ….
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::inspector {

struct RowState {
  // In this order: the order is the state's number.
  enum class Kind : std::uint8_t {
    Live, Silent, Unavailable, Disabled, NeedsAccess, Waiting, NotShown, Muted, Recording, Failed,
  };
  Kind kind = Kind::Live;
  // Silent: for how long.
  std::uint32_t seconds = 0;
  // Unavailable, Waiting, NotShown, Failed: the words; NeedsAccess: the
  // permission's name.
  std::string text;
  // NeedsAccess: where its settings are.
  std::string link;

  // "silent for 31 s", "Needs camera access", the carried text; none for
  // the states that say nothing.
  std::optional<std::string> words() const;
  // The live dot's state: 0 live, 1 quiet, 2 waiting, 3 trouble.
  std::uint8_t dot() const;
  bool operator==(const RowState&) const = default;
};

namespace states {

// Below this a reading is silence.
inline constexpr float kHeardLevel = 0.001f;

// The state of an input channel: `heard` whether it has an entry in the
// inspector's heard times, `recording` the hub's, `level` its second live
// level, `since` the seconds since it was last heard.
RowState of_channel(const view::ChannelRow& row, bool heard, bool recording, float level, double since);
// The state of an output row: a switched-off or unplugged output first, then
// trouble, a picture that reaches nowhere yet, and the destination's reach.
RowState of_output(const outputs::OutputRow& row);

}  // namespace states

}  // namespace zelmor::gui::inspector
