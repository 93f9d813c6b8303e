/*
 * Plays the part of an audio machine in memory: devices, streams and sound-making programs, with
 * generators as inputs. One mutex-guarded state is shared by the system and its streams, which
 * hold it by shared pointer and so can outlast the system. Opening a stream starts a thread that
 * wakes once per block, looks its device up again, and runs the callbacks with the mutex released.
 * What outputs play goes into a per-device ring buffer addressed by absolute time, from which
 * monitors, loopbacks and device taps read. The WAV reader and the sine make generators for those
 * inputs.
 */
#include "platform/audio/simulated.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-time/host_time.hpp"
#include "platform/audio/notifier.hpp"

namespace ovanti_platform::audio {

namespace {

using ovanti_base::text::q;

// Block times, and the frame numbers made from them, count from this clock's zero, so all streams
// share one time line.
std::uint64_t now_ns() {
  return ovanti_time::HostTime::now().nanos;
}

// Host nanoseconds to an absolute frame count at `rate`, without overflow.
std::int64_t frame_at(std::uint64_t ns, std::uint32_t rate) {
  // In 64 bits the product would overflow at 48000 Hz once `ns` passes about 3.8e14, some four and
  // a half days. Rounds down: 1,000,000 ns at 48000 Hz is frame 48.
  return static_cast<std::int64_t>(static_cast<unsigned __int128>(ns) * rate / 1'000'000'000u);
}

// The inverse of frame_at, also rounded down: 512 frames at 48000 Hz give 10,666,666 ns. A rate of
// 0 counts as 1, so the division always has a divisor.
std::uint64_t frames_ns(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) * 1'000'000'000u /
                                    std::max(rate, 1u));
}

// What an output device played, by absolute frame of the time it was heard,
// kept for four seconds so that loopbacks and monitors can hear it.
struct Air {
  // The members are built in the order they are declared, so `rate`, `channels` and `capacity`
  // must stay ahead of the two vectors sized from them. At 48000 Hz there are 192000 slots.
  Air(std::uint32_t r, std::uint16_t ch)
      : rate(std::max(r, 1u)),
        channels(std::max<std::uint16_t>(ch, 1)),
        capacity(std::size_t{rate} * 4),
        data(capacity * channels, 0.0f),
        frame(capacity, -1) {}

  // Stores interleaved samples, `ch` to a frame; `ch` must not be 0. If the ring has more channels
  // than the block, the block's last channel fills the rest; if it has fewer, the extra ones are
  // dropped.
  void write(std::int64_t first, std::span<const float> samples, std::uint16_t ch) {
    const std::size_t frames = samples.size() / ch;
    for (std::size_t i = 0; i < frames; ++i) {
      const std::int64_t f = first + static_cast<std::int64_t>(i);
      const std::size_t slot = static_cast<std::size_t>(f) % capacity;
      // The slot remembers which frame it holds. At 48000 Hz frame 192005 lands in slot 5 and
      // replaces frame 5; the stamp is how read() tells them apart.
      frame[slot] = f;
      for (std::uint16_t c = 0; c < channels; ++c)
        data[slot * channels + c] = samples[i * ch + std::min<std::uint16_t>(c, ch - 1)];
    }
  }
  // Fills the whole of `out`: a frame that was never written, was overwritten since or lies before
  // zero comes out as silence. A mono ring read with two channels gives the same sample in both.
  void read(std::int64_t first, std::span<float> out, std::uint16_t ch) const {
    const std::size_t frames = out.size() / ch;
    for (std::size_t i = 0; i < frames; ++i) {
      const std::int64_t f = first + static_cast<std::int64_t>(i);
      const std::size_t slot = f < 0 ? 0 : static_cast<std::size_t>(f) % capacity;
      // The test on `f` must stand beside the stamp: an unused slot is stamped -1, which would
      // otherwise match a request for frame -1.
      const bool held = f >= 0 && frame[slot] == f;
      for (std::uint16_t c = 0; c < ch; ++c) {
        out[i * ch + c] = held ? data[slot * channels + std::min<std::uint16_t>(c, channels - 1)] : 0.0f;
      }
    }
  }

  std::uint32_t rate;
  std::uint16_t channels;
  std::size_t capacity;
  std::vector<float> data;
  // Absolute frame number held in each slot, -1 while nothing was written there.
  std::vector<std::int64_t> frame;
};

}  // namespace

