/*
 * Holds the rules for which channel sounds in which mix. Tables pass check_mixes, which reports
 * the first problem, and from_mixes, which turns them into a Crossings without reporting anything;
 * the setters then edit that value and lists hands it back per mix. Membership of main has two
 * forms: while pinned is set it names the local channels that are in, and main_out names the
 * others that are out; without it main_out covers all channels. saved strips the replay channels
 * and with_session lays them back over a fresh load.
 */
#include "ovanti-zelmor/setup/mixes/mixes.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/name_rule.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::mixes {
namespace {


// Keeps the ceiling within -20 to 0: -40 becomes -20, 2 becomes 0, -3 stays. NaN is caught first
// because std::max would hand it straight back.
float limited_ceiling(float db) {
  if (std::isnan(db) || db > 0.0f) return 0.0f;
  return std::max(db, -20.0f);
}

// Does nothing when `from` is absent, so a rename never adds an id. If `to` is already in the set
// the two merge into one.
template <class Set>
void replace_in(Set& set, std::string_view from, std::string_view to) {
  auto it = set.find(std::string(from));
  if (it == set.end()) return;
  // Erasing before inserting keeps the id in place when both names are equal.
  set.erase(it);
  set.insert(std::string(to));
}

// A channel a file names without its hub is one of this machine's, as the
// state shows it: the ids of a mix's table, each completed.
std::vector<std::string> completed(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(zelmor_api::state::full_id(id));
  return out;
}

std::map<std::string, float> completed(const std::map<std::string, float>& gains) {
  std::map<std::string, float> out;
  // "tone" and "local·tone" complete to the same id; emplace then keeps the first one met in map
  // order.
  for (const auto& [id, gain] : gains) out.emplace(zelmor_api::state::full_id(id), gain);
  return out;
}

}  // namespace

bool is_local(std::string_view id) {
  const auto parts = zelmor_api::state::split_id(id);
  return parts && parts->hub == zelmor_api::state::LOCAL_HUB;
}

bool is_replay_id(std::string_view id) {
  const auto parts = zelmor_api::state::split_id(id);
  return parts && is_replay_hub(parts->hub);
}

std::optional<std::string> name_problem(std::string_view name) {
  // "local" is reserved although it can have no table; check_mixes lets only main and replays past
  // this test.
  if (name == "main" || name == "local" || name == "replays") {
    return fmt::format("{} is a mix every hub has", ovanti_base::text::quoted(name));
  }
  return zelmor_api::state::name_problem(name, "mix");
}

ovanti_base::Result<void> check_mixes(const std::vector<MixConfig>& tables) {
  std::set<std::string> seen;
  std::size_t own = 0;
  for (const MixConfig& t : tables) {
    // Comes before the name checks, so a second "replays" is refused as a duplicate although the
    // name itself is allowed.
    if (!seen.insert(t.name).second) {
      return ovanti_base::fail(
          fmt::format("[[mix]] {}: two mixes of one name", ovanti_base::text::q(t.name)));
    }
    if (t.name == "main") {
      if (t.timing == MixTiming::live) {
        return ovanti_base::fail(fmt::format(
            "[[mix]] {}: main is the program, in time with the room; make a mix of your own to set live",
            ovanti_base::text::q(t.name)));
      }
    } else if (t.name != "replays") {
      if (std::optional<std::string> problem = name_problem(t.name)) {
        return ovanti_base::fail(fmt::format("[[mix]] {}: {}", ovanti_base::text::q(t.name), *problem));
      }
      ++own;
    }
  }
  // 16 is MAX_USER_MIXES + 1, so the two must change together. main and replays are not counted:
  // 17 tables pass when they are among them.
  if (own >= 16) {
    return ovanti_base::fail(
        fmt::format("{} [[mix]] tables of your own: this hub makes at most {}", own, MAX_USER_MIXES));
  }
  return {};
}

bool default_on(std::string_view mix) {
  return mix == "main";
}

