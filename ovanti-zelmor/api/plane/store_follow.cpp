// Following the music's beat: the setting the store keeps and the follower
// it hands it to on every commit.
#include "ovanti-zelmor/api/plane/store.hpp"

#include "ovanti-zelmor/audio/plugins/service.hpp"

#include "ovanti-zelmor/beat/follow/follow.hpp"

#include "ovanti-base/text.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/api/plane/beat_follow.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {

void BeatFollower::set(Source source, bool proposes) {
  std::lock_guard lock(mutex_);
  if (source != source_) changes_.fetch_add(1, std::memory_order_acq_rel);
  source_ = std::move(source);
  proposes_ = proposes;
}

BeatFollower::Source BeatFollower::source() const {
  std::lock_guard lock(mutex_);
  return source_;
}

bool BeatFollower::proposes() const {
  std::lock_guard lock(mutex_);
  return proposes_;
}

void Store::follow_beat(const HubState& next) {
  // The hub's one follower, fed by the mix worker, follows the same setting.
  beat_follow::Setting setting;
  if (sync_.beat_follow) {
    setting.state = sync_.beat_follow->source ? beat_follow::Setting::State::source : beat_follow::Setting::State::off;
    setting.source = sync_.beat_follow->source.value_or("");
    setting.proposes = sync_.beat_follow->proposes;
  }
  beat_follow::follow_beat(setting, next, *follow::for_hub());
  if (!sync_.beat_follow) {
    follower_->set({}, false);
    return;
  }
  const Sync::Follow& follow = *sync_.beat_follow;
  if (!follow.source) {
    follower_->set({}, follow.proposes);
    return;
  }
  if (*follow.source == "main") {
    follower_->set({"main", std::nullopt}, follow.proposes);
    return;
  }
  const auto [hub, channel] = next.channel(*follow.source);
  if (channel == nullptr) {
    // The setting stays: following resumes when the channel is back.
    follower_->set({}, follow.proposes);
    return;
  }
  follower_->set({*follow.source, channel->key.value}, follow.proposes);
}

std::expected<StatePatch, ApiError> Store::set_beat_follow(std::optional<std::string> source,
                                                           std::optional<bool> proposes) {
  Sync::Follow follow;
  if (source) {
    const std::string trimmed(ovanti_base::text::trim_white_space(*source));
    if (trimmed == "main") {
      follow.source = "main";
    } else if (!trimmed.empty()) {
      const std::string id = zelmor_api::state::full_id(trimmed);
      const auto [hub, channel] = state_.channel(id);
      if (channel == nullptr)
        return std::unexpected(
            ApiError::invalid_params("no input " + id + ": follow `main` or an audio input"));
      if (!std::holds_alternative<zelmor_api::state::AudioKind>(channel->kind))
        return std::unexpected(
            ApiError::invalid_params(id + " is not an audio input: follow `main` or an audio input"));
      follow.source = id;
    }
  }
  follow.proposes = proposes.value_or(sync_.beat_follow ? sync_.beat_follow->proposes : false);
  sync_.beat_follow = follow;
  return commit_touching(Touch::sync | Touch::files);
}

// The Link status never commits: it travels apart from the state.
void Store::observe_link(zelmor_api::state::LinkStatus status) {
  link_ = std::move(status);
  tell_transport();
}

void Store::tell_transport() {
  if (!link_ || !plugins_ || !plugins_->host) return;
  const plugins::TransportState now{link_->ts, link_->beat, link_->bpm, link_->quantum, link_->playing};
  std::optional<plugins::TransportState> told;
  if (transport_.playing)
    told = plugins::TransportState{transport_.time_us, transport_.beat, transport_.tempo, transport_.quantum,
                                   *transport_.playing};
  if (!plugins::transport_moved(told, now)) return;
  plugins_->host->transport(now);
  transport_ = Transport{now.ts, now.beat, now.bpm, now.quantum, now.playing};
}

zelmor_api::state::LinkStatus Store::link_now() const {
  const follow::Follow& follower = *follow::for_hub();
  const ovanti_time::HostTime now = ovanti_time::HostTime::now();
  const double now_s = static_cast<double>(now.nanos) / 1e9;
  if (!link_) return beat_follow::status_from_estimate(follower, ovanti_time::micros_since_epoch(now), now_s);
  zelmor_api::state::LinkStatus status = *link_;
  status.follow = beat_follow::heard(follower, status.mode, status.peers, now_s);
  return status;
}

}  // namespace zelmor::plane
