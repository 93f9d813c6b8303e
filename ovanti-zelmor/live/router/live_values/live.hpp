// The live values that controllers hold over the saved mix: a channel's
// gain, pan, mute and solo in `main`, its gain, pan and mute into each user
// mix, and the mute of each audio output. Each is held until it is let go,
// until the saved value of that very parameter changes (the saved edit
// wins) or until its channel, crossing or output goes away. Nothing here is
// ever saved, and a live value replaces the saved one: it is neither scaled
// by it nor faded into it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-mix/plan.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "zelmor-api/swap/swap.hpp"

namespace zelmor::sync {
struct SyncState;
}

namespace zelmor::router {

// The live values of one channel in one mix; an unset field lets the saved
// value play. A gain is linear (the taper's gain of a fader position), a
// pan −1..1.
struct Over {
  std::optional<float> gain;
  std::optional<float> pan;
  std::optional<bool> mute;
  std::optional<bool> solo;
  bool empty() const { return !gain && !pan && !mute && !solo; }
  bool operator==(const Over&) const = default;
};

// Where a mix operation acts: `main` (empty) or a user mix by name.
inline constexpr std::string_view in_main{};

class LiveMix {
 public:
  enum class Param { gain, pan, mute, solo };
  using Key = std::pair<std::string, std::string>;  // (user mix, channel id)
  struct Saved {
    float gain = 1.0f;
    bool muted = false;
    bool operator==(const Saved&) const = default;
  };

  // Channel id → its live values in `main`; never holds an empty `Over`.
  const std::map<std::string, Over, std::less<>>& main() const { return main_; }
  const std::map<Key, Over>& sends() const { return sends_; }

  // Sets one live value from a control's 0..1: a gain through the fader
  // taper, a pan as 2·v − 1 with a dead zone a little wider than 1/128
  // around the middle, a mute or solo on from 0.5.
  // The 0..1 the parameter stands at after it: what `value` reads back for
  // a channel of the plan, without looking the channel up again.
  float set(std::string_view mix, std::string_view id, Param param, float value);
  // The 0..1 a parameter stands at now, the live value over the saved one;
  // none for a channel not in `plan` or (in a user mix) not crossing into it.
  std::optional<float> value(const ovanti_mix::MixPlan& plan, std::string_view mix, std::string_view id,
                             Param param) const;
  // Clears one live value; whether it was held.
  bool let_go(std::string_view mix, std::string_view id, Param param);
  // `main`, from the plan the values were held over to a new one: a channel
  // gone loses everything, a channel whose saved gain, pan or mute changed
  // loses that live value (a saved value that is not a number counts as
  // changed); a solo stays while the channel does.
  void follow(const ovanti_mix::MixPlan& from, const ovanti_mix::MixPlan& to);
  // The user mixes' saved sends of a new sync state: a live send whose
  // crossing went is dropped, one whose saved gain or mute changed loses it.
  void follow_mixes(const mixes::Crossings& crossings);
  // One user mix's saved send of a channel it holds already, moved alone.
  void saved_send(std::string_view mix, std::string_view id, float gain);

  // The plan with `main`'s live gains, pans and mutes laid over it. A solo
  // is a mark that the state and the lights show: no plan plays it.
  ovanti_mix::MixPlan compose(ovanti_mix::MixPlan plan) const;
  // The same, laid over `plan` where it stands.
  void compose_over(ovanti_mix::MixPlan& plan) const;
  // The monitor plan with the live sends into user mixes laid over it
  // (`plan`: the mix plan whose channels the sends name).
  ovanti_mix::MonitorPlan compose_monitor(const ovanti_mix::MixPlan& plan,
                                          ovanti_mix::MonitorPlan monitor) const;
  // The entering plan with the live values that survive the switch from
  // `current`; this live mix is not changed.
  ovanti_mix::MixPlan compose_entering(const ovanti_mix::MixPlan& current,
                                       ovanti_mix::MixPlan entering) const;
  // The main-mix swap: the listed channels (resolved ids, none where an
  // element names no channel) muted but the one the swap steps to; whether
  // anything changed.
  bool swap(const ovanti_mix::MixPlan& plan, const std::vector<std::optional<std::string>>& ids,
            const zelmor_api::swap::Swap& swap);
  // The index of the first listed channel heard now (its mute known and
  // off); none when every one is muted or unknown.
  std::optional<std::uint64_t> current(const ovanti_mix::MixPlan& plan,
                                       const std::vector<std::optional<std::string>>& ids) const;

  // Soloes or lets go of a channel of `plan`; false when it is not in the
  // plan or its solo already is `on` (an unheld solo counting as off).
  bool set_solo(const ovanti_mix::MixPlan& plan, std::string_view id, bool on);
  // The plan's channels soloed now, in plan order.
  std::vector<std::string> soloed(const ovanti_mix::MixPlan& plan) const;
  // Every channel of `main` whose mute is held, with the held mute, in id order.
  std::vector<std::pair<std::string, bool>> held_mutes() const;

 private:
  Over* over(std::string_view mix, std::string_view id, bool make);
  std::map<std::string, Over, std::less<>> main_;
  std::map<Key, Over> sends_;
  std::map<Key, Saved> saved_;
};

// The live mutes of audio outputs, by output name; an entry is kept only
// while it differs from the output's saved mute.
class LiveOuts {
 public:
  using Outputs = std::vector<std::pair<std::string, bool>>;  // (name, saved mute)
  void set(const Outputs& outputs, std::string_view name, bool mute);
  // The mute heard: live over saved; none for an output not listed.
  std::optional<bool> heard(const Outputs& outputs, std::string_view name) const;
  bool let_go(std::string_view name);
  // From one outputs list to the next: a live mute whose output went, or
  // whose saved mute changed, is dropped.
  void follow(const Outputs& from, const Outputs& to);
  const std::map<std::string, bool, std::less<>>& held() const { return held_; }

 private:
  std::map<std::string, bool, std::less<>> held_;
};

}  // namespace zelmor::router
