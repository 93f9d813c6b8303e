/*
 * Opens audio streams that tap programs or a device, and runs the watcher threads that keep such
 * taps matched to what is playing. A start call installs listeners on the sound system, puts a
 * cached backend on top of them and spawns a thread whose ticks drive the follower or the split.
 * That thread copies its result into a mutex-guarded struct, from which the status getters read.
 * The wished clock device and buffer size are shared by the whole process and carry generation
 * counters, which a tap compares with its own when its health is asked. The caller's sink moves
 * into a tap on opening and comes back on closing or refusal, so one sink can serve successive
 * taps.
 */
#include "ovanti-zelmor/audio/apps/taps.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/audio_dev/system.hpp"

namespace zelmor::apps {

namespace {

// How long a playing tap may go without a callback before its health reports a stall.
constexpr auto kStall = std::chrono::seconds(2);

// The process-wide wishes for taps. Each generation counts the changes to its value, so a tap can
// tell that it was opened under an older wish without keeping the value itself.
struct Setting {
  std::mutex mutex;
  std::optional<std::string> clock;
  std::uint64_t clock_generation = 0;
  std::optional<std::uint32_t> frames;
  std::uint64_t frames_generation = 0;
};

Setting& setting() {
  static Setting s;
  return s;
}

std::int32_t own_pid() {
  return static_cast<std::int32_t>(::getpid());
}

// What the stream's callback shares with the tap: the feed is published
// once it is made (blocks before that are dropped), and the caller's sink
// stays here so that it can be handed back once the stream stopped.
struct Ctx {
  // Counts each block, including those dropped before the feed is published, so health sees a live
  // stream from its first callback. Relaxed order is enough, as no other data is read on the
  // strength of this count.
  std::atomic<std::uint64_t> calls{0};
  std::atomic<audio_dev::CaptureFeed*> feed{nullptr};
  // Keeps alive the feed that the atomic pointer above refers to; the callback itself goes only
  // through the atomic.
  std::unique_ptr<audio_dev::CaptureFeed> owned;
  Sink sink;
};

// One open stream with what health needs to judge it: the device it was opened on, the generations
// it was opened under and the last callback count seen.
class SystemTap final : public Tap {
 public:
  std::unique_ptr<pa::Stream> stream;
  std::shared_ptr<Ctx> ctx;
  std::string device, name;
  std::uint64_t clock_generation = 0, frames_generation = 0;
  std::uint64_t seen_calls = 0;
  // When health last saw progress or a silent program. It starts at the opening, so a new tap also
  // gets the full stall time to deliver its first block.
  Clock::time_point since = Clock::now();
};

// Adding and removing single programs does nothing here; the answer to add only says whether
// changes are heard at all.
class SystemListen final : public Listen {
 public:
  explicit SystemListen(bool hears) : hears_(hears) {}
  // The system's one program watch covers every program.
  bool add(std::uint32_t, Prop) override { return hears_; }
  void remove(std::uint32_t, Prop) override {}

