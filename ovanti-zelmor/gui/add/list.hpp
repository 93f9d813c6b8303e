// The candidates of the add sheet that recorded takes give.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/kind/kind.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace zelmor::gui::add::list {

// One thing the add sheet offers.
struct Candidate {
  // Its identity; a take's folder name.
  std::string id;
  std::string label;
  // The detail line.
  std::string words;
  // The existing input, or output, that already uses it.
  std::optional<std::string> input;
  std::optional<std::string> output;
  kind::Kind icon = kind::Kind::Interface;
  bool operator==(const Candidate&) const = default;
};

// One candidate per take, newest first, none left out.
std::vector<Candidate> take_candidates(const std::vector<zelmor_api::state::TakeInfo>& takes);

}  // namespace zelmor::gui::add::list
