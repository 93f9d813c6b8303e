// Replays started through the plane: a take opened and prepared off the
// plane thread (two one-off jobs that check their ticket when they come
// back, so a replay stopped meanwhile is not revived), then mounted as a
// replay hub whose signals reach the router keyed by channel.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/api/plane/exec_run.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/live/replay/host.hpp"
#include "ovanti-zelmor/live/replay/playback.hpp"
#include "ovanti-zelmor/live/replay/replay.hpp"
#include "ovanti-zelmor/takes/takes/library.hpp"
#include "zelmor-api/state/channels.hpp"

namespace zelmor::plane {

using zelmor_api::state::ReplaySource;
using zelmor_api::state::ReplayState;

// One replay from `replay_start` until it is stopped. It begins as `preparing` and becomes
// `playing` or `failed`. The entry belongs to the plane: the worker jobs get copies of what they
// need, plus the ticket and the cancel flag.
struct Store::ReplayEntry {
  // Links a worker's answer to its entry. A new replay under the same hub name gets another
  // ticket, so a late answer can't reach it.
  std::uint64_t ticket = 0;
  // Provisional until the take is open, then rebuilt from the take. While the replay plays, the
  // router's list in `sync_` holds a second copy, and a change has to reach both.
  router::Playing playing;
  std::filesystem::path path;
  replay::Options options;
  // The channels the request wants swapped, kept until the take is open and its channels are
  // known.
  std::vector<std::string> swap_audio;
  ReplayState state = ReplayState::preparing;
  std::optional<std::string> error;
  // Stays 0 until the take is open and its grid has been built.
  std::size_t bars = 0;
  bool leads_link = false;
  // Raised when the replay is stopped while its take opens or prepares.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Null until the replay has started, so it also tells a playing replay from one that is
  // preparing or failed.
  std::shared_ptr<replay::Replay> running;
};

namespace {

constexpr std::string_view target = "plane::store";
using Entry = Store::ReplayEntry;

// A snapshot by value, so the answer to a request does not follow later changes of the entry.
ReplaySource source_of(const Entry& e) {
  ReplaySource s;
  s.state = e.state;
  s.source = e.playing.hub;
  s.take = e.playing.take;
  for (const auto& c : e.playing.channels) s.channels.push_back(zelmor_api::state::channel_id(e.playing.hub, c.name));
  s.bars = e.bars;
  s.leads_link = e.leads_link;
  s.beside = e.playing.beside;
  return s;
}

// 32-bit FNV-1a over the name's bytes, its top 16 bits as four hex digits.
std::string beside_key(std::string_view name) {
  std::uint32_t h = 2166136261u;
  // Read as unsigned, because a negative char would be sign-extended and flip the upper 24 bits of
  // the hash as well.
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  // Sixteen bits leave 65536 keys, so two takes can share one; `replay_start` tells them apart
  // with a suffix.
  return fmt::format("{:04x}", h >> 16);
}

// Null tells an answer to drop its result: the replay was stopped and its entry erased, or the
// entry is no longer waiting because it failed or already plays.
std::shared_ptr<Entry> find_ticket(std::vector<std::shared_ptr<Entry>>& entries, std::uint64_t ticket) {
  for (auto& e : entries)
    if (e->ticket == ticket && !e->running && e->state == ReplayState::preparing) return e;
  return nullptr;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_of(const Entry& e) { return e.options.loop_bars; }

}  // namespace

// Until a host is set, `replay_start` refuses.
void Store::set_replay_host(std::shared_ptr<const replay::ReplayHost> host) {
  replay_host_ = std::move(host);
}

namespace {

// Puts `hub` in the namespace in place of any hub of its name.
std::expected<void, ApiError> mount(channels::Hubs& hubs, std::unique_ptr<replay::ReplayHub> hub) {
  const std::string name = hub->name();
  (void)hubs.remove(name);
  // The old hub must be gone first, as this is a replacement under the same name. Callers use it
  // to move a replay's hub from preparing to playing or failed.
  if (auto added = hubs.add(std::move(hub)); !added) return std::unexpected(ApiError::failed(added.error().message()));
  return {};
}

// A second swap of one live channel is refused: the first replay to swap it
// keeps it.
std::optional<ApiError> swap_clash(const std::vector<std::shared_ptr<Entry>>& entries, const router::Playing& candidate) {
  for (const auto& other : entries) {
    // The replay's own entry is skipped, so a changed copy of it can be checked against the
    // others. A failed replay holds no channel. One still preparing does count, once its take is
    // open and its swaps are known.
    if (other->playing.hub == candidate.hub || other->state == ReplayState::failed) continue;
    for (const std::string& c : candidate.swaps) {
      if (std::ranges::find(other->playing.swaps, c) == other->playing.swaps.end()) continue;
      // Only the advice in the message depends on this: an audio channel can be mixed beside live,
      // while for other kinds the whole replay has to play beside it.
      const bool audio = std::ranges::any_of(candidate.channels, [&](const inputs::InputChannel& ch) {
        return ch.name == c && ch.kind == zelmor_api::state::InputKind::audio;
      });
      return ApiError::failed(fmt::format("{} is already replaced by take {} ({}); stop that replay first, or {}",
                                          zelmor_api::state::channel_id("local", c), other->playing.take,
                                          other->playing.hub,
                                          audio ? "mix its audio beside live (route mix)"
                                                : "play this one beside live (beside: true)"));
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Keeps the entry, now `failed`, and mounts a hub without a take that carries the reason. The
// replay therefore stays visible and keeps its number until it is stopped.
void failed(Store& s, Entry& e, std::string why) {
  logger::warn(target, "replay: {} not started: {}", e.playing.hub, why);
  e.state = ReplayState::failed;
  // Copied, because `why` is still needed for the hub, which takes it by move.
  e.error = why;
  (void)mount(s.replay_hubs(), std::make_unique<replay::ReplayHub>(e.playing, nullptr, loop_of(e), false, ReplayState::failed,
                                                            std::move(why)));
  s.commit_touching(Touch::sync);
}

// Back on the plane with a prepared replay: start it, or drop it when it was
// stopped meanwhile.
Realiser::Answer prepared_answer(std::uint64_t ticket, std::shared_ptr<const replay::Take> take,
                                 ovanti_base::Result<replay::Prepared> prepared) {
  // The answer carries the ticket and not the entry, and looks it up again, because the replay may
  // have been stopped while the job ran.
  return [ticket, take = std::move(take), prepared = std::move(prepared)](Store& s) mutable {
    auto e = find_ticket(s.replay_entries_, ticket);
    if (!e) return;
    if (!prepared) return failed(s, *e, prepared.error().to_string());
    // Must be read before `start`, which takes `*prepared` by move. With no session found and Link
    // allowed this is true; once started, the replay's own answer replaces it.
    e->leads_link = !prepared->session_found && !e->options.no_link;
    auto started = replay::start(std::move(*prepared));
    if (!started) return failed(s, *e, started.error().to_string());
    e->leads_link = started->leads_link();
    e->running = std::make_shared<replay::Replay>(std::move(*started));
    e->state = ReplayState::playing;
    (void)mount(s.replay_hubs(), std::make_unique<replay::ReplayHub>(e->playing, take.get(), loop_of(*e), e->leads_link,
                                                              ReplayState::playing, std::nullopt));
    logger::info(target, "replay: {} plays {} as {}", e->playing.take, e->path.string(), e->playing.hub);
    auto& list = s.sync_router_replays();
    // Leaves one item per hub in the router's list. A replay enters that list here, once it has
    // started, so preparing and failed ones are not in it.
    std::erase_if(list, [&](const router::Playing& p) { return p.hub == e->playing.hub; });
    list.push_back(e->playing);
    s.commit_touching(Touch::sync);
  };
}

// Back on the plane with an opened take: build its channels and routes,
// mount its hub, and send it off to be prepared.
Realiser::Answer opened_answer(std::uint64_t ticket, ovanti_base::Result<replay::Take> opened) {
  return [ticket, opened = std::move(opened)](Store& s) mutable {
    auto e = find_ticket(s.replay_entries_, ticket);
    if (!e) return;
    if (!opened) return failed(s, *e, opened.error().to_string());
    // Shared and constant, because the preparing job and the answer after it both use the take
    // once this lambda has ended.
    auto take = std::make_shared<const replay::Take>(std::move(*opened));
    // The number and the beside key chosen in `replay_start` are passed on, so the rebuilt
    // channels belong to the same replay.
    router::Playing playing = replay::playing_of(*take, e->playing.number, e->playing.beside);
    // From here to the bounds check the work is on the local `playing`; on a failure the entry
    // keeps its provisional one, and that is what the failed hub shows.
    if (auto swapped = replay::swap_audio(playing, e->swap_audio); !swapped)
      return failed(s, *e, swapped.error().to_string());
    // This can't be checked in `replay_start`, because the swapped channels are known only from
    // the opened take.
    if (auto clash = swap_clash(s.replay_entries_, playing)) return failed(s, *e, clash->message);
    // The grid and the bounds check below get the same end: a take of 2000000 us is measured to
    // 2000001.
    const takes::Grid grid = takes::Grid::make(take->segments, take->meta.duration_us + 1, e->options.quantum);
    e->bars = grid.lines.size();
    // A loop or start bar that does not fit the take's grid fails the replay here, before the
    // costly preparation begins.
    if (auto b = takes::bounds(grid, takes::ReplayBars{e->options.loop_bars, e->options.from_bar},
                               take->meta.duration_us + 1);
        !b)
      return failed(s, *e, b.error());
    e->playing = playing;
    // Replaces the hub without a take that `replay_start` added, so the channels can be seen while
    // the replay is still preparing.
    if (auto m = mount(s.replay_hubs(), std::make_unique<replay::ReplayHub>(playing, take.get(), loop_of(*e), false,
                                                                     ReplayState::preparing, std::nullopt));
        !m)
      return failed(s, *e, m.error().message);
    // Keys come from the mounted hub, so this has to follow `mount`. It also has to precede
    // `mount_to`, which copies `e->playing` together with its keys.
    for (auto& c : e->playing.channels) {
      c.key = s.replay_hubs().key_of(zelmor_api::state::channel_id(e->playing.hub, c.name));
    }
    // Copied, as are the options below, so the job needs neither the store nor the entry, and a
    // later `set_replay_host` does not change a replay already under way.
    const replay::ReplayHost host = *s.replay_host_;
    replay::Mount mount_to{e->playing, replay::keyed(host.signals), host.audio, host.tap, false};
    replay::Options options = e->options;
    // The job runs off the plane and captures by value. Of the entry it shares just the cancel
    // flag, which is atomic; what it returns runs back on the plane with the store.
    s.worker().run_apart("replay prepare", [ticket, take, options, mount_to = std::move(mount_to),
                                            cancel = e->cancel]() mutable -> Realiser::Answer {
      auto prepared = replay::prepare(*take, options, std::move(mount_to), *cancel);
      return prepared_answer(ticket, take, std::move(prepared));
    });
    s.commit_touching(Touch::sync);
  };
}

}  // namespace

// Does the quick part and answers at once with a replay in `preparing`; opening and preparing
// follow on the worker, and their failures show up later on the hub. A refusal here returns before
// an entry is listed.
std::expected<ReplaySource, ApiError> Store::replay_start(const zelmor_api::ZelmorApiReplayStartParams& p) {
  if (!replay_host_) return std::unexpected(ApiError::failed("this hub cannot replay (no router lent to its plane)"));
  std::expected<std::filesystem::path, ApiError> folder = takes_dir();
  // The host's folder is a fallback for when the store has none. If both are missing, the store's
  // own error is reported.
  if (!folder && replay_host_->takes_dir) folder = *replay_host_->takes_dir;
  if (!folder) return std::unexpected(folder.error());
  auto path = takes::resolve(*folder, p.take);
  if (!path) return std::unexpected(ApiError::invalid_params(path.error().to_string()));
  const std::string take = replay::take_name(*path);

  // Takes the lowest free number: with 1 and 3 in use the new replay gets 2. Failed replays still
  // listed keep theirs.
  std::uint32_t number = 1;
  auto used = [&](std::uint32_t n) {
    return std::ranges::any_of(replay_entries_, [&](const auto& e) { return e->playing.number == n; });
  };
  while (used(number)) ++number;

  std::optional<std::string> beside;
  if (p.beside.value_or(false)) {
    const std::string key = beside_key(take);
    auto taken = [&](const std::string& k) {
      // An entry without a beside key holds nullopt, which never equals a string, so ordinary
      // replays don't block a key.
      return std::ranges::any_of(replay_entries_, [&](const auto& e) { return e->playing.beside == k; });
    };
    std::string candidate = key;
    // When `e40c` is taken, `e40c-2` is tried, then `e40c-3`, until one is free.
    for (int n = 2; taken(candidate); ++n) candidate = fmt::format("{}-{}", key, n);
    beside = candidate;
  }

  auto entry = std::make_shared<Entry>();
  entry->playing = replay::opening(take, number, beside);
  entry->path = *path;
  entry->swap_audio = p.swap_audio.value_or(std::vector<std::string>{});
  entry->options.midi = replay_host_->midi;
  entry->options.link = replay_host_->link;
  // A host without a decoder leaves the default of `replay::Options` in place.
  if (replay_host_->decode) entry->options.decode = replay_host_->decode;
  if (p.loop_bars) entry->options.loop_bars = std::pair{(*p.loop_bars)[0], (*p.loop_bars)[1]};
  entry->options.from_bar = p.from_bar;
  entry->options.offset_ms = p.offset_ms;
  entry->options.no_link = p.link == zelmor_api::state::ReplayLink::off;
  // The routing and vibe switch as the take did: the plane carries the switches out.
  entry->options.layers = true;

  // Added directly and not through `mount`: a name already in use has to refuse the request, not
  // replace the hub that holds it. The entry isn't listed yet, so a refusal leaves nothing to
  // undo.
  if (auto added = hubs_.add(std::make_unique<replay::ReplayHub>(entry->playing, nullptr, loop_of(*entry), false,
                                                                 ReplayState::preparing, std::nullopt));
      !added)
    return std::unexpected(ApiError::failed(added.error().message()));
  ReplaySource answer = source_of(*entry);
  // The entry gets its ticket and its place in the list before the job is queued, so that
  // `find_ticket` can find it when the answer comes back.
  entry->ticket = ++replay_serial_;
  replay_entries_.push_back(entry);
  // The job holds copies of the open function and the path, and never touches the store itself.
  worker_.run_apart("replay open",
                    [ticket = entry->ticket, open = replay_host_->open, path = *path]() -> Realiser::Answer {
                      return opened_answer(ticket, open(path));
                    });
  commit_touching(Touch::sync);
  return answer;
}

// Works in any state. The hub and the entry go at once; a job still running is told to give up,
// and its answer finds no ticket.
std::expected<ReplaySource, ApiError> Store::replay_stop(std::string_view name) {
  auto it = std::ranges::find_if(replay_entries_, [&](const auto& e) { return e->playing.hub == name; });
  if (it == replay_entries_.end()) {
    std::vector<std::string> playing;
    // The message lists only replays that have started, though a preparing or failed one can be
    // stopped by name too.
    for (const auto& e : replay_entries_)
      if (e->running) playing.push_back(e->playing.hub);
    return std::unexpected(ApiError::invalid_params(fmt::format(
        "no replay {}; playing: {}", ovanti_base::text::quoted(name), fmt::join(playing, ", "))));
  }
  // Keeps the entry alive: the erase on the next line invalidates `it`, and the rest of the method
  // still reads the entry.
  std::shared_ptr<Entry> e = *it;
  replay_entries_.erase(it);
  // `replay::prepare` is given this flag. The opening job is not, so a take being opened is
  // dropped when its answer finds no entry.
  e->cancel->store(true);
  (void)hubs_.remove(e->playing.hub);
  const bool was_playing = e->running != nullptr;
  if (e->running) e->running->stop();
  // Finds nothing when the replay never started.
  std::erase_if(sync_.router.replays, [&](const router::Playing& p) { return p.hub == e->playing.hub; });
  commit_touching(Touch::sync);
  if (was_playing)
    logger::info(target, "replay: {} stopped", e->playing.hub);
  else
    logger::info(target, "replay: {} stopped before it played", e->playing.hub);
  // The state is not changed by stopping, so the answer shows the one the replay was in, such as
  // `playing`.
  return source_of(*e);
}

std::expected<StatePatch, ApiError> Store::set_replay_route(const std::string& channel,
                                                            zelmor_api::state::AudioRoute route) {
  auto found = replay_channel(channel);
  if (!found) return std::unexpected(found.error());
  // Stays at the end when the channel is unknown, is not audio or belongs to a replay that isn't
  // running, so one refusal below covers all three.
  auto e = replay_entries_.end();
  if (*found && (*found)->kind == zelmor_api::state::InputKind::audio)
    e = std::ranges::find_if(replay_entries_,
                             [&](const auto& r) { return r->running && r->playing.hub == (*found)->hub; });
  if (e == replay_entries_.end())
    return std::unexpected(ApiError::invalid_params(
        fmt::format("{} is not a replay's channel: only a replayed audio channel has a route", channel)));
  // The change is tried on a copy, so a refused route or a clash leaves the playing replay as it
  // was.
  router::Playing copy = (*e)->playing;
  if (auto set = replay::set_route(copy, (*found)->channel, route == zelmor_api::state::AudioRoute::swap); !set)
    return std::unexpected(ApiError::invalid_params(set.error().to_string()));
  if (auto clash = swap_clash(replay_entries_, copy)) return std::unexpected(*clash);
  (*e)->playing = copy;
  // The router's copy must follow the entry, since `capture_replays` and `replays_for` read the
  // routes from there.
  for (auto& p : sync_.router.replays)
    if (p.hub == copy.hub) p = copy;
  return commit_touching(Touch::sync);
}

// ---- replay routes in the history ----

namespace {

bool swapped(const router::Playing& p, std::string_view name) {
  return std::ranges::find(p.swaps, name) != p.swaps.end();
}

}  // namespace

// Records each channel of the started replays under its channel id; `replays_for` later compares
// two such records.
void Store::capture_replays(documents::Doc& doc) const {
  for (const router::Playing& p : sync_.router.replays) {
    for (const inputs::InputChannel& c : p.channels) {
      const std::string id = zelmor_api::state::channel_id(p.hub, c.name);
      documents::Replayed r;
      r.take = p.take;
      r.channel = c;
      // The key belongs to the mounted channel and not to its settings. Left in, it would make two
      // otherwise equal records differ.
      r.channel.key.reset();
      const auto gain = p.gains.find(id);
      // No stored gain means 1.0, and `replays_for` turns 1.0 back into no stored gain.
      r.gain = gain != p.gains.end() ? gain->second : 1.0F;
      // Other kinds leave `route` unset, which `replays_for` takes as nothing to set.
      if (c.kind == zelmor_api::state::InputKind::audio)
        r.route = swapped(p, c.name) ? documents::Route::swap : documents::Route::mix;
      doc.replays.emplace(id, std::move(r));
    }
  }
}

// Works out what a step from `left` to `to` means for the replays, without applying it. Replays
// that have stopped become notes; a swap clash refuses the whole step.
std::expected<Store::ReplaysBack, ApiError> Store::replays_for(const documents::Doc& left,
                                                              const documents::Doc& to) const {
  ReplaysBack back;
  // One copy per replay, shared by all its routes.
  std::map<std::string, router::Playing, std::less<>> copies;
  for (const auto& [key, route] : to.replays) {
    const auto was = left.replays.find(key);
    // A route that is the same in both documents needs no work, and gives no note even if its
    // replay has stopped.
    if (was != left.replays.end() && was->second == route) continue;
    const auto parts = zelmor_api::state::split_id(key);
    const std::string hub(parts ? parts->hub : std::string_view(key));
    const auto playing = std::ranges::find_if(sync_.router.replays, [&](const router::Playing& p) { return p.hub == hub; });
    // The hub name alone isn't enough: numbers are handed out again, so the take must match too
    // before its settings are put back.
    if (!parts || playing == sync_.router.replays.end() || playing->take != route.take) {
      back.notes.push_back(fmt::format("{} not put back as it was: its replay of take {} has stopped", key, route.take));
      continue;
    }
    // The first route of a replay copies its current state; later routes of the same hub find that
    // copy and add to it.
    auto [at, fresh] = copies.try_emplace(hub, *playing);
    router::Playing& copy = at->second;
    const std::string name(parts->channel);
    for (inputs::InputChannel& c : copy.channels) {
      if (c.name != name) continue;
      // The recorded channel has no key, so the current one is saved before the assignment and
      // restored after it. Without this the channel would lose the key it was mounted with.
      const std::optional<std::uint32_t> ring = c.key;
      c = route.channel;
      c.key = ring;
    }
    // A recorded gain of 0.5 is stored, while 1.0 erases the item, the form that `capture_replays`
    // reads as 1.0.
    if (route.gain == 1.0F)
      copy.gains.erase(key);
    else
      copy.gains[key] = route.gain;
    // When the step does not change the route, the replay keeps the one it has now; just the
    // channel settings and gain above are put back.
    const bool same_kind = was != left.replays.end() && was->second.route == route.route;
    if (!route.route || same_kind) continue;
    const bool swap = *route.route == documents::Route::swap;
    // A route the replay cannot take (no audio channel of that name) stays unset.
    if (!replay::set_route(copy, name, swap)) continue;
    if (auto clash = swap_clash(replay_entries_, copy))
      return std::unexpected(
          ApiError::failed(fmt::format("refused: route {} {}: {}", key, swap ? "swap" : "mix", clash->message)));
  }
  for (auto& [hub, copy] : copies) back.copies.push_back(std::move(copy));
  return back;
}

// A dry run of `replays_for`: it keeps the refusal and drops copies and notes, so nothing changes.
std::optional<ApiError> Store::replays_refused(const documents::Doc& left, const documents::Doc& to) {
  auto back = replays_for(left, to);
  if (!back) return back.error();
  return std::nullopt;
}

// Applies the copies from `replays_for` to both places that hold a replay's channels and routes,
// the running entry and the router's list. A copy whose hub is in neither has no effect.
void Store::put_back_replays(std::vector<router::Playing> copies) {
  for (router::Playing& copy : copies) {
    for (auto& e : replay_entries_)
      if (e->running && e->playing.hub == copy.hub) e->playing = copy;
    for (router::Playing& p : sync_.router.replays)
      if (p.hub == copy.hub) p = copy;
  }
}

ApiFuture<ReplaySource> Exec::replay_start(zelmor_api::ZelmorApiReplayStartParams params) {
  return run<ReplaySource>("replay_start", [p = std::move(params)](Store& s) { return s.replay_start(p); });
}

ApiFuture<ReplaySource> Exec::replay_stop(zelmor_api::ZelmorApiReplayStopParams params) {
  // `p.source` is the replay's hub name, the same value that `source_of` gives as `source`.
  return run<ReplaySource>("replay_stop", [p = std::move(params)](Store& s) { return s.replay_stop(p.source); });
}

ApiFuture<StatePatch> Exec::set_replay_route(zelmor_api::ZelmorApiSetReplayRouteParams params) {
  return run<StatePatch>("set_replay_route",
                         [p = std::move(params)](Store& s) { return s.set_replay_route(p.channel, p.route); });
}

}  // namespace zelmor::plane