 private:
  bool hears_;
};

}  // namespace

// Setting the same name again must not raise the generation, or health would report every open tap
// as outdated for nothing. From none to a name, the generation goes from 0 to 1, and taps opened
// under 0 then report the change.
void set_app_clock(std::optional<std::string> name) {
  auto& s = setting();
  std::lock_guard lock(s.mutex);
  if (s.clock == name) return;
  s.clock = std::move(name);
  ++s.clock_generation;
}

// Both values are read under one lock, so the generation belongs to the name returned with it.
std::pair<std::optional<std::string>, std::uint64_t> app_clock() {
  auto& s = setting();
  std::lock_guard lock(s.mutex);
  return {s.clock, s.clock_generation};
}

void set_tap_buffer_frames(std::optional<std::uint32_t> frames) {
  auto& s = setting();
  std::lock_guard lock(s.mutex);
  if (s.frames == frames) return;
  s.frames = frames;
  ++s.frames_generation;
}

// A program can go between the listing and the read, so an empty read is skipped. One that is not
// running is still listed if it has a device; one with neither is left out.
std::vector<AppInfo> list_apps(pa::System& system) {
  std::vector<Proc> kept;
  for (std::uint32_t object : system.process_objects()) {
    auto p = system.process(object);
    if (p && (p->running || !p->devices.empty())) kept.push_back(std::move(*p));
  }
  return infos(kept, own_pid());
}

// An empty app list is refused only for a tap that names what to include; a tap of everything
// except some apps may have none. Only a denied permission refuses here, and any other state
// passes.
audio_dev::Result<void> may_tap_apps(pa::System& system, const AppTap& tap) {
  if (!tap.except() && tap.apps.empty()) {
    return std::unexpected(Error{ErrorKind::NotFound, "an app tap needs at least one app"});
  }
  if (system.permission(pa::Direction::Input) == pa::Permission::Denied) {
    return std::unexpected(Error{ErrorKind::PermissionDenied,
                                 "tapping an app needs System Audio Recording permission, which is denied: " +
                                     std::string(kPermissionHint)});
  }
  return {};
}

// Rate and channel count are raised to at least 1, so a zero from the caller never reaches the
// stream config or the feed.
SystemBackend::SystemBackend(std::shared_ptr<pa::System> system, std::uint32_t rate, std::uint16_t channels)
    : system_(std::move(system)),
      rate_(std::max(rate, 1u)),
      channels_(std::max<std::uint16_t>(channels, 1)) {}

std::vector<Proc> SystemBackend::processes() {
  std::vector<Proc> out;
  for (std::uint32_t object : system_->process_objects()) {
    if (auto p = system_->process(object)) out.push_back(std::move(*p));
  }
  return out;
}

std::optional<std::uint32_t> SystemBackend::translate(std::int32_t pid) {
  return system_->process_of(pid);
}

std::vector<std::uint32_t> SystemBackend::objects() {
  return system_->process_objects();
}

std::optional<Proc> SystemBackend::process(std::uint32_t object) {
  return system_->process(object);
}

std::expected<OpenedTap, Refused> SystemBackend::open(const std::vector<Target>& targets, Mute mute, Sink sink) {
  const std::optional<std::string> clock = app_clock().first;
  // The named clock device when there is one, else the default output.
  const auto devices = system_->devices();
  std::optional<pa::DeviceInfo> device;
  if (clock) {
    // The first device of that name with outputs wins; an input-only device of the same name is
    // passed over. A clock name that matches nothing falls through to the default output.
    for (const auto& d : devices) {
      if (d.name == *clock && d.outputs > 0) {
        device = d;
        break;
      }
    }
  }
  if (!device) device = pa::find(devices, system_->defaults().output);
  if (!device || device->outputs == 0) {
    // Without a sound server there is nothing to tap, and that is the reason to give.
    auto missing = system_ == audio_dev::process_system() ? audio_dev::no_sound_server() : std::nullopt;
    // The sink travels back inside the refusal, so the caller can try again with it later. The
    // sound server's absence is looked up only when this backend runs on the process's own system.
    return std::unexpected(
        Refused{Error{ErrorKind::NotFound, missing.value_or("there is no default output device")}, std::move(sink)});
  }
  // Muted when tapped and muted are one on a tap that lives only while it is heard.
  return open_on(targets, *device, std::move(sink), mute != Mute::Unmuted);
}

// Taps the device as a whole, unmuted, with that same device as the clock. There is no fallback to
// another output: an id that is gone or has no outputs is refused.
std::expected<OpenedTap, Refused> SystemBackend::open_device(const std::string& id, Sink sink) {
  const auto device = pa::find(system_->devices(), id);
  if (!device || device->outputs == 0) {
    return std::unexpected(
        Refused{Error{ErrorKind::NotFound, "the default output device went away"}, std::move(sink)});
  }
  return open_on({Target{Target::Kind::Device, {}, id}}, *device, std::move(sink));
}

std::expected<OpenedTap, Refused> SystemBackend::open_on(const std::vector<Target>& targets,
                                                         const pa::DeviceInfo& device, Sink sink, bool mute) {
  std::optional<std::uint32_t> frames;
  std::uint64_t clock_generation = 0, frames_generation = 0;
  {
    // The size and its generation are copied together and before the stream opens. A size set
    // while the stream is opening thus leaves the tap with an older generation, which the next
    // health call notices.
    auto& s = setting();
    std::lock_guard lock(s.mutex);
    frames = s.frames;
    clock_generation = s.clock_generation;
    frames_generation = s.frames_generation;
  }
  // Shared with the stream's callback, which holds its own reference, so the context cannot go
  // away under a running block.
  auto ctx = std::make_shared<Ctx>();
  ctx->sink = std::move(sink);
  pa::TapConfig config{.targets = targets,
                       .clock = device.id,
                       .channels = channels_,
                       .buffer_frames = frames.value_or(0),
                       .name = "ovanti-zelmor tap",
                       .mute = mute};
  auto stream = system_->open_tap(
      config,
      [ctx](std::span<const float> samples, pa::BlockTime time) {
        ctx->calls.fetch_add(1, std::memory_order_relaxed);
        if (auto* feed = ctx->feed.load(std::memory_order_acquire)) feed->push(samples, time.first_frame);
      },
      nullptr);
  // No feed exists yet on this path, so the sink can be moved straight out of the context and
  // returned with the error.
  if (!stream) {
    Error error = audio_dev::from_system(stream.error());
    return std::unexpected(Refused{std::move(error), std::move(ctx->sink)});
  }
  // The feed is owned by the context, so its callback takes a plain pointer; a shared one would
  // form a cycle and keep both alive for good.
  Ctx* raw = ctx.get();
  // The feed can only be made now, because it converts from the rate the opened stream reports to
  // the rate this backend was asked for.
  ctx->owned = std::make_unique<audio_dev::CaptureFeed>(
      [raw](std::span<const float> samples, std::uint64_t time) { raw->sink(samples, time); }, channels_,
      (*stream)->rate(), rate_);
  // Release pairs with the callback's acquire, so a block that sees the pointer also sees a fully
  // built feed.
  ctx->feed.store(ctx->owned.get(), std::memory_order_release);
  auto tap = std::make_unique<SystemTap>();
  tap->stream = std::move(*stream);
  tap->ctx = std::move(ctx);
  tap->device = device.id;
  tap->name = device.name;
  tap->clock_generation = clock_generation;
  tap->frames_generation = frames_generation;
  // Read through the tap, since the stream has already moved into it. This is the stream's own
  // rate, not the one the sink's blocks are brought to.
  const std::uint32_t rate = tap->stream->rate();
  return OpenedTap{std::move(tap), rate};
}

// The tap must come from this backend, as the cast is unchecked. The stream has to go before the
// sink is moved out, or a block could call a sink that is being moved.
Sink SystemBackend::close(std::unique_ptr<Tap> tap) {
  auto* t = static_cast<SystemTap*>(tap.get());
  t->stream.reset();  // no callback runs after this
  return std::move(t->ctx->sink);
}

// Returns nothing for a healthy tap, else the reason it should be opened again. The stall check
// comes last and also updates the tap, so its timing depends on how often this is called.
std::optional<std::string> SystemBackend::health(Tap& tap, bool playing) {
  auto& t = static_cast<SystemTap&>(tap);
  std::optional<std::uint32_t> frames;
  std::uint64_t frames_generation = 0;
  {
    auto& s = setting();
    std::lock_guard lock(s.mutex);
    // The clock device is chosen only at opening, so a changed clock cannot be applied to a
    // running tap.
    if (s.clock_generation != t.clock_generation) return "the app taps' clock device changed";
    frames = s.frames;
    frames_generation = s.frames_generation;
  }
  // A new size goes to the running tap where the system takes it there,
  // as a device's does: a tap opened again for it left a gap, and at times
  // heard nothing from then on, linked and running all the same.
  if (frames_generation != t.frames_generation) {
    // Withdrawing the size also ends here, since there is no number to ask the running stream for.
    // When the stream accepts a new size, the tap takes over the generation so that the same
    // change is not asked for twice.
    if (!frames || !t.stream->ask_buffer_frames(*frames)) return "the taps' buffer size changed";
    t.frames_generation = frames_generation;
  }
  const auto device = pa::find(system_->devices(), t.device);
  if (!device || !device->alive) {
    return fmt::format("output device {} disappeared", ovanti_base::text::quoted(t.name));
  }
  const std::uint64_t calls = t.ctx->calls.load(std::memory_order_relaxed);
  const auto now = Clock::now();
  // A silent program restarts the stall time just as a new callback does. If the count reaches 100
  // at one look and is still 100 while playing, a look 1.9 s later passes and one 2 s later
  // reports the stall.
  if (!playing || calls != t.seen_calls) {
    t.seen_calls = calls;
    t.since = now;
    return std::nullopt;
  }
  if (now - t.since >= kStall) {
    return fmt::format("the tap stopped delivering audio (no callback for {} s)",
                       std::chrono::duration_cast<std::chrono::seconds>(kStall).count());
  }
  return std::nullopt;
}

// Whether programs are heard is read from the wake cell once, here, so the listeners must be
// installed before this is called.
std::unique_ptr<Listened> app_backend(std::shared_ptr<pa::System> system, std::uint32_t rate,
                                      std::uint16_t channels, std::shared_ptr<Wake> wake) {
  auto backend = std::make_unique<SystemBackend>(system, rate, channels);
  return std::make_unique<Listened>(std::move(backend), std::make_unique<SystemListen>(!wake->unheard()),
                                    wake);
}

// Listeners go first so that nothing new is heard while the thread winds down. The join is
// required because destroying a joinable thread ends the process. Both checks matter for a
// moved-from watcher, which has neither wake cell nor thread.
Watcher::~Watcher() {
  listeners.clear();
  if (wake) wake->poke(true);
  if (thread.joinable()) thread.join();
}

namespace {

// The listeners of a following tap: programs that come, go or change, and
// devices (a clock device that goes). One that cannot be installed leaves
// the watcher reading everything on each look.
Watcher listen(pa::System& system, Clock::duration settle) {
  Watcher w;
  w.wake = std::make_shared<Wake>(std::chrono::milliseconds(500), settle);
  // The callbacks hold the wake cell weakly, so a listener does not keep it alive and a late event
  // finds nothing to wake.
  std::weak_ptr<Wake> weak = w.wake;
  auto programs = system.watch_processes([weak](std::optional<std::uint32_t> object) {
    if (auto wake = weak.lock()) wake->heard(object);
  });
  // A device change names no program, so it is passed on without an object.
  auto devices = system.watch([weak] {
    if (auto wake = weak.lock()) wake->heard(std::nullopt);
  });
  if (!programs || !devices) w.wake->set_unheard();
  if (programs) w.listeners.push_back(std::move(programs));
  if (devices) w.listeners.push_back(std::move(devices));
  return w;
}

}  // namespace

audio_dev::Result<std::unique_ptr<Following>> Following::start(std::shared_ptr<pa::System> system, AppTap tap,
                                                               std::uint32_t rate, std::uint16_t channels,
                                                               Sink sink) {
  auto shared = std::make_shared<Shared>();
  Watcher watcher = listen(*system, std::chrono::milliseconds(250));
  // The follower gets a copy of the tap, because the original moves into the returned object at
  // the end.
  auto follow = std::make_shared<Follow>(tap, app_backend(system, rate, channels, watcher.wake),
                                         std::move(sink), own_pid());
  auto thread = spawn("audio app tap", watcher.wake,
                      [follow, shared](Clock::time_point now) mutable -> audio_dev::Result<void> {
                        // The tick runs outside the lock, so a slow opening does not block a
                        // caller asking for the status. Only the copying below is guarded.
                        const AppStatus& status = follow->tick(now);
                        {
                          std::lock_guard lock(shared->mutex);
                          shared->status = status;
                          shared->remade = follow->remade();
                        }
                        // Only a failed status becomes an error for the spawned loop. It is stored
                        // first, so the getters show the same text.
                        if (const auto* f = std::get_if<status::Failed>(&status)) {
                          return std::unexpected(Error{ErrorKind::Device, f->text});
                        }
                        return {};
                      });
  follow.reset();  // the thread holds it now, and releases it on its way out
  // On this early return the watcher has no thread yet; its destructor just removes the listeners
  // and pokes the wake cell.
  if (!thread) return std::unexpected(thread.error());
  watcher.thread = std::move(*thread);
  return std::unique_ptr<Following>(new Following(std::move(tap), std::move(shared), std::move(watcher)));
}

AppStatus Following::status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

std::optional<Remade> Following::remade() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->remade;
}

