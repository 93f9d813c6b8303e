// App taps of several apps keep their apps apart unless told to mix them:
// each app that plays gets a channel of its own, named once and kept while
// the hub runs, shown for ten minutes after the app went silent, and routed
// to the mix through the sync settings. A split that cannot start leaves the
// tap mixing its apps, and is tried again with the retry back-off.
#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/plane/store_apps.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/audio/sources/app_taps.hpp"

namespace zelmor::plane {

namespace {

constexpr auto kShownAfterSilence = std::chrono::seconds(600);

// Name and capture key together identify a split: a tap whose key changes under the same name
// counts as a new split, and the old one ends.
struct WantedSplit {
  std::string name;
  std::string key;
  sources::Selection selection;
};

// Both the split and the question whether a tap heard nothing build their selection here, so the
// two agree. A channel with no mute choice of its own counts as `muted`.
sources::Selection selection_of(const inputs::InputChannel& channel, inputs::Tap tap) {
  sources::Selection s;
  s.tap = std::move(tap);
  s.mute = channel.tap_mute.value_or(inputs::TapMute::muted);
  return s;
}

}  // namespace

// Starts and stops the splits the inputs want, names the app channels and
// routes them; whether the app channel rows changed. Does not commit.
bool Store::follow_apps() {
  const parts::Apps::Followed followed =
      apps_.follow(core_.edit_sync(), core_.edit_hubs(), core_.setup(), clock());
  if (followed.sync) send_sync();
  if (followed.rows) present_.keep(present_now());
  return followed.rows;
}

namespace parts {

Apps::Followed Apps::follow(Sync& sync, channels::Hubs& hubs, const Setup& setup, const Instant now) {
  sources::AppTaps& taps = taps_ ? *taps_ : sources::hub_app_taps();
  AppsState& a = apps_;
  // Read before the taps are looked at: a change that arrives during this pass leaves the counts
  // unequal, so `taps_changed` reports it and another follow picks it up.
  a.generation_seen = taps.changes();

  std::vector<WantedSplit> wanted;
  // When splitting is not possible `wanted` stays empty, which ends the running splits and forgets
  // the failed tries below.
  if (taps.may_split()) {
    for (const inputs::InputChannel& c : sync.router.inputs.channels) {
      if (c.kind != inputs::InputKind::audio || c.of || !c.enabled || c.one_mix) continue;
      std::optional<inputs::Tap> tap = c.tap();
      // A plain list needs two apps to be worth splitting: {A} is passed over, {A, B} is split. An
      // all-except tap qualifies however few apps it lists, since the list names what it leaves
      // out.
      if (!tap || (!tap->all_except && tap->apps.size() < 2)) continue;
      std::optional<std::string> key = c.capture_key();
      if (!key) continue;
      wanted.push_back({c.name, *key, selection_of(c, std::move(*tap))});
    }
  }
  auto is_wanted = [&](const std::string& name, const std::string& key) {
    return std::ranges::any_of(wanted, [&](const WantedSplit& w) { return w.name == name && w.key == key; });
  };

  // Ended splits let go of their open taps before new ones are opened, so a tap with a changed key
  // doesn't hold the old and the new at once.
  std::erase_if(a.splits, [&](const AppsState::Running& r) { return !is_wanted(r.name, r.key); });
  // A tap no longer wanted loses its back-off too; wanted again later, it is tried at once.
  a.tries.retain([&](const std::pair<std::string, std::string>& k) { return is_wanted(k.first, k.second); });
  if (setup.io) {
    // Heeded before the loop below, so that a retry asked for can take effect in this same pass.
    // The ask names the capture key, not the channel.
    a.tries.heed(
        *setup.io->board.asks(), now,
        [](const std::pair<std::string, std::string>& k) -> retry::Of { return retry::AppTap{k.second}; });
  }

  for (const WantedSplit& w : wanted) {
    const auto running = std::ranges::find_if(
        a.splits, [&](const AppsState::Running& r) { return r.name == w.name && r.key == w.key; });
    if (running != a.splits.end()) continue;
    const std::pair<std::string, std::string> key{w.name, w.key};
    if (retry::Backoff* backoff = a.tries.find(key); backoff && !backoff->may_try(now)) continue;
    auto held = taps.split(w.name, w.selection, setup.sample_rate, setup.channels);
    if (held) {
      // Success forgets the back-off: the tap is no longer shown as failed, and a later failure is
      // logged as a first one.
      a.tries.retain([&](const std::pair<std::string, std::string>& k) { return k != key; });
      a.splits.push_back({w.name, w.key, std::make_shared<sources::AppTaps::OpenTap>(std::move(*held))});
      continue;
    }
    // Looked up before `failed` records the key, so only the first of a run of failures is logged.
    if (a.tries.find(key) == nullptr) {
      logger::warn(logs::apps, "audio: {} plays its apps as one mix: {}", ovanti_base::text::quoted(w.name),
                   sources::why(held.error()));
    }
    a.tries.failed(key, now);
  }

  // The app channels: a name per app, free of this machine's other rows.
  auto taken = [&](const std::string& tap, const std::string& candidate) {
    for (const inputs::InputChannel& c : sync.router.inputs.channels) {
      // A row that belongs to this same tap does not block the name, so an app channel can take up
      // the row already kept for it.
      if (c.name == candidate && c.of != tap) return true;
    }
    // Names of silent and hidden apps count as taken too, whichever tap they came from.
    return std::ranges::any_of(a.names, [&](const auto& named) { return named.second == candidate; });
  };
  std::vector<AppRowShown> rows;
  for (const AppsState::Running& split : a.splits) {
    for (const sources::AppChannel& app : taps.apps(split.name)) {
      const std::pair<std::string, std::string> id{split.name, app.key};
      auto named = a.names.find(id);
      if (named == a.names.end()) {
        std::string candidate = app.name;
        // With "Music" and "Music 2" taken, the app "Music" becomes "Music 3".
        for (int n = 2; taken(split.name, candidate); ++n) candidate = fmt::format("{} {}", app.name, n);
        named = a.names.emplace(id, std::move(candidate)).first;
      }
      AppRowShown row{split.name, named->second, app.key, app.name, app.status, app.pid, app.playing};
      if (app.playing) {
        a.gone.erase(id);
      } else {
        // `try_emplace` keeps the time silence was first noticed; later passes don't move it.
        // Noticed at 0 s, the row is still shown at 599 s and left out from 600 s. Its name stays
        // in `names`, so it returns under the same one.
        const Instant since = a.gone.try_emplace(id, now).first->second;
        if (now - since >= kShownAfterSilence) continue;
      }
      rows.push_back(std::move(row));
    }
  }
  const bool changed = rows != a.rows;
  a.rows = std::move(rows);

  std::vector<channels::AppRow> triples;
  for (const AppRowShown& row : a.rows) triples.push_back({row.tap, row.name, row.app});
  // Handed over before the routes are built, because each route below asks `hubs` for its
  // channel's key.
  hubs.set_apps(std::move(triples));

  auto muted = [&](const std::string& name) {
    return std::ranges::any_of(sync.router.inputs.channels,
                               [&](const inputs::InputChannel& c) { return c.name == name && c.mute; });
  };
  std::vector<router::SyncState::AppRoute> routes;
  for (const AppRowShown& row : a.rows) {
    // A silent app keeps its row but gets no route.
    if (!row.playing) continue;
    const auto ring = hubs.key_of(zelmor_api::state::channel_id("local", row.name));
    if (!ring) continue;
    // Muting either the tap or the app's own row mutes the route.
    routes.push_back({row.name, row.tap, row.key, *ring, muted(row.tap) || muted(row.name)});
  }
  std::vector<std::string> apart;
  for (const AppsState::Running& split : a.splits) apart.push_back(split.name);
  Followed followed{.rows = changed};
  if (apart != sync.router.split_taps || routes != sync.router.app_routes) {
    // Copied, not moved: `apart` is still needed for `a.apart` below.
    sync.router.split_taps = apart;
    sync.router.app_routes = std::move(routes);
    followed.sync = true;
  }
  a.apart = std::move(apart);
  return followed;
}

void Apps::heard_nothing_into(Present& present, const Sync& sync, const Instant now) const {
  sources::AppTaps& taps = taps_ ? *taps_ : sources::hub_app_taps();
  for (const inputs::InputChannel& c : sync.router.inputs.channels) {
    if (!c.enabled || c.of || c.kind != inputs::InputKind::audio) continue;
    std::optional<inputs::Tap> tap = c.tap();
    const std::optional<std::string> key = c.capture_key();
    if (!tap || !key) continue;
    if (taps.heard_nothing(*key, c.name, selection_of(c, std::move(*tap)), now))
      present.heard_nothing.push_back(c.name);
  }
}

// Only names and silences move here. A running split keeps the old name until the next follow,
// which ends it and starts one under the new name.
Apps::Remembered Apps::rename_tap(const std::string& from, const std::string& to) {
  Remembered before{apps_.names, apps_.gone};
  auto move = [&](auto& by_tap) {
    for (auto it = by_tap.begin(); it != by_tap.end();) {
      if (it->first.first != from) {
        ++it;
        continue;
      }
      // The iterator steps on before its entry is extracted, which would otherwise invalidate it.
      // An entry put back under `to` and met again is skipped, as its tap no longer matches.
      auto entry = by_tap.extract(it++);
      by_tap.insert_or_assign({to, entry.key().second}, std::move(entry.mapped()));
    }
  };
  move(apps_.names);
  move(apps_.gone);
  return before;
}

// Replaces both maps whole, so it belongs right after the refused rename: names given by a follow
// in between would be lost.
void Apps::put_back(Remembered remembered) {
  apps_.names = std::move(remembered.names);
  apps_.gone = std::move(remembered.gone);
}

// Stays true until the next `follow`; asking does not reset it.
bool Apps::taps_changed() const {
  const sources::AppTaps& taps = taps_ ? *taps_ : sources::hub_app_taps();
  return apps_.generation_seen != taps.changes();
}

void Apps::shown_into(Present& present, const Sync& sync) const {
  const sources::AppTaps& taps = taps_ ? *taps_ : sources::hub_app_taps();
  auto row_of = [&](const std::string& name) -> const inputs::InputChannel* {
    for (const inputs::InputChannel& c : sync.router.inputs.channels)
      if (c.name == name) return &c;
    return nullptr;
  };
  for (const AppRowShown& row : apps_.rows) {
    const inputs::InputChannel* own = row_of(row.name);
    const inputs::InputChannel* tap = row_of(row.tap);
    // The app's own row decides when it has one; otherwise the tap's mute stands in.
    const bool muted = own != nullptr ? own->mute : tap != nullptr && tap->mute;
    present.apps.push_back({row.name, zelmor_api::state::AppOf{row.tap, row.pid, !row.playing}, muted,
                            sync.router.app_offset(row.tap, row.name)});
    present.notes.emplace_back(row.name, Note{row.status, false});
  }
  // A split that failed: its tap plays its apps as one mix meanwhile.
  for (const auto& [key, backoff] : apps_.tries.entries()) {
    const std::optional<std::string> failure = taps.split_status(key.first);
    if (!failure) continue;
    // The failure replaces the notes the tap already had, leaving it with this one.
    std::erase_if(present.notes, [&](const auto& note) { return note.first == key.first; });
    present.notes.emplace_back(
        key.first, Note{retry::said(fmt::format("{}; playing its apps as one mix", *failure), backoff.paused),
                        backoff.paused});
  }
}

}  // namespace parts

}  // namespace zelmor::plane
