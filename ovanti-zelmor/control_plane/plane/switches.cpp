// Vibe and routing switches: at once, or on the next beat or bar line of the
// shared Link clock. A document not ready in memory is read on the plane's
// worker and comes back matched by its ticket; a prepared switch waiting for
// its line is armed at the router for that very moment, and rolled to the
// next line when it is not prepared in time.
#include <chrono>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/routing_over.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;
namespace sw = layers::switching;
namespace fs = std::filesystem;

namespace {


std::string beat_text(double beat) {
  return fmt::format("{}", beat);
}

// When a switch asked `at` lands: a line, or why there is none (absent for
// `now`, which asks for no line).
struct When {
  std::optional<sw::Landing> line;
  std::optional<std::string> reason;
};

When when(const std::optional<sw::LinkReport>& report, ly::SwitchAt at, std::uint64_t now_us,
          std::uint64_t late_us) {
  if (at == ly::SwitchAt::now) return {};
  const sw::Step step = at == ly::SwitchAt::next_beat ? sw::Step::beat() : sw::Step::bar();
  auto line = sw::line_on(report, step, now_us, late_us);
  if (auto* landing = std::get_if<sw::Landing>(&line)) return {*landing, std::nullopt};
  return {std::nullopt, std::get<std::string>(line)};
}

// The channels a video mix's input slot can be cut or faded to: the hub's
// own video channels, by id as the slots name them, in the inputs' order.
std::vector<std::string> video_channels(const std::vector<inputs::InputChannel>& channels) {
  std::vector<std::string> ids;
  for (const inputs::InputChannel& c : channels)
    if (c.kind == inputs::InputKind::video && c.enabled)
      ids.push_back(zelmor_api::state::channel_id("local", c.name));
  return ids;
}

// The mixes whose swaps a setup offers: the routing's, which bring their
// input slots, and any mix only the vibe's looks name (its shader swap).
std::vector<zelmor_api::shaders::VideoMix> swap_mixes(std::vector<zelmor_api::shaders::VideoMix> running,
                                                      const std::vector<zelmor_api::shaders::VideoMix>& looks) {
  for (const zelmor_api::shaders::VideoMix& m : looks)
    if (std::ranges::find(running, m.name, &zelmor_api::shaders::VideoMix::name) == running.end())
      running.push_back(m);
  return running;
}

}  // namespace

void lay_over(const routing::Routing& routing, router::SyncState& sync, std::vector<config::DestConfig>& dests,
              std::vector<config::MixConfig>* mixes_out) {
  routing.apply_dests(dests);
  for (inputs::InputChannel& channel : sync.inputs.channels) {
    bool mute = false;
    for (const config::InputConfig& input : routing.input) {
      if (input.name != "local") continue;
      for (const config::ChannelConfig& row : input.channel)
        if (row.name == channel.name && row.mute) mute = *row.mute;
    }
    channel.mute = mute;
  }
  std::vector<config::MixConfig> mixes;
  for (config::MixConfig mix : routing.mix) {
    mix.kind = config::MixKind::audio;
    mixes.push_back(std::move(mix));
  }
  sync.main_gains.clear();
  sync.replays_gains.clear();
  for (const config::MixConfig& m : mixes) {
    if (m.name != "main" && m.name != "replays") continue;
    auto& gains = m.name == "main" ? sync.main_gains : sync.replays_gains;
    for (const auto& [id, g] : m.gains) gains[id] = zelmor_api::state::sane_gain(g);
  }
  // A replay's channels are in no file: the mixes it plays in keep them.
  sync.crossings = mixes::Crossings::with_session(mixes::Crossings::from_mixes(mixes), sync.crossings);
  sync.dest_mixes = router::dest_mixes(dests);
  if (mixes_out != nullptr) *mixes_out = std::move(mixes);
}