// The state behind the system. The helpers here take no lock themselves: default_output,
// process_of, find and air_of expect the caller to hold `mutex`, which is not recursive.
struct SimulatedSystem::Impl {
  mutable std::mutex mutex;
  std::condition_variable hang_cv;
  // Set once and never cleared, so after a release a later open on a hanging device fails at once
  // instead of waiting.
  bool hangs_released = false;
  std::vector<SimDevice> devices;
  // Raised each time a device id is plugged or unplugged: a stream belongs
  // to the plug it was opened on.
  std::map<std::string, std::uint64_t> plugs;
  // Grows with each plug and is never reused, so a device that returns under its old id still
  // differs from the one that left.
  std::uint64_t next_plug = 1;
  // By device id. The rings are read and written with `mutex` held, and they stay when the device
  // is unplugged.
  std::map<std::string, std::shared_ptr<Air>> air;
  Permission input_permission = Permission::Granted;
  Permission output_permission = Permission::Granted;
  // Raised by open() and lowered by the stream's destructor.
  int streams = 0;
  Notifier notifier;

  struct Running {
    std::uint32_t object = 0;
    SimProgram program;
  };
  std::vector<Running> programs;
  // Numbers are not handed out twice: a program started again under the same pid becomes a new
  // object.
  std::uint32_t next_object = 100;
  // Told synchronously, outside `mutex`.
  ProcessNews process_news;

  // Call it with `mutex` released: the watchers run inside this call, and one that asks the system
  // for its processes takes that mutex itself.
  void tell(std::optional<std::uint32_t> object) { process_news.tell(object); }
  std::string default_output() const {
    for (const auto& d : devices) {
      if (d.is_default_output) return d.info.id;
    }
    return {};
  }
  // A program that names no device is reported on whatever output is the default now, so its
  // answer shifts with set_default. With no default output either, the device list is empty.
  Process process_of(const Running& r) const {
    std::string device = r.program.device.empty() ? default_output() : r.program.device;
    std::vector<std::string> devices;
    if (!device.empty()) devices.push_back(std::move(device));
    return Process{r.object,       r.program.pid,     r.program.bundle,
                   r.program.path, r.program.playing, std::move(devices)};
  }

  // The pointer holds good while `mutex` stays locked; a plug or unplug may move or erase the
  // elements of `devices`.
  SimDevice* find(const std::string& id) {
    auto it = std::ranges::find_if(devices, [&](const SimDevice& d) { return d.info.id == id; });
    return it == devices.end() ? nullptr : &*it;
  }
  std::shared_ptr<Air> air_of(const std::string& id, std::uint32_t rate, std::uint16_t channels) {
    auto& a = air[id];
    // Frame numbers at 44100 and 48000 Hz stand for different times, so a new rate starts an empty
    // ring. A different channel count keeps the ring, since Air fits channels on every read and
    // write.
    if (!a || a->rate != rate) a = std::make_shared<Air>(rate, channels);
    return a;
  }
};

namespace {

// A stream with its own thread, which paces it by the clock and runs its data and error callbacks.
// The stream must not be destroyed from one of those callbacks, as the destructor joins that very
// thread.
class SimStream final : public Stream {
 public:
  struct Setup {
    std::shared_ptr<SimulatedSystem::Impl> impl;
    std::string device;
    // The device's plug number at opening; run() compares it for every block.
    std::uint64_t plug = 0;
    Direction direction = Direction::Input;
    bool monitor = false;
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;
    std::uint32_t buffer = 512;
    std::uint32_t latency_frames = 0;
    std::uint32_t safety_frames = 0;
    InputCallback input;
    OutputCallback output;
    ErrorCallback error;
    // A tap: what it hears, in place of the device's input.
    Generator tap;
  };

  explicit SimStream(Setup setup) : s_(std::move(setup)) {
    // Started in the body, when all members are built, because run() uses them at once.
    thread_ = ovanti_base::threads::spawn("platform-audio sim " + std::string(text(s_.direction)),
                                          [this](std::stop_token stop) { run(stop); });
  }
  ~SimStream() override {
    thread_.request_stop();
    // Joined before `mutex` is taken: run() locks it for every block, so waiting for the thread
    // while holding it would deadlock.
    thread_.join();
    std::lock_guard lock(s_.impl->mutex);
    --s_.impl->streams;
  }

  const std::string& device() const override { return s_.device; }
  std::uint32_t rate() const override { return s_.rate; }
  std::uint16_t channels() const override { return s_.channels; }
  // Stays 0 until the first block is delivered.
  std::uint32_t buffer_frames() const override { return last_buffer_.load(std::memory_order_relaxed); }
  std::chrono::nanoseconds latency() const override {
    // The safety frames count for outputs alone, matching how run() dates a block in each
    // direction. With 256 latency and 64 safety frames an output reports 320 frames, an input 256.
    const std::uint32_t f = s_.latency_frames + (s_.direction == Direction::Output ? s_.safety_frames : 0);
    return std::chrono::nanoseconds(frames_ns(f, s_.rate));
  }

