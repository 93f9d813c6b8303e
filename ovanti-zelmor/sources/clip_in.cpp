/*
 * Plays the sound of a clip file in step with the transport's beat. `ClipAudio::open` starts two
 * threads for each clip: one decodes the file into the pages of a `Track`, the other renders short
 * blocks from them slightly ahead of host time and hands each to the `Sink`. The place in the file
 * comes from the beat and a `LiveMap`, which `follow` can change while the clip plays. The
 * returned `Held` owns both threads and stops them when it goes. A process-wide registry keeps
 * running and failed inputs by name for `status`.
 */
#include "ovanti-zelmor/sources/clip_in.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/sources/registry.hpp"

namespace zelmor::sources::clip {

namespace {

constexpr std::string_view target = "zelmor_hub::generators::audio::clip_in";
constexpr std::size_t page_frames = 4096;
constexpr std::size_t block_frames = 256;
// Blocks are handed over until the next one would start more than 20 ms from now. At 48000 Hz a
// block of 256 frames lasts about 5.3 ms, so some four blocks are in front.
constexpr std::uint64_t ahead_ns = 20'000'000;
// A pusher later than this gives up the missed time instead of rendering it in a burst.
constexpr std::uint64_t behind_ns = 250'000'000;

// Shared by the pusher, which sets the flags, and `status`, which reads them; name and format are
// set before the threads start and stay fixed.
struct Status {
  std::string name;
  Format format;
  std::atomic<bool> has_sound{false};
  std::atomic<bool> playing{false};
};

struct Entry {
  std::uint64_t id = 0;
  std::string name;
  std::shared_ptr<Status> running;  // none: failed
  std::string failed;
};

// One list for the process, made at first use; its mutex must be held to touch the list.
Registry<Entry>& registry() {
  static Registry<Entry> r;
  return r;
}

// The decoded file in pages, filled by the decode thread; the pusher reads
// only the pages published.
struct Track {
  Format format;
  // The outer list keeps its size once the threads run; only the decode thread resizes a page, and
  // only before publishing it.
  std::vector<std::vector<float>> pages;
  // The number of leading pages that are finished. Its release store pairs with the acquire load
  // in `at`, which makes the samples visible to the pusher.
  std::atomic<std::size_t> published{0};
  std::atomic<bool> complete{false};
  std::atomic<std::uint64_t> frames{0};

