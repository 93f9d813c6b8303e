// Vibe and routing switches: at once, or on the next beat or bar line of the
// shared Link clock. A document not ready in memory is read on the plane's
// worker and comes back matched by its ticket; a prepared switch waiting for
// its line is armed at the router for that very moment, and rolled to the
// next line when it is not prepared in time.
#include <chrono>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/hub/plans.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;
namespace sw = layers::switching;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "plane::store::switches";

std::string beat_text(double beat) {
  return fmt::format("{}", beat);
}

// When a switch asked `at` lands: a line, or why there is none (absent for
// `now`, which asks for no line).
struct When {
  std::optional<sw::Landing> line;
  std::optional<std::string> reason;
};

// For `now` both fields stay empty. Otherwise exactly one is set: the landing found on the Link
// clock, or the text saying why there is none. `late_us` is passed straight on to `line_on`.
When when(const std::optional<sw::LinkReport>& report, ly::SwitchAt at, std::uint64_t now_us,
          std::uint64_t late_us) {
  if (at == ly::SwitchAt::now) return {};
  const sw::Step step = at == ly::SwitchAt::next_beat ? sw::Step::beat() : sw::Step::bar();
  auto line = sw::line_on(report, step, now_us, late_us);
  if (auto* landing = std::get_if<sw::Landing>(&line)) return {*landing, std::nullopt};
  return {std::nullopt, std::get<std::string>(line)};
}

// The routing's destinations, mutes and mixes over a copy of the sync
// state and the destination configurations.
void lay_over(const routing::Routing& routing, hub::SyncState& sync, std::vector<config::DestConfig>& dests,
              std::vector<config::MixConfig>* mixes_out = nullptr) {
  // Works in place on whatever it is given: `lay_routing` passes the live state, `arm` passes
  // private copies. The routing replaces mutes and gains and doesn't merge with them.
  routing.apply_dests(dests);
  for (inputs::InputChannel& channel : sync.inputs.channels) {
    // Starting from false means a channel the routing doesn't mention comes out unmuted, whatever
    // it was before. If several "local" rows name the channel, the last one that sets `mute` wins.
    bool mute = false;
    for (const config::InputConfig& input : routing.input) {
      if (input.name != "local") continue;
      for (const config::ChannelConfig& row : input.channel)
        if (row.name == channel.name && row.mute) mute = *row.mute;
    }
    channel.mute = mute;
  }
  std::vector<config::MixConfig> mixes;
  // Taken by value because `kind` is overwritten, and the routing document itself must keep what
  // it was read with.
  for (config::MixConfig mix : routing.mix) {
    mix.kind = config::MixKind::audio;
    mixes.push_back(std::move(mix));
  }
  // Cleared first, so a routing without a "main" or "replays" mix leaves that gain table empty and
  // doesn't inherit the previous routing's gains.
  sync.main_gains.clear();
  sync.replays_gains.clear();
  for (const config::MixConfig& m : mixes) {
    if (m.name != "main" && m.name != "replays") continue;
    auto& gains = m.name == "main" ? sync.main_gains : sync.replays_gains;
    for (const auto& [id, g] : m.gains) gains[id] = zelmor_api::state::sane_gain(g);
  }
  sync.crossings = mixes::Crossings::from_mixes(mixes);
  sync.dest_mixes = hub::dest_mixes(dests);
  if (mixes_out != nullptr) *mixes_out = std::move(mixes);
}

}  // namespace

std::optional<sw::LinkReport> Store::link_report() const {
  if (!link_) return std::nullopt;
  return sw::LinkReport{link_->ts, link_->beat, link_->bpm, link_->quantum, link_->playing};
}

// Makes a routing live in two places: `lay_over` rewrites the router's state and the destination
// setup, then the crossings and the two gain tables are carried over to the store's own `sync_`.
void Store::lay_routing(const routing::Routing& routing) {
  std::vector<config::MixConfig> mixes;
  lay_over(routing, sync_.router, setup_.dests, &mixes);
  sync_.crossings = sync_.router.crossings;
  sync_.main_gains.clear();
  sync_.replays_gains.clear();
  for (const config::MixConfig& m : mixes) {
    if (m.name == "main") sync_.main_gains.insert(m.gains.begin(), m.gains.end());
    if (m.name == "replays") sync_.replays_gains.insert(m.gains.begin(), m.gains.end());
  }
}

