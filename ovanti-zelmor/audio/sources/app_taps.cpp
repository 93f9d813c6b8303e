/*
 * Opens taps on the sound of other programs, either mixed into one sink or split so that an app
 * gets a channel of its own, and reports how they fare. `AppTaps` has an `AppBackend` start a run,
 * then keeps it in a process-wide registry under its hub number and name; the handle given back
 * carries the record's id, by which `CloseTap` takes the run out again. Samples of a mixed tap
 * pass through `listen_for_sound` straight to the caller's sink, while those of a split go to a
 * `ChannelFeed`, to which a sink is attached separately through `open_channel`. Feeds sit in a
 * second process-wide list, so they outlast the runs that fill them. The registry's lock is taken
 * before a slot's, and runs are started and destroyed with the registry unlocked.
 * `release_app_taps`, also called at quit, empties the registry, after which closing a handle does
 * nothing.
 */
#include "ovanti-zelmor/audio/sources/app_taps.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/apps/taps.hpp"
#include "ovanti-zelmor/audio/audio_dev/system.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/quit/quit.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::sources {

namespace {

constexpr std::string_view kLog = "zelmor_hub::generators::audio::apps";
// As an amplitude this is -100 dB relative to full scale (20 * log10(1e-5)); a peak must lie above
// it to count as sound.
constexpr float kSilence = 1e-5f;

using ovanti_base::text::q;

// A split is recorded under this derived name, so a mixed tap and a split of one input have
// separate records and failures.
std::string apps_of(const std::string& name) {
  return "apps of " + name;
}

// ---- the registry of taps --------------------------------------------------

struct Slot {
  // Guards `run` apart from the registry, so `apps` can question a run after it has let the
  // registry go.
  std::mutex mutex;
  // Null once the tap was closed or released; a reader that still shares the slot has to check it
  // under the lock.
  std::unique_ptr<AppRun> run;
};

// One tap that runs, or one attempt that failed. A failure has no slot and the id 0; a running tap
// has a slot and an id from 1 up.
struct Entry {
  std::string name;
  std::shared_ptr<Slot> slot;  // none: a failure record
  std::string failure;
  std::uint64_t hub = 0;
  std::uint64_t id = 0;
  // Set for splits only: the channel list that the split's `SplitSinks` fills and `apps` reads.
  std::shared_ptr<ChanList> split;
};

// `status` locks this mutex and then a slot's. Code that locked them the other way round could
// deadlock with it.
struct Registry {
  std::mutex mutex;
  std::vector<Entry> list;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Starts at 1 because failure records carry the id 0, so closing a handle can't match one of them.
std::atomic<std::uint64_t> next_id{1};
std::atomic<std::uint64_t> next_hub{1};

// The last record of this hub with that name; the registry's lock is held.
Entry* last_of(std::vector<Entry>& list, std::uint64_t hub, const std::string& name) {
  // The pointer leads into the vector, so a push or a removal may invalidate it; callers copy what
  // they need before they unlock.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->hub == hub && it->name == name) return &*it;
  }
  return nullptr;
}

// Run before each new attempt, so that an old failure isn't reported beside its result. Running
// taps of the same name are kept.
void drop_failures(std::uint64_t hub, const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < r.list.size();) {
    if (r.list[i].hub == hub && r.list[i].name == name && !r.list[i].slot) {
      // The last record fills the gap and `i` stays put, so the moved one is examined too. With
      // failures F1, F2 and a running L, F1 gives way to L, L is passed over, then F2 goes.
      r.list[i] = std::move(r.list.back());
      r.list.pop_back();
    } else {
      ++i;
    }
  }
}

// ---- feeds ------------------------------------------------------------------

struct FeedEntry {
  std::uint64_t hub = 0;
  std::string input, key;
  std::shared_ptr<ChannelFeed> feed;
};

// Nothing removes an entry, so the list grows by one for each new combination of hub, input and
// key.
struct Feeds {
  std::mutex mutex;
  std::vector<FeedEntry> list;
};

Feeds& feeds() {
  static Feeds f;
  return f;
}