audio_dev::Result<std::unique_ptr<Channels>> Channels::start(std::shared_ptr<pa::System> system, AppTap tap,
                                                             std::uint32_t rate, std::uint16_t channels,
                                                             std::shared_ptr<channels::AppSinks> sinks) {
  auto shared = std::make_shared<Shared>();
  Watcher watcher = listen(*system, std::chrono::milliseconds(250));
  // The split refers to the sinks: both go together, on the watcher thread.
  struct State {
    std::shared_ptr<channels::AppSinks> sinks;
    std::unique_ptr<channels::Split> split;
  };
  auto state = std::make_shared<State>();
  state->sinks = std::move(sinks);
  // The sinks are dereferenced here, so the caller must not pass null.
  state->split = std::make_unique<channels::Split>(app_backend(system, rate, channels, watcher.wake),
                                                   std::move(tap), own_pid(), *state->sinks);
  auto thread = spawn("audio app channels", watcher.wake,
                      [state, shared](Clock::time_point now) mutable -> audio_dev::Result<void> {
                        // Unlike the single mixed tap, this loop never returns an error; a
                        // channel's problem shows only in its own state.
                        const auto& status = state->split->tick(now);
                        std::lock_guard lock(shared->mutex);
                        shared->status = status;
                        return {};
                      });
  // Drops this thread's reference, so the split and the sinks are released along with the spawned
  // function.
  state.reset();
  if (!thread) return std::unexpected(thread.error());
  watcher.thread = std::move(*thread);
  return std::unique_ptr<Channels>(new Channels(std::move(shared), std::move(watcher)));
}

channels::ChannelsStatus Channels::status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

}  // namespace zelmor::apps
