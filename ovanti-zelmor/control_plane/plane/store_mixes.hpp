// The audio mixes' part of the store: the solo marks the router reports
// (`soloed`), and what the mixes read and keep in the gain tables. The
// tables themselves (`main`'s, `replays`', each playing replay's and the
// user mixes' crossings) and the delays are the running setup's (`Sync`),
// which each call is handed. Defined in ops_mixes.cpp; the store's mix
// operations, which compose it with the channels and the video mixes, in
// ops_mixes.cpp and mix_edits.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/calls.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"

namespace zelmor::plane {
// The longest signal or device delay, in milliseconds.
inline constexpr std::uint32_t kMaxDelayMs = 5000;
}  // namespace zelmor::plane

namespace zelmor::plane::parts {

class Mixes {
 public:
  // ---- solo ----
  // The channels the router reports soloed, as it last said.
  const std::vector<std::string>& soloed() const { return soloed_; }
  // The router's report kept; true when it differs from the last.
  bool observe_soloed(std::vector<std::string> soloed);

  // ---- gains edited for the next commit ----
  // A gain of `mix` edited; the commit hands the router the gains noted.
  void note_gain(std::string mix, std::string id) { gain_edits_.push_back({std::move(mix), std::move(id), std::nullopt}); }
  // The gains noted since the last commit, taken.
  std::vector<router::command::Gain> take_gain_edits() { return std::exchange(gain_edits_, {}); }

  // ---- names ----
  // The audio mix of that name (trimmed): `main`, `replays` or a user mix.
  static std::expected<std::string, ApiError> audio_mix(const Sync& sync, std::string_view given);
  // A channel of a playing replay: its hub, its name there and its kind.
  struct ReplayChannel {
    std::string hub;
    std::string channel;
    zelmor_api::state::InputKind kind;
  };
  // The replay channel `reference` names among the `playing` replays; none
  // when it names no replay's channel (look among the local ones).
  static std::expected<std::optional<ReplayChannel>, ApiError> replay_channel(
      const std::vector<router::Playing>& playing, std::string_view reference);

  // ---- the gain tables ----
  // A delay in milliseconds, refused above the longest one a delay may be.
  static std::expected<std::uint32_t, ApiError> delay(std::uint32_t ms);
  // The gain of channel `id` in `replays`: unity for a replay's own
  // channel, any other default dropped from the table.
  static void set_replays_gain(Sync& sync, const std::string& id, float gain);
  // The gain of a replayed channel in `main`, in its replay's table (it lasts
  // while the replay plays); refused once the replay has stopped.
  static std::expected<void, ApiError> set_replayed_gain(Sync& sync, const ReplayChannel& channel, float gain);
  // The gain of this machine's channel `name` in `main` under its id, a
  // key of its bare name dropped; unity is no row.
  static void set_main_gain(Sync& sync, const std::string& name, float gain);
  // The router's copy of the gains and crossings made to follow the store's.
  static void gains_to_router(Sync& sync);
  // The same for the one gain of channel `id` in `mix` (`main`, `replays` or
  // a user mix), the rest of the copy left as it is.
  static void gain_to_router(Sync& sync, std::string_view mix, const std::string& id);

  // ---- a channel's place in the gain tables and crossings ----
  // A gain or crossing row names a channel by its id, or by its bare name
  // for this machine's channel, as a hand-written file has it.
  // The gains of `main` and `replays` and the crossings, kept before a
  // channel's rows move and put back when the new input rows are refused.
  struct Kept {
    std::map<std::string, float, std::less<>> main_gains;
    std::map<std::string, float, std::less<>> replays_gains;
    mixes::Crossings crossings;
  };
  static Kept keep(const Sync& sync) { return {sync.main_gains, sync.replays_gains, sync.crossings}; }
  static void put_back(Sync& sync, Kept kept);
  // Channel `id` leaves the gains of `main` and `replays`, with the rows
  // keyed by its bare name `bare` (none: it has no bare form).
  static void forget_gains(Sync& sync, std::string_view id, std::optional<std::string_view> bare);
  // A renamed channel's gains go by its new id, a bare key keeping its
  // form, and its crossings by the new id.
  struct Names {
    std::string id;
    std::string bare;
  };
  static void rename_channel(Sync& sync, const Names& from, const Names& to);
  // A missing channel `source` rebound onto `target`: the target's own
  // rows go, the source's first gain in each table and its crossings become
  // the target's (its bare-named crossings too for this machine's channel,
  // `source_bare`), and the target is in `main` as `in_main` says.
  static void rebind_channel(Sync& sync, std::string_view source_id, std::optional<std::string_view> source_bare,
                             const Names& target, bool in_main);

 private:
  std::vector<std::string> soloed_;
  std::vector<router::command::Gain> gain_edits_;
};

}  // namespace zelmor::plane::parts