// A channel's feed lives as long as the process, found by its app's key
// (never by the channel's name, which two programs may come to share once
// cut), so the mix can attach to it before the app first plays.
std::shared_ptr<ChannelFeed> feed_of(std::uint64_t hub, const std::string& input, const std::string& key) {
  auto& f = feeds();
  // Search and insertion share one lock, so `open_channel` and `SplitSinks::start` get the same
  // feed for a key, whichever comes first.
  std::lock_guard lock(f.mutex);
  for (auto& e : f.list) {
    if (e.hub == hub && e.input == input && e.key == key) return e.feed;
  }
  f.list.push_back({hub, input, key, std::make_shared<ChannelFeed>()});
  return f.list.back().feed;
}

// Notes the first sound any tap of the hub hears, then passes every block on.
void listen_for_sound(Heard& heard, std::span<const float> samples) {
  // After the first sound this costs one relaxed load a block, and the stored peak stays that of
  // the first block found loud.
  if (heard.heard.load(std::memory_order_relaxed) || samples.empty()) return;
  float peak = 0.0f;
  for (float s : samples) {
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  }
  if (peak > kSilence) {
    heard.peak.store(peak, std::memory_order_relaxed);
    heard.heard.store(true, std::memory_order_relaxed);
  }
}

// ---- the backend over a sound system -----------------------------------------

class SystemRun final : public AppRun {
 public:
  explicit SystemRun(std::unique_ptr<apps::Following> following) : following_(std::move(following)) {}
  std::string status() override {
    const apps::AppStatus status = following_->status();
    const std::string sentence = apps::text(status);
    if (std::holds_alternative<apps::status::Failed>(status)) return sentence + "; trying again";
    // The note about the reconnection shows only while the tap works and for under 10 s after it
    // was remade; at 12 s the plain sentence is back.
    if (const auto remade = following_->remade();
        std::holds_alternative<apps::status::Tapping>(status) && remade &&
        std::chrono::steady_clock::now() - remade->at < std::chrono::seconds(10)) {
      return sentence + "; reconnected after it went silent";
    }
    return sentence;
  }

 private:
  std::unique_ptr<apps::Following> following_;
};

class SystemSplit final : public AppRun {
 public:
  explicit SystemSplit(std::unique_ptr<apps::Channels> channels) : channels_(std::move(channels)) {}
  std::string status() override {
    // A channel's state holds either a sample rate, when it is being tapped, or the text of its
    // failure; only the former count as playing.
    const auto status = channels_->status();
    const auto playing = std::ranges::count_if(
        status.channels, [](const auto& c) { return std::holds_alternative<std::uint32_t>(c.state); });
    // One gives "1 app playing"; none gives "0 apps playing".
    std::string out = playing == 1 ? std::string("1 app playing") : fmt::format("{} apps playing", playing);
    if (!status.missing.empty()) out += fmt::format("; not running: {}", fmt::join(status.missing, ", "));
    return out;
  }
  // Pairs a process id with a sentence; `AppTaps::apps` matches them to its channels by that id.
  std::vector<std::pair<std::int32_t, std::string>> channels() override {
    std::vector<std::pair<std::int32_t, std::string>> out;
    for (const auto& c : channels_->status().channels) {
      if (const auto* rate = std::get_if<std::uint32_t>(&c.state)) {
        out.emplace_back(c.info.pid, fmt::format("tapping at {} Hz", *rate));
      } else {
        out.emplace_back(c.info.pid,
                         fmt::format("tap failed: {} (trying again)", std::get<std::string>(c.state)));
      }
    }
    return out;
  }

 private:
  std::unique_ptr<apps::Channels> channels_;
};

void register_release_once() {
  static std::once_flag once;
  // Happens at the first tap that starts. A registration that fails is logged and not tried again,
  // since `call_once` counts the call as done.
  std::call_once(once, [] {
    if (auto r = quit::on_signal([] { release_app_taps(); }); !r) {
      logger::warn(kLog, "audio: app taps are not released at quit: {}", r.error().to_string());
    }
  });
}

// With `ask_switch_` set, `audio_dev::refused` is asked before apps are listed or tapped.
class SystemAppBackend final : public AppBackend {
 public:
  SystemAppBackend(std::shared_ptr<ovanti_platform::audio::System> system, bool ask_switch)
      : system_(std::move(system)), ask_switch_(ask_switch) {}

