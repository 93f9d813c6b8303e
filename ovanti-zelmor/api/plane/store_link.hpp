// Link and the beat: the store's part that owns Link's last report
// (`link_`), the commands it offers the Link generator, and the beat
// follower (`follower_`) that follows the beat-follow setting on every
// commit.
// Defined in store_follow.cpp, ops_setup.cpp and switches.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_link.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- Link (ops_setup.cpp) ----
  // The last status Link reported, with what the beat follower hears now;
  // "Link has not reported yet" before it.
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_status() const;
  // Offers a command to the Link generator without waiting and answers the
  // status as of now (one stamped now while Link has not reported); "no Link
  // session to send it to" when the command cannot be queued.
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_send(link::LinkCmd command);
  void observe_link(zelmor_api::state::LinkStatus status);
  // The Link session as it stands now: its last report with what the beat
  // follower hears in its mode and peers, or, before Link has reported, the
  // follower's estimate stamped now.
  zelmor_api::state::LinkStatus link_now() const;

  // ---- following the beat (store_follow.cpp) ----
  std::expected<StatePatch, ApiError> set_beat_follow(std::optional<std::string> source,
                                                      std::optional<bool> proposes);
  void follow_beat(const HubState& next);
  const std::shared_ptr<BeatFollower>& follower() const { return follower_; }

  // The plane's latest Link report, as the beat lines read it.
  std::optional<layers::switching::LinkReport> link_report() const;
