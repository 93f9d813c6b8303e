/*
 * Plays clip files into sinks on the beat and reports how each one fares. `ClipAudio::open` gets a
 * decoder from the backend, starts the clip library's track on it and hands the resulting sound to
 * a `Pusher`, which a thread of its own steps until the stop flag is set. Beat maps reach that
 * thread through a `LiveMap` shared by input name, so `follow` can change them during play. A
 * process-wide registry, under its own mutex, holds running and failed inputs; `status` reads it
 * together with the flags the pusher stores.
 */
#include "ovanti-zelmor/audio/sources/clip_in.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"
#include "ovanti-zelmor/setup/inputs/channel.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/audio/sources/registry.hpp"

namespace zelmor::sources::clip {

namespace {

constexpr std::string_view clip_in_target = "zelmor_hub::generators::audio::clip_in";
// At 48,000 Hz a block lasts about 5.33 ms, so some four blocks fit in the 20 ms lead.
constexpr std::size_t block_frames = 256;
constexpr std::uint64_t ahead_ns = 20'000'000;
constexpr std::uint64_t behind_ns = 250'000'000;

struct Status {
  std::string name;
  AudioInfo info;
  std::atomic<bool> has_sound{false};
  std::atomic<bool> playing{false};
  // The decode thread's counts and the problem it met, read by `status`.
  std::shared_ptr<const ovanti_clip::audio::Shared> decoding;
};

// A failed opening has no `running` and the id 0; its sentence stays readable until the next
// `open` of that name.
struct Entry {
  std::uint64_t id = 0;
  std::string name;
  std::shared_ptr<Status> running;  // none: failed
  std::string failed;
};

Registry<Entry>& registry() {
  static Registry<Entry> r;
  return r;
}

}  // namespace

RealBackend::RealBackend(BeatClock clock) : clock_(std::move(clock)) {
  if (!clock_) {
    // The hub's published beat clock, read at the host time of each block.
    clock_ = std::make_shared<const std::function<ovanti_clip::ClipClock(std::uint64_t)>>(
        [hub = clips::clock()](std::uint64_t t) { return hub(ovanti_time::HostTime{t}.instant()); });
  }
}

ovanti_base::Result<std::unique_ptr<AudioDecoder>> RealBackend::open(const std::string& path) {
  return open_clip_audio(path);
}

struct ClipRun {
  std::uint64_t id = 0;
  std::string name;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::jthread pusher;
  // The pusher sleeps at most 5 ms between steps, so the join waits for little more than the step
  // in progress. The thread is not joinable when spawning it failed.
  ~ClipRun() {
    stop->store(true);
    if (pusher.joinable()) pusher.join();
  }
};

void CloseClip::operator()(std::shared_ptr<ClipRun> run) const {
  run->stop->store(true);
  {
    std::lock_guard lock(registry().mutex);
    if (take_out(registry().list, run->id)) {
      logger::info(clip_in_target, "audio: clip input {} closed", ovanti_base::text::quoted(run->name));
    }
  }
}

ClipAudio::ClipAudio(std::shared_ptr<ClipBackend> backend)
    : backend_(backend ? std::move(backend) : std::make_shared<RealBackend>()) {}

// Makes the map on first use, so `follow` and `open` may come in either order and still share one
// `LiveMap`. Entries are not removed, so a clip opened again under its name finds its last map.
std::shared_ptr<LiveMap> ClipAudio::map_of(const std::string& name) {
  std::lock_guard lock(maps_mutex_);
  for (auto& [n, map] : maps_) {
    if (n == name) return map;
  }
  maps_.emplace_back(name, std::make_shared<LiveMap>(BeatMap{}));
  return maps_.back().second;
}

void ClipAudio::follow(const std::vector<std::pair<std::string, BeatMap>>& maps) {
  for (const auto& [name, value] : maps) map_of(name)->set(value);
}

std::shared_ptr<ClipAudio> for_hub() {
  static const std::shared_ptr<ClipAudio> hub = std::make_shared<ClipAudio>();
  return hub;
}

std::vector<std::pair<std::string, BeatMap>> beat_maps(const std::vector<inputs::InputChannel>& channels) {
  std::vector<std::pair<std::string, BeatMap>> maps;
  for (const inputs::InputChannel& c : channels) {
    const std::optional<std::string> key = c.capture_key();
    if (!key || !std::holds_alternative<inputs::capture::Clip>(inputs::parse_key(*key))) continue;
    const zelmor_api::video::VideoClip clip = c.clip.value_or(zelmor_api::video::VideoClip{});
    maps.emplace_back(*key, BeatMap{clip.bars, clip.bpm, clip.start_beat.value_or(0)});
  }
  return maps;
}

bool ClipAudio::has_sound(const std::string& path) {
  auto decoder = backend_->open(path);
  return decoder && *decoder;
}

namespace {

// Turns the clip library's sound into stamped blocks ahead of the clock.
struct Pusher {
  std::unique_ptr<ovanti_clip::audio::Sound> sound;
  std::shared_ptr<LiveMap> map;
  std::uint64_t generation = 0;
  BeatClock clock;
  std::uint32_t rate = 1;
  std::uint16_t channels = 1;
  std::vector<float> buffer;
  std::uint64_t start = 0;
  std::uint64_t pushed = 0;
  Sink sink;
  std::shared_ptr<Status> status;

