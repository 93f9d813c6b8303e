// Link and the beat: the part of the store that owns Link's last report,
// whether the hub has reported a session of its own yet (a replay's clock
// stands in only until it has), the transport last told to the plug-in
// host, and the beat follower the mix worker reads, which follows the
// beat-follow setting on every commit. What it needs of the rest of the
// store (the Link generator's queue, the setting, the state being
// committed) it is given. Defined in store_follow.cpp.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "ovanti-api/error.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/beat/link/commands.hpp"
#include "ovanti-zelmor/control_plane/plane/beat_follow.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/control_plane/plane/store_senders.hpp"
#include "ovanti-zelmor/setup/layers/switch.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/link.hpp"

namespace zelmor::plane::parts {

class Link {
 public:
  using LinkStatus = zelmor_api::state::LinkStatus;

  // Whether a report is taken: the hub's own always (from then on the hub
  // has a session of its own), a replay's only while the hub has none.
  bool takes(bool replay);
  // The report kept as the last; it never commits.
  void observe(LinkStatus status);
  // The last status Link reported, with what the beat follower hears now;
  // "Link has not reported yet" before it.
  std::expected<LinkStatus, ovanti_api::ApiError> status() const;
  // The session as it stands now: the last report with what the follower
  // hears in its mode and peers, or, before Link has reported, the
  // follower's estimate stamped now.
  LinkStatus now() const;
  // Offers `command` to the Link generator without waiting and answers the
  // session as it stands now (`now`), from before the generator applies it;
  // "no Link session to send it to" when it cannot be queued.
  std::expected<LinkStatus, ovanti_api::ApiError> send(const Senders& to, link::LinkCmd command) const;
  // The last report as the beat lines read it; none before one.
  std::optional<layers::switching::LinkReport> report() const;

  // The transport the plug-in host is to be told: the last report's, when
  // it moved from the one told before (and it is then the one told); none
  // when nothing is to be told.
  std::optional<Transport> transport_to_tell();
  // A new host hears the transport at once, whatever was told before.
  void forget_told();

  // The hub's follower follows `setting` with the ring key the followed
  // channel has in `next`, the state being committed; a channel that is
  // gone is followed again when it is back.
  void follow(const std::optional<Sync::Follow>& setting, const zelmor_api::state::HubState& next);
  // What the follower listens to, as the mix worker reads it.
  const std::shared_ptr<BeatFollower>& follower() const { return follower_; }

 private:
  std::optional<LinkStatus> last_;
  bool own_ = false;
  Transport told_;
  std::shared_ptr<BeatFollower> follower_ = std::make_shared<BeatFollower>();
};

}  // namespace zelmor::plane::parts
