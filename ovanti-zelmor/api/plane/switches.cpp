// Vibe and routing switches: at once, or on the next beat or bar line of the
// shared Link clock. A document not ready in memory is read on the plane's
// worker and comes back matched by its ticket; a prepared switch waiting for
// its line is armed at the router for that very moment, and rolled to the
// next line when it is not prepared in time.
#include <chrono>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/api/plane/routing_over.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/live/router/plans.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;
namespace sw = layers::switching;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "plane::store::switches";

// fmt's plain `{}` writes the shortest text that reads back as the same double, so beat 16.5 is
// logged as 16.5, with no padded decimals.
std::string beat_text(double beat) {
  return fmt::format("{}", beat);
}

// When a switch asked `at` lands: a line, or why there is none (absent for
// `now`, which asks for no line).
struct When {
  // At most one of the two is set: `line` when the clock gave a landing, `reason` when it gave
  // none. Both stay empty for `now`, which callers read as "at once, nothing to explain".
  std::optional<sw::Landing> line;
  std::optional<std::string> reason;
};

// `line_on` answers with either a landing or a text, and this splits the two into the fields of
// `When`. `late_us` is passed through as it came; a switch being rolled passes 0.
When when(const std::optional<sw::LinkReport>& report, ly::SwitchAt at, std::uint64_t now_us,
          std::uint64_t late_us) {
  if (at == ly::SwitchAt::now) return {};
  // Whatever is neither `now` nor `next_beat` counts as a bar here, so a further kind of
  // `SwitchAt` would land on bar lines until it gets a case of its own.
  const sw::Step step = at == ly::SwitchAt::next_beat ? sw::Step::beat() : sw::Step::bar();
  auto line = sw::line_on(report, step, now_us, late_us);
  if (auto* landing = std::get_if<sw::Landing>(&line)) return {*landing, std::nullopt};
  return {std::nullopt, std::get<std::string>(line)};
}

// The channels a video mix's input slot can be cut or faded to: the hub's
// own video channels, by id as the slots name them, in the inputs' order.
std::vector<std::string> video_channels(const std::vector<inputs::InputChannel>& channels) {
  // Channels that are switched off are left out, so they are not offered as something to cut to.
  // The order of `channels` is kept.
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
  // Mixes are matched by name alone and the running one wins, since it brings the input slots.
  // With `main` running and looks naming `main` and `fx`, the result is the running `main`, then
  // the look's `fx`. The search covers what was just appended, so a mix that two looks name is
  // added once.
  for (const zelmor_api::shaders::VideoMix& m : looks)
    if (std::ranges::find(running, m.name, &zelmor_api::shaders::VideoMix::name) == running.end())
      running.push_back(m);
  return running;
}

}  // namespace

// Works only on what it is handed, never on the store. That lets `lay_routing` use it on the live
// state and `arm` on copies for a switch still to come.
void lay_over(const routing::Routing& routing, router::SyncState& sync, std::vector<config::DestConfig>& dests,
              std::vector<config::MixConfig>* mixes_out) {
  routing.apply_dests(dests);
  for (inputs::InputChannel& channel : sync.inputs.channels) {
    // Each channel starts unmuted, so a channel with no row in this routing loses the mute an
    // earlier routing gave it. Where several `local` rows name the same channel, the last one that
    // sets `mute` decides.
    bool mute = false;
    for (const config::InputConfig& input : routing.input) {
      if (input.name != "local") continue;
      for (const config::ChannelConfig& row : input.channel)
        if (row.name == channel.name && row.mute) mute = *row.mute;
    }
    channel.mute = mute;
  }
  std::vector<config::MixConfig> mixes;
  // Taken by value, because the kind is set on it and the routing itself is const.
  for (config::MixConfig mix : routing.mix) {
    mix.kind = config::MixKind::audio;
    mixes.push_back(std::move(mix));
  }
  // Emptied before filling: a gain the new routing doesn't mention must not stay behind from the
  // old one.
  sync.main_gains.clear();
  sync.replays_gains.clear();
  for (const config::MixConfig& m : mixes) {
    if (m.name != "main" && m.name != "replays") continue;
    auto& gains = m.name == "main" ? sync.main_gains : sync.replays_gains;
    for (const auto& [id, g] : m.gains) gains[id] = zelmor_api::state::sane_gain(g);
  }
  sync.crossings = mixes::Crossings::from_mixes(mixes);
  // Read from `dests` after `apply_dests` has changed them above; taken earlier, it would describe
  // the mixes of the previous routing.
  sync.dest_mixes = router::dest_mixes(dests);
  // Handed over last, since the gains and the crossings are read from `mixes` before the move
  // leaves it empty. A null `mixes_out` means the caller has no use for them.
  if (mixes_out != nullptr) *mixes_out = std::move(mixes);
}