 private:
  // The thread's loop: sleep until the block is due, look at the device under the lock, then
  // deliver the block unlocked. `block` is allocated once and reused for each pass.
  void run(std::stop_token stop) {
    std::vector<float> block(std::size_t{s_.buffer} * s_.channels);
    std::mutex sleep_mutex;
    std::condition_variable_any sleeper;
    const std::uint64_t t0 = now_ns();
    std::uint64_t n = 0;
    bool reported = false;
    while (!stop.stop_requested()) {
      // Worked out from the total frame count, not by adding up block lengths. Each 512-frame
      // block at 48000 Hz loses two thirds of a nanosecond to rounding, and a running sum would
      // let that grow into drift.
      const std::uint64_t due = t0 + frames_ns(n + s_.buffer, s_.rate);
      {
        std::unique_lock lock(sleep_mutex);
        // The predicate is never true, so the wait ends at the deadline or when a stop is asked
        // for; a spurious wakeup cannot start a block early.
        sleeper.wait_until(lock, stop, ovanti_time::HostTime{due}.instant(), [] { return false; });
      }
      if (stop.stop_requested()) return;
      // An input block is dated when its first frame reached the device: with 512 frames, 48 of
      // latency and 48000 Hz, the first block is due 10.67 ms after t0 and dated 1 ms before t0.
      // An output block lies ahead: with no latency or safety, one rendered on time at 10.67 ms is
      // heard at 21.33 ms.
      const std::uint64_t callback = now_ns();
      bool alive = false, quiet = false;
      Generator generator;
      std::shared_ptr<Air> heard;
      // The absolute frame at which a ring, or a tap's generator, is read. It follows from the
      // block's time and not from `n`, which starts at 0 for each stream.
      std::int64_t heard_from = 0;
      // A late output callback is heard late, as after a real underrun:
      // nobody can have heard (or looped back) a block not yet rendered.
      const std::uint64_t first =
          s_.direction == Direction::Input
              ? t0 + frames_ns(n, s_.rate) - frames_ns(s_.latency_frames, s_.rate)
              : std::max(due, callback) +
                    frames_ns(s_.buffer + s_.latency_frames + s_.safety_frames, s_.rate);
      {
        // What the block needs from the device is copied out under this lock, and `d` is not used
        // after it. Callbacks and generators run later without it, so they may call into the
        // system; a tap's generator locks this mutex itself and would deadlock here.
        std::lock_guard lock(s_.impl->mutex);
        auto plug = s_.impl->plugs.find(s_.device);
        SimDevice* d = s_.impl->find(s_.device);
        // A device unplugged and plugged in again has a new number, so its old streams stay dead.
        alive = d && plug != s_.impl->plugs.end() && plug->second == s_.plug;
        if (alive) {
          quiet = d->callbacks_stop;
          if (s_.direction == Direction::Input) {
            if (s_.tap) {
              // Tested before `monitor`, since open_tap sets both and the tap must win.
              generator = s_.tap;
              // A tap hears by the host time of its block, as a monitor does.
              heard_from = frame_at(first, s_.rate);
            } else if (s_.monitor) {
              heard = s_.impl->air_of(s_.device, s_.rate, s_.channels);
              heard_from = frame_at(first, s_.rate);
            } else if (!d->loop_from.empty()) {
              heard = s_.impl->air_of(d->loop_from, s_.rate, s_.channels);
              // Reads further back by the loop's delay: 5,000,000 ns at 48000 Hz is 240 frames
              // earlier. The smaller of the two is subtracted so that the unsigned time cannot
              // wrap below zero.
              heard_from = frame_at(first - std::min<std::uint64_t>(first, d->loop_latency.count()), s_.rate);
            } else {
              generator = d->input;
            }
            if (heard) {
              heard->read(heard_from, block, s_.channels);
            }
          }
        }
      }
      if (!alive) {
        // Told once, on this thread. The loop then keeps ticking without callbacks until the
        // stream is destroyed.
        if (!reported && s_.error) s_.error("the device was unplugged");
        reported = true;
      } else if (!quiet) {
        // Reached when a block is really delivered. A device whose callbacks stopped skips this
        // while its time runs on, so when they resume the lost blocks show as a gap.
        last_buffer_.store(s_.buffer, std::memory_order_relaxed);
        if (s_.direction == Direction::Input) {
          if (!heard) {
            if (generator) {
              // A device's generator counts frames from the stream's start, a tap's from the
              // clock's zero, so that two taps on one program hear it in step. The signed frame
              // number is held at 0 before it turns unsigned.
              generator(block, s_.channels, s_.rate,
                        s_.tap ? static_cast<std::uint64_t>(std::max<std::int64_t>(heard_from, 0)) : n);
            } else {
              std::ranges::fill(block, 0.0f);
            }
          }
          if (s_.input) s_.input(block, BlockTime{first, callback});
        } else {
          // Silence first: `block` still holds the last pass's samples, which would sound again
          // wherever the callback writes nothing.
          std::ranges::fill(block, 0.0f);
          if (s_.output) s_.output(block, BlockTime{first, callback});
          // Locked anew, after the callback. The device may have gone meanwhile, which does no
          // harm: the ring is found by id and does not depend on the device entry.
          std::lock_guard lock(s_.impl->mutex);
          s_.impl->air_of(s_.device, s_.rate, s_.channels)
              ->write(frame_at(first, s_.rate), block, s_.channels);
        }
      }
      // Advances even when nothing was delivered. After a stall the next due times are already
      // past, so the loop runs the missed blocks one after another without sleeping.
      n += s_.buffer;
    }
  }

