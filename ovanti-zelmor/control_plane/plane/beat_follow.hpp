// The control plane's side of following the music's beat: the setting the
// store keeps (what the follower listens to, whether it proposes into a Link
// session), handing it to the follower with every new state, and the
// person's tap, nudge and scale on their way to the tracker.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/beat/follow/follow.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/link.hpp"

namespace zelmor::plane::beat_follow {

using ovanti_api::ApiError;

struct Setting {
  enum class State : std::uint8_t { never, off, source };
  State state = State::never;
  std::string source;  // `main`, or a completed channel id
  bool proposes = false;
  bool operator==(const Setting&) const = default;

  // From the configuration's `[link] follow` and `follow_proposes`: empty is
  // never set unless proposing was asked for.
  static Setting configured(const std::string& follow, bool proposes);
};

// The setting `set_beat_follow` asks for, checked against the state; the
// store keeps it and commits.
std::expected<Setting, ApiError> set(const Setting& current, const std::optional<std::string>& source,
                                     std::optional<bool> proposes, const zelmor_api::state::HubState& state);

// Hands the setting to the follower, with the ring key the followed
// channel has in the state being built; a channel that is gone is followed
// again when it is back.
void follow_beat(const Setting& setting, const zelmor_api::state::HubState& building,
                 follow::Follow& follower);

// The commands, their arguments checked.
std::expected<follow::Cmd, ApiError> nudge(double ms);
std::expected<follow::Cmd, ApiError> scale(double by);
follow::Cmd tap(std::uint64_t host_ns);
// Sends without waiting; refused while following is off or the tracker's
// queue is full or gone.
std::expected<void, ApiError> send(follow::Follow& follower, const follow::Cmd& cmd);

// `LinkStatus.follow` from the estimate, at host time `now_s` (seconds).
std::optional<zelmor_api::state::BeatHeard> heard(const follow::Follow& follower,
                                                  zelmor_api::state::LinkMode mode, std::uint32_t peers,
                                                  double now_s);
// The status of a beat command before the Link session has reported: the
// estimate alone.
zelmor_api::state::LinkStatus status_from_estimate(const follow::Follow& follower, std::uint64_t hub_us,
                                                   double now_s);

}  // namespace zelmor::plane::beat_follow