// Empty until there is a Link observation; `when` hands that emptiness on to `line_on` instead of
// making up a tempo.
std::optional<sw::LinkReport> Store::link_report() const {
  if (!link_) return std::nullopt;
  return sw::LinkReport{link_->ts, link_->beat, link_->bpm, link_->quantum, link_->playing};
}

// Puts a routing into force on the live state. The store keeps its own crossings and gains beside
// the router's, so both are filled here. The router's gains have gone through `sane_gain`; the
// store's are the values as the routing holds them.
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

// ---- what a vibe offers, planned into the sync state ----

control::offers::Offered Store::offered_by(const vibes::OpenedVibe& vibe) const {
  using control::offers::Offered;
  // Takes a library's names and drops those `keep` turns down, leaving the rest in the library's
  // order.
  const auto names_of = [](const layers::Library& library, auto&& keep) {
    std::vector<std::string> names = library.names();
    std::erase_if(names, [&](const std::string& n) { return !keep(n); });
    return names;
  };
  const auto any = [](const std::string&) { return true; };
  const auto plain_file = [](const std::string& n) { return static_cast<bool>(config::files::check_name(n)); };

  std::vector<std::string> library;
  if (vibes_) library = names_of(vibes_->entries(), [](const std::string& n) { return static_cast<bool>(vibes::check_name(n)); });
  // The offer is built up in stages: each call takes the previous `Offered` by move and returns it
  // with one more layer. A missing folder or library gives an empty list for its layer and does
  // not stop the others.
  Offered offered = Offered::of(vibe.name, library, setup_.set_vibes, vibe.vibe.offer);

  std::vector<std::string> routings;
  if (setup_.folder_paths.routing)
    routings = names_of(layers::Library::folder_with_file(*setup_.folder_paths.routing, "routing.toml", "routing"), any);
  offered = Offered::with_routings(std::move(offered), routing_.name, routings);

  std::vector<std::string> sets;
  if (auto library_of_sets = mapping_sets()) sets = names_of(*library_of_sets, any);
  // An unnamed mapping set is offered under the name `default`, as inputs and outputs are below
  // when no parts are loaded.
  offered = Offered::with_at_once(std::move(offered), ly::Layer::mappings,
                                  mapping_set_.empty() ? "default" : mapping_set_, sets);

  for (const ly::Layer layer : {ly::Layer::inputs, ly::Layer::outputs}) {
    std::vector<std::string> names;
    if (auto files_of = io_library(layer)) names = names_of(*files_of, plain_file);
    const std::string running =
        parts_ ? (layer == ly::Layer::inputs ? parts_->inputs.name : parts_->outputs.name) : "default";
    offered = Offered::with_at_once(std::move(offered), layer, running, names);
  }
  return offered;
}

// Takes the state by value and hands it back changed, leaving the store as it is. So `arm` can
// plan a vibe that is not running yet, while `apply` passes the live state through the same steps.
router::SyncState Store::planned_on(router::SyncState sync, const vibes::OpenedVibe& vibe) const {
  sync.offered = offered_by(vibe);
  sync.video = control::swap::VideoSetup::of(swap_mixes(running_mixes(), looks_), vibe.vibe.look,
                                             video_channels(sync.inputs.channels));
  return sync;
}

// Builds the offer and the video setup afresh for the running vibe and compares them with what the
// router state holds. False means they were equal and nothing was written; true means the state
// changed and the caller has something to pass on.
bool Store::controls_to_sync() {
  control::offers::Offered offered = offered_by(vibe_);
  control::swap::VideoSetup video = control::swap::VideoSetup::of(
      swap_mixes(running_mixes(), looks_), vibe_.vibe.look, video_channels(sync_.router.inputs.channels));
  // The mappings are the store's own (`install_controllers`), already in
  // the sync state.
  if (offered == sync_.router.offered && video == sync_.router.video) return false;
  sync_.router.offered = std::move(offered);
  sync_.router.video = std::move(video);
  return true;
}