  std::vector<ListedApp> list() override {
    // A refusal looks like an empty list to the caller, not like an error.
    if (ask_switch_ && audio_dev::refused("the app list")) return {};
    std::vector<ListedApp> out;
    for (const auto& app : apps::list_apps(*system_)) out.push_back(info(app));
    return out;
  }

  std::expected<std::unique_ptr<AppRun>, Failure> start(const Selection& selection, std::uint32_t rate,
                                                        std::uint16_t channels,
                                                        audio_dev::Sink sink) override {
    auto tap = checked(selection);
    if (!tap) return std::unexpected(tap.error());
    // A rate or channel count of 0 is raised to 1 before it reaches the tap.
    auto following = apps::Following::start(system_, *tap, std::max(rate, 1u),
                                            std::max<std::uint16_t>(channels, 1), std::move(sink));
    if (!following) return std::unexpected(Failure::of(following.error()));
    register_release_once();
    return std::make_unique<SystemRun>(std::move(*following));
  }

  std::expected<std::unique_ptr<AppRun>, Failure> split(const Selection& selection, std::uint32_t rate,
                                                        std::uint16_t channels,
                                                        std::shared_ptr<SplitSinks> sinks) override {
    auto tap = checked(selection);
    if (!tap) return std::unexpected(tap.error());
    auto split = apps::Channels::start(system_, *tap, std::max(rate, 1u),
                                       std::max<std::uint16_t>(channels, 1), std::move(sinks));
    if (!split) return std::unexpected(Failure::of(split.error()));
    register_release_once();
    return std::make_unique<SystemSplit>(std::move(*split));
  }

  // Without a sound server there are no apps to keep apart: the tap is
  // opened as one mix, whose failure names the missing server.
  bool splits() override { return system_ != audio_dev::process_system() || !audio_dev::no_sound_server(); }

 private:
  // The common gate of `start` and `split`: first the switch, then the conversion of the
  // selection, then `may_tap_apps`, so nothing is opened when one of them refuses.
  std::expected<apps::AppTap, Failure> checked(const Selection& selection) {
    if (ask_switch_) {
      if (auto refusal = audio_dev::refused("an app tap of " + selection.tap.names())) {
        return std::unexpected(Failure::of(ovanti_base::Error(*refusal)));
      }
    }
    apps::AppTap tap = app_tap(selection);
    if (auto ok = apps::may_tap_apps(*system_, tap); !ok) return std::unexpected(Failure::of(ok.error()));
    return tap;
  }

  std::shared_ptr<ovanti_platform::audio::System> system_;
  bool ask_switch_;
};

}  // namespace

apps::AppTap app_tap(const Selection& selection) {
  apps::AppTap tap;
  tap.kind = selection.tap.all_except ? apps::AppTap::Kind::Except : apps::AppTap::Kind::Only;
  for (const auto& app : selection.tap.apps) {
    if (app.is_self()) {
      // The program itself may stand for several identities; all are added, so an "all except" tap
      // leaves out each of them.
      for (auto& own : apps::own_identities()) tap.apps.push_back(std::move(own));
    } else {
      tap.apps.push_back(apps::App::parse(*app.named));
    }
  }
  switch (selection.mute) {
    case inputs::TapMute::unmuted:
      tap.mute = apps::Mute::Unmuted;
      break;
    case inputs::TapMute::muted:
      tap.mute = apps::Mute::Muted;
      break;
    case inputs::TapMute::muted_when_tapped:
      tap.mute = apps::Mute::MutedWhenTapped;
      break;
  }
  return tap;
}

// Builds the source text by which the app can be chosen again: process 412, known only by its id,
// becomes "app:412", the program itself "app:this", others "app:" and their text.
ListedApp info(const apps::AppInfo& app) {
  const apps::App again = app.own ? apps::App::own() : app.app();
  std::string key;
  switch (again.kind) {
    case apps::App::Kind::Pid:
      key = std::to_string(again.pid);
      break;
    case apps::App::Kind::Own:
      key = "this";
      break;
    default:
      key = again.text;
  }
  return ListedApp{app.name, app.pid, app.bundle, app.running, app.own, "app:" + key};
}

std::shared_ptr<AppBackend> system_backend(std::shared_ptr<ovanti_platform::audio::System> system,
                                           bool ask_switch) {
  return std::make_shared<SystemAppBackend>(std::move(system), ask_switch);
}