  // The frame at `index` of channel `c`, 0 where nothing is decoded yet.
  float at(std::uint64_t index, std::size_t c) const {
    // With stereo, frame 10000 lies in page 2 at frame 1808, so channel 1 is sample 3617. Past the
    // end of a short last page the result is 0.
    std::size_t page = index / page_frames;
    if (page >= published.load(std::memory_order_acquire)) return 0;
    const auto& p = pages[page];
    std::size_t i = (index % page_frames) * format.channels + c;
    return i < p.size() ? p[i] : 0;
  }
};

}  // namespace

void LiveMap::set(MapValue value) {
  std::lock_guard lock(mutex_);
  // An equal value leaves the generation alone, so repeated calls of `follow` cause no reload in
  // the pusher.
  if (value == value_) return;
  value_ = value;
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

MapValue LiveMap::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// Without a clock, one that gives a default `Beat` for every time takes its place, so the pusher
// can call it unchecked.
RealBackend::RealBackend(BeatClock clock) : clock_(std::move(clock)) {
  if (!clock_)
    clock_ = std::make_shared<const std::function<Beat(std::uint64_t)>>([](std::uint64_t) { return Beat{}; });
}

ovanti_base::Result<std::unique_ptr<AudioDecoder>> RealBackend::open(const std::string& path) {
  return open_clip_audio(path);
}

// Owns the threads of one input. `stop` is shared with their loops, which look at this flag and
// not at the stop token of `jthread`.
struct Held::Running {
  std::uint64_t id = 0;
  std::string name;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::jthread decode;
  std::jthread pusher;
  ~Running() {
    // Must come before the joins, or the pusher's loop would never end.
    stop->store(true);
    if (pusher.joinable()) pusher.join();
    if (decode.joinable()) decode.join();
  }
};

Held::Held(std::unique_ptr<Running> running) : running_(std::move(running)) {}
Held::Held(Held&&) noexcept = default;
// The other's release closes what this one held.
Held& Held::operator=(Held&& other) noexcept {
  std::swap(running_, other.running_);
  return *this;
}

Held::~Held() {
  // A `Held` that was moved from owns nothing.
  if (!running_) return;
  running_->stop->store(true);
  {
    std::lock_guard lock(registry().mutex);
    // Removed by id, not by name, so another input open under the same name keeps its entry.
    if (take_out(registry().list, running_->id)) {
      logger::info(target, "audio: clip input {} closed", ovanti_base::text::quoted(running_->name));
    }
  }
  // Joins the threads, which may wait for a page being decoded or a sink call, so it happens after
  // the registry's lock is released.
  running_.reset();
}

ClipAudio::ClipAudio(std::shared_ptr<ClipBackend> backend)
    : backend_(backend ? std::move(backend) : std::make_shared<RealBackend>()) {}

// Makes the map at the first request, whoever asks: `follow` may set a value before the clip is
// opened, and `open` then finds it.
std::shared_ptr<LiveMap> ClipAudio::map_of(const std::string& name) {
  std::lock_guard lock(maps_mutex_);
  for (auto& [n, map] : maps_) {
    if (n == name) return map;
  }
  maps_.emplace_back(name, std::make_shared<LiveMap>());
  return maps_.back().second;
}

// Names not in the list keep their last value.
void ClipAudio::follow(const std::vector<std::pair<std::string, MapValue>>& maps) {
  for (const auto& [name, value] : maps) map_of(name)->set(value);
}

// A file that cannot be opened counts as having no sound, like one without an audio track.
bool ClipAudio::has_sound(const std::string& path) {
  auto decoder = backend_->open(path);
  return decoder && *decoder;
}

namespace {

// Renders the clip at the hub's rate for a span of beats: the clip's place
// follows the beat from the map's start, looping over its length.
struct Pusher {
  std::shared_ptr<Track> track;
  std::shared_ptr<LiveMap> map;
  // The pusher's own copy of the map, as of `generation`, so the lock is taken only after a
  // change.
  MapValue value;
  std::uint64_t generation = 0;
  BeatClock clock;
  std::uint32_t rate = 1;
  std::uint16_t channels = 1;
  std::vector<float> buffer;
  std::uint64_t start = 0;
  std::uint64_t pushed = 0;
  Sink sink;
  std::shared_ptr<Status> status;

  // Computed from the total frame count, so rounding does not add up from block to block: 256
  // frames at 48000 Hz are 5333333 ns. The product needs 128 bits, as 64 would overflow after
  // about 107 hours at that rate.
  std::uint64_t time_of(std::uint64_t frames) const {
    return start + static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) * 1'000'000'000u / rate);
  }

  void render(const Beat& from) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    // Until decoding is complete the length is what the file claims, then what was really decoded.
    // `frames` is final by the time `complete` is seen, so the loop length changes at most once.
    std::uint64_t length = track->complete.load(std::memory_order_acquire)
                               ? track->frames.load(std::memory_order_acquire)
                               : track->format.frames;
    if (!from.playing || length == 0 || value.tempo <= 0) return;
    double file_rate = track->format.rate;
    // With the map starting at beat 2 and a tempo of 120, beat 6 is 4 * 60 / 120 = 2 seconds in,
    // or frame 88200 of a 44100 Hz file.
    double seconds = (from.beat - value.start) * 60.0 / value.tempo;
    double position = seconds * file_rate;
    // File frames for each output frame: 44100 into 48000 gives 0.91875. Positions are cut to the
    // frame below, without interpolation.
    double step = file_rate / rate;
    bool audible = false;
    for (std::size_t f = 0; f < block_frames; ++f) {
      double p = std::fmod(position + static_cast<double>(f) * step, static_cast<double>(length));
      // `fmod` keeps the sign, so a beat before the map's start gives a negative place: -100 in a
      // loop of 60000 becomes 59900.
      if (p < 0) p += static_cast<double>(length);
      auto index = static_cast<std::uint64_t>(p);
      for (std::size_t c = 0; c < channels; ++c) {
        // Mono repeats on each output channel; file channels beyond the output's count are not
        // heard.
        float v = track->at(index, c % track->format.channels);
        buffer[f * channels + c] = v;
        audible = audible || v != 0;
      }
    }
    // Stays set once a sample other than zero was rendered, so a quiet passage does not undo it.
    if (audible) status->has_sound.store(true, std::memory_order_relaxed);
  }

  // One step at host time `now`: the sleep until the next.
  std::chrono::nanoseconds step(std::uint64_t now) {
    if (map->generation() != generation) {
      // The generation is read before the value: a change between the two lines leaves an old
      // number with a new value and merely causes one more reload. The other way round, that
      // change would be missed.
      generation = map->generation();
      value = map->get();
    }
    std::uint64_t deadline = now + ahead_ns;
    if (time_of(pushed) + behind_ns < now) {
      // Starved: the next block is due 20 ms from now; the missed time is not rendered.
      std::uint64_t done = time_of(pushed) - start;
      // `pushed` stays and `start` moves, so that `time_of(pushed)` is 20 ms from now: after one
      // second pushed, `start` becomes now minus 0.98 s. The clip does not lag afterwards, as its
      // place follows the beat and not the count.
      start = now + ahead_ns - done;
    }
    while (true) {
      std::uint64_t t = time_of(pushed);
      if (t > deadline) {
        auto sleep = std::chrono::nanoseconds(t - deadline);
        // The lower bound avoids a run of tiny sleeps; the upper one keeps `stop` and the map
        // looked at every few milliseconds.
        return std::clamp<std::chrono::nanoseconds>(sleep, std::chrono::microseconds(500),
                                                    std::chrono::milliseconds(5));
      }
      // The beat is taken at the block's own start time, not at `now`; within the block the tempo
      // is held constant.
      Beat first = (*clock)(t);
      render(first);
      // Silent blocks are handed over too, so the sink gets an unbroken run of times while the
      // transport stands.
      sink(buffer, t);
      pushed += block_frames;
      status->playing.store(first.playing, std::memory_order_relaxed);
    }
  }
};

}  // namespace