// ---- arming the router ----

void Store::arm() {
  const bool vibe_armed = vibe_switch_ && vibe_switch_->beat && vibe_prepared_;
  const bool routing_armed = routing_switch_ && routing_switch_->beat && routing_prepared_;
  if (!vibe_armed && !routing_armed) {
    // The flag remembers that the router holds an arming, so the withdrawal goes out once and
    // further calls with nothing armed send nothing.
    if (arm_flag_) {
      arm_flag_ = false;
      if (router_tx_) (void)router_tx_.send(router::command::Arm{std::nullopt});
    }
    return;
  }
  // Starts at the largest value so that the first armed switch replaces it. With a routing due at
  // 2,000,000 and a vibe at 4,000,000, the moment is 2,000,000 and only the routing is laid on;
  // when both are due at the same microsecond, one arming carries both.
  std::uint64_t moment = UINT64_MAX;
  if (vibe_armed) moment = std::min(moment, vibe_switch_->due_us);
  if (routing_armed) moment = std::min(moment, routing_switch_->due_us);
  // Copies, so the live state stays that of the running vibe and routing until the switch lands,
  // and a cancelled switch leaves nothing to undo.
  auto sync = std::make_shared<router::SyncState>(sync_.router);
  auto dests = std::make_shared<std::vector<config::DestConfig>>(setup_.dests);
  if (routing_armed && routing_switch_->due_us == moment) lay_over(routing_prepared_->routing, *sync, *dests);
  if (vibe_armed && vibe_switch_->due_us == moment) *sync = planned_on(std::move(*sync), *vibe_prepared_);
  // The moment on the hub clock as a monotonic instant, saturating.
  const std::uint64_t now = hub_now();
  // Read right after the hub clock, since the distance measured on one clock is added to the
  // other. A moment of 5,250,000 with the hub at 5,000,000 becomes 250 ms after `here`.
  const Instant here = Clock::now();
  Instant due = here;
  // The comparison guards the unsigned subtraction: a moment already past would wrap to a huge
  // distance. Such a switch is due `here`, at once.
  if (moment > now) {
    const std::uint64_t ahead = moment - now;
    const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Instant::max() - here).count();
    due = ahead >= static_cast<std::uint64_t>(room) ? Instant::max() : here + std::chrono::microseconds(ahead);
  }
  arm_flag_ = true;
  if (router_tx_) (void)router_tx_.send(router::command::Arm{router::Switch{std::move(sync), std::move(dests), due}});
}

// ---- what both kinds of switch share ----

PendingSwitch Store::pend(const std::string& name, ly::SwitchAt at, const std::optional<sw::Landing>& line,
                          std::uint64_t now_us) {
  PendingSwitch pending;
  pending.name = name;
  pending.due_us = line ? line->at_us : now_us;
  if (line) pending.beat = line->at_beat;
  pending.ticket = ++switch_ticket_;
  pending.at = at;
  return pending;
}

// The answer for a switch whose document is still being read. `at_beat` stays empty when there is
// no line, and `reason` then says why, unless `now` was asked.
ly::LayerSwitch Store::reading(std::string_view noun, const PendingSwitch& pending, std::optional<std::string> reason) {
  commit_touching(Touch::nothing);
  logger::info(target, "plane: {} {} preparing", noun, pending.name);
  ly::LayerSwitch answer;
  answer.name = pending.name;
  answer.at_us = pending.due_us;
  answer.at_beat = pending.beat;
  answer.preparing = true;
  answer.reason = std::move(reason);
  return answer;
}