// ---- arming the router ----

void Store::arm() {
  // A switch counts as armed only when it has a beat to land on and its document is already in
  // memory. One still being read is left out.
  const bool vibe_armed = vibe_switch_ && vibe_switch_->beat && vibe_prepared_;
  const bool routing_armed = routing_switch_ && routing_switch_->beat && routing_prepared_;
  if (!vibe_armed && !routing_armed) {
    // `arm_flag_` remembers that the router holds an armed switch, so the withdrawal (an `Arm`
    // with nothing in it) is sent once and not on every call with nothing armed.
    if (arm_flag_) {
      arm_flag_ = false;
      if (router_tx_) (void)router_tx_.send(hub::command::Arm{std::nullopt});
    }
    return;
  }
  // One arming covers both layers, at the earlier moment. With a vibe due at 2000000 and a routing
  // at 4000000, `moment` is 2000000.
  std::uint64_t moment = UINT64_MAX;
  if (vibe_armed) moment = std::min(moment, vibe_switch_->due_us);
  if (routing_armed) moment = std::min(moment, routing_switch_->due_us);
  // The router gets its own copies, because the live state must stay as it is until the tick lands
  // the switch. The new routing is laid over them only if it is due at this very moment; in a
  // vibe-first case they carry the present routing.
  auto sync = std::make_shared<hub::SyncState>(sync_.router);
  auto dests = std::make_shared<std::vector<config::DestConfig>>(setup_.dests);
  if (routing_armed && routing_switch_->due_us == moment) lay_over(routing_prepared_->routing, *sync, *dests);
  // The moment on the hub clock as a monotonic instant, saturating.
  const std::uint64_t now = hub_now();
  // Converts hub time to the steady clock through the distance from now: a moment of 5000000 with
  // the hub at 4250000 gives `here` plus 750 ms. A moment already past gives `here`, which also
  // avoids an unsigned subtraction wrapping round.
  const Instant here = Clock::now();
  Instant due = here;
  if (moment > now) {
    const std::uint64_t ahead = moment - now;
    // The room left before the clock's maximum is measured first, since adding a larger distance
    // would overflow the time point.
    const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Instant::max() - here).count();
    due = ahead >= static_cast<std::uint64_t>(room) ? Instant::max() : here + std::chrono::microseconds(ahead);
  }
  arm_flag_ = true;
  if (router_tx_) (void)router_tx_.send(hub::command::Arm{hub::Switch{std::move(sync), std::move(dests), due}});
}

// ---- routing switches ----

std::expected<ly::LayerSwitch, ApiError> Store::routing_switch_late(const std::string& name, ly::SwitchAt at,
                                                                    std::uint64_t now_us, std::uint64_t late_us) {
  if (auto ok = routing::check_name(name); !ok) return std::unexpected(ApiError::invalid_params(ok.error().to_string()));
  if (!setup_.folder_paths.routing)
    return std::unexpected(ApiError::failed("this hub has no routing directory (HOME unset?)"));
  const fs::path folder = *setup_.folder_paths.routing;
  std::error_code ec;
  const bool exists = fs::is_regular_file(routing::path(folder, name), ec);
  // A running "default" needs no file. It passes here and is answered by the already-running
  // branch below, so the worker is never sent to read it.
  if (!exists && !(name == "default" && routing_.name == "default"))
    return std::unexpected(ApiError::invalid_params(
        fmt::format("no routing {} ({})", ovanti_base::text::quoted(name), (folder / name).string())));
  // Comes after the checks, so a refused request leaves an earlier pending switch alone, while an
  // accepted one replaces it.
  routing_cancel_quiet();
  routing_failed_.reset();

  ly::LayerSwitch answer;
  answer.name = name;
  // Asking for the running routing therefore serves as a way to call off a pending switch: the
  // cancel above has happened, and nothing is read or landed.
  if (name == routing_.name) {
    commit_touching(false, false, false);
    answer.at_us = now_us;
    answer.now = true;
    answer.reason = fmt::format("routing {} is running", name);
    return answer;
  }
  const When landing = when(link_report(), at, now_us, late_us);
  PendingSwitch pending;
  pending.name = name;
  // Without a line the switch is due at once and `beat` stays empty. That empty `beat` is what
  // tells `routing_read` to land the document as soon as it arrives.
  pending.due_us = landing.line ? landing.line->at_us : now_us;
  if (landing.line) pending.beat = landing.line->at_beat;
  // A fresh ticket for each read lets `routing_read` drop the answer to a request that has since
  // been replaced, even one for the same name.
  pending.ticket = ++switch_ticket_;
  pending.at = at;
  routing_switch_ = pending;
  routing_prepared_.reset();

  const std::uint64_t ticket = pending.ticket;
  // The job captures copies and doesn't touch the store. It hands back a closure that takes the
  // `Store&`, and only that closure changes state.
  worker_.run([folder, name, ticket]() -> Realiser::Answer {
    std::expected<routing::Opened, std::string> read;
    if (auto opened = routing::read(folder, name)) {
      read = std::move(*opened);
    } else {
      read = std::unexpected(opened.error().to_string());
    }
    return [ticket, read = std::move(read)](Store& s) mutable { s.routing_read(ticket, std::move(read)); };
  });
  commit_touching(false, false, false);
  logger::info(target, "plane: routing {} preparing", name);

  answer.at_us = pending.due_us;
  if (landing.line) answer.at_beat = landing.line->at_beat;
  answer.preparing = true;
  answer.reason = landing.reason;
  return answer;
}

