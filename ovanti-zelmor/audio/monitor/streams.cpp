/*
 * Each output device has one shared stream, opened by its first user and closed when its last one
 * lets go. `DeviceStreams` finds or opens it under one mutex and hands out an `Attached`, whose
 * release detaches the reader, withdraws the buffer wish and gives up the hold. A stream that
 * nobody holds leaves the list under the mutex but is destroyed after it, because closing a device
 * stops its thread. The device callback renders the mix and reports its frames to the clock under
 * the stream's id, and `clock_on` picks the id that paces the mix.
 */
#include "ovanti-zelmor/audio/monitor/streams.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/audio/apps/taps.hpp"
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/audio/audio_dev/system.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::monitor {

namespace pa = ovanti_platform::audio;

namespace {

// A name double-quoted with escapes, as messages show names.
using ovanti_base::text::q;
constexpr std::string_view streams_target = "zelmor_hub::monitor";
}  // namespace

// ---- the system's outputs ----

std::vector<audio_dev::Device> SystemOutputs::devices() {
  return audio_dev::list_devices(*system_);
}

// Devices without outputs are left out, so a name missing here means no known count.
std::vector<std::pair<std::string, std::uint16_t>> SystemOutputs::channel_counts() {
  std::vector<std::pair<std::string, std::uint16_t>> out;
  for (const pa::DeviceInfo& d : system_->devices()) {
    if (d.outputs > 0) out.emplace_back(d.name, d.outputs);
  }
  return out;
}

std::vector<std::string> SystemOutputs::bluetooth() {
  return audio_dev::names_by_transport(*system_, {pa::Transport::Bluetooth});
}

std::vector<std::string> SystemOutputs::loopbacks() {
  return audio_dev::names_by_transport(*system_, {pa::Transport::Virtual});
}

std::shared_ptr<void> SystemOutputs::watch(std::function<void()> changed) {
  return std::shared_ptr<pa::Watch>(system_->watch(std::move(changed)));
}

std::optional<std::string> SystemOutputs::refusal(const std::string& device) {
  if (!ask_switch_) return std::nullopt;
  return audio_dev::refused(fmt::format("audio output {}", ovanti_base::text::quoted(device)));
}

std::optional<std::chrono::nanoseconds> SystemOutputs::latency(const std::string& device) {
  return audio_dev::latency(*system_, device);
}

// `clock` is kept as a plain pointer by the device callback, so unless it is null it must outlive
// the returned handle.
ovanti_base::Result<OpenedDevice> SystemOutputs::open(const std::string& name, worker::DeviceFeed feed,
                                                      worker::DeviceClock* clock, std::uint64_t id,
                                                      audio_dev::IoBuffers::Applied applied) {
  auto info = audio_dev::select(*system_, pa::Direction::Output, name);
  if (!info) return ovanti_base::fail(info.error());
  const std::uint32_t rate = info->rate == 0 ? 48000 : info->rate;
  // At least 1, since the callback divides by it.
  const std::uint16_t channels = std::max<std::uint16_t>(info->outputs, 1);
  auto mix = std::make_shared<worker::DeviceMix>(feed.mix(rate, channels));
  // The callback's own count of frames played, for the pace it reports.
  auto played = std::make_shared<std::uint64_t>(0);
  // A system whose times count the buffer the device runs at now (the sound
  // server reads its delay again every cycle) needs no correction: adding
  // the change of buffer would count it twice.
  if (system_->times_follow_buffer()) applied.reset();
  // The buffer size at opening, from which the callback measures later changes. It must be read
  // after the reset above: without `applied` it is 0 and no correction is made.
  const std::uint32_t opened = applied ? applied->load() : 0;
  auto playing = audio_dev::play_mix(
      *system_, info->name,
      [mix, clock, id, played, rate, channels, applied, opened](std::span<float> samples, pa::BlockTime time) {
        // Samples are interleaved: 1024 of them in stereo are 512 frames. The first two blocks of
        // that size are then reported as 0 to 512 and 512 to 1024, which needs the count to move
        // on only after the write.
        const std::uint64_t frames = samples.size() / channels;
        if (clock) clock->write(id, {*played, *played + frames, ovanti_time::HostTime::now().nanos, rate});
        *played += frames;
        const std::int64_t correction =
            applied ? worker::buffer_correction_ns(applied->load(std::memory_order_relaxed), opened, rate) : 0;
        mix->render(samples, time.callback, worker::presented_at(time.callback, time.first_frame, correction));
      });
  if (!playing) return ovanti_base::fail(playing.error());
  OpenedDevice out;
  // Read before the handle below moves `playing` away. A device that reports 0 keeps the value
  // asked for.
  out.rate = playing->rate() == 0 ? rate : playing->rate();
  out.channels = playing->channels() == 0 ? channels : playing->channels();
  out.handle = std::make_shared<audio_dev::PlayingDevice>(std::move(*playing));
  return out;
}

// The counts are fetched once and matched by name; a device without a match or without a known
// latency keeps that field's default.
std::vector<zelmor_api::monitor::OutputDevice> output_devices(OutputBackend& backend,
                                                              const std::vector<std::string>& monitored) {
  const auto counts = backend.channel_counts();
  std::vector<zelmor_api::monitor::OutputDevice> out;
  for (const audio_dev::Device& d : backend.devices()) {
    if (!d.has_output) continue;
    zelmor_api::monitor::OutputDevice row;
    row.name = d.name;
    row.default_ = d.is_default;
    row.inputs = d.has_input;
    row.monitored = std::ranges::find(monitored, d.name) != monitored.end();
    if (auto l = backend.latency(d.name))
      row.latency_ms = static_cast<float>(static_cast<double>(l->count()) / 1e6);
    for (const auto& [name, count] : counts) {
      if (name == d.name) {
        row.channels = count;
        break;
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

// ---- device streams ----

namespace {

// The order of the members matters: they are destroyed from last to first, so the device stops
// before its control goes and before the buffer request in `asked` is withdrawn.
struct DeviceStream {
  std::string name;
  // The holder's id and the frames it wishes for; plain holds use the id 0.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> wishes;
  std::optional<audio_dev::IoBuffers::Asked> asked;
  std::optional<worker::DeviceControl> control;
  std::shared_ptr<void> device;
  std::uint64_t id = 0;
  // Holds and attached readers together; at 0 the stream may be taken out and closed.
  std::uint64_t holders = 0;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

}  // namespace

struct Attached::State {
  std::shared_ptr<OutputBackend> backend;
  worker::DeviceClock* clock = nullptr;
  std::shared_ptr<audio_dev::IoBuffers> buffers;
  std::mutex mutex;
  std::vector<std::unique_ptr<DeviceStream>> streams;
  // Stream ids; 0 is the host clock.
  std::atomic<std::uint64_t> next_id{0};
  // Guards only the name, so that `clock` need not wait while a device is opened under the other
  // mutex. Where both are taken, `mutex` comes first.
  mutable std::mutex clock_mutex;
  std::optional<std::string> clock_name;

  DeviceStream* find(const std::string& name) {
    for (auto& s : streams) {
      if (s->name == name) return s.get();
    }
    return nullptr;
  }

  // The smallest wish wins: with 512 and 128 frames the device is asked for 128, and for 512 again
  // once the 128 is withdrawn. With no wishes left, the last request stands.
  void apply_wish(DeviceStream& s) {
    if (!buffers || !s.asked || s.wishes.empty()) return;
    std::uint32_t least = s.wishes.front().second;
    for (const auto& [id, frames] : s.wishes) least = std::min(least, frames);
    buffers->change(s.name, s.asked->id(), true, least);
  }

  // With the lock held: the stream of that device, opened when it is not.
  ovanti_base::Result<DeviceStream*> stream(const std::string& name, std::uint32_t frames) {
    // An open stream is returned as it is, without regard to `frames`; the caller adds its wish
    // and applies it.
    if (DeviceStream* s = find(name)) return s;
    auto [control, feed] = worker::device_stream();
    auto made = std::make_unique<DeviceStream>();
    made->name = name;
    // The first stream gets 1, which keeps 0 free for the host clock. Ids are not reused, so a
    // device opened again counts as a different clock.
    made->id = next_id.fetch_add(1) + 1;
    if (buffers) made->asked.emplace(buffers->ask(name, frames));
    auto opened = backend->open(name, std::move(feed), clock, made->id,
                                made->asked ? made->asked->applied() : nullptr);
    // Leaving here destroys the unfinished stream and its buffer request with it. Only complete
    // streams enter the list, which is why other methods use `control` without a check.
    if (!opened) return std::unexpected(opened.error());
    made->control.emplace(std::move(control));
    made->device = std::move(opened->handle);
    made->rate = opened->rate;
    made->channels = opened->channels;
    const std::uint32_t applied = made->asked ? made->asked->applied()->load() : frames;
    logger::info(streams_target, "audio out: {} opened ({} Hz, {} channels, {}-frame buffers)", q(name),
                 made->rate, made->channels, applied);
    streams.push_back(std::move(made));
    return streams.back().get();
  }

  // Takes a stream nobody holds out of the list, for release after the lock.
  std::unique_ptr<DeviceStream> take_if_unheld(DeviceStream* s) {
    // `s` must come from the list, as the search result is used unchecked. The caller owns what is
    // returned and must let it go after unlocking.
    if (s->holders != 0) return nullptr;
    auto it = std::ranges::find_if(streams, [&](const auto& p) { return p.get() == s; });
    std::unique_ptr<DeviceStream> taken = std::move(*it);
    streams.erase(it);
    return taken;
  }
};

// The move leaves the other's state null, so its destructor does nothing. `attach` relies on this:
// it destroys moved-from objects while it holds the mutex, which a real release would try to lock
// again.
Attached::Attached(Attached&& other) noexcept
    : device_(std::move(other.device_)), state_(std::move(other.state_)), id_(other.id_) {}

Attached& Attached::operator=(Attached&& other) noexcept {
  if (this != &other) {
    release();
    device_ = std::move(other.device_);
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

Attached::~Attached() {
  release();
}

void Attached::release() {
  if (!state_) return;
  // Emptying the member first makes a second release do nothing, and the local pointer keeps the
  // mutex alive even when this was the state's last owner.
  std::shared_ptr<State> state = std::move(state_);
  std::unique_ptr<DeviceStream> closed;
  {
    std::lock_guard lock(state->mutex);
    DeviceStream* s = state->find(device_);
    if (!s) return;
    // The id 0 marks a plain hold, which has no reader to detach; ids given to `attach` must
    // therefore not be 0.
    if (id_ != 0) s->control->detach(id_);
    if (auto w = std::ranges::find_if(s->wishes, [&](const auto& e) { return e.first == id_; });
        w != s->wishes.end())
      s->wishes.erase(w);
    state->apply_wish(*s);
    if (s->holders > 0) --s->holders;
    closed = state->take_if_unheld(s);
  }
  if (closed) {
    logger::info(streams_target, "audio out: {} closed (nothing plays there)", q(device_));
    // Stops the device's thread, outside the lock, then withdraws the wish.
    closed.reset();
  }
}

DeviceStreams::DeviceStreams(std::shared_ptr<OutputBackend> backend, worker::DeviceClock* clock,
                             std::shared_ptr<audio_dev::IoBuffers> buffers)
    : state_(std::make_shared<Attached::State>()) {
  state_->backend = std::move(backend);
  state_->clock = clock;
  state_->buffers = std::move(buffers);
}

// Keeps the device open without a reader, until the returned object is released.
ovanti_base::Result<Attached> DeviceStreams::hold(const std::string& device, std::uint32_t frames) {
  std::lock_guard lock(state_->mutex);
  auto s = state_->stream(device, frames);
  if (!s) return std::unexpected(s.error());
  ++(*s)->holders;
  (*s)->wishes.emplace_back(0, frames);
  state_->apply_wish(**s);
  return Attached(device, state_, 0);
}

ovanti_base::Result<std::pair<std::uint32_t, Attached>> DeviceStreams::attach(const std::string& device,
                                                                              std::uint64_t id,
                                                                              const MakeReader& make,
                                                                              std::uint32_t frames) {
  std::unique_ptr<DeviceStream> closed;
  // A placeholder; both branches below replace it.
  ovanti_base::Result<std::pair<std::uint32_t, Attached>> result = ovanti_base::fail("");
  {
    std::lock_guard lock(state_->mutex);
    auto s = state_->stream(device, frames);
    if (!s) return std::unexpected(s.error());
    DeviceStream& stream = **s;
    // `make` gets the rate and channels the device really opened with, which are known only now.
    // It runs under the mutex and must not call back into these streams.
    if (auto sent = stream.control->attach(id, make(stream.rate, stream.channels)); !sent) {
      result = std::unexpected(sent.error());
      // The failed reader was not counted yet, so a stream opened just for it is taken out here,
      // while one with other holders stays.
      closed = state_->take_if_unheld(&stream);
    } else {
      ++stream.holders;
      stream.wishes.emplace_back(id, frames);
      state_->apply_wish(stream);
      result = std::pair<std::uint32_t, Attached>(stream.rate, Attached(device, state_, id));
    }
  }
  closed.reset();
  return result;
}

// Replaces the frames the holder asked for earlier; an unknown device or id adds no wish.
void DeviceStreams::wish(const std::string& device, std::uint64_t id, std::uint32_t frames) {
  std::lock_guard lock(state_->mutex);
  DeviceStream* s = state_->find(device);
  if (!s) return;
  for (auto& [holder, wished] : s->wishes) {
    if (holder == id) wished = frames;
  }
  state_->apply_wish(*s);
}

std::optional<std::string> DeviceStreams::clock() const {
  std::lock_guard lock(state_->clock_mutex);
  return state_->clock_name;
}

// A device without an open stream leaves the id at 0, and so falls back to the host clock with no
// name.
void DeviceStreams::clock_on(const std::optional<std::string>& device) {
  std::lock_guard lock(state_->mutex);
  std::uint64_t id = 0;
  if (device) {
    if (DeviceStream* s = state_->find(*device)) id = s->id;
  }
  const std::uint64_t now = state_->clock ? state_->clock->owner() : 0;
  std::optional<std::string> name = id == 0 ? std::nullopt : device;
  {
    std::lock_guard clock_lock(state_->clock_mutex);
    // Both are compared because a device that was closed and opened again keeps its name but has a
    // new id, which the clock must still be given.
    if (id == now && state_->clock_name == name) return;
    state_->clock_name = name;
  }
  // The app taps run on the clock that paces the mix, the default output's
  // when the host clock does.
  apps::set_app_clock(name);
  if (id == now) return;
  // `device` is dereferenced only when the id is not 0, which requires that it was given.
  logger::info(streams_target, "audio: the sample clock is {}",
               id == 0 ? std::string("the host clock") : q(*device) + "'s");
  if (state_->clock) state_->clock->set_owner(id);
}

// Gives 0 or 1, as a second request for a device shares the stream already open.
std::size_t DeviceStreams::opened(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::ranges::count_if(state_->streams, [&](const auto& s) { return s->name == device; }));
}

void DeviceStreams::collect() {
  std::lock_guard lock(state_->mutex);
  for (auto& s : state_->streams) s->control->collect();
}

}  // namespace zelmor::monitor