Crossings Crossings::from_mixes(const std::vector<MixConfig>& tables) {
  Crossings c;
  for (const MixConfig& table : tables) {
    MixConfig t = table;
    // Ids are completed before anything else, since all later lookups and the is_local tests work
    // on full ids.
    t.gains = completed(table.gains);
    if (table.in) t.in = completed(*table.in);
    t.out = completed(table.out);
    t.mute = completed(table.mute);
    const std::string& n = t.name;
    if (n == "main") {
      c.main_out.insert(t.out.begin(), t.out.end());
      if (t.in) {
        // Only local ids are pinned; other channels are in main unless main_out names them. An
        // empty `in` still pins, to an empty set, which keeps all local channels out.
        std::set<std::string> pinned;
        for (const std::string& id : *t.in) {
          if (is_local(id)) pinned.insert(id);
        }
        c.pinned = std::move(pinned);
        // Must follow the insert into main_out above: with `in` {local·a} and `out` {local·b,
        // mesh·c}, only mesh·c stays, as pinned already decides for local·b.
        std::erase_if(c.main_out, [](const std::string& id) { return is_local(id); });
      } else {
        c.pinned.reset();
      }
    } else if (n != "replays" && !c.user_mix(n)) {
      // A mix that finds no free slot is left out without an error.
      if (std::optional<std::uint32_t> slot = free_slot(c.user_mixes)) {
        UserMix mix{n, *slot, {}};
        if (t.in) {
          // With `in` given it alone decides membership: a listed channel without a gain gets 1,
          // and a gain for an unlisted channel is dropped. Without `in`, the keys of the gains are
          // the members.
          for (const std::string& id : *t.in) {
            auto g = t.gains.find(id);
            mix.gains[id] = zelmor_api::state::sane_gain(g == t.gains.end() ? 1.0f : g->second);
          }
        } else {
          for (const auto& [id, gain] : t.gains) mix.gains[id] = zelmor_api::state::sane_gain(gain);
        }
        c.user_mixes.push_back(std::move(mix));
      }
    }
    if (t.timing == MixTiming::live && n != "main") c.live.insert(n);
    // The test for empty keeps operator[] from creating an empty set. No setter leaves one behind
    // either, and comparing two Crossings relies on that.
    if (!t.mute.empty()) c.mutes[n].insert(t.mute.begin(), t.mute.end());
    if (t.limiter) {
      // A table may give only one of the two values; the other falls back to the mix's default,
      // and set_limit stores nothing if the result is the default.
      bool on = t.limiter->on.value_or(default_on(n));
      float ceiling = t.limiter->ceiling_db ? limited_ceiling(*t.limiter->ceiling_db) : 0.0f;
      c.set_limit(n, on, ceiling);
    }
  }
  return c;
}

Crossings Crossings::with_session(Crossings fresh, const Crossings& running) {
  for (const std::string& id : running.main_out) {
    if (is_replay_id(id)) fresh.main_out.insert(id);
  }
  for (const UserMix& mix : running.user_mixes) {
    auto it = std::find_if(fresh.user_mixes.begin(), fresh.user_mixes.end(),
                           [&](const UserMix& m) { return m.name == mix.name; });
    // A mix that the fresh tables no longer have is not brought back for the sake of its replay
    // channels.
    if (it == fresh.user_mixes.end()) continue;
    for (const auto& [id, gain] : mix.gains) {
      if (is_replay_id(id)) it->gains[id] = gain;
    }
  }
  for (const auto& [mix, ids] : running.mutes) {
    for (const std::string& id : ids) {
      if (is_replay_id(id)) fresh.mutes[mix].insert(id);
    }
  }
  return fresh;
}