  Setup s_;
  std::atomic<std::uint32_t> last_buffer_{0};
  std::jthread thread_;
};

// Reads numbers and tags at byte offsets of a file held in memory. u32() and u16() do not check
// their range: has() must have passed for it first.
class Reader {
 public:
  explicit Reader(std::string bytes) : b_(std::move(bytes)) {}
  // Written with a subtraction because `at + n` could wrap; the first test keeps that subtraction
  // from going below zero.
  bool has(std::size_t at, std::size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  std::uint32_t u32(std::size_t at) const {
    std::uint32_t v;
    // Copied rather than cast, as a chunk's fields need not be aligned in memory. The bytes are
    // taken in the host's order.
    std::memcpy(&v, b_.data() + at, 4);
    return v;
  }
  std::uint16_t u16(std::size_t at) const {
    std::uint16_t v;
    std::memcpy(&v, b_.data() + at, 2);
    return v;
  }
  std::string_view tag(std::size_t at) const { return std::string_view(b_).substr(at, 4); }
  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

}  // namespace

// Walks the chunks after the 12-byte header, keeps the format when it passes one, and returns at
// the first data chunk with its samples as floats. Chunks of other kinds are skipped. Every
// failure is Unsupported and names the path.
Result<WavData> read_wav(const std::filesystem::path& path) {
  auto fail = [&](std::string why) {
    return std::unexpected(Failure{Failure::Kind::Unsupported, fmt::format("{}: {}", q(path.string()), why)});
  };
  auto bytes = ovanti_base::read_all(path);
  if (!bytes) return fail("cannot be read");
  Reader r{std::move(*bytes)};
  if (!r.has(0, 12) || r.tag(0) != "RIFF" || r.tag(8) != "WAVE") return fail("not a WAV file");
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::size_t at = 12;
  while (r.has(at, 8)) {
    const std::uint32_t size = r.u32(at + 4);
    const std::size_t body = at + 8;
    // Checked before the body is touched, so the reads below stay inside the file as long as they
    // stay inside the chunk.
    if (!r.has(body, size)) return fail("a chunk runs past the end of the file");
    if (r.tag(at) == "fmt " && size >= 16) {
      format = r.u16(body);
      channels = r.u16(body + 2);
      rate = r.u32(body + 4);
      bits = r.u16(body + 14);
      // An extensible header keeps the real format in the first two bytes of its subformat, at
      // offset 24, hence at least 26 bytes.
      if (format == 0xFFFE && size >= 26) format = r.u16(body + 24);
    } else if (r.tag(at) == "data") {
      // The format must come before the samples. This also keeps the division by `channels` below
      // from dividing by zero.
      if (channels == 0 || rate == 0) return fail("no format before the samples");
      // Format 1 is integer PCM, format 3 is IEEE float.
      const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
      const bool f32 = format == 3 && bits == 32;
      if (!pcm && !f32) return fail(fmt::format("format {} with {} bits is not supported", format, bits));
      const std::size_t width = bits / 8;
      WavData w{{}, rate, channels};
      // Whole frames only: 10 bytes of 16-bit stereo are 5 samples, cut to 4, and the last 2 bytes
      // are ignored.
      const std::size_t count = size / width / channels * channels;
      w.samples.resize(count);
      const char* p = r.bytes().data() + body;
      for (std::size_t i = 0; i < count; ++i, p += width) {
        if (f32) {
          std::memcpy(&w.samples[i], p, 4);
        } else if (bits == 16) {
          std::int16_t v;
          std::memcpy(&v, p, 2);
          // Divides by the size of the negative end, so -32768 becomes exactly -1 and 32767 just
          // under 1. The other integer widths scale alike.
          w.samples[i] = static_cast<float>(v) / 32768.0f;
        } else if (bits == 24) {
          // The three bytes go to the top of a 32-bit word and are shifted back down, which
          // carries the sign along: FF FF FF becomes FFFFFF00 and then -1. Each byte is made
          // unsigned first, or a negative char would set the bits above it.
          const std::int32_t v =
              static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[0])) << 8 |
                                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[1])) << 16 |
                                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[2])) << 24) >>
              8;
          w.samples[i] = static_cast<float>(v) / 8388608.0f;
        } else {
          std::int32_t v;
          std::memcpy(&v, p, 4);
          w.samples[i] = static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
      }
      return w;
    }
    // Chunks are padded to an even length that their size leaves out: one of 5 bytes takes up 6.
    at = body + size + (size & 1);
  }
  return fail("no samples");
}

