// Asks many addresses at once who listens there: up to 32 threads
// ("mesh-overlay-probe") run `Me::probe` over the candidates within a time
// limit.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "zelmor-mesh-overlay/hello.hpp"

namespace zelmor_mesh_overlay::probe {

inline constexpr std::size_t kThreads = 32;

struct Candidate {
  // Lower goes first.
  unsigned priority = 0;
  net::SockAddr addr;
};

struct Answer {
  Candidate candidate;
  PeerInfo info;
};

// The candidates that answered, stably ordered by priority. With `wanted`
// it stops as soon as that hub has answered and no candidate still pending
// could answer at a better priority.
std::vector<Answer> fan_out(const std::vector<Candidate>& candidates, const Me& me,
                            std::chrono::milliseconds limit, const std::optional<PeerId>& wanted);

}  // namespace zelmor_mesh_overlay::probe
