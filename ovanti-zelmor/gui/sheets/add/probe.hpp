// The probe poller: while the add sheet is open it keeps the hub measuring
// the one device, app or NDI sender picked (every 33 ms) and otherwise asks
// who listens on the OSC addresses (every 250 ms); closing the sheet stops
// the probe once. Each call blocks the frame until the hub answers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/gui/sheets/add/add.hpp"
#include "zelmor-api/probe/probe.hpp"

namespace zelmor::gui::add::probe {

using zelmor_api::probe::ProbeKind;
using zelmor_api::probe::ProbeLevels;
using Answer = std::expected<ProbeLevels, ovanti_api::ApiError>;

// The hub's three probe calls, each waited for.
struct Calls {
  std::function<Answer(ProbeKind kind, std::vector<std::string> sources)> start;
  std::function<Answer()> levels;
  std::function<Answer()> stop;
};

// The probe kind a sheet's kind measures with, if any.
std::optional<ProbeKind> kind_of(AddKind kind);

inline constexpr std::uint64_t kProbing_us = 33'000;
inline constexpr std::uint64_t kIdle_us = 250'000;

struct Prober {
  ProbeKind kind = ProbeKind::device;
  std::optional<std::string> target;
  // The frame clock (µs) of the last call.
  std::optional<std::uint64_t> last;
  bool open = false;

  // One frame: `sheet` is the open sheet, or none when it is closed or the
  // window hidden; its probe readings are replaced by the answer.
  void tick(const Calls& calls, AddSheet* sheet, std::uint64_t now);
  bool probing() const { return target.has_value(); }
};

}  // namespace zelmor::gui::add::probe