void bring_back(const routing::Routing& routing, const Setup& setup, std::vector<config::DestConfig>& dests) {
  const config::HubMode mode = static_cast<config::HubMode>(setup.run_mode);
  for (const config::DestConfig& row : setup.inactive) {
    if (std::ranges::find(dests, row.name, &config::DestConfig::name) != dests.end()) continue;
    std::vector<config::DestConfig> laid{row};
    routing.apply_dests(laid);
    if (laid.front().active_in(mode)) dests.push_back(row);
  }
}

void lay_routing(parts::Running& core, const routing::Routing& routing) {
  std::vector<config::MixConfig> mixes;
  bring_back(routing, core.setup(), core.edit_setup().dests);
  lay_over(routing, core.edit_sync().router, core.edit_setup().dests, &mixes);
  core.edit_sync().crossings = core.sync().router.crossings;
  core.edit_sync().main_gains.clear();
  core.edit_sync().replays_gains.clear();
  for (const config::MixConfig& m : mixes) {
    if (m.name == "main") core.edit_sync().main_gains.insert(m.gains.begin(), m.gains.end());
    if (m.name == "replays") core.edit_sync().replays_gains.insert(m.gains.begin(), m.gains.end());
  }
}

// ---- what a vibe offers, planned into the sync state ----

namespace {

// What a vibe's offers are read from: the vibes library, the running setup's
// folders, the running routing and mapping set, and the inputs and outputs
// files.
struct Offering {
  const parts::Vibe& vibes;
  const parts::Running& core;
  const parts::Routing& routing;
  const parts::MappingSets& mappings;
  const parts::IoLayers& io;
};

// What `vibe` would offer to controller mappings with the libraries as
// they are now.
control::offers::Offered offered_by(const Offering& from, const vibes::OpenedVibe& vibe) {
  using control::offers::Offered;
  const auto names_of = [](const layers::Library& library, auto&& keep) {
    std::vector<std::string> names = library.names();
    std::erase_if(names, [&](const std::string& n) { return !keep(n); });
    return names;
  };
  const auto any = [](const std::string&) { return true; };
  const auto plain_file = [](const std::string& n) { return static_cast<bool>(config::files::check_name(n)); };

  std::vector<std::string> library;
  if (from.vibes.library())
    library = names_of(from.vibes.library()->entries(),
                       [](const std::string& n) { return static_cast<bool>(vibes::check_name(n)); });
  Offered offered = Offered::of(vibe.name, library, from.core.setup().set_vibes, vibe.vibe.offer);

  std::vector<std::string> routings;
  if (from.core.setup().folder_paths.routing)
    routings = names_of(
        layers::Library::folder_with_file(*from.core.setup().folder_paths.routing, "routing.toml", "routing"),
        any);
  offered = Offered::with_routings(std::move(offered), from.routing.running().name, routings);

  std::vector<std::string> sets;
  if (auto library_of_sets = from.mappings.library()) sets = names_of(*library_of_sets, any);
  offered = Offered::with_at_once(std::move(offered), ly::Layer::mappings, from.mappings.shown(), sets);

  for (const ly::Layer layer : {ly::Layer::inputs, ly::Layer::outputs}) {
    std::vector<std::string> names;
    if (auto files_of = from.io.library(layer)) names = names_of(*files_of, plain_file);
    const std::string running = from.io.name(layer == ly::Layer::inputs ? 1 : 2);
    offered = Offered::with_at_once(std::move(offered), layer, running, names);
  }
  return offered;
}

// `sync` with the offers and the video setup of `vibe` (`mixes`: the
// running mixes as the looks swap them); the store is not changed.
router::SyncState planned_on(router::SyncState sync, const Offering& from,
                             std::vector<zelmor_api::shaders::VideoMix> mixes, const vibes::OpenedVibe& vibe) {
  sync.offered = offered_by(from, vibe);
  sync.video = control::swap::VideoSetup::of(std::move(mixes), vibe.vibe.look, video_channels(sync.inputs.channels));
  return sync;
}

}  // namespace

