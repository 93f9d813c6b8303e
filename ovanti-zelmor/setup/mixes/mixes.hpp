// Which audio channel crosses into which audio mix: membership of `main`,
// the user mixes with their gains and fixed slots, mutes per mix, limiter
// settings that differ from the default, and which mixes play live, from the
// `[[mix]]` tables of the routing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::mixes {

using zelmor_api::monitor::MixTiming;

// The [[mix]] table's types are the configuration's own, which carries the
// routing's audio mixes.
using config::FileSlot;
using config::LimiterConfig;
using config::MixConfig;
using config::MixKind;
using config::NamedSlot;

// ---- crossings -------------------------------------------------------------

inline constexpr std::size_t MAX_USER_MIXES = 15;

// Ids of this machine's channels begin with "local·".
bool is_local(std::string_view id);
using zelmor_api::state::is_replay_hub;
// The id's hub (the text before its first "·") is a replay hub.
bool is_replay_id(std::string_view id);

// Why `name` cannot be a user mix's name, or nothing.
std::optional<std::string> name_problem(std::string_view name);
// The routing's [[mix]] tables as a whole: each name once, `main` never
// live, at most MAX_USER_MIXES of the user's own; the first problem as the
// sentence that refuses them.
ovanti_base::Result<void> check_mixes(const std::vector<MixConfig>& tables);

struct UserMix {
  std::string name;
  std::uint32_t slot = 0;  // 1..=15, fixed for the mix's life
  std::map<std::string, float> gains;
  bool operator==(const UserMix&) const = default;
};

struct Limit {
  bool on = false;
  float ceiling_db = 0.0f;
  bool operator==(const Limit&) const = default;
};

// What the routing writer puts in one mix's table.
struct MixLists {
  std::optional<std::vector<std::string>> in;
  std::vector<std::string> out;
  std::vector<std::string> mute;
  std::optional<Limit> limiter;
  bool live = false;
  bool operator==(const MixLists&) const = default;
};

struct Crossings {
  std::optional<std::set<std::string>> pinned;
  std::vector<UserMix> user_mixes;
  std::set<std::string> main_out;
  std::map<std::string, std::set<std::string>> mutes;
  std::map<std::string, Limit> limits;
  std::set<std::string> live;

  bool operator==(const Crossings&) const = default;

  static Crossings from_mixes(const std::vector<MixConfig>& tables);
  // The fresh crossings with the running ones' replay-hub entries laid over.
  static Crossings with_session(Crossings fresh, const Crossings& running);
  Crossings saved() const;
  MixLists lists(std::string_view mix) const;

  bool exists(std::string_view mix) const;
  std::optional<std::uint32_t> slot(std::string_view mix) const;
  static std::optional<std::uint32_t> free_slot(const std::vector<UserMix>& mixes);
  const UserMix* user_mix(std::string_view name) const;

  ovanti_base::Result<void> make(std::string_view name, std::map<std::string, float> gains);
  void unmake(std::string_view name);
  void rename_mix(std::string_view from, std::string_view to);
  void rename(std::string_view from, std::string_view to);
  void forget(std::string_view id);

  bool in_main(std::string_view id) const;
  bool sounds_in_main(std::string_view id) const;
  void set_in_main(std::string_view id, bool in);
  void pin_main(const std::vector<std::string>& ids);
  bool set_user_gain(std::string_view mix, std::string_view id, std::optional<float> gain);
  bool muted(std::string_view mix, std::string_view id) const;
  void set_muted(std::string_view mix, std::string_view id, bool muted);
  void set_limit(std::string_view mix, bool on, float ceiling_db);
};

// The default limiter: on for `main` only, ceiling 0 dBFS.
bool default_on(std::string_view mix);

}  // namespace zelmor::mixes