// Keeps no phase between calls: each sample follows from its frame number, so blocks of any length
// join without a click. At 48000 Hz a 1000 Hz tone reaches `amplitude` at frame 12, a quarter of
// its 48-frame period.
Generator sine(double hz, float amplitude) {
  return
      [hz, amplitude](std::span<float> out, std::uint16_t channels, std::uint32_t rate, std::uint64_t first) {
        const std::size_t frames = out.size() / channels;
        for (std::size_t i = 0; i < frames; ++i) {
          const double t = static_cast<double>(first + i) / rate;
          const float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t));
          for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
      };
}

// Loops the file forever at whatever rate is asked, blending neighbouring samples in a straight
// line. The file is read here, so a bad one fails now and not inside a stream.
Result<Generator> wav_file(const std::filesystem::path& path) {
  auto data = read_wav(path);
  if (!data) return std::unexpected(data.error());
  // Shared because run() copies a device's generator for every block; the copies then point at one
  // set of samples.
  auto w = std::make_shared<const WavData>(std::move(*data));
  const std::size_t frames = w->samples.size() / w->channels;
  // A file with an empty data chunk plays silence; the loop below would take a remainder by zero.
  if (frames == 0)
    return Generator([](std::span<float> out, auto, auto, auto) { std::ranges::fill(out, 0.0f); });
  return Generator(
      [w, frames](std::span<float> out, std::uint16_t channels, std::uint32_t rate, std::uint64_t first) {
        const double step = static_cast<double>(w->rate) / rate;
        const std::size_t n = out.size() / channels;
        for (std::size_t i = 0; i < n; ++i) {
          // The position in the file, in its own frames. A 24000 Hz file played at 48000 Hz steps
          // by 0.5, so output frame 3 is at 1.5: halfway between file frames 1 and 2.
          const double pos = std::fmod(static_cast<double>(first + i) * step, static_cast<double>(frames));
          const std::size_t a = static_cast<std::size_t>(pos) % frames;
          // The last frame blends into the first, so the loop's seam is interpolated like any
          // other place.
          const std::size_t b = (a + 1) % frames;
          const float f = static_cast<float>(pos - std::floor(pos));
          for (std::uint16_t c = 0; c < channels; ++c) {
            // A mono file goes to every output channel; a file with more channels than asked for
            // loses the extra ones.
            const std::uint16_t src = std::min<std::uint16_t>(c, w->channels - 1);
            const float x = w->samples[a * w->channels + src], y = w->samples[b * w->channels + src];
            out[i * channels + c] = x + (y - x) * f;
          }
        }
      });
}

// A device with ordinary settings to start from. It is not a default until its flag is set, and
// the system does not know it before plug().
SimDevice sim_device(std::string id, std::string name, std::uint16_t inputs, std::uint16_t outputs) {
  SimDevice d;
  d.info.id = std::move(id);
  d.info.name = std::move(name);
  d.info.inputs = inputs;
  d.info.outputs = outputs;
  d.info.rate = 48000;
  // Ranges, not a list: set_rate takes 46000 from the first, and of the second nothing but 96000.
  d.info.rates = {{44100, 48000}, {96000, 96000}};
  d.info.buffer_range = {16, 4096};
  d.info.buffer_frames = 512;
  d.info.transport = Transport::Virtual;
  return d;
}

SimulatedSystem::SimulatedSystem() : impl_(std::make_shared<Impl>()) {}

SimulatedSystem::~SimulatedSystem() {
  // Wakes opens still waiting on a hanging device. They hold the state themselves, so they can
  // finish after this object is gone.
  release_hangs();
}

std::vector<DeviceInfo> SimulatedSystem::devices() {
  std::lock_guard lock(impl_->mutex);
  std::vector<DeviceInfo> out;
  for (const auto& d : impl_->devices) out.push_back(d.info);
  return out;
}

Defaults SimulatedSystem::defaults() {
  std::lock_guard lock(impl_->mutex);
  Defaults out;
  for (const auto& d : impl_->devices) {
    // If several devices carry the flag, the first in the list wins, as it does in open(). With
    // none, the id stays empty.
    if (d.is_default_input && out.input.empty()) out.input = d.info.id;
    if (d.is_default_output && out.output.empty()) out.output = d.info.id;
  }
  return out;
}