// Replans the offers and the video setup in force on the running vibe;
// whether they changed.
bool Store::controls_to_sync() {
  control::offers::Offered offered =
      offered_by(Offering{vibe_, core_, routing_, mappings_, io_layers_}, vibe_.running());
  control::swap::VideoSetup video = control::swap::VideoSetup::of(
      swap_mixes(video_edits_.running_mixes(), video_setup_.looks()), vibe_.running().vibe.look,
      video_channels(core_.sync().router.inputs.channels));
  // The mappings are the store's own (`install_controllers`), already in
  // the sync state.
  if (offered == core_.sync().router.offered && video == core_.sync().router.video) return false;
  core_.edit_sync().router.offered = std::move(offered);
  core_.edit_sync().router.video = std::move(video);
  return true;
}

// ---- arming the router ----

// Arms at the router the prepared switch that waits for its line, or
// withdraws an armed one; every commit calls it.
void Store::arm() {
  const auto& vibe = switches_.vibe();
  const auto& routing = switches_.routing();
  const bool vibe_armed = vibe.armed();
  const bool routing_armed = routing.armed();
  if (!vibe_armed && !routing_armed) {
    if (switches_.armed_at_router()) {
      switches_.set_armed_at_router(false);
      send_dests();
      if (senders_.has_router()) senders_.to_router(router::command::Arm{std::nullopt});
    }
    return;
  }
  std::uint64_t moment = UINT64_MAX;
  if (vibe_armed) moment = std::min(moment, vibe.pending()->due_us);
  if (routing_armed) moment = std::min(moment, routing.pending()->due_us);
  auto sync = std::make_shared<router::SyncState>(core_.sync().router);
  auto dests = std::make_shared<std::vector<config::DestConfig>>(core_.setup().dests);
  if (routing_armed && routing.pending()->due_us == moment) {
    bring_back(routing.prepared_doc().opened.routing, core_.setup(), *dests);
    lay_over(routing.prepared_doc().opened.routing, *sync, *dests);
  }
  if (vibe_armed && vibe.pending()->due_us == moment) {
    *sync = planned_on(std::move(*sync), Offering{vibe_, core_, routing_, mappings_, io_layers_},
                       swap_mixes(video_edits_.running_mixes(), video_setup_.looks()), vibe.prepared_doc());
    // The vibe that waits for its line: its switches show armed, and its
    // lights blink, until it lands.
    sync->armed_name = vibe.pending()->name;
  }
  // The moment on the hub clock as a monotonic instant, saturating.
  const std::uint64_t now = context_.hub_now();
  const Instant here = Clock::now();
  Instant due = here;
  if (moment > now) {
    const std::uint64_t ahead = moment - now;
    const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Instant::max() - here).count();
    due = ahead >= static_cast<std::uint64_t>(room) ? Instant::max() : here + std::chrono::microseconds(ahead);
  }
  switches_.set_armed_at_router(true);
  // The destinations in force reach the router before the switch, as ever.
  send_dests();
  if (senders_.has_router())
    senders_.to_router(router::command::Arm{router::Switch{std::move(sync), std::move(dests), due}});
}

// ---- what both kinds of switch share ----

