// The rows of the Takes list cut from the view's take list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-api/state/recorder.hpp"

namespace zelmor::gui::takes {

// One row of the Takes list.
struct Row {
  std::string label;
  // "m:ss", minutes not limited to 59.
  std::string length;
  // The take's folder name.
  std::string take;
  bool recording = false;
  bool signals_only = false;
  bool operator==(const Row&) const = default;
};

// "0:59", "60:00": whole minutes and seconds, truncated.
std::string length_text(std::uint64_t duration_ms);
// The take's own name when it has one, else its stamp cut short.
std::string label_of(const zelmor_api::state::TakeInfo& take);

// Appends a row per take, newest first, leaving out the take being
// recorded (which has its own row before them).
void recorded_rows(const std::vector<zelmor_api::state::TakeInfo>& takes, std::optional<std::string_view> recording,
                   std::vector<Row>& rows);

}  // namespace zelmor::gui::takes