  // Computed from the total frame count, so rounding does not add up from block to block: at
  // 48,000 Hz, 256 frames give 5,333,333 ns. The product needs 128 bits, as 64 would overflow
  // after about 106 hours at that rate.
  std::uint64_t time_of(std::uint64_t frames) const {
    return start + static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) * 1'000'000'000u / rate);
  }

  // The previous voice counts too, so sound still left in it keeps the input audible.
  bool audible() const {
    auto playing = [](const ovanti_clip::audio::Sound::Voice& v) { return v.active && v.gain > 0; };
    return playing(sound->current()) || playing(sound->previous());
  }

  // One step at host time `now`: the sleep until the next.
  std::chrono::nanoseconds step(std::uint64_t now) {
    // The map is copied only when its generation changed, and all blocks of one step use the same
    // map.
    if (map->gen() != generation) {
      generation = map->gen();
      sound->map = map->get();
    }
    std::uint64_t deadline = now + ahead_ns;
    // A delay of up to 250 ms is made up by the loop below, which renders the overdue blocks back
    // to back. Past that, `start` moves and `pushed` keeps counting. The subtraction cannot wrap,
    // since `start + done` lies before `now` here.
    if (time_of(pushed) + behind_ns < now) {
      // Starved: the next block is due 20 ms from now; the missed time is not rendered.
      std::uint64_t done = time_of(pushed) - start;
      start = now + ahead_ns - done;
    }
    while (true) {
      std::uint64_t t = time_of(pushed);
      if (t > deadline) {
        // The next block can lie up to 5.33 ms past the deadline at 48,000 Hz, which is cut to 5
        // ms; the lower bound of 0.5 ms keeps the thread from spinning.
        auto sleep = std::chrono::nanoseconds(t - deadline);
        return std::clamp<std::chrono::nanoseconds>(sleep, std::chrono::microseconds(500),
                                                    std::chrono::milliseconds(5));
      }
      // The clock is read for the block's start and its end, so the sound is rendered for the
      // stretch of beat in which it will be heard.
      const ovanti_clip::ClipClock first = (*clock)(t);
      const ovanti_clip::ClipClock last = (*clock)(time_of(pushed + block_frames));
      sound->render(first, last, buffer, channels);
      sink(buffer, t);
      pushed += block_frames;
      status->playing.store(first.playing, std::memory_order_relaxed);
      status->has_sound.store(audible(), std::memory_order_relaxed);
    }
  }
};

}  // namespace

