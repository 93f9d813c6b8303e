/*
 * Checks what a user asks of beat following and passes it to the follower. A setting comes from
 * configuration or from a request, and follow_beat later resolves its source against the hub's
 * channels. Tap, nudge and scale each become a command in the follower's units; errors travel
 * inside the expected value until one shared helper returns them or sends the command. The reverse
 * path turns what the follower hears into the status reported to clients.
 */
#include "ovanti-zelmor/control_plane/plane/beat_follow.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor::plane::beat_follow {

namespace {
constexpr std::string_view kRefused = "zelmor does not follow the music's beat: set_beat_follow first";
constexpr std::string_view kMain = "main";
}  // namespace

// Blank text gives off when proposing is allowed and never when it is not. A named input is not
// checked against the hub here; that happens when follow_beat looks it up.
Setting Setting::configured(const std::string& follow, bool proposes) {
  const std::string_view trimmed = ovanti_base::text::trim_white_space(follow);
  if (trimmed.empty()) return {proposes ? Setting::State::off : Setting::State::never, {}, proposes};
  const std::string source =
      trimmed == kMain ? std::string(kMain) : zelmor_api::state::full_id(trimmed);
  return {Setting::State::source, source, proposes};
}

// Builds a new setting and leaves the current one untouched, so a refused request changes nothing.
// An absent or blank source means off, and the result is never in the never state.
std::expected<Setting, ApiError> set(const Setting& current, const std::optional<std::string>& source,
                                     std::optional<bool> proposes, const zelmor_api::state::HubState& state) {
  Setting next;
  next.state = Setting::State::off;
  if (source) {
    const std::string_view trimmed = ovanti_base::text::trim_white_space(*source);
    if (trimmed == kMain) {
      next.state = Setting::State::source;
      next.source = kMain;
    } else if (!trimmed.empty()) {
      const std::string id = zelmor_api::state::full_id(trimmed);
      const auto [input, channel] = state.channel(id);
      // This must come before the kind test, which reads through the pointer.
      if (channel == nullptr)
        return std::unexpected(
            ApiError::invalid_params(fmt::format("no input {}: follow `main` or an audio input", id)));
      if (!std::holds_alternative<zelmor_api::state::AudioKind>(channel->kind))
        return std::unexpected(ApiError::invalid_params(
            fmt::format("{} is not an audio input: follow `main` or an audio input", id)));
      next.state = Setting::State::source;
      next.source = id;
    }
  }
  // An explicit choice wins. Without one the current choice carries over, except from never, which
  // starts at false.
  next.proposes = proposes.value_or(current.state == Setting::State::never ? false : current.proposes);
  return next;
}

void follow_beat(const Setting& setting, const zelmor_api::state::HubState& building,
                 follow::Follow& follower) {
  switch (setting.state) {
    case Setting::State::never:
      follower.set(follow::Kind::off, 0, false);
      return;
    // Unlike never, off still passes on whether the follower may propose.
    case Setting::State::off:
      follower.set(follow::Kind::off, 0, setting.proposes);
      return;
    case Setting::State::source:
      break;
  }
  if (setting.source == kMain) {
    follower.set(follow::Kind::main, 0, setting.proposes);
    return;
  }
  const auto [input, channel] = building.channel(setting.source);
  // The input may be gone from this state. Only the follower is turned off; the setting keeps its
  // source, so a later call with a state that has the channel follows it again.
  if (channel == nullptr) {
    follower.set(follow::Kind::off, 0, setting.proposes);
    return;
  }
  follower.set(follow::Kind::input, channel->key.value, setting.proposes);
}

std::expected<follow::Cmd, ApiError> nudge(double ms) {
  // NaN compares false with everything, so the size test alone would let it through. Exactly 500
  // and -500 are accepted.
  if (!std::isfinite(ms) || std::abs(ms) > 500)
    return std::unexpected(
        ApiError::invalid_params(fmt::format("ms must be a number from -{} to {}", 500, 500)));
  // Milliseconds to seconds: 250 becomes 0.25.
  return follow::Nudge{ms / 1000.0};
}