namespace {

// Shows the switch whose document is being read; the answer to it.
ly::LayerSwitch reading(parts::Commits& commits, std::string_view noun, const PendingSwitch& pending,
                        std::optional<std::string> reason) {
  commits.commit_touching(Touch::nothing);
  logger::info(logs::switches, "plane: {} {} preparing", noun, pending.name);
  ly::LayerSwitch answer;
  answer.name = pending.name;
  answer.at_us = pending.due_us;
  answer.at_beat = pending.beat;
  answer.preparing = true;
  answer.reason = std::move(reason);
  return answer;
}

// Reads a document on the worker; the answer, or the error with its causes,
// comes back to `take` on the plane thread with the switch's ticket.
template <class Read, class Take>
void read_on_worker(Realiser& worker, std::uint64_t ticket, Read read, Take take) {
  worker.run([ticket, read = std::move(read), take = std::move(take)]() -> Realiser::Answer {
    auto opened = read();
    using Doc = typename decltype(opened)::value_type;
    std::expected<Doc, std::string> got;
    if (opened)
      got = std::move(*opened);
    else
      got = std::unexpected(opened.error().to_string());
    return [ticket, take, got = std::move(got)](Store& s) mutable { take(s, ticket, std::move(got)); };
  });
}

// Whether the worker's answer `ticket` is for the pending switch and read
// well; a failed read drops the switch and keeps why.
template <class Doc>
bool answer_counts(parts::Commits& commits, std::string_view noun, parts::Switch<Doc>& pending,
                   std::uint64_t ticket, const std::optional<std::string>& error) {
  if (!pending.answers(ticket)) return false;
  if (!error) return true;
  logger::warn(logs::switches, "plane: {} {} not switched to: {}", noun, pending.pending()->name, *error);
  pending.fail(*error);
  commits.commit_touching(Touch::nothing);
  return false;
}

// What a due switch reaches as it lands or rolls: the router's armed mark,
// the take that notes the landing, the beat the next line is found on and
// the commit.
struct Lander {
  parts::Switches& switches;
  parts::Takes& takes;
  const parts::Link& link;
  parts::Commits& commits;
};

// A switch on a line that `now_us` has reached before it was prepared rolls
// to the next line of its unit, or, when Link gives none, becomes one that
// lands as soon as prepared; whether it rolled. The tick asks it, and so
// does an answer taken after the line passed but before a tick saw it.
template <class Doc>
bool roll_passed(const parts::Link& link, std::string_view noun, parts::Switch<Doc>& pending,
                 std::uint64_t now_us) {
  if (!pending.due(now_us) || pending.prepared() || !pending.pending()->beat) return false;
  const PendingSwitch& rolled = *pending.pending();
  const When next = when(link.report(), rolled.at, now_us, 0);
  if (next.line) {
    logger::info(logs::switches, "plane: {} {} not ready for beat {}: rolled to beat {}", noun, rolled.name,
                 beat_text(*rolled.beat), beat_text(next.line->at_beat));
    pending.roll(next.line->at_us, next.line->at_beat);
  } else {
    pending.roll(now_us, std::nullopt);
  }
  return true;
}

// At its moment a prepared switch lands (`land` is given its document);
// one not prepared by its line rolls to the next line.
template <class Doc, class Land>
void tick_pending(const Lander& at, std::string_view noun, parts::Switch<Doc>& pending, std::uint64_t now_us,
                  Land land) {
  if (!pending.due(now_us)) return;
  if (pending.prepared()) {
    auto [due, doc] = pending.land();
    at.switches.set_armed_at_router(false);
    logger::info(logs::switches, "plane: {} {} on beat {}", noun, due.name, beat_text(due.beat.value_or(0)));
    at.takes.switch_landed(due.due_us);
    land(std::move(doc));
    return;
  }
  if (roll_passed(at.link, noun, pending, now_us)) at.commits.commit_touching(Touch::nothing);
}

}  // namespace

// ---- routing switches ----

// Switches now or arms a switch on the next beat or bar line; `late_us`
// lets a press just after a line still take that line.
std::expected<ly::LayerSwitch, ApiError> Store::routing_switch_late(const std::string& name, ly::SwitchAt at,
                                                                    std::uint64_t now_us, std::uint64_t late_us) {
  if (auto ok = routing::check_name(name); !ok) return std::unexpected(ApiError::invalid_params(ok.error().to_string()));
  if (!core_.setup().folder_paths.routing)
    return std::unexpected(ApiError::failed("this hub has no routing directory (HOME unset?)"));
  const fs::path folder = *core_.setup().folder_paths.routing;
  std::error_code ec;
  const bool exists = fs::is_regular_file(routing::path(folder, name), ec);
  if (!exists && !(name == "default" && routing_.running().name == "default"))
    return std::unexpected(ApiError::invalid_params(
        fmt::format("no routing {} ({})", ovanti_base::text::quoted(name), (folder / name).string())));
  routing_cancel_quiet();
  switches_.routing().clear_failed();

  if (name == routing_.running().name) {
    commit_touching(Touch::nothing);
    ly::LayerSwitch answer;
    answer.name = name;
    answer.at_us = now_us;
    answer.now = true;
    answer.reason = fmt::format("routing {} is running", name);
    return answer;
  }
  const When landing = when(link_.report(), at, now_us, late_us);
  const PendingSwitch pending = switches_.pend(name, at, landing.line, now_us);
  switches_.routing().wait(pending);
  read_on_worker(
      worker_, pending.ticket, [folder, name] { return routing::read(folder, name); },
      [](Store& s, std::uint64_t ticket, std::expected<routing::OpenedRouting, std::string> read) {
        s.routing_read(ticket, std::move(read));
      });
  return reading(*this, "routing", pending, landing.reason);
}