namespace {

// Reads a document on the worker; the answer, or the error with its causes,
// comes back to `take` on the plane thread with the switch's ticket.
template <class Read, class Take>
void read_on_worker(Realiser& worker, std::uint64_t ticket, Read read, Take take) {
  worker.run([ticket, read = std::move(read), take = std::move(take)]() -> Realiser::Answer {
    auto opened = read();
    using Doc = typename decltype(opened)::value_type;
    // The error becomes text while still on the worker, so what travels to the plane thread is
    // either the document or a plain string.
    std::expected<Doc, std::string> got;
    if (opened)
      got = std::move(*opened);
    else
      got = std::unexpected(opened.error().to_string());
    return [ticket, take, got = std::move(got)](Store& s) mutable { take(s, ticket, std::move(got)); };
  });
}

}  // namespace

// Decides whether a read's answer is still wanted. With ticket 8 pending, an answer carrying 7
// belongs to a replaced switch and is dropped without a word, as is one for a cancelled switch. A
// failed read ends the pending switch and leaves its text in `failed_note`; what is running goes
// on. True means the document can be used.
bool Store::answer_counts(std::string_view noun, std::optional<PendingSwitch>& pending, bool prepared,
                          std::uint64_t ticket, const std::optional<std::string>& error,
                          std::optional<std::string>& failed_note) {
  if (!pending || pending->ticket != ticket || prepared) return false;
  if (!error) return true;
  logger::warn(target, "plane: {} {} not switched to: {}", noun, pending->name, *error);
  pending.reset();
  failed_note = *error;
  commit_touching(Touch::nothing);
  return false;
}

// The step both kinds share on a tick: nothing before the due time, then land if prepared,
// otherwise roll to the next line.
void Store::tick_pending(std::string_view noun, std::optional<PendingSwitch>& pending, bool prepared,
                         std::uint64_t now_us, const std::function<void()>& land) {
  if (!pending || now_us < pending->due_us) return;
  if (prepared) {
    // Taken out of `pending` before `land` runs, so landing finds no switch waiting. The arming is
    // spent too, and with the flag down `arm` won't withdraw it.
    const PendingSwitch due = *std::exchange(pending, std::nullopt);
    arm_flag_ = false;
    logger::info(target, "plane: {} {} on beat {}", noun, due.name, beat_text(due.beat.value_or(0)));
    // Given the line's own time, not the tick's, which may come somewhat later.
    takes_.switch_landed(due.due_us);
    land();
    return;
  }
  // No beat means the switch waits only for its read, and `routing_read` or `vibe_read` lands it.
  if (!pending->beat) return;
  PendingSwitch& rolled = *pending;
  // Asked of the clock as it is now, with the step first requested. In four-beat bars, a bar
  // switch that missed beat 16 would move on to beat 20.
  const When next = when(link_report(), rolled.at, now_us, 0);
  if (next.line) {
    logger::info(target, "plane: {} {} not ready for beat {}: rolled to beat {}", noun, rolled.name,
                 beat_text(*rolled.beat), beat_text(next.line->at_beat));
    rolled.due_us = next.line->at_us;
    rolled.beat = next.line->at_beat;
  } else {
    // The clock offers no line any more, so the beat is dropped and the switch lands when its
    // document arrives.
    rolled.due_us = now_us;
    rolled.beat.reset();
  }
  commit_touching(Touch::nothing);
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
  // A name without a file is let through only for `default` while it is the running routing. That
  // case ends at the "is running" answer below and does not reach the worker.
  if (!exists && !(name == "default" && routing_.name == "default"))
    return std::unexpected(ApiError::invalid_params(
        fmt::format("no routing {} ({})", ovanti_base::text::quoted(name), (folder / name).string())));
  routing_cancel_quiet();
  routing_failed_.reset();

  // Asking for the running routing works as a cancel: the pending switch is already gone, nothing
  // is read and the answer says so.
  if (name == routing_.name) {
    commit_touching(Touch::nothing);
    ly::LayerSwitch answer;
    answer.name = name;
    answer.at_us = now_us;
    answer.now = true;
    answer.reason = fmt::format("routing {} is running", name);
    return answer;
  }
  const When landing = when(link_report(), at, now_us, late_us);
  routing_switch_ = pend(name, at, landing.line, now_us);
  // Folder and name are captured by copy, because the read runs on the worker after this call has
  // returned.
  read_on_worker(
      worker_, routing_switch_->ticket, [folder, name] { return routing::read(folder, name); },
      [](Store& s, std::uint64_t ticket, std::expected<routing::OpenedRouting, std::string> read) {
        s.routing_read(ticket, std::move(read));
      });
  return reading("routing", *routing_switch_, landing.reason);
}