void Store::routing_cancel_quiet() {
  routing_switch_.reset();
  routing_prepared_.reset();
}

void Store::routing_read(std::uint64_t ticket, std::expected<routing::Opened, std::string> read) {
  // Drops answers nobody waits for: the switch was cancelled, or replaced under another ticket, or
  // is already prepared. If ticket 7 was replaced by 8, the answer to 7 ends here.
  if (!routing_switch_ || routing_switch_->ticket != ticket || routing_prepared_) return;
  // Copied because `routing_cancel_quiet` destroys the pending switch while the name is still
  // needed for the log.
  const std::string name = routing_switch_->name;
  if (!read) {
    logger::warn(target, "plane: routing {} not switched to: {}", name, read.error());
    routing_cancel_quiet();
    routing_failed_ = read.error();
    commit_touching(false, false, false);
    return;
  }
  const auto started = Clock::now();
  // This hub hosts no plug-ins yet: every slot passes dry, its state bytes
  // kept for the next write.
  for (const routing::RoutingPlugin& slot : read->routing.plugin)
    logger::warn("plugins", "plugins: routing {}'s slot {} will pass dry: {}", name, slot.name,
                 "this hub hosts no plugins (no audio sender)");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  logger::info(target, "plane: routing {} prepared in {} ms ({} plugin loads)", name, ms, 0);
  // No beat means the switch was asked for now, had no line, or lost its line in `routing_tick`.
  // The pending state is cleared before landing, so the commit in `land_routing` no longer shows a
  // switch in waiting.
  if (!routing_switch_->beat) {
    routing_cancel_quiet();
    land_routing(std::move(*read));
    return;
  }
  routing_prepared_ = std::move(*read);
  commit_touching(false, false, false);
}

// Once the due time is reached there are three cases: a prepared document lands, an unprepared one
// with a beat is rolled on, and an unprepared one without a beat keeps waiting for `routing_read`.
void Store::routing_tick(std::uint64_t now_us) {
  if (!routing_switch_ || now_us < routing_switch_->due_us) return;
  if (routing_prepared_) {
    // Both halves are moved out before landing, so the store holds no pending switch when
    // `land_routing` commits.
    const PendingSwitch pending = *std::exchange(routing_switch_, std::nullopt);
    routing::Opened opened = std::move(*std::exchange(routing_prepared_, std::nullopt));
    // The armed moment has come, so the flag is dropped without a message; a later `arm()` with
    // nothing ready then sends no withdrawal.
    arm_flag_ = false;
    logger::info(target, "plane: routing {} on beat {}", pending.name, beat_text(pending.beat.value_or(0)));
    // Records the planned time and not `now_us`, which may be later by as much as the tick was
    // late. It has to be set before the commit inside `land_routing`.
    noting_.switch_us = pending.due_us;
    land_routing(std::move(opened));
    return;
  }
  if (!routing_switch_->beat) return;
  PendingSwitch& pending = *routing_switch_;
  const When next = when(link_report(), pending.at, now_us, 0);
  if (next.line) {
    logger::info(target, "plane: routing {} not ready for beat {}: rolled to beat {}", pending.name,
                 beat_text(*pending.beat), beat_text(next.line->at_beat));
    pending.due_us = next.line->at_us;
    pending.beat = next.line->at_beat;
  } else {
    // With no line to roll to, dropping the beat turns this into an immediate switch that lands
    // when its read returns.
    pending.due_us = now_us;
    pending.beat.reset();
  }
  commit_touching(false, false, false);
}