void Store::routing_read(std::uint64_t ticket, std::expected<routing::OpenedRouting, std::string> read) {
  const std::optional<std::string> error = read ? std::nullopt : std::optional(read.error());
  if (!answer_counts(*this, "routing", switches_.routing(), ticket, error)) return;
  prepare_routing(ticket, std::move(*read));
}

void Store::roll_routing_if_passed(std::uint64_t now_us) {
  (void)roll_passed(link_, "routing", switches_.routing(), now_us);
}

void Store::routing_tick(std::uint64_t now_us) {
  tick_pending({switches_, takes_, link_, *this}, "routing", switches_.routing(), now_us,
               [this](routings::Prepared prepared) { land_routing(std::move(prepared)); });
}

// ---- vibe switches ----

// A vibe ready in memory: the shipped default while it runs, an open
// document with its edits, or the vibe loaded ahead while its file keeps
// its modification time; none: it must be read from its file.
std::expected<std::optional<vibes::OpenedVibe>, ApiError> parts::VibeFiles::ready(
    const std::string& name) const {
  if (auto ok = vibes::check_name(name); !ok) return std::unexpected(ApiError::invalid_params(ok.error().to_string()));
  if (name == vibe_.running().name && vibe_.running().shipped) return vibe_.running();
  if (!vibe_.library())
    return std::unexpected(ApiError::failed("this hub has no vibes directory (HOME unset?)"));
  if (auto doc = vibe_.docs().find(name); doc != vibe_.docs().end()) {
    auto parsed = vibe_.library()->parse(name, doc->second.text);
    if (!parsed) return std::unexpected(ApiError::failed(parsed.error().to_string()));
    return std::move(*parsed);
  }
  const fs::path file = vibe_.library()->path(name);
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    auto read = vibe_.library()->read(name);
    if (!read) return std::unexpected(ApiError::failed(read.error().to_string()));
    return std::nullopt;
  }
  if (vibe_.ahead() && vibe_.ahead()->name == name && vibe_.ahead()->modified_unix_ms &&
      fs::exists(file, ec) && layers::modified_unix_ms(file) == *vibe_.ahead()->modified_unix_ms)
    return vibe_.ahead();
  return std::nullopt;
}

std::expected<ly::LayerSwitch, ApiError> Store::switch_late(const std::string& name, ly::SwitchAt at,
                                                            std::uint64_t now_us, std::uint64_t late_us) {
  auto ready = vibe_files_.ready(name);
  if (!ready) return std::unexpected(ready.error());
  switches_.vibe().cancel();
  arm();
  switches_.vibe().clear_failed();

  const When landing = when(link_.report(), at, now_us, late_us);
  ly::LayerSwitch answer;
  answer.name = name;
  if (*ready && landing.line) {
    logger::info(logs::switches, "plane: vibe {} armed for beat {}", name, beat_text(landing.line->at_beat));
    switches_.vibe().wait_ready(PendingSwitch{name, landing.line->at_us, landing.line->at_beat, 0, at},
                                std::move(**ready));
    commit_touching(Touch::nothing);
    answer.at_us = landing.line->at_us;
    answer.at_beat = landing.line->at_beat;
    return answer;
  }
  if (*ready) {
    switch_to(std::move(**ready));
    logger::info(logs::switches, "plane: vibe {}", name);
    answer.at_us = now_us;
    answer.now = true;
    answer.reason = landing.reason;
    return answer;
  }
  const PendingSwitch pending = switches_.pend(name, at, landing.line, now_us);
  switches_.vibe().wait(pending);
  read_on_worker(
      worker_, pending.ticket, [library = *vibe_.library(), name] { return library.read(name); },
      [](Store& s, std::uint64_t ticket, std::expected<vibes::OpenedVibe, std::string> read) {
        s.vibe_read(ticket, std::move(read));
      });
  return reading(*this, "vibe", pending, landing.reason);
}