// Drops the switch and its document without a commit or a word to the router. A read under way
// runs on, and its answer is turned away by `answer_counts`.
void Store::routing_cancel_quiet() {
  routing_switch_.reset();
  routing_prepared_.reset();
}

void Store::routing_read(std::uint64_t ticket, std::expected<routing::OpenedRouting, std::string> read) {
  const std::optional<std::string> error = read ? std::nullopt : std::optional(read.error());
  if (!answer_counts("routing", routing_switch_, routing_prepared_.has_value(), ticket, error, routing_failed_))
    return;
  const std::string name = routing_switch_->name;
  const auto started = Clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  logger::info(target, "plane: routing {} prepared in {} ms ({} plugin loads)", name, ms, 0);
  if (!routing_switch_->beat) {
    // Cleared before landing, so the state committed by `land_routing` shows no switch pending.
    routing_cancel_quiet();
    land_routing(std::move(*read));
    return;
  }
  // Kept until its line: `arm` can send it from now on, and `routing_tick` lands it.
  routing_prepared_ = std::move(*read);
  commit_touching(Touch::nothing);
}

void Store::routing_tick(std::uint64_t now_us) {
  tick_pending("routing", routing_switch_, routing_prepared_.has_value(), now_us,
               [this] { land_routing(std::move(*std::exchange(routing_prepared_, std::nullopt))); });
}

// Makes an opened routing the running one. What belongs to the old routing is finished first,
// while `routing_` still holds it: the open gesture is closed and a write that is due is flushed.
void Store::land_routing(routing::OpenedRouting opened) {
  history_.close_gesture(*this);
  if (routing_due_) flush_routing();
  // Laid before the move on the next line, which empties `opened`.
  lay_routing(opened.routing);
  routing_ = std::move(opened);
  load_routing_plugins();
  routing_dirty_ = false;
  routing_due_.reset();
  note_routing();
  plugins_to_sync();
  route_dests();
  logger::info(target, "plane: routing {}", routing_.name);
  commit_touching(Touch::sync);
}

// ---- vibe switches ----

std::expected<std::optional<vibes::OpenedVibe>, ApiError> Store::ready(const std::string& name) const {
  if (auto ok = vibes::check_name(name); !ok) return std::unexpected(ApiError::invalid_params(ok.error().to_string()));
  if (name == vibe_.name && vibe_.shipped) return vibe_;
  if (!vibes_) return std::unexpected(ApiError::failed("this hub has no vibes directory (HOME unset?)"));
  // A document held in memory comes before its file, so text not yet written is what gets switched
  // to.
  if (auto doc = docs_.find(name); doc != docs_.end()) {
    auto parsed = vibes_->parse(name, doc->second.text);
    if (!parsed) return std::unexpected(ApiError::failed(parsed.error().to_string()));
    return std::move(*parsed);
  }
  const fs::path file = vibes_->path(name);
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    // With no file at the path, the read here serves for its error, which refuses the switch
    // straight away. If the library can read the name all the same, the worker is left to do it.
    auto read = vibes_->read(name);
    if (!read) return std::unexpected(ApiError::failed(read.error().to_string()));
    return std::nullopt;
  }
  // The copy read ahead counts only while the file's modification time equals the one noted with
  // it; after an edit the file is read again.
  if (vibe_ahead_ && vibe_ahead_->name == name && vibe_ahead_->modified_unix_ms && fs::exists(file, ec) &&
      layers::modified_unix_ms(file) == *vibe_ahead_->modified_unix_ms)
    return vibe_ahead_;
  return std::nullopt;
}