// The order matters: the open gesture and any routing write still due are settled while `routing_`
// is the outgoing document. After the move below, they would meet the new one.
void Store::land_routing(routing::Opened opened) {
  history_.close_gesture(*this);
  if (routing_due_) flush_routing();
  // Must precede the move on the next line, which empties `opened`.
  lay_routing(opened.routing);
  routing_ = std::move(opened);
  slots_.clear();
  routing_dirty_ = false;
  routing_due_.reset();
  note_routing();
  path_to_sync();
  route_dests();
  logger::info(target, "plane: routing {}", routing_.name);
  commit_touching(true, false, false);
}

// ---- vibe switches ----

namespace {

// A vibe ready in memory, or word that it must be read.
struct Ready {
  std::optional<vibes::Opened> vibe;
};

}  // namespace

std::expected<ly::LayerSwitch, ApiError> Store::switch_late(const std::string& name, ly::SwitchAt at,
                                                            std::uint64_t now_us, std::uint64_t late_us) {
  if (auto ok = vibes::check_name(name); !ok) return std::unexpected(ApiError::invalid_params(ok.error().to_string()));
  Ready ready;
  // The running shipped vibe is copied from memory. Any other name goes through the library and
  // the worker.
  if (name == vibe_.name && vibe_.shipped) {
    ready.vibe = vibe_;
  } else {
    if (!vibes_) return std::unexpected(ApiError::failed("this hub has no vibes directory (HOME unset?)"));
    std::error_code ec;
    // Only a name without a file is tried here, so that an unknown vibe is refused in this answer
    // and not later. A successful result is dropped; the worker reads it again.
    if (!fs::exists(vibes_->path(name), ec)) {
      auto read = vibes_->read(name);
      if (!read) return std::unexpected(ApiError::failed(read.error().to_string()));
    }
  }
  vibe_cancel();
  // The cancelled vibe may be what the router is armed for. Arming again withdraws it, or leaves
  // just a prepared routing armed.
  arm();
  vibe_failed_.reset();

  const When landing = when(link_report(), at, now_us, late_us);
  ly::LayerSwitch answer;
  answer.name = name;
  if (ready.vibe && landing.line) {
    logger::info(target, "plane: vibe {} armed for beat {}", name, beat_text(landing.line->at_beat));
    // Ticket 0, as no worker read will come back for this one: the document is stored as prepared
    // straight away and `vibe_tick` lands it.
    vibe_switch_ = PendingSwitch{name, landing.line->at_us, landing.line->at_beat, 0, at};
    vibe_prepared_ = std::move(*ready.vibe);
    commit_touching(false, false, false);
    answer.at_us = landing.line->at_us;
    answer.at_beat = landing.line->at_beat;
    return answer;
  }
  // Reached for `now`, and also when a beat or bar was asked for but no line exists; `reason` then
  // tells the caller why it landed at once.
  if (ready.vibe) {
    switch_to(std::move(*ready.vibe));
    logger::info(target, "plane: vibe {}", name);
    answer.at_us = now_us;
    answer.now = true;
    answer.reason = landing.reason;
    return answer;
  }
  PendingSwitch pending;
  pending.name = name;
  pending.due_us = landing.line ? landing.line->at_us : now_us;
  if (landing.line) pending.beat = landing.line->at_beat;
  pending.ticket = ++switch_ticket_;
  pending.at = at;
  vibe_switch_ = pending;
  const std::uint64_t ticket = pending.ticket;
  // The library is captured by value, so the worker doesn't reach into the store while it reads.
  worker_.run([library = *vibes_, name, ticket]() -> Realiser::Answer {
    std::expected<vibes::Opened, std::string> read;
    if (auto opened = library.read(name)) {
      read = std::move(*opened);
    } else {
      read = std::unexpected(opened.error().to_string());
    }
    return [ticket, read = std::move(read)](Store& s) mutable { s.vibe_read(ticket, std::move(read)); };
  });
  commit_touching(false, false, false);
  logger::info(target, "plane: vibe {} preparing", name);
  answer.at_us = pending.due_us;
  if (landing.line) answer.at_beat = landing.line->at_beat;
  answer.preparing = true;
  answer.reason = landing.reason;
  return answer;
}