// ---- feeds and splits --------------------------------------------------------

void ChannelFeed::write(std::span<const float> samples, std::uint64_t time) {
  // Counts samples, not frames: 512 stereo frames add 1024. The block is counted before the lock
  // is tried, so `offered` includes the dropped ones.
  offered.fetch_add(samples.size(), std::memory_order_relaxed);
  // Trying, not waiting, keeps the thread that delivers sound from stalling while a sink is
  // swapped; the price is that whole block.
  auto guard = sink.try_lock();
  if (!guard || guard->failed()) {
    dropped.fetch_add(samples.size(), std::memory_order_relaxed);
    return;
  }
  // With no sink attached the block goes nowhere, yet isn't counted as dropped.
  if (**guard) (**guard)(samples, time);
}

// Makes a name of at most 24 characters, without the separators "/" and `ID_DOT`: "AC/DC Player"
// becomes "AC-DC Player".
std::string channel_name(std::string_view app_name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < app_name.size() && chars < 24;) {
    if (app_name.substr(i).starts_with(zelmor_api::state::ID_DOT)) {
      out += '-';
      i += zelmor_api::state::ID_DOT.size();
    } else if (app_name[i] == '/') {
      out += '-';
      ++i;
    } else {
      // One UTF-8 character: its lead byte and what follows it.
      std::size_t n = 1;
      while (i + n < app_name.size() && (static_cast<unsigned char>(app_name[i + n]) & 0xC0) == 0x80) ++n;
      // Copying a character whole means the cut at 24 can't leave half of one.
      out.append(app_name.substr(i, n));
      i += n;
    }
    ++chars;
  }
  // Trimmed after the cut, which may have fallen just behind a space. A name with nothing left
  // becomes "app".
  std::string trimmed(ovanti_base::text::trim_white_space(out));
  return trimmed.empty() ? "app" : trimmed;
}

// Finds or makes the channel for one process and returns the sink its samples go to.
audio_dev::Sink SplitSinks::start(std::int32_t pid, const std::optional<std::string>& bundle,
                                  const std::string& name) {
  std::shared_ptr<ChannelFeed> feed;
  {
    std::lock_guard lock(chans_->mutex);
    auto& chans = chans_->chans;
    std::string key = bundle.value_or("") + "|" + name;
    std::string cname = channel_name(name);
    // A second process with the key of a live one gets a channel of its own. While "Player" runs
    // as 501, a start as 502 yields a key ending in "#502" and the name "Player (502)".
    if (std::ranges::any_of(chans, [&](const Chan& c) { return c.key == key && c.live && c.pid != pid; })) {
      key = fmt::format("{}#{}", key, pid);
      cname = fmt::format("{} ({})", cname, pid);
    }
    auto same = std::ranges::find_if(chans, [&](const Chan& c) { return c.key == key; });
    // An app that stopped and came back, perhaps under a new process id, resumes its old channel
    // with its name, feed and counters.
    if (same != chans.end()) {
      same->pid = pid;
      same->live = true;
      feed = same->feed;
    } else {
      // Two programs whose names are alike once cut never share a channel.
      const std::string base = cname;
      // Counts up from the unchanged `base`, giving "Player", "Player (2)", "Player (3)" instead
      // of piling up suffixes.
      for (int n = 2; std::ranges::any_of(chans, [&](const Chan& c) { return c.name == cname; }); ++n) {
        cname = fmt::format("{} ({})", base, n);
      }
      feed = feed_of(hub_, input_, key);
      chans.push_back(Chan{key, cname, feed, pid, true});
    }
  }
  // Raised after the list has changed, so whoever sees the new number finds the new list.
  changes_->fetch_add(1);
  // Holds the feed and `Heard` by shared pointer and not `this`, so the sink may outlive the
  // `SplitSinks`. Listening comes first, so a block the feed drops still counts as heard.
  return [feed, heard = heard_](std::span<const float> samples, std::uint64_t time) {
    listen_for_sound(*heard, samples);
    feed->write(samples, time);
  };
}

// The channel stays in the list, marked as not live: `apps` shows it as "gone" and `start` can
// revive it.
void SplitSinks::stopped(const apps::AppInfo& app) {
  {
    std::lock_guard lock(chans_->mutex);
    for (auto& c : chans_->chans) {
      if (c.pid == app.pid) c.live = false;
    }
  }
  changes_->fetch_add(1);
}

