// An offline mixer on synthetic tapes, driven by a clock the test steps:
// frame f of every tape is stamped at host time kBase + f × (1e9 / rate).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ovanti-mix/core.hpp"
#include "ovanti-tape/ring.hpp"

namespace ovanti_mix::testing {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint32_t kBlock = 128;
inline constexpr std::uint64_t kBase = 1'000'000'000;

inline std::uint64_t host_of(std::uint64_t frame) {
  return kBase + static_cast<std::uint64_t>(std::llround(static_cast<double>(frame) * 1e9 / kRate));
}

// The writing end of a synthetic tape.
struct Feed {
  ovanti_tape::audio::AudioWriter writer;
  std::uint32_t channels;
  std::uint64_t frames = 0;

  // `frames` frames of a constant value, stamped by their first frame.
  void constant(std::size_t n, float value) {
    std::vector<float> b(n * channels, value);
    writer.push(b, host_of(frames));
    frames += n;
  }
};

inline std::pair<Feed, ovanti_tape::audio::AudioTape> tape(std::uint32_t channels,
                                                           std::size_t capacity = 6 * kRate) {
  auto [writer, ring] = ovanti_tape::audio::ring(kRate, channels);
  return {Feed{std::move(writer), channels},
          ovanti_tape::audio::AudioTape(std::move(ring), channels, kRate, capacity)};
}

struct Rig {
  explicit Rig(std::uint32_t channels = 2, float clock_value = 0.0f)
      : Rig(tape(channels), channels, clock_value) {}

  // Writes one clock block and polls once at the host time it was written.
  bool step() {
    clock.constant(kBlock, clock_value);
    return poll_now();
  }
  bool poll_now() {
    mixer.pump();
    return mixer.poll(now());
  }
  std::uint64_t now() const { return host_of(clock.frames) + extra_ns; }
  // Steps until a block is made; the block's main.
  std::vector<float> block() {
    for (int i = 0; i < 100 && !step();) ++i;
    return {mixer.main().begin(), mixer.main().end()};
  }

  Feed clock;
  Mixer mixer;
  float clock_value;
  std::uint64_t extra_ns = 0;

 private:
  Rig(std::pair<Feed, ovanti_tape::audio::AudioTape> t, std::uint32_t channels, float value)
      : clock(std::move(t.first)), mixer(kRate, channels, kBlock, std::move(t.second)), clock_value(value) {}
};

inline MixInput clock_in(float gain = 1.0f, float pan = 0.0f) {
  MixInput in;
  in.source = MixSource::clock();
  in.slot = kDefaultClockSlot;
  in.gain = gain;
  in.pan = pan;
  return in;
}

inline MixInput tape_in(std::string name, std::int32_t slot, float gain = 1.0f) {
  MixInput in;
  in.source = MixSource::tape(std::move(name));
  in.slot = slot;
  in.gain = gain;
  return in;
}

inline MixInput pull_in(std::int32_t slot, float gain = 1.0f) {
  MixInput in;
  in.source = MixSource::pull();
  in.slot = slot;
  in.gain = gain;
  return in;
}

}  // namespace ovanti_mix::testing
