// Following the music's beat and Link: the setting the store keeps, and the
// Link part (store_link.hpp) with the follower it hands the setting to on
// every commit.
#include "ovanti-zelmor/control_plane/plane/store.hpp"

#include "ovanti-zelmor/audio/plugins/service.hpp"

#include "ovanti-zelmor/beat/follow/follow.hpp"

#include "ovanti-base/text.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/control_plane/plane/beat_follow.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {

namespace {

// The store's kept setting as the follower's rules read it: never set, off,
// or a source.
beat_follow::Setting setting_of(const std::optional<Sync::Follow>& kept) {
  beat_follow::Setting setting;
  if (kept) {
    setting.state = kept->source ? beat_follow::Setting::State::source : beat_follow::Setting::State::off;
    setting.source = kept->source.value_or("");
    setting.proposes = kept->proposes;
  }
  return setting;
}

}  // namespace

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

std::expected<StatePatch, ApiError> Store::set_beat_follow(std::optional<std::string> source,
                                                           std::optional<bool> proposes) {
  const std::expected<beat_follow::Setting, ApiError> next =
      beat_follow::set(setting_of(core_.sync().beat_follow), source, proposes, state());
  if (!next) return std::unexpected(next.error());
  Sync::Follow follow;
  if (next->state == beat_follow::Setting::State::source) follow.source = next->source;
  follow.proposes = next->proposes;
  core_.edit_sync().beat_follow = follow;
  return commit_touching(Touch::sync | Touch::files);
}

// Keeps the report and tells the plug-in host where the beat is when it
// moved.
void Store::observe_link(zelmor_api::state::LinkStatus status) {
  link_.observe(std::move(status));
  tell_transport();
}

// Tells the plug-in host the Link transport (`transport_`, the last told)
// on a change, or when the beat drifts from what was told.
void Store::tell_transport() {
  const auto host = plugins_.host();
  if (!host) return;
  if (const std::optional<Transport> told = link_.transport_to_tell())
    host->transport(
        plugins::TransportState{told->time_us, told->beat, told->tempo, told->quantum, told->playing.value_or(false)});
}

// ---- the Link part ----

namespace parts {

bool Link::takes(bool replay) {
  if (!replay) own_ = true;
  return !replay || !own_;
}

// The Link status never commits: it travels apart from the state.
void Link::observe(LinkStatus status) {
  last_ = std::move(status);
}

std::expected<Link::LinkStatus, ApiError> Link::status() const {
  if (!last_) return std::unexpected(ApiError::failed("Link has not reported yet"));
  return now();
}

Link::LinkStatus Link::now() const {
  const follow::Follow& follower = *follow::for_hub();
  const ovanti_time::HostTime at = ovanti_time::HostTime::now();
  const double now_s = static_cast<double>(at.nanos) / 1e9;
  if (!last_) return beat_follow::status_from_estimate(follower, ovanti_time::micros_since_epoch(at), now_s);
  LinkStatus status = *last_;
  status.follow = beat_follow::heard(follower, status.mode, status.peers, now_s);
  return status;
}

std::expected<Link::LinkStatus, ApiError> Link::send(const Senders& to, link::LinkCmd command) const {
  if (!to.to_link(std::move(command)))
    return std::unexpected(ApiError::failed("no Link session to send it to"));
  return now();
}

std::optional<layers::switching::LinkReport> Link::report() const {
  if (!last_) return std::nullopt;
  return layers::switching::LinkReport{last_->ts, last_->beat, last_->bpm, last_->quantum, last_->playing};
}

std::optional<Transport> Link::transport_to_tell() {
  if (!last_) return std::nullopt;
  const plugins::TransportState now{last_->ts, last_->beat, last_->bpm, last_->quantum, last_->playing};
  std::optional<plugins::TransportState> told;
  if (told_.playing)
    told = plugins::TransportState{told_.time_us, told_.beat, told_.tempo, told_.quantum, *told_.playing};
  if (!plugins::transport_moved(told, now)) return std::nullopt;
  told_ = Transport{now.ts, now.beat, now.bpm, now.quantum, now.playing};
  return told_;
}

void Link::forget_told() {
  told_.playing.reset();
}

void Link::follow(const std::optional<Sync::Follow>& setting, const HubState& next) {
  // The hub's one follower, fed by the mix worker, follows the same setting.
  beat_follow::follow_beat(setting_of(setting), next, *follow::for_hub());
  if (!setting) {
    follower_->set({}, false);
    return;
  }
  if (!setting->source) {
    follower_->set({}, setting->proposes);
    return;
  }
  if (*setting->source == "main") {
    follower_->set({"main", std::nullopt}, setting->proposes);
    return;
  }
  const auto [hub, channel] = next.channel(*setting->source);
  if (channel == nullptr) {
    // The setting stays: following resumes when the channel is back.
    follower_->set({}, setting->proposes);
    return;
  }
  follower_->set({*setting->source, channel->key.value}, setting->proposes);
}

}  // namespace parts

}  // namespace zelmor::plane