// ---- AppTaps -------------------------------------------------------------------

AppTaps::AppTaps(std::shared_ptr<AppBackend> backend)
    : changes_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      split_ok_(std::make_shared<std::atomic<bool>>(false)),
      heard_(std::make_shared<Heard>()),
      cache_(std::make_shared<Cache>()),
      backend_(std::move(backend)),
      hub_(next_hub.fetch_add(1)) {}

// Without a backend of its own, an `AppTaps` uses one over the process's sound system, made at
// first need and shared by all such objects.
std::shared_ptr<AppBackend> AppTaps::backend() {
  if (backend_) return backend_;
  static std::shared_ptr<AppBackend> real = system_backend(audio_dev::process_system(), true);
  return real;
}

std::vector<ListedApp> AppTaps::list() {
  return backend()->list();
}

std::expected<AppTaps::OpenTap, Failure> AppTaps::open(const std::string& name, const Selection& selection,
                                                    std::uint32_t rate, std::uint16_t channels,
                                                    audio_dev::Sink sink) {
  drop_failures(hub_, name);
  audio_dev::Sink wrapped = [heard = heard_, sink = std::move(sink)](std::span<const float> s,
                                                                     std::uint64_t t) {
    listen_for_sound(*heard, s);
    // Called without a test for emptiness, so `open` must be given a sink that can be called.
    sink(s, t);
  };
  auto run = backend()->start(selection, rate, channels, std::move(wrapped));
  auto& r = registry();
  if (!run) {
    std::lock_guard lock(r.mutex);
    // The failure stays on record, so `status` can explain it until the next attempt under this
    // name.
    r.list.push_back(Entry{name, nullptr, "tap failed: " + why(run.error()), hub_, 0, nullptr});
    return std::unexpected(run.error());
  }
  logger::info(kLog, "audio: app tap {}: {}", q(name), (*run)->status());
  const std::uint64_t id = next_id.fetch_add(1);
  auto slot = std::make_shared<Slot>();
  slot->run = std::move(*run);
  std::lock_guard lock(r.mutex);
  r.list.push_back(Entry{name, std::move(slot), {}, hub_, id, nullptr});
  return OpenTap(id);
}

void AppTaps::CloseTap::operator()(std::uint64_t id) const {
  std::optional<Entry> taken;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = std::ranges::find_if(r.list, [&](const Entry& e) { return e.id == id; });
    // Not found means `release_app_taps` has already taken the record and ended the run.
    if (it == r.list.end()) return;
    taken = std::move(*it);
    *it = std::move(r.list.back());
    r.list.pop_back();
  }
  if (!taken->slot) return;
  std::unique_ptr<AppRun> run;
  {
    // Waits for a reader that is still asking this run for its channels.
    std::lock_guard lock(taken->slot->mutex);
    run = std::move(taken->slot->run);
  }
  // Destroyed here, with no lock held, so a slow stop doesn't block other taps, and the log line
  // follows the actual end.
  run.reset();
  logger::info(kLog, "audio: app tap {} closed", q(taken->name));
}

// Gives no value when nothing is recorded under the name, and the failure sentence when the last
// record is a failed attempt.
std::optional<std::string> AppTaps::status(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const Entry* e = last_of(r.list, hub_, name);
  if (!e) return std::nullopt;
  if (!e->slot) return e->failure;
  std::lock_guard run_lock(e->slot->mutex);
  if (!e->slot->run) return std::nullopt;
  return e->slot->run->status();
}