Crossings Crossings::saved() const {
  Crossings c = *this;
  std::erase_if(c.main_out, [](const std::string& id) { return is_replay_id(id); });
  for (UserMix& mix : c.user_mixes) {
    std::erase_if(mix.gains, [](const auto& entry) { return is_replay_id(entry.first); });
  }
  for (auto& [mix, ids] : c.mutes) std::erase_if(ids, [](const std::string& id) { return is_replay_id(id); });
  // A mix that muted only replay channels would otherwise keep an empty set.
  std::erase_if(c.mutes, [](const auto& entry) { return entry.second.empty(); });
  return c;
}

MixLists Crossings::lists(std::string_view mix) const {
  MixLists out;
  std::string key(mix);
  if (auto m = mutes.find(key); m != mutes.end()) out.mute.assign(m->second.begin(), m->second.end());
  if (auto l = limits.find(key); l != limits.end()) out.limiter = l->second;
  out.live = live.contains(key);
  if (mix == "main") {
    // An empty pinned set is written as an empty list, not left out, because reading the table
    // back without `in` would unpin main.
    if (pinned) out.in = std::vector<std::string>(pinned->begin(), pinned->end());
    out.out.assign(main_out.begin(), main_out.end());
  } else if (const UserMix* u = user_mix(mix)) {
    std::vector<std::string> in;
    for (const auto& [id, gain] : u->gains) in.push_back(id);
    out.in = std::move(in);
  }
  return out;
}

// The pointer points into user_mixes and is good only until that vector changes.
const UserMix* Crossings::user_mix(std::string_view name) const {
  auto it =
      std::find_if(user_mixes.begin(), user_mixes.end(), [&](const UserMix& m) { return m.name == name; });
  return it == user_mixes.end() ? nullptr : &*it;
}

bool Crossings::exists(std::string_view mix) const {
  return mix == "main" || mix == "replays" || user_mix(mix) != nullptr;
}

// Slot 0 belongs to replays and 1 to 15 to user mixes; main has none.
std::optional<std::uint32_t> Crossings::slot(std::string_view mix) const {
  if (mix == "replays") return 0;
  if (const UserMix* u = user_mix(mix)) return u->slot;
  return std::nullopt;
}

// Takes the lowest gap, so with 1, 2 and 4 in use the answer is 3.
std::optional<std::uint32_t> Crossings::free_slot(const std::vector<UserMix>& mixes) {
  for (std::uint32_t s = 1; s <= MAX_USER_MIXES; ++s) {
    if (std::none_of(mixes.begin(), mixes.end(), [&](const UserMix& m) { return m.slot == s; })) return s;
  }
  return std::nullopt;
}

// All refusals come before the push, so a failed call changes nothing. The gains are stored as
// given, without the completing and limiting that from_mixes does.
ovanti_base::Result<void> Crossings::make(std::string_view name, std::map<std::string, float> gains) {
  if (std::optional<std::string> problem = name_problem(name)) return ovanti_base::fail(*problem);
  if (user_mix(name))
    return ovanti_base::fail(fmt::format("there is a mix {} already", ovanti_base::text::quoted(name)));
  std::optional<std::uint32_t> s = free_slot(user_mixes);
  if (!s) return ovanti_base::fail(fmt::format("this hub makes at most {} mixes of yours", MAX_USER_MIXES));
  user_mixes.push_back(UserMix{std::string(name), *s, std::move(gains)});
  return {};
}

// Settings held by name go too, otherwise a later mix of the same name would inherit them. The
// slot becomes free with the entry.
void Crossings::unmake(std::string_view name) {
  std::erase_if(user_mixes, [&](const UserMix& m) { return m.name == name; });
  std::string key(name);
  mutes.erase(key);
  limits.erase(key);
  live.erase(key);
}

// The mix keeps its slot and gains. `to` is not checked here: settings already held under it are
// overwritten, so the caller has to pass a valid, unused name.
void Crossings::rename_mix(std::string_view from, std::string_view to) {
  for (UserMix& m : user_mixes) {
    if (m.name == from) {
      m.name = std::string(to);
      break;
    }
  }
  std::string f(from), t(to);
  if (auto node = mutes.extract(f)) {
    node.key() = t;
    mutes.insert_or_assign(t, std::move(node.mapped()));
  }
  if (auto node = limits.extract(f)) limits.insert_or_assign(t, node.mapped());
  if (live.erase(f)) live.insert(t);
}

