// Replays started through the plane: a take opened and prepared off the
// plane thread (two one-off jobs that check their ticket when they come
// back, so a replay stopped meanwhile is not revived), then mounted as a
// replay hub whose signals reach the router keyed by channel. The replays
// part keeps the entries; the store's operations hand it the hubs and the
// router's list of playing replays, and commit.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/replay/host.hpp"
#include "ovanti-zelmor/live/replay/playback.hpp"
#include "ovanti-zelmor/live/replay/replay.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/takes/share/share.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"
#include "ovanti-zelmor/takes/record/plan.hpp"
#include "zelmor-api/state/channels.hpp"

namespace zelmor::plane {

using zelmor_api::state::ReplaySource;
using zelmor_api::state::ReplayState;

// One replay from open() until stop(). It starts as preparing and ends as playing or failed; a
// failed entry stays listed, still holding its number, until it is stopped. Entries are held by
// shared pointer, so stop() can drop one from the list and still read it.
struct parts::Replays::Entry {
  std::uint64_t ticket = 0;
  router::Playing playing;
  std::filesystem::path path;
  replay::Options options;
  std::vector<std::string> swap_audio;
  ReplayState state = ReplayState::preparing;
  std::optional<std::string> error;
  // Number of bar lines in the take's grid; zero until opened() has read the take.
  std::size_t bars = 0;
  // First worked out from the prepared take, then replaced by what the started replay says of
  // itself.
  bool leads_link = false;
  // Raised when the replay is stopped while its take opens or prepares.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Null until replay::start has succeeded. stop(), set_route() and put_back() test this pointer,
  // not the state, to tell whether the replay plays.
  std::shared_ptr<replay::Replay> running;
};

namespace {

using Entry = parts::Replays::Entry;

// Copies the entry as it is now, so an answer does not follow later changes and has to be taken
// again after them.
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
  // These are the standard FNV start value and prime. The name "a" hashes to e40c292c, so its key
  // is "e40c".
  std::uint32_t h = 2166136261u;
  // Read as unsigned: a plain char may be negative for bytes above 127, and widening it would flip
  // the upper bits of the hash too.
  for (unsigned char c : name) {
    h ^= c;
    // The product wraps modulo 2^32, which the hash relies on and unsigned arithmetic guarantees.
    h *= 16777619u;
  }
  // Padded to four digits, so 0x00ab gives "00ab". With just 65536 keys two names can share one;
  // open() adds a suffix then.
  return fmt::format("{:04x}", h >> 16);
}

// Matches an entry only while it still waits for its take. A ticket whose replay was stopped, has
// failed or already plays gives null, and that is how a late job's result gets dropped.
std::shared_ptr<Entry> find_ticket(std::vector<std::shared_ptr<Entry>>& entries, std::uint64_t ticket) {
  for (auto& e : entries)
    if (e->ticket == ticket && !e->running && e->state == ReplayState::preparing) return e;
  return nullptr;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_of(const Entry& e) { return e.options.loop_bars; }

}  // namespace

namespace {

// Puts `hub` in the namespace in place of any hub of its name.
std::expected<void, ApiError> mount(channels::Hubs& hubs, std::unique_ptr<replay::ReplayHub> hub) {
  // Copied before the hub is moved into the namespace. The old hub is removed first, so if the add
  // fails neither hub is left under that name.
  const std::string name = hub->name();
  (void)hubs.remove(name);
  if (auto added = hubs.add(std::move(hub)); !added) return std::unexpected(ApiError::failed(added.error().message()));
  return {};
}

// A second swap of one live channel is refused: the first replay to swap it
// keeps it.
std::optional<ApiError> swap_clash(const std::vector<std::shared_ptr<Entry>>& entries, const router::Playing& candidate) {
  // The candidate may be a changed copy of a replay already in the list, so the entry of the same
  // hub is skipped. Failed entries hold no claim on a channel, though their swaps may still be
  // listed; one that is still preparing does count.
  for (const auto& other : entries) {
    if (other->playing.hub == candidate.hub || other->state == ReplayState::failed) continue;
    for (const std::string& c : candidate.swaps) {
      if (std::ranges::find(other->playing.swaps, c) == other->playing.swaps.end()) continue;
      // Picks the advice in the message: an audio channel can be mixed with live, while for
      // another kind the way out is to play the whole replay beside live.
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

namespace parts {

Replays::Replays() = default;
Replays::~Replays() = default;

std::shared_ptr<Entry> Replays::preparing(std::uint64_t ticket) { return find_ticket(entries_, ticket); }

// Finds the entry in whatever state it is, unlike preparing(), so a replay that has just failed is
// still reported. Empty once the replay is stopped.
std::optional<ReplaySource> Replays::source(std::uint64_t ticket) const {
  for (const auto& e : entries_)
    if (e->ticket == ticket) return source_of(*e);
  return std::nullopt;
}

// Leaves the entry in the list and puts a failed hub in place of the preparing one, so the reason
// stays visible until the replay is stopped. `take` is null when nothing could be read.
void Replays::fail(Entry& e, std::string why, channels::Hubs& hubs, const replay::Take* take) {
  logger::warn(logs::store, "replay: {} not started: {}", e.playing.hub, why);
  e.state = ReplayState::failed;
  // A copy, because `why` is still needed for the hub and is moved into it below.
  e.error = why;
  (void)mount(hubs, std::make_unique<replay::ReplayHub>(e.playing, take, loop_of(e), false, ReplayState::failed,
                                                        std::move(why)));
}

// Returns whether anything changed, which tells the caller to commit. A failure counts as a
// change, since the failed hub has to be shown; false means the ticket no longer waits.
bool Replays::prepared(std::uint64_t ticket, const std::shared_ptr<const replay::Take>& take,
                       ovanti_base::Result<replay::Prepared> prepared, channels::Hubs& hubs,
                       std::vector<router::Playing>& playing) {
  auto e = preparing(ticket);
  if (!e) return false;
  if (!prepared) {
    fail(*e, prepared.error().to_string(), hubs, take.get());
    return true;
  }
  // Read before `prepared` is moved into start(). With no session found and the link not turned
  // off this is true, until the started replay's own answer replaces it.
  e->leads_link = !prepared->session_found && !e->options.no_link;
  auto started = replay::start(std::move(*prepared));
  if (!started) {
    fail(*e, started.error().to_string(), hubs, take.get());
    return true;
  }
  e->leads_link = started->leads_link();
  e->running = std::make_shared<replay::Replay>(std::move(*started));
  e->state = ReplayState::playing;
  (void)mount(hubs, std::make_unique<replay::ReplayHub>(e->playing, take.get(), loop_of(*e), e->leads_link,
                                                        ReplayState::playing, std::nullopt));
  logger::info(logs::store, "replay: {} plays {} as {}", e->playing.take, e->path.string(), e->playing.hub);
  // Any earlier item for this hub goes first, so the router's list holds the hub once.
  std::erase_if(playing, [&](const router::Playing& p) { return p.hub == e->playing.hub; });
  playing.push_back(e->playing);
  return true;
}

// Has three outcomes: empty when the ticket no longer waits, an Opened without `prepare` when the
// replay failed and that must be committed, and an Opened with `prepare` when the take can go on
// to be prepared.
std::optional<Replays::Opened> Replays::opened(std::uint64_t ticket, ovanti_base::Result<replay::Take> opened,
                                               channels::Hubs& hubs) {
  auto e = preparing(ticket);
  if (!e) return std::nullopt;
  auto failed = [&](std::string why) {
    fail(*e, std::move(why), hubs);
    return Opened{};
  };
  if (!opened) return failed(opened.error().to_string());
  // Shared, since the prepare job and its answer use the take after this call has returned.
  auto take = std::make_shared<const replay::Take>(std::move(*opened));
  // Built aside with the number and beside key chosen in open(), and stored in the entry once the
  // checks pass or by failed_read.
  router::Playing playing = replay::playing_of(*take, e->playing.number, e->playing.beside);
  // Once the take is read, a replay that fails keeps its channels listed.
  auto failed_read = [&](std::string why) {
    e->playing = playing;
    fail(*e, std::move(why), hubs, take.get());
    return Opened{};
  };
  // The same end, duration plus one, goes to the grid here and to the bounds check below: a take
  // of 1000 us uses 1001 in both. Change them together, or bars are checked against another length
  // than the grid was made for.
  const takes::Grid grid = takes::Grid::make(take->segments, take->meta.duration_us + 1, e->options.quantum);
  // Set before the checks, so a replay refused for its bars still reports how many the take has.
  e->bars = grid.lines.size();
  // Has to come before the clash check, which reads the swaps this settles.
  if (auto swapped = replay::swap_audio(playing, e->swap_audio); !swapped)
    return failed_read(swapped.error().to_string());
  if (auto clash = swap_clash(entries_, playing)) return failed_read(clash->message);
  // Just the error matters here: bars outside the take fail the replay before its hub is mounted
  // again.
  if (auto b = takes::bounds(grid, takes::ReplayBars{e->options.loop_bars, e->options.from_bar},
                             take->meta.duration_us + 1);
      !b)
    return failed_read(b.error());
  e->playing = playing;
  if (auto m = mount(hubs, std::make_unique<replay::ReplayHub>(playing, take.get(), loop_of(*e), false,
                                                               ReplayState::preparing, std::nullopt));
      !m)
    return failed(m.error().message);
  // Keys are looked up after the mount, because they belong to the channels of the hub now in the
  // namespace. They must be set before the Mount below copies `playing`, as signals reach the
  // router by key.
  for (auto& c : e->playing.channels) {
    c.key = hubs.key_of(zelmor_api::state::channel_id(e->playing.hub, c.name));
  }
  const replay::ReplayHost host = *host_;
  // The job gets copies and shared pointers, so it never reads the entry off the plane thread.
  // Sharing `cancel` lets stop() reach the job after the entry has left the list.
  return Opened{Prepare{ticket, take, e->options,
                        replay::Mount{e->playing, replay::keyed(host.signals), host.audio, host.tap, false}, e->cancel}};
}

// Registers a replay without reading its take. The entry joins the list after its hub has been
// added, so a refusal on the way leaves no entry behind.
std::expected<Replays::Opening, ApiError> Replays::open(const zelmor_api::ZelmorApiReplayStartParams& p,
                                                        const std::filesystem::path& path, channels::Hubs& hubs) {
  // Bars no take holds are refused here; those past the take's end, and
  // bar 0, are answered with the take's bar lines once it is open, and fail
  // the replay then.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
  if (p.loop_bars) loop = std::pair{(*p.loop_bars)[0], (*p.loop_bars)[1]};
  if (auto why = takes::impossible_bars(takes::ReplayBars{loop, p.from_bar}, takes::kParamBars))
    return std::unexpected(ApiError::invalid_params(std::move(*why)));
  const std::string take = replay::take_name(path);

  // The lowest free number: with 1, 2 and 4 in use the new replay gets 3. Numbers of stopped
  // replays are used again, so a hub name alone does not identify a take.
  std::uint32_t number = 1;
  auto used = [&](std::uint32_t n) {
    return std::ranges::any_of(entries_, [&](const auto& e) { return e->playing.number == n; });
  };
  while (used(number)) ++number;

  std::optional<std::string> beside;
  if (p.beside.value_or(false)) {
    const std::string key = beside_key(take);
    auto taken = [&](const std::string& k) {
      return std::ranges::any_of(entries_, [&](const auto& e) { return e->playing.beside == k; });
    };
    // The first replay of a name takes the bare key, the next ones a suffix: "e40c", then
    // "e40c-2", then "e40c-3".
    std::string candidate = key;
    for (int n = 2; taken(candidate); ++n) candidate = fmt::format("{}-{}", key, n);
    beside = candidate;
  }

  auto entry = std::make_shared<Entry>();
  entry->playing = replay::opening(take, number, beside);
  entry->path = path;
  entry->swap_audio = p.swap_audio.value_or(std::vector<std::string>{});
  entry->options.midi = host_->midi;
  entry->options.link = host_->link;
  // Without a decoder from the host, the default in the options stays.
  if (host_->decode) entry->options.decode = host_->decode;
  entry->options.loop_bars = loop;
  entry->options.from_bar = p.from_bar;
  entry->options.offset_ms = p.offset_ms;
  entry->options.no_link = p.link == zelmor_api::state::ReplayLink::off;
  // The routing and vibe switch as the take did: the plane carries the switches out.
  entry->options.layers = true;

  // Added, not mounted: a hub that already has this name makes the start fail instead of being
  // replaced.
  if (auto added = hubs.add(std::make_unique<replay::ReplayHub>(entry->playing, nullptr, loop_of(*entry), false,
                                                                ReplayState::preparing, std::nullopt));
      !added)
    return std::unexpected(ApiError::failed(added.error().message()));
  // Each open takes a new ticket, so a job left from a stopped replay cannot match a later one
  // that reuses its number.
  Opening opening{source_of(*entry), ++serial_};
  entry->ticket = opening.ticket;
  entries_.push_back(entry);
  return opening;
}

// Works in every state: a preparing replay is cancelled, a playing one stopped, a failed one
// cleared from the list.
std::expected<Replays::Stopped, ApiError> Replays::stop(std::string_view name, channels::Hubs& hubs,
                                                        std::vector<router::Playing>& playing) {
  auto it = std::ranges::find_if(entries_, [&](const auto& e) { return e->playing.hub == name; });
  if (it == entries_.end()) {
    std::vector<std::string> names;
    for (const auto& e : entries_)
      if (e->running) names.push_back(e->playing.hub);
    const std::string quoted = ovanti_base::text::quoted(name);
    if (names.empty()) names.emplace_back("none");
    return std::unexpected(
        ApiError::invalid_params(fmt::format("no replay {}; playing: {}", quoted, fmt::join(names, ", "))));
  }
  // Holds the entry through the erase, which drops the list's reference and invalidates `it`.
  std::shared_ptr<Entry> e = *it;
  entries_.erase(it);
  // The jobs see this flag through their own shared pointer. Should one finish anyway, its ticket
  // finds no entry.
  e->cancel->store(true);
  (void)hubs.remove(e->playing.hub);
  const bool was_playing = e->running != nullptr;
  if (e->running) e->running->stop();
  std::erase_if(playing, [&](const router::Playing& p) { return p.hub == e->playing.hub; });
  // The state is not changed here, so the answer shows the one the replay had when it was stopped.
  return Stopped{source_of(*e), was_playing};
}

std::expected<void, ApiError> Replays::set_route(const std::string& reference, const std::string& hub,
                                                 const std::string& channel, zelmor_api::state::AudioRoute route,
                                                 std::vector<router::Playing>& playing) {
  auto e = std::ranges::find_if(entries_, [&](const auto& r) { return r->running && r->playing.hub == hub; });
  if (e == entries_.end())
    return std::unexpected(ApiError::invalid_params(
        fmt::format("{} is not a replay's channel: only a replayed audio channel has a route", reference)));
  // Changes are tried on a copy, so a refusal by the replay or by the clash check leaves both the
  // entry and the router's list untouched. Once accepted, both are updated and must stay alike.
  router::Playing copy = (*e)->playing;
  if (auto set = replay::set_route(copy, channel, route == zelmor_api::state::AudioRoute::swap); !set)
    return std::unexpected(ApiError::invalid_params(set.error().to_string()));
  if (auto clash = swap_clash(entries_, copy)) return std::unexpected(*clash);
  (*e)->playing = copy;
  for (auto& p : playing)
    if (p.hub == copy.hub) p = copy;
  return {};
}

}  // namespace parts

std::expected<std::filesystem::path, ApiError> parts::Replays::takes_dir(const Takes& takes,
                                                                         const Setup& setup) const {
  const replay::ReplayHost* host = host_.get();
  if (!host) return std::unexpected(ApiError::failed("this hub cannot replay (no router lent to its plane)"));
  std::expected<std::filesystem::path, ApiError> folder = takes.dir(setup);
  // The host's folder is a fallback, used when the plane's own setup yields none.
  if (!folder && host->takes_dir) folder = *host->takes_dir;
  return folder;
}

// Gives out the folder and the open function by value, so the caller can use them after letting go
// of the store. takes_dir() has already refused a null host, which makes the dereference below
// valid.
std::expected<Store::ReplayTake, ApiError> Store::replay_take() const {
  std::expected<std::filesystem::path, ApiError> folder = replays_.takes_dir(takes_, core_.setup());
  if (!folder) return std::unexpected(folder.error());
  return ReplayTake{*folder, replays_.host()->open};
}

std::expected<ReplaySource, ApiError> Store::replay_start(const zelmor_api::ZelmorApiReplayStartParams& p,
                                                          const std::filesystem::path& path,
                                                          ovanti_base::Result<replay::Take> take) {
  // Checked again because the store was unlocked while the take was opened, and open()
  // dereferences the host.
  if (!replays_.host()) return std::unexpected(ApiError::failed("this hub cannot replay (no router lent to its plane)"));
  auto opening = replays_.open(p, path, core_.edit_hubs());
  if (!opening) return std::unexpected(opening.error());
  // The take is open already: the answer names its channels and bars.
  replay_opened(opening->ticket, std::move(take));
  // Read again after replay_opened(). A take that could not be used gives an answer in the failed
  // state, not an error.
  return replays_.source(opening->ticket).value_or(opening->answer);
}

// Back on the plane with an opened take: its hub mounted, it is sent off to
// be prepared.
// Back on the plane with an opened take: its hub mounted, it is sent off
// to be prepared.
void Store::replay_opened(std::uint64_t ticket, ovanti_base::Result<replay::Take> take) {
  auto opened = replays_.opened(ticket, std::move(take), core_.edit_hubs());
  if (!opened) return;
  if (opened->prepare) {
    // The outer function runs apart and touches just what it captured; the function it returns is
    // given the store and may change it. That one commits only if the ticket was still waiting.
    worker_.run_apart("replay prepare", [job = std::move(*opened->prepare)]() mutable -> Realiser::Answer {
      auto prepared = replay::prepare(*job.take, job.options, std::move(job.mount), *job.cancel);
      return [ticket = job.ticket, take = job.take, prepared = std::move(prepared)](Store& s) mutable {
        if (s.replays_.prepared(ticket, take, std::move(prepared), s.core_.edit_hubs(),
                                s.core_.edit_sync().router.replays))
          s.commit_touching(Touch::sync);
      };
    });
  }
  // Reached for a failed replay too, so its failed hub is published.
  commit_touching(Touch::sync);
}

std::expected<ReplaySource, ApiError> Store::replay_stop(std::string_view name) {
  auto stopped = replays_.stop(name, core_.edit_hubs(), core_.edit_sync().router.replays);
  if (!stopped) return std::unexpected(stopped.error());
  commit_touching(Touch::sync);
  if (stopped->was_playing)
    logger::info(logs::store, "replay: {} stopped", stopped->source.source);
  else
    logger::info(logs::store, "replay: {} stopped before it played", stopped->source.source);
  return stopped->source;
}

std::expected<StatePatch, ApiError> Store::set_replay_route(const std::string& channel,
                                                            zelmor_api::state::AudioRoute route) {
  // Within a playing replay, any name that is not one of its audio channels
  // is answered by the replay, which names the audio channels it has.
  std::string hub;
  std::string name;
  const auto parts = zelmor_api::state::split_id(channel);
  const auto& playing = core_.sync().router.replays;
  if (parts && zelmor_api::state::is_replay_hub(parts->hub) &&
      std::ranges::any_of(playing, [&](const router::Playing& p) { return p.hub == parts->hub; })) {
    hub = std::string(parts->hub);
    name = std::string(parts->channel);
  } else if (auto found = replay_channel(channel); !found) {
    return std::unexpected(found.error());
  }
  if (auto set = replays_.set_route(channel, hub, name, route, core_.edit_sync().router.replays); !set)
    return std::unexpected(set.error());
  return commit_touching(Touch::sync);
}

// ---- replay routes in the history ----

namespace {

bool swapped(const router::Playing& p, std::string_view name) {
  return std::ranges::find(p.swaps, name) != p.swaps.end();
}

}  // namespace

namespace parts {

// Writes each replayed channel into the document under its full id, as the state back() later
// compares and restores.
void Replays::capture(const std::vector<router::Playing>& playing, documents::Doc& doc) {
  for (const router::Playing& p : playing) {
    for (const inputs::InputChannel& c : p.channels) {
      const std::string id = zelmor_api::state::channel_id(p.hub, c.name);
      documents::Replayed r;
      r.take = p.take;
      r.channel = c;
      // The key belongs to the current mount, not to the history; back() keeps the live one when
      // it restores the channel.
      r.channel.key.reset();
      const auto gain = p.gains.find(id);
      // No stored gain means 1.0, and back() erases a gain of 1.0 to match.
      r.gain = gain != p.gains.end() ? gain->second : 1.0F;
      if (c.kind == zelmor_api::state::InputKind::audio)
        r.route = swapped(p, c.name) ? documents::Route::swap : documents::Route::mix;
      doc.replays.emplace(id, std::move(r));
    }
  }
}

// Works out the replays as `to` has them without changing any: the result is copies for
// put_back(), plus notes on routes whose replay is gone. A clash refuses the whole step.
std::expected<Replays::Back, ApiError> Replays::back(const std::vector<router::Playing>& playing_now,
                                                     const documents::Doc& left, const documents::Doc& to) const {
  Back back;
  // One copy per replay, shared by all its routes.
  std::map<std::string, router::Playing, std::less<>> copies;
  for (const auto& [key, route] : to.replays) {
    const auto was = left.replays.find(key);
    // Routes that are equal on both sides are left alone, so later changes to them survive.
    if (was != left.replays.end() && was->second == route) continue;
    const auto parts = zelmor_api::state::split_id(key);
    const std::string hub(parts ? parts->hub : std::string_view(key));
    const auto playing = std::ranges::find_if(playing_now, [&](const router::Playing& p) { return p.hub == hub; });
    // The take is compared as well, since a stopped replay's hub name can pass to another take.
    if (!parts || playing == playing_now.end() || playing->take != route.take) {
      back.notes.push_back(fmt::format("{} not put back as it was: its replay of take {} has stopped", key, route.take));
      continue;
    }
    // The first route of a hub copies its replay; later routes find that copy and add to it.
    auto [at, fresh] = copies.try_emplace(hub, *playing);
    router::Playing& copy = at->second;
    const std::string name(parts->channel);
    for (inputs::InputChannel& c : copy.channels) {
      if (c.name != name) continue;
      const std::optional<std::uint32_t> ring = c.key;
      c = route.channel;
      c.key = ring;
    }
    if (route.gain == 1.0F)
      copy.gains.erase(key);
    else
      copy.gains[key] = route.gain;
    const bool same_kind = was != left.replays.end() && was->second.route == route.route;
    // Channels that are not audio carry no route, and one whose route is the same on both sides
    // needs no switch.
    if (!route.route || same_kind) continue;
    const bool swap = *route.route == documents::Route::swap;
    // A route the replay cannot take (no audio channel of that name) stays unset.
    if (!replay::set_route(copy, name, swap)) continue;
    if (auto clash = swap_clash(entries_, copy))
      return std::unexpected(
          ApiError::failed(fmt::format("refused: route {} {}: {}", key, swap ? "swap" : "mix", clash->message)));
  }
  for (auto& [hub, copy] : copies) back.copies.push_back(std::move(copy));
  return back;
}

// Updates the entry and the router's list together, as set_route() does. A copy whose replay is in
// neither changes nothing.
void Replays::put_back(std::vector<router::Playing> copies, std::vector<router::Playing>& playing) {
  for (router::Playing& copy : copies) {
    for (auto& e : entries_)
      if (e->running && e->playing.hub == copy.hub) e->playing = copy;
    for (router::Playing& p : playing)
      if (p.hub == copy.hub) p = copy;
  }
}

}  // namespace parts

// A trial run: the copies are dropped and just the refusal, if there is one, is returned.
std::optional<ApiError> Store::replays_refused(const documents::Doc& left, const documents::Doc& to) {
  auto back = replays_for(left, to);
  if (!back) return back.error();
  return std::nullopt;
}

// The take is found (a take zip imported first, or found imported) and
// opened outside the store's lock: unpacking its audio and reading its log
// may take a while. The replay then starts from the opened take, and its
// answer names the take's channels and bars.
std::expected<ReplaySource, ApiError> ops::replay_start(Exec& exec, zelmor_api::ZelmorApiReplayStartParams p) {
  auto found = exec.lock()->replay_take();
  if (!found) return std::unexpected(found.error());
  auto path = share::resolve(found->folder, p.take);
  if (!path) return std::unexpected(ApiError::invalid_params(path.error().to_string()));
  // A failed open is passed on, not returned here, so the replay is listed as failed with its
  // reason.
  ovanti_base::Result<replay::Take> take = found->open(*path);
  return exec.lock()->replay_start(p, *path, std::move(take));
}

}  // namespace zelmor::plane