ovanti_base::Result<OpenClip> ClipAudio::open(const std::string& name, const std::string& path,
                                          std::uint32_t rate, std::uint16_t channels, Sink sink) {
  {
    std::lock_guard lock(registry().mutex);
    // Drops old failures of this name, so a new attempt does not pile them up; running entries
    // stay until their own handle closes them.
    std::erase_if(registry().list, [&](const Entry& e) { return e.name == name && !e.running; });
  }
  std::filesystem::path p(path);
  std::string display = p.has_filename() ? p.filename().string() : path;
  // Registers the sentence as well as returning it, so `status` can still tell why after the
  // caller dropped the error.
  auto fail = [&](std::string message) -> ovanti_base::Result<OpenClip> {
    std::lock_guard lock(registry().mutex);
    registry().list.push_back({0, name, nullptr, message});
    return ovanti_base::fail(std::move(message));
  };
  auto decoder = backend_->open(path);
  if (!decoder) return fail(fmt::format("cannot open {}: {}", display, decoder.error().to_string()));
  if (!*decoder) return fail(fmt::format("{} has no sound", display));
  if ((*decoder)->info().frames == 0)
    return fail(fmt::format("{} holds no sound: its data is empty or cut short", display));

  auto status = std::make_shared<Status>();
  status->name = display;
  status->info = (*decoder)->info();
  auto map = map_of(name);
  auto track = ovanti_clip::audio::Track::start(std::move(*decoder));
  if (!track) return fail(fmt::format("no clip audio thread: {}", track.error().to_string()));
  status->decoding = track->state();

  auto running = std::make_shared<ClipRun>();
  running->name = name;
  Pusher pusher;
  pusher.map = std::move(map);
  pusher.generation = pusher.map->gen();
  // At least 1, because `time_of` divides by the rate.
  pusher.rate = std::max<std::uint32_t>(rate, 1);
  pusher.channels = std::max<std::uint16_t>(channels, 1);
  pusher.sound =
      std::make_unique<ovanti_clip::audio::Sound>(std::move(*track), pusher.map->get(), pusher.rate);
  pusher.clock = backend_->clock();
  pusher.buffer.resize(block_frames * pusher.channels);
  pusher.start = host_now() + ahead_ns;
  pusher.sink = std::move(sink);
  pusher.status = status;
  try {
    running->pusher = ovanti_base::threads::spawn(
        "zelmor-clip-audio", [pusher = std::move(pusher), stop = running->stop]() mutable {
          if (!ovanti_rt::realtime()) {
            logger::warn(clip_in_target,
                         "audio: clip input without real-time priority; its sound may drop out under load");
          }
          while (!stop->load(std::memory_order_acquire)) std::this_thread::sleep_for(pusher.step(host_now()));
        });
  } catch (const std::system_error& e) {
    return fail(fmt::format("no clip audio thread: {}", e.code().message()));
  }
  logger::info(clip_in_target, "audio: clip input {} playing ({} Hz, {} ch)", ovanti_base::text::quoted(name),
               status->info.rate, status->info.channels);
  std::lock_guard lock(registry().mutex);
  // The id is set before the handle is returned, because `CloseClip` finds the entry by it.
  running->id = registry().next.fetch_add(1);
  registry().list.push_back({running->id, name, status, {}});
  return OpenClip(std::move(running));
}

std::optional<std::string> status(const std::string& name) {
  std::lock_guard lock(registry().mutex);
  const auto& list = registry().list;
  // Newest first: while an input is being reopened, the entry of the older handle may still be
  // listed under the same name.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->name != name) continue;
    if (!it->running) return it->failed;
    const Status& s = *it->running;
    // A file whose data gives nothing at all (cut short after its header)
    // would read "playing" in silence: the decoder says why.
    if (s.decoding && s.decoding->decoded.load(std::memory_order_relaxed) == 0)
      if (auto problem = s.decoding->problem()) return fmt::format("{} gives no sound: {}", s.name, *problem);
    std::string base = fmt::format("{} · {} ch at {} Hz", s.name, s.info.channels, s.info.rate);
    // The transport is asked first, so a stopped clip reads "stopped" whether or not a voice is
    // audible; "starting" means the clock runs but no voice sounds yet.
    if (!s.playing.load()) return "stopped (the transport): " + base;
    if (s.has_sound.load()) return "playing " + base;
    return "starting " + base;
  }
  return std::nullopt;
}

}  // namespace zelmor::sources::clip