std::expected<ly::LayerSwitch, ApiError> Store::switch_late(const std::string& name, ly::SwitchAt at,
                                                            std::uint64_t now_us, std::uint64_t late_us) {
  auto ready = this->ready(name);
  if (!ready) return std::unexpected(ready.error());
  // The old switch goes only once the new name is accepted. `arm` then withdraws it from the
  // router, or arms a waiting routing on its own.
  vibe_cancel();
  arm();
  vibe_failed_.reset();

  const When landing = when(link_report(), at, now_us, late_us);
  ly::LayerSwitch answer;
  answer.name = name;
  if (*ready && landing.line) {
    logger::info(target, "plane: vibe {} armed for beat {}", name, beat_text(landing.line->at_beat));
    // Ticket 0, as no read is on its way: the document is set on the next line, and
    // `answer_counts` turns away answers for a prepared switch.
    vibe_switch_ = PendingSwitch{name, landing.line->at_us, landing.line->at_beat, 0, at};
    vibe_prepared_ = std::move(**ready);
    commit_touching(Touch::nothing);
    answer.at_us = landing.line->at_us;
    answer.at_beat = landing.line->at_beat;
    return answer;
  }
  // Ready but without a line: `now` was asked, or the clock gave none and `reason` says why.
  if (*ready) {
    switch_to(std::move(**ready));
    logger::info(target, "plane: vibe {}", name);
    answer.at_us = now_us;
    answer.now = true;
    answer.reason = landing.reason;
    return answer;
  }
  vibe_switch_ = pend(name, at, landing.line, now_us);
  // The library is copied into the read for the worker. `vibes_` can be dereferenced because
  // `ready` answers empty only after checking it.
  read_on_worker(
      worker_, vibe_switch_->ticket, [library = *vibes_, name] { return library.read(name); },
      [](Store& s, std::uint64_t ticket, std::expected<vibes::OpenedVibe, std::string> read) {
        s.vibe_read(ticket, std::move(read));
      });
  return reading("vibe", *vibe_switch_, landing.reason);
}

// Leaves the router's arming alone; a caller that may have armed this vibe has to call `arm`
// afterwards, as `switch_late` does.
void Store::vibe_cancel() {
  vibe_switch_.reset();
  vibe_prepared_.reset();
}

void Store::vibe_read(std::uint64_t ticket, std::expected<vibes::OpenedVibe, std::string> read) {
  const std::optional<std::string> error = read ? std::nullopt : std::optional(read.error());
  if (!answer_counts("vibe", vibe_switch_, vibe_prepared_.has_value(), ticket, error, vibe_failed_)) return;
  if (vibe_switch_->beat) {
    vibe_prepared_ = std::move(*read);
    commit_touching(Touch::nothing);
    return;
  }
  // Copied out, since `vibe_cancel` destroys the switch that owns the name.
  const std::string name = vibe_switch_->name;
  vibe_cancel();
  logger::info(target, "plane: vibe {}", name);
  switch_to(std::move(*read));
}

void Store::vibe_tick(std::uint64_t now_us) {
  tick_pending("vibe", vibe_switch_, vibe_prepared_.has_value(), now_us,
               [this] { switch_to(std::move(*std::exchange(vibe_prepared_, std::nullopt))); });
}

// `hand_over` sees the new vibe while the old one is still in `vibe_`, so it has to come before
// `apply`. When it reports unsaved edits, the patch returned is that of `live_with_edits`.
StatePatch Store::switch_to(vibes::OpenedVibe vibe) {
  history_.close_gesture(*this);
  const bool unsaved = hand_over(vibe);
  StatePatch patch = apply(std::move(vibe));
  return unsaved ? live_with_edits() : patch;
}

StatePatch Store::apply(vibes::OpenedVibe vibe) {
  if (vibe.vibe.link && vibe.vibe.link->tempo && link_tx_)
    (void)link_tx_.send(link::cmd::OwnTempo{*vibe.vibe.link->tempo});
  // Planned before the move below, because it reads the vibe's name, offer and look.
  sync_.router = planned_on(std::move(sync_.router), vibe);
  vibe_ = std::move(vibe);
  looks_ = vibes::looks(vibe_.vibe.look);
  vibe_locked_ = vibe_.vibe.locked;
  vibe_held_ = false;
  vibe_dirty_ = false;
  mark_clean();
  vibe_due_.reset();
  // Ends the watch on the previous vibe's file. A shipped vibe gets no new one, so the slot stays
  // empty.
  watch_.files[1].reset();
  if (vibes_ && !vibe_.shipped) {
    const fs::path path = vibes_->path(vibe_.name);
    watch_.files[1] = Watched{path, vibe_.text, false};
  }
  watch_.checked_at.reset();
  return commit_touching(Touch::sync);
}

}  // namespace zelmor::plane