namespace {

// The one way streams are opened, for inputs, outputs and taps; `Data` is the callback type of the
// direction. The checks run in a fixed order: permission, device, channels on that side, then the
// device's own failure or hang.
template <typename Data>
// `impl` by value: an open that hangs may outlive the system that began it.
Result<std::unique_ptr<Stream>> open(std::shared_ptr<SimulatedSystem::Impl> impl, Direction direction,
                                     const StreamConfig& config, Data data, ErrorCallback error,
                                     Generator tap = {}) {
  std::unique_lock lock(impl->mutex);
  const bool listens = direction == Direction::Input;
  // A monitor listens to an output device. `side` picks the device and checks its channels, while
  // `direction` stays Input, so it is the input permission that counts.
  const Direction side = listens && config.monitor ? Direction::Output : direction;
  const auto perm = listens ? impl->input_permission : impl->output_permission;
  if (perm == Permission::Denied) {
    return std::unexpected(
        Failure{Failure::Kind::Denied, fmt::format("access to audio {} was refused", text(direction))});
  }
  SimDevice* d = nullptr;
  if (config.device.empty()) {
    for (auto& x : impl->devices) {
      if (side == Direction::Input ? x.is_default_input : x.is_default_output) {
        d = &x;
        break;
      }
    }
    if (!d)
      return std::unexpected(
          Failure{Failure::Kind::NotFound, fmt::format("there is no default {} device", text(side))});
  } else {
    d = impl->find(config.device);
    if (!d)
      return std::unexpected(
          Failure{Failure::Kind::NotFound, fmt::format("no audio device {}", q(config.device))});
  }
  if ((side == Direction::Input ? d->info.inputs : d->info.outputs) == 0) {
    return std::unexpected(
        Failure{Failure::Kind::Unsupported, fmt::format("{} has no {}", q(d->info.name), text(side))});
  }
  if (d->open_fails) return std::unexpected(*d->open_fails);
  if (d->open_hangs) {
    // The wait lets go of the mutex, so the system stays usable meanwhile. The device list may
    // have changed by the time it returns, which is why `d` is not touched again.
    impl->hang_cv.wait(lock, [&] { return impl->hangs_released; });
    return std::unexpected(Failure{Failure::Kind::TimedOut, "the device never answered"});
  }
  SimStream::Setup s;
  s.impl = impl;
  s.device = d->info.id;
  s.plug = impl->plugs[d->info.id];
  s.direction = direction;
  s.monitor = config.monitor;
  // The asked rate, else the device's, else 48000. An asked rate is not compared with the device's
  // ranges, and the stream keeps its rate if set_rate changes the device later.
  s.rate = config.rate != 0 ? config.rate : (d->info.rate != 0 ? d->info.rate : 48000);
  // Block lengths are divided by the channel count all through the stream, so it must be at least
  // 1.
  s.channels = std::max<std::uint16_t>(config.channels, 1);
  std::uint32_t buffer = config.buffer_frames != 0 ? config.buffer_frames : d->info.buffer_frames;
  if (buffer == 0) buffer = 512;
  // A minimum of 0 means no range is known, and clamp needs its bounds in order. With 16 to 4096,
  // asking for 8 gives 16.
  if (d->info.buffer_range.min != 0 && d->info.buffer_range.min <= d->info.buffer_range.max) {
    buffer = std::clamp(buffer, d->info.buffer_range.min, d->info.buffer_range.max);
  }
  s.buffer = buffer;
  s.latency_frames = d->info.latency_frames;
  s.safety_frames = d->info.safety_frames;
  if constexpr (std::is_same_v<Data, InputCallback>) {
    s.input = std::move(data);
  } else {
    s.output = std::move(data);
  }
  s.error = std::move(error);
  s.tap = std::move(tap);
  ++impl->streams;
  lock.unlock();
  return std::unique_ptr<Stream>(std::make_unique<SimStream>(std::move(s)));
}

}  // namespace

Result<std::unique_ptr<Stream>> SimulatedSystem::open_input(const StreamConfig& config, InputCallback data,
                                                            ErrorCallback error) {
  return open(impl_, Direction::Input, config, std::move(data), std::move(error));
}

Result<std::unique_ptr<Stream>> SimulatedSystem::open_output(const StreamConfig& config, OutputCallback data,
                                                             ErrorCallback error) {
  return open(impl_, Direction::Output, config, std::move(data), std::move(error));
}