void Crossings::rename(std::string_view from, std::string_view to) {
  replace_in(main_out, from, to);
  if (pinned) replace_in(*pinned, from, to);
  for (auto& [mix, ids] : mutes) replace_in(ids, from, to);
  for (UserMix& m : user_mixes) {
    // If the mix already has `to`, the moved gain wins: a at 0.5 renamed onto b at 2 leaves b at
    // 0.5.
    if (auto node = m.gains.extract(std::string(from)))
      m.gains.insert_or_assign(std::string(to), node.mapped());
  }
}

void Crossings::forget(std::string_view id) {
  std::string key(id);
  main_out.erase(key);
  // Removing the last pinned id leaves an empty set, so main stays pinned.
  if (pinned) pinned->erase(key);
  for (auto& [mix, ids] : mutes) ids.erase(key);
  std::erase_if(mutes, [](const auto& entry) { return entry.second.empty(); });
  for (UserMix& m : user_mixes) m.gains.erase(key);
}

// The default differs by case: an unlisted channel is out when it is local and main is pinned, and
// in otherwise.
bool Crossings::in_main(std::string_view id) const {
  std::string key(id);
  if (pinned && is_local(id)) return pinned->contains(key);
  return !main_out.contains(key);
}

bool Crossings::sounds_in_main(std::string_view id) const {
  return in_main(id) && !muted("main", id);
}

// Branches on the same condition as in_main, so a write lands in the set that the next read
// consults.
void Crossings::set_in_main(std::string_view id, bool in) {
  std::string key(id);
  if (pinned && is_local(id)) {
    if (in)
      pinned->insert(key);
    else
      pinned->erase(key);
  } else if (in) {
    main_out.erase(key);
  } else {
    main_out.insert(key);
  }
}

// Switches main to the pinned form without changing what is in it, provided `ids` holds all local
// channels: one that is missing drops out of main. A second call does nothing.
void Crossings::pin_main(const std::vector<std::string>& ids) {
  if (pinned) return;
  std::set<std::string> set;
  for (const std::string& id : ids) {
    if (is_local(id) && !main_out.contains(id)) set.insert(id);
  }
  pinned = std::move(set);
  std::erase_if(main_out, [](const std::string& id) { return is_local(id); });
}

// No gain takes the channel out of the mix. False means only that there is no such user mix;
// removing a channel that was not in it still returns true.
bool Crossings::set_user_gain(std::string_view mix, std::string_view id, std::optional<float> gain) {
  auto it =
      std::find_if(user_mixes.begin(), user_mixes.end(), [&](const UserMix& m) { return m.name == mix; });
  if (it == user_mixes.end()) return false;
  if (gain)
    it->gains.insert_or_assign(std::string(id), *gain);
  else
    it->gains.erase(std::string(id));
  return true;
}

bool Crossings::muted(std::string_view mix, std::string_view id) const {
  auto it = mutes.find(std::string(mix));
  return it != mutes.end() && it->second.contains(std::string(id));
}

void Crossings::set_muted(std::string_view mix, std::string_view id, bool on) {
  std::string key(mix);
  if (on) {
    mutes[key].insert(std::string(id));
    return;
  }
  auto it = mutes.find(key);
  if (it == mutes.end()) return;
  it->second.erase(std::string(id));
  if (it->second.empty()) mutes.erase(it);
}

void Crossings::set_limit(std::string_view mix, bool on, float ceiling_db) {
  // Storing only what differs lets the default stay implicit. "keys" off at -3 is kept, since its
  // ceiling alone differs.
  if (on == default_on(mix) && ceiling_db == 0.0f) {
    limits.erase(std::string(mix));
  } else {
    limits.insert_or_assign(std::string(mix), Limit{on, ceiling_db});
  }
}

}  // namespace zelmor::mixes
