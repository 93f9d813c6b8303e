// The live values that controllers hold over the saved mix of `main`: a
// channel's gain, pan, mute and solo, each held until it is let go, until
// the saved value of that very parameter changes (the saved edit wins) or
// until the channel leaves the mix. Nothing here is ever saved.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-mix/plan.hpp"

namespace zelmor::router {

// The live values of one channel; an unset field lets the saved value play.
struct Over {
  std::optional<float> gain;
  std::optional<float> pan;
  std::optional<bool> mute;
  std::optional<bool> solo;
  bool empty() const { return !gain && !pan && !mute && !solo; }
  bool operator==(const Over&) const = default;
};

class LiveMix {
 public:
  enum class Param { gain, pan, mute, solo };

  // Channel id → its live values; never holds an empty `Over`.
  const std::map<std::string, Over, std::less<>>& main() const { return main_; }

  void set(std::string_view id, Param param, float value);
  // Clears one live value; whether it was held.
  bool let_go(std::string_view id, Param param);
  // From the plan the values were held over to a new one: a channel gone
  // loses everything, a channel whose saved gain, pan or mute changed loses
  // that live value (a saved value that is not a number counts as changed);
  // a solo stays while the channel does.
  void follow(const ovanti_mix::MixPlan& from, const ovanti_mix::MixPlan& to);

  // The plan with the live gains, pans and mutes laid over it. A solo is a
  // mark that the state and the lights show: no plan plays it.
  ovanti_mix::MixPlan compose(ovanti_mix::MixPlan plan) const;
  // The entering plan with the live values that survive the switch from
  // `current`; this live mix is not changed.
  ovanti_mix::MixPlan compose_entering(const ovanti_mix::MixPlan& current, ovanti_mix::MixPlan entering) const;

  // Soloes or lets go of a channel of `plan`; false when it is not in the
  // plan or its solo already is `on` (an unheld solo counting as off).
  bool set_solo(const ovanti_mix::MixPlan& plan, std::string_view id, bool on);
  // The plan's channels soloed now, in plan order.
  std::vector<std::string> soloed(const ovanti_mix::MixPlan& plan) const;
  // Every channel whose mute is held, with the held mute, in id order.
  std::vector<std::pair<std::string, bool>> held_mutes() const;

 private:
  std::map<std::string, Over, std::less<>> main_;
};

}  // namespace zelmor::router