std::expected<follow::Cmd, ApiError> scale(double by) {
  // Exact comparison works because 2 and 0.5 have exact binary forms; NaN differs from both and is
  // refused.
  if (by != 2.0 && by != 0.5) return std::unexpected(ApiError::invalid_params("by must be 2 or 0.5"));
  return follow::Scale{by};
}

follow::Cmd tap(std::uint64_t host_ns) {
  // Nanoseconds to seconds: 1500000000 becomes 1.5.
  return follow::Tap{static_cast<double>(host_ns) / 1e9};
}

std::expected<void, ApiError> send(follow::Follow& follower, const follow::Cmd& cmd) {
  // The kind is tested first, so a follower that is off is not sent the command. Both refusals
  // give the same message.
  if (follower.following().kind == follow::Kind::off || !follower.send(cmd))
    return std::unexpected(ApiError::failed(std::string(kRefused)));
  return {};
}

std::optional<zelmor_api::state::BeatHeard> heard(const follow::Follow& follower,
                                                  zelmor_api::state::LinkMode mode, std::uint32_t peers,
                                                  double now_s) {
  const std::optional<follow::Heard> h = follower.heard();
  // Anything older than two seconds is dropped: at 10.0 a time of 7.9 is too old and 8.0 still
  // counts. A time of 0 skips the age test. Both times must come from the same clock.
  if (!h || (h->time != 0 && h->time < now_s - 2.0)) return std::nullopt;
  zelmor_api::state::BeatHeard r;
  r.bpm = h->tempo;
  r.confidence = h->confidence;
  r.locked = h->locked;
  r.nudge_ms = h->nudge * 1000.0;
  // A joined session counts as shared, a started one only once it has peers. When shared, a locked
  // beat steers only if the follower may propose; alone, the lock is enough, so started with 0
  // peers steers even with proposing off.
  const bool shared = mode == zelmor_api::state::LinkMode::joined ||
                      (mode == zelmor_api::state::LinkMode::started && peers > 0);
  r.steers = shared ? h->locked && follower.proposes() : h->locked;
  return r;
}

zelmor_api::state::LinkStatus status_from_estimate(const follow::Follow& follower, std::uint64_t hub_us,
                                                   double now_s) {
  zelmor_api::state::LinkStatus s;
  s.ts = hub_us;
  // Waiting with no peers is not shared, so here the lock alone decides whether the beat steers.
  s.follow = heard(follower, zelmor_api::state::LinkMode::waiting, 0, now_s);
  return s;
}

}  // namespace zelmor::plane::beat_follow

namespace zelmor::plane::ops {

namespace {

// Sends a checked command under the store's lock and answers the Link
// session as it stands from before it (its position, tempo, peers and what
// the follower hears): the tracker applies the command after this answers.
std::expected<zelmor_api::state::LinkStatus, ApiError> beat_command(
    Store& store, std::expected<follow::Cmd, ApiError> cmd) {
  // A command that failed its check ends here, before the store or the follower is touched.
  if (!cmd) return std::unexpected(cmd.error());
  follow::Follow& follower = *follow::for_hub();
  // Read before sending, so the reply shows the session ahead of the command; if sending is
  // refused, this status is discarded.
  const zelmor_api::state::LinkStatus status = store.link_now();
  if (auto sent = beat_follow::send(follower, *cmd); !sent) return std::unexpected(sent.error());
  return status;
}

}  // namespace

std::expected<zelmor_api::state::LinkStatus, ApiError> beat_tap(Store& store,
                                                                zelmor_api::ZelmorApiBeatTapParams) {
  // The tap takes its time from the host clock as this call runs, not from the request, so any
  // delay before it shifts the tap.
  return beat_command(store, beat_follow::tap(ovanti_time::HostTime::now().nanos));
}

std::expected<zelmor_api::state::LinkStatus, ApiError> beat_nudge(
    Store& store, zelmor_api::ZelmorApiBeatNudgeParams params) {
  return beat_command(store, beat_follow::nudge(params.ms));
}

std::expected<zelmor_api::state::LinkStatus, ApiError> beat_scale(
    Store& store, zelmor_api::ZelmorApiBeatScaleParams params) {
  // A refused factor is not tested here: the error goes in as the command and comes back as the
  // reply.
  return beat_command(store, beat_follow::scale(params.by));
}

}  // namespace zelmor::plane::ops