// Returns the rate the device has afterwards. A stuck device takes a fitting rate without an error
// and answers with its old one, so callers must compare. An empty list of ranges accepts any rate.
Result<std::uint32_t> SimulatedSystem::set_rate(const std::string& id, std::uint32_t rate) {
  std::uint32_t now = 0;
  bool changed = false;
  {
    std::lock_guard lock(impl_->mutex);
    SimDevice* d = impl_->find(id);
    if (!d)
      return std::unexpected(Failure{Failure::Kind::NotFound, fmt::format("no audio device {}", q(id))});
    const bool fits = d->info.rates.empty() || std::ranges::any_of(d->info.rates, [&](const RateRange& r) {
                        return r.min <= rate && rate <= r.max;
                      });
    if (!fits) {
      return std::unexpected(
          Failure{Failure::Kind::Unsupported, fmt::format("the device cannot run at {} Hz", rate)});
    }
    if (!d->rate_stuck && d->info.rate != rate) {
      d->info.rate = rate;
      changed = true;
    }
    now = d->info.rate;
  }
  // Poked after the lock is released, and just when the rate really changed.
  if (changed) impl_->notifier.poke();
  return now;
}

// Like set_rate it returns what the device now has, which may be clamped or, on a stuck device,
// unchanged. Streams already open keep their block size, and watchers are not poked.
Result<std::uint32_t> SimulatedSystem::set_buffer_frames(const std::string& id, std::uint32_t frames) {
  std::lock_guard lock(impl_->mutex);
  SimDevice* d = impl_->find(id);
  if (!d) return std::unexpected(Failure{Failure::Kind::NotFound, fmt::format("no audio device {}", q(id))});
  if (!d->buffer_stuck) {
    const FrameRange r = d->info.buffer_range;
    d->info.buffer_frames = r.min != 0 && r.min <= r.max ? std::clamp(frames, r.min, r.max) : frames;
  }
  return d->info.buffer_frames;
}

std::unique_ptr<Watch> SimulatedSystem::watch(std::function<void()> changed) {
  return impl_->notifier.add(std::move(changed));
}

Permission SimulatedSystem::permission(Direction direction) {
  std::lock_guard lock(impl_->mutex);
  return direction == Direction::Input ? impl_->input_permission : impl_->output_permission;
}

// Adds a device or replaces the one with its id, which keeps its place in the list. Either way it
// gets a new plug number, so streams open on the old one report an unplug at their next block.
void SimulatedSystem::plug(SimDevice device) {
  {
    std::lock_guard lock(impl_->mutex);
    // Done before `device` is moved from, as its id is the key.
    impl_->plugs[device.info.id] = impl_->next_plug++;
    if (SimDevice* d = impl_->find(device.info.id)) {
      *d = std::move(device);
    } else {
      impl_->devices.push_back(std::move(device));
    }
  }
  impl_->notifier.poke();
}

void SimulatedSystem::unplug(const std::string& id) {
  {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->devices, [&](const SimDevice& d) { return d.info.id == id; });
    impl_->plugs.erase(id);
  }
  impl_->notifier.poke();
}

void SimulatedSystem::rename(const std::string& id, std::string name) {
  change(id, [&](SimDevice& d) { d.info.name = std::move(name); });
}

// Sets the flag on the matching device and clears it on all others. An id that matches none leaves
// no default, and an open without a device id then fails with NotFound.
void SimulatedSystem::set_default(Direction direction, const std::string& id) {
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& d : impl_->devices) {
      (direction == Direction::Input ? d.is_default_input : d.is_default_output) = d.info.id == id;
    }
  }
  impl_->notifier.poke();
}

// `edit` runs with the mutex held, so it must not call back into the system. An unknown id is
// ignored and pokes nobody.
void SimulatedSystem::change(const std::string& id, const std::function<void(SimDevice&)>& edit) {
  {
    std::lock_guard lock(impl_->mutex);
    SimDevice* d = impl_->find(id);
    if (!d) return;
    edit(*d);
  }
  impl_->notifier.poke();
}

// Counts for later opens; a running stream does not look at it again.
void SimulatedSystem::set_permission(Direction direction, Permission permission) {
  std::lock_guard lock(impl_->mutex);
  (direction == Direction::Input ? impl_->input_permission : impl_->output_permission) = permission;
}

void SimulatedSystem::release_hangs() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex so that an open cannot test the flag, miss the change and then sleep
    // through the notification.
    impl_->hangs_released = true;
  }
  impl_->hang_cv.notify_all();
}

int SimulatedSystem::open_streams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->streams;
}

// ---- programs ---------------------------------------------------------------