// Tells whether an open tap has stayed silent for 3 s although an app it takes was playing. It
// relies on repeated calls: one at 0 s notes the playing app and says false, one at 2 s says
// false, one at 3 s says true.
bool AppTaps::heard_nothing(const std::string& key, const std::string& channel, const Selection& selection,
                            Time now) {
  bool open = false;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const std::string split = apps_of(channel);
    open = std::ranges::any_of(r.list, [&](const Entry& e) {
      return e.hub == hub_ && e.slot && (e.name == key || e.name == split);
    });
  }
  const bool heard = heard_->heard.load();
  // The exchange lets only one caller log this, once for each `AppTaps`.
  if (heard && !heard_->logged.exchange(true)) {
    logger::info(kLog, "audio: the app taps heard a sound (peak {}): System Audio Recording is granted",
                 ovanti_base::text::number(heard_->peak.load()));
  }
  std::lock_guard lock(heard_->mutex);
  auto& quiet = heard_->quiet;
  auto entry = std::ranges::find_if(quiet, [&](const auto& e) { return e.first == key; });
  // One sound on any tap of this `AppTaps` settles the question for all keys. A tap that closed
  // loses its mark, so the 3 s start afresh when it reopens.
  if (heard || !open) {
    if (entry != quiet.end()) quiet.erase(entry);
    return false;
  }
  if (entry != quiet.end()) {
    // `now` comes from the caller; one earlier than the mark counts as no time passed.
    return now >= entry->second && now - entry->second >= std::chrono::seconds(3);
  }
  std::vector<ListedApp> listed;
  {
    std::lock_guard cache_lock(cache_->mutex);
    auto& c = cache_->apps;
    // Keys asked about within 3 s share one listing, so the backend isn't asked for each. A cached
    // time later than `now` forces a new listing.
    if (c && c->second <= now && now - c->second < std::chrono::seconds(3)) {
      listed = c->first;
    } else {
      listed = backend()->list();
      c = std::pair(listed, now);
    }
  }
  const apps::AppTap tap = app_tap(selection);
  auto takes = [&](const ListedApp& a) {
    apps::Proc p;
    p.pid = a.pid;
    p.bundle = a.bundle;
    p.path = a.name;
    const bool named = std::ranges::any_of(tap.apps, [&](const apps::App& x) { return x.matches(p, 0); });
    // An "all except" tap takes precisely the apps that none of its entries match.
    return tap.except() ? !named : named;
  };
  const bool playing = std::ranges::any_of(listed, [&](const ListedApp& a) {
    // The hub itself doesn't count, whether it is marked as own or has this bundle or name.
    return a.playing && !a.this_ && a.bundle != "com.ovanti.audio.zelmor" && a.name != "ovanti-zelmor" &&
           takes(a);
  });
  // Only the start of the wait is noted here, hence the answer below is still false.
  if (playing) quiet.emplace_back(key, now);
  return false;
}

bool AppTaps::may_split() {
  return split_ok_->load() && backend()->splits();
}

std::expected<AppTaps::OpenTap, Failure> AppTaps::split(const std::string& name, const Selection& selection,
                                                     std::uint32_t rate, std::uint16_t channels) {
  auto b = backend();
  // This refusal comes before anything is recorded, so `split_status` won't report it.
  if (!b->splits()) {
    return std::unexpected(
        Failure::of(ovanti_base::Error("this hub's app taps mix their apps into one channel")));
  }
  const std::string record = apps_of(name);
  drop_failures(hub_, record);
  // Shared by the registry's record, through which `apps` reads it, and the `SplitSinks`, which
  // writes to it.
  auto chans = std::make_shared<ChanList>();
  auto sinks = std::make_shared<SplitSinks>(name, chans, changes_, heard_, hub_);
  auto run = b->split(selection, rate, channels, std::move(sinks));
  auto& r = registry();
  if (!run) {
    {
      std::lock_guard lock(r.mutex);
      r.list.push_back(Entry{record, nullptr, "each app on its own channel failed: " + why(run.error()), hub_,
                             0, nullptr});
    }
    changes_->fetch_add(1);
    return std::unexpected(run.error());
  }
  logger::info(kLog, "audio: {} keeps its apps apart: {}", q(name), (*run)->status());
  const std::uint64_t id = next_id.fetch_add(1);
  auto slot = std::make_shared<Slot>();
  slot->run = std::move(*run);
  {
    std::lock_guard lock(r.mutex);
    r.list.push_back(Entry{record, std::move(slot), {}, hub_, id, std::move(chans)});
  }
  // Channels may have appeared while the run was starting, when `apps` still found no record; this
  // further change tells watchers to look again.
  changes_->fetch_add(1);
  return OpenTap(id);
}

// Speaks only of failure: a running split gives no value, just like a name without a record.
std::optional<std::string> AppTaps::split_status(const std::string& name) const {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const Entry* e = last_of(r.list, hub_, apps_of(name));
  if (!e || e->slot) return std::nullopt;
  return e->failure;
}