void Store::vibe_read(std::uint64_t ticket, std::expected<vibes::OpenedVibe, std::string> read) {
  const std::optional<std::string> error = read ? std::nullopt : std::optional(read.error());
  if (!answer_counts(*this, "vibe", switches_.vibe(), ticket, error)) return;
  (void)roll_passed(link_, "vibe", switches_.vibe(), context_.hub_now());
  if (switches_.vibe().pending()->beat) {
    switches_.vibe().prepare(std::move(*read));
    commit_touching(Touch::nothing);
    return;
  }
  const std::string name = switches_.vibe().pending()->name;
  switches_.vibe().cancel();
  logger::info(logs::switches, "plane: vibe {}", name);
  switch_to(std::move(*read));
}

void Store::vibe_tick(std::uint64_t now_us) {
  tick_pending({switches_, takes_, link_, *this}, "vibe", switches_.vibe(), now_us,
               [this](vibes::OpenedVibe vibe) { switch_to(std::move(vibe)); });
}

StatePatch Store::switch_to(vibes::OpenedVibe vibe) {
  history_.close_gesture(history_host_);
  const bool unsaved = vibe_files_.hand_over(vibe);
  StatePatch patch = apply(std::move(vibe));
  return unsaved ? vibe_files_.live_with_edits() : patch;
}

std::optional<double> parts::VibeFiles::running_tempo() const {
  const vibes::Vibe& running = vibe_.running().vibe;
  return running.link ? running.link->tempo : std::nullopt;
}

void parts::VibeFiles::offer_tempo(std::optional<double> before) const {
  const std::optional<double> tempo = running_tempo();
  if (!senders_.has_link()) return;
  if (tempo && tempo != before) senders_.to_link(link::cmd::OwnTempo{*tempo});
  // The clock started with the configuration's bar; a vibe's other bar is offered when it changes.
  const double quantum = quantum_in_force(vibe_, core_);
  if (quantum != offered_quantum_.value_or(core_.setup().link.quantum) && senders_.to_link(link::cmd::Quantum{quantum}))
    offered_quantum_ = quantum;
}

StatePatch Store::apply(vibes::OpenedVibe vibe) {
  core_.edit_sync().router =
      planned_on(std::move(core_.edit_sync().router), Offering{vibe_, core_, routing_, mappings_, io_layers_},
                 swap_mixes(video_edits_.running_mixes(), video_setup_.looks()), vibe);
  vibe_.put(std::move(vibe));
  vibe_files_.offer_tempo();
  video_setup_.set_looks(vibes::looks(vibe_.running().vibe.look));
  vibe_.set_locked(vibe_.running().vibe.locked);
  vibe_.set_held(false);
  vibe_.set_dirty(false);
  vibe_files_.mark_clean();
  vibe_.set_due(std::nullopt);
  files_.watch().files[1].reset();
  if (vibe_.library() && !vibe_.running().shipped) {
    const fs::path path = vibe_.library()->path(vibe_.running().name);
    files_.watch().files[1] = Watched{path, vibe_.running().text, false};
  }
  files_.watch().checked_at.reset();
  // The engine draws the vibe's own looks, at its amounts and from its
  // folder, from the switch on; the looks alone feed only what is listed.
  video_edits_.apply_video();
  return commit_touching(Touch::sync);
}

}  // namespace zelmor::plane