namespace {

// Whether a tap hears a program that plays on `device`. It stops at the first target that matches,
// so a program covered by several is still mixed in once. AllExcept with an empty list hears every
// program.
bool hears(const std::vector<TapTarget>& targets, std::uint32_t object, const std::string& device) {
  auto listed = [&](const TapTarget& t) {
    return std::ranges::find(t.processes, object) != t.processes.end();
  };
  for (const auto& t : targets) {
    switch (t.kind) {
      case TapTarget::Kind::Mixdown:
        if (listed(t)) return true;
        break;
      case TapTarget::Kind::AllExcept:
        if (!listed(t)) return true;
        break;
      case TapTarget::Kind::OnDevice:
        if (listed(t) && device == t.device) return true;
        break;
      case TapTarget::Kind::Device:
        if (device == t.device) return true;
        break;
    }
  }
  return false;
}

}  // namespace

std::vector<std::uint32_t> SimulatedSystem::process_objects() {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::uint32_t> out;
  for (const auto& r : impl_->programs) out.push_back(r.object);
  return out;
}

std::optional<Process> SimulatedSystem::process(std::uint32_t object) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& r : impl_->programs) {
    if (r.object == object) return impl_->process_of(r);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> SimulatedSystem::process_of(std::int32_t pid) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& r : impl_->programs) {
    if (r.program.pid == pid) return r.object;
  }
  return std::nullopt;
}

Result<std::unique_ptr<Stream>> SimulatedSystem::open_tap(const TapConfig& config, InputCallback data,
                                                          ErrorCallback error) {
  // What the programs play is summed at the stream's own pace; the scratch
  // block is made on the first call, never again.
  std::weak_ptr<Impl> weak = impl_;
  auto scratch = std::make_shared<std::vector<float>>();
  // The targets are copied and fixed for the tap's life, but the programs are looked up for each
  // block, so one started later is heard if a target covers it.
  Generator tap = [weak, targets = config.targets, scratch](std::span<float> out, std::uint16_t channels,
                                                            std::uint32_t rate, std::uint64_t first) {
    std::ranges::fill(out, 0.0f);
    auto impl = weak.lock();
    if (!impl) return;
    if (scratch->size() < out.size()) scratch->resize(out.size());
    std::span<float> one(scratch->data(), out.size());
    // Held while the programs' sounds are made, so a sound must not call into the system.
    std::lock_guard lock(impl->mutex);
    const std::string fallback = impl->default_output();
    for (const auto& r : impl->programs) {
      const std::string& device = r.program.device.empty() ? fallback : r.program.device;
      if (!r.program.playing || !r.program.sound || !hears(targets, r.object, device)) continue;
      // The sound must write the whole of `one`, which still holds the program before it; what it
      // left out would be mixed in twice.
      r.program.sound(one, channels, rate, first);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] += one[i];
    }
    // A device's tap hears what the device plays, as its monitor would.
    for (const auto& t : targets) {
      if (t.kind != TapTarget::Kind::Device) continue;
      auto air = impl->air.find(t.device);
      // A ring at another rate numbers its frames differently, so `first` would point at the wrong
      // time; it is left out.
      if (air == impl->air.end() || air->second->rate != rate) continue;
      air->second->read(static_cast<std::int64_t>(first), one, channels);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] += one[i];
    }
  };
  // The clock device just sets the pace and rate. `monitor` makes open() look for it among the
  // outputs, and an empty id takes the default output.
  StreamConfig stream{.device = config.clock,
                      .monitor = true,
                      .channels = config.channels,
                      .rate = 0,
                      .buffer_frames = config.buffer_frames,
                      .name = config.name};
  return open(impl_, Direction::Input, stream, std::move(data), std::move(error), std::move(tap));
}

std::unique_ptr<Watch> SimulatedSystem::watch_processes(
    std::function<void(std::optional<std::uint32_t>)> changed) {
  return impl_->process_news.add(std::move(changed));
}

std::uint32_t SimulatedSystem::start_program(SimProgram program) {
  std::uint32_t object = 0;
  {
    std::lock_guard lock(impl_->mutex);
    // One program per pid: an older one is dropped first, so a lookup by pid has a single answer.
    std::erase_if(impl_->programs, [&](const Impl::Running& r) { return r.program.pid == program.pid; });
    object = impl_->next_object++;
    impl_->programs.push_back({object, std::move(program)});
  }
  // No object means the list itself changed; set_playing names the one program that did.
  impl_->tell(std::nullopt);
  return object;
}

void SimulatedSystem::stop_program(std::int32_t pid) {
  {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->programs, [&](const Impl::Running& r) { return r.program.pid == pid; });
  }
  impl_->tell(std::nullopt);
}

void SimulatedSystem::set_playing(std::int32_t pid, bool playing) {
  // Carried out of the locked block so that the watchers are told after it. It stays empty for an
  // unknown pid, and then nobody is told.
  std::optional<std::uint32_t> object;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& r : impl_->programs) {
      if (r.program.pid == pid) {
        r.program.playing = playing;
        object = r.object;
      }
    }
  }
  if (object) impl_->tell(object);
}

}  // namespace ovanti_platform::audio