// Takes the registry's, the slot's and the list's locks one after another, never nested, so a slow
// answer from the run holds up neither the registry nor a starting app.
std::vector<AppChannel> AppTaps::apps(const std::string& name) {
  std::shared_ptr<Slot> slot;
  std::shared_ptr<ChanList> chans;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const Entry* e = last_of(r.list, hub_, apps_of(name));
    if (!e || !e->slot || !e->split) return {};
    slot = e->slot;
    chans = e->split;
  }
  std::vector<std::pair<std::int32_t, std::string>> said;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->run) said = slot->run->channels();
  }
  std::vector<AppChannel> out;
  std::lock_guard lock(chans->mutex);
  for (const Chan& c : chans->chans) {
    AppChannel a{c.key, c.name, "gone", c.feed->offered.load(), c.feed->dropped.load(), c.pid, c.live};
    if (c.live) {
      auto s = std::ranges::find_if(said, [&](const auto& p) { return p.first == c.pid; });
      // A live channel the run doesn't mention, for instance because the run has just closed,
      // reads "playing".
      a.status = s != said.end() ? s->second : "playing";
    }
    out.push_back(std::move(a));
  }
  return out;
}

AppTaps::AttachedSink AppTaps::open_channel(const std::string& input, const std::string& app,
                                        audio_dev::Sink sink) {
  auto feed = feed_of(hub_, input, app);
  // Declared outside the locked block, so the replaced sink is destroyed after the unlock and its
  // destructor can't cause dropped blocks.
  audio_dev::Sink old;
  {
    auto guard = feed->sink.lock();
    old = std::exchange(*guard, std::move(sink));
  }
  return AttachedSink(std::move(feed));
}

void AppTaps::DetachSink::operator()(std::shared_ptr<ChannelFeed> feed) const {
  audio_dev::Sink old;
  {
    // Waits for a `write` in progress, which holds this lock while it calls the sink; past this
    // block the old sink is no longer called by the feed.
    auto guard = feed->sink.lock();
    old = std::exchange(*guard, nullptr);
  }
}

AppTaps& hub_app_taps() {
  // The hub's control plane follows its splits (names, routes, retries), so
  // the hub's own taps may keep apps apart; others start mixing them.
  static AppTaps taps = [] {
    AppTaps made;
    made.set_split_ok(true);
    return made;
  }();
  return taps;
}

void release_app_taps() {
  std::vector<Entry> all;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Takes everything in one step, so handles closed later find no record and each run is ended
    // just once.
    all = std::exchange(r.list, {});
  }
  for (auto& e : all) {
    if (!e.slot) continue;
    std::unique_ptr<AppRun> run;
    {
      std::lock_guard lock(e.slot->mutex);
      run = std::move(e.slot->run);
    }
  }
}

// The texts returned are in the form `open_probe` accepts.
std::vector<std::string> probe_apps(AppTaps& taps) {
  std::vector<std::string> out;
  for (const ListedApp& app : taps.list()) {
    if (!app.this_) out.push_back(app.source);
  }
  return out;
}

ovanti_base::Result<std::shared_ptr<void>> open_probe(AppTaps& taps, const std::string& text,
                                                      std::uint32_t rate, std::uint16_t channels,
                                                      audio_dev::Sink sink) {
  auto parsed = inputs::AudioSource::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto* tap = std::get_if<inputs::Tap>(&*parsed);
  // Text that parses as some other kind of source is refused here, before a tap is opened.
  if (!tap) {
    return ovanti_base::fail(fmt::format("{} is not an app (app:<bundle id or executable>)", q(text)));
  }
  auto held =
      taps.open("probe " + text, Selection{*tap, inputs::TapMute::unmuted}, rate, channels, std::move(sink));
  if (!held) return ovanti_base::fail(why(held.error()));
  // The handle is wrapped with its type hidden; the tap closes when the last copy of the pointer
  // goes.
  return std::shared_ptr<void>(std::make_shared<AppTaps::OpenTap>(std::move(*held)));
}

void set_tap_buffer_frames(std::optional<std::uint32_t> frames) {
  // A refusal leaves the size as it was, and the caller isn't told.
  if (audio_dev::refused("the app taps' buffer size")) return;
  apps::set_tap_buffer_frames(frames);
}

}  // namespace zelmor::sources