ovanti_base::Result<Held> ClipAudio::open(const std::string& name, const std::string& path,
                                          std::uint32_t rate, std::uint16_t channels, Sink sink) {
  {
    std::lock_guard lock(registry().mutex);
    // Forgets earlier failures under this name, so `status` does not report them after a new
    // attempt; running entries stay.
    std::erase_if(registry().list, [&](const Entry& e) { return e.name == name && !e.running; });
  }
  std::filesystem::path p(path);
  std::string display = p.has_filename() ? p.filename().string() : path;
  // Leaves the failure in the registry as well as returning it, since no `Held` exists from which
  // `status` could learn of it.
  auto fail = [&](std::string message) -> ovanti_base::Result<Held> {
    std::lock_guard lock(registry().mutex);
    registry().list.push_back({0, name, nullptr, message});
    return ovanti_base::fail(std::move(message));
  };
  auto decoder = backend_->open(path);
  if (!decoder) return fail(fmt::format("cannot open {}: {}", display, decoder.error().to_string()));
  if (!*decoder) return fail(fmt::format("{} has no sound", display));

  auto status = std::make_shared<Status>();
  status->name = display;
  status->format = (*decoder)->format();
  auto track = std::make_shared<Track>();
  track->format = status->format;
  // `render` takes a remainder by this count, so it must not be zero; `status` keeps the file's
  // own number.
  track->format.channels = std::max<std::uint16_t>(track->format.channels, 1);
  // Room for the pages the file says it has (and one more), made here so
  // that the pusher never reads a list that moves.
  std::size_t pages = static_cast<std::size_t>(track->format.frames / page_frames) + 2;
  // A file of 10000 frames gets 10000 / 4096 + 2 = 4 pages, the last of them spare.
  track->pages.resize(pages);

  auto running = std::make_unique<Held::Running>();
  running->name = name;
  running->decode = ovanti_base::threads::spawn(
      "zelmor-clip-audio-decode", [track, decoder = std::move(*decoder), stop = running->stop]() mutable {
        std::uint64_t frames = 0;
        for (std::size_t i = 0; i < track->pages.size() && !stop->load(std::memory_order_acquire); ++i) {
          auto& page = track->pages[i];
          page.resize(page_frames * track->format.channels);
          std::size_t got = decoder->read(page);
          // Cut to what was read, so that `at` gives silence past the end and not leftover
          // samples.
          page.resize(got * track->format.channels);
          frames += got;
          track->frames.store(frames, std::memory_order_release);
          track->published.store(i + 1, std::memory_order_release);
          // A short read is the end or an error; either way what was decoded so far is what plays.
          if (got < page_frames) break;
        }
        track->complete.store(true, std::memory_order_release);
      });

  Pusher pusher;
  pusher.track = track;
  pusher.map = map_of(name);
  // Number before value, for the same reason as in `step`.
  pusher.generation = pusher.map->generation();
  pusher.value = pusher.map->get();
  pusher.clock = backend_->clock();
  pusher.rate = std::max<std::uint32_t>(rate, 1);
  pusher.channels = std::max<std::uint16_t>(channels, 1);
  pusher.buffer.resize(block_frames * pusher.channels);
  // The first block is due 20 ms from now, which leaves the decode thread a moment to publish its
  // first page.
  pusher.start = host_now() + ahead_ns;
  pusher.sink = std::move(sink);
  pusher.status = status;
  // The pusher moves into the thread whole, so its plain fields need no lock; only `track`, `map`,
  // `status` and `stop` are shared.
  running->pusher = ovanti_base::threads::spawn("zelmor-clip-audio", [pusher = std::move(pusher),
                                                                      stop = running->stop]() mutable {
    if (!ovanti_rt::realtime()) {
      logger::warn(target, "audio: clip input without real-time priority; its sound may drop out under load");
    }
    while (!stop->load(std::memory_order_acquire)) std::this_thread::sleep_for(pusher.step(host_now()));
  });
  logger::info(target, "audio: clip input {} playing ({} Hz, {} ch)", ovanti_base::text::quoted(name),
               status->format.rate, status->format.channels);
  std::lock_guard lock(registry().mutex);
  running->id = registry().next.fetch_add(1);
  // Entered only now, with both threads running; the id is what `~Held` later uses to take the
  // entry out.
  registry().list.push_back({running->id, name, status, {}});
  return Held(std::move(running));
}

std::optional<std::string> status(const std::string& name) {
  std::lock_guard lock(registry().mutex);
  const auto& list = registry().list;
  // Searched from the back, so the latest input or failure of that name answers.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->name != name) continue;
    if (!it->running) return it->failed;
    const Status& s = *it->running;
    std::string base = fmt::format("{} · {} ch at {} Hz", s.name, s.format.channels, s.format.rate);
    // The transport's state goes first, so a clip that has already sounded reads as stopped while
    // the transport stands, and so does one whose first block is still to come.
    if (!s.playing.load()) return "stopped (the transport): " + base;
    if (s.has_sound.load()) return "playing " + base;
    return "starting " + base;
  }
  return std::nullopt;
}

}  // namespace zelmor::sources::clip