void Store::vibe_cancel() {
  vibe_switch_.reset();
  vibe_prepared_.reset();
}

// Follows the same path as `routing_read`: stale tickets are dropped, a failure clears the switch
// and keeps its message, and a vibe with a beat waits for `vibe_tick`.
void Store::vibe_read(std::uint64_t ticket, std::expected<vibes::Opened, std::string> read) {
  if (!vibe_switch_ || vibe_switch_->ticket != ticket || vibe_prepared_) return;
  const std::string name = vibe_switch_->name;
  if (!read) {
    logger::warn(target, "plane: vibe {} not switched to: {}", name, read.error());
    vibe_cancel();
    vibe_failed_ = read.error();
    commit_touching(false, false, false);
    return;
  }
  if (vibe_switch_->beat) {
    vibe_prepared_ = std::move(*read);
    commit_touching(false, false, false);
    return;
  }
  // Cleared before `switch_to`, whose commit would otherwise still find the switch pending.
  vibe_cancel();
  logger::info(target, "plane: vibe {}", name);
  switch_to(std::move(*read));
}

// Mirrors `routing_tick`: land if prepared, roll to the next line if not, or wait for `vibe_read`
// when there is no beat.
void Store::vibe_tick(std::uint64_t now_us) {
  if (!vibe_switch_ || now_us < vibe_switch_->due_us) return;
  if (vibe_prepared_) {
    const PendingSwitch pending = *std::exchange(vibe_switch_, std::nullopt);
    vibes::Opened vibe = std::move(*std::exchange(vibe_prepared_, std::nullopt));
    arm_flag_ = false;
    logger::info(target, "plane: vibe {} on beat {}", pending.name, beat_text(pending.beat.value_or(0)));
    noting_.switch_us = pending.due_us;
    switch_to(std::move(vibe));
    return;
  }
  if (!vibe_switch_->beat) return;
  PendingSwitch& pending = *vibe_switch_;
  const When next = when(link_report(), pending.at, now_us, 0);
  if (next.line) {
    logger::info(target, "plane: vibe {} not ready for beat {}: rolled to beat {}", pending.name,
                 beat_text(*pending.beat), beat_text(next.line->at_beat));
    pending.due_us = next.line->at_us;
    pending.beat = next.line->at_beat;
  } else {
    pending.due_us = now_us;
    pending.beat.reset();
  }
  commit_touching(false, false, false);
}

// `hand_over` must run before `apply`, which replaces the outgoing vibe and clears its dirty mark.
// When it reports unsaved edits, the caller gets the patch from `live_with_edits` in place of the
// plain one.
StatePatch Store::switch_to(vibes::Opened vibe) {
  history_.close_gesture(*this);
  const bool unsaved = hand_over(vibe);
  StatePatch patch = apply(std::move(vibe));
  return unsaved ? live_with_edits() : patch;
}

StatePatch Store::apply(vibes::Opened vibe) {
  // Sent only when the vibe names a tempo; otherwise no tempo command goes out. It is read here
  // because `vibe` is moved from just below.
  if (vibe.vibe.link && vibe.vibe.link->tempo && link_tx_)
    (void)link_tx_.send(link::cmd::OwnTempo{*vibe.vibe.link->tempo});
  vibe_ = std::move(vibe);
  vibe_dirty_ = false;
  mark_clean();
  vibe_due_.reset();
  // Slot 1 is the running vibe's file. It stays empty for a shipped vibe or without a library, so
  // the old vibe's file is no longer watched.
  watch_.files[1].reset();
  if (vibes_ && !vibe_.shipped) {
    const fs::path path = vibes_->path(vibe_.name);
    // The text just loaded is recorded as known, giving later looks at the disk something to
    // compare with.
    watch_.files[1] = Watched{path, vibe_.text, false};
  }
  watch_.checked_at.reset();
  return commit_touching(true, false, false);
}

}  // namespace zelmor::plane
