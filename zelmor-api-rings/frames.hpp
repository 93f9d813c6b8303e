// The live frames the hub hands the window: one per OSC message it routes
// and one per audio input and block.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelmor-api-rings/channel_key.hpp"

namespace zelmor_api::frames {

// Clock and audio-feature values the hub publishes without pause: a window
// takes them only when asked, and they never wake it.
inline bool is_steady(std::string_view address) {
  // Each prefix is exactly 20 bytes, its trailing "/" included, so
  // "/zelmor/local/clock" alone or "/zelmor/local/clocks" are events.
  return address.starts_with("/zelmor/local/clock/") || address.starts_with("/zelmor/local/audio/");
}

// One OSC message as the window sees it.
struct OscFrame {
  std::string address;
  std::uint64_t t_us = 0;
  ChannelKey key;
  // The first argument: an integer converted, a float as is, a double
  // narrowed, true 1, anything else (or none) 0.
  float value = 0;

  bool steady() const { return is_steady(address); }
};

// The lowest, highest and root-mean-square sample of one channel over a
// slice of a block.
struct WaveSpan {
  float min = 0;
  float max = 0;
  float rms = 0;
};

// One eighth of a block: the first channel's span, then the second's (a mono
// block gives both the same).
struct WaveSlice {
  WaveSpan first;
  WaveSpan second;
};

// One audio block's reading for the window; no heap, so building and
// dropping one costs the audio thread nothing.
struct AudioFrame {
  // The block's wave in 8 equal slices, in time order; 192 bytes, the window's
  // waveform reads it as it stands.
  std::array<WaveSlice, 8> wave{};
  std::uint64_t t_us = 0;
  ChannelKey key;
  // The largest absolute sample, at most 1.
  float peak = 0;
  float rms = 0;
  bool onset = false;
  bool clipped = false;
};

static_assert(sizeof(std::array<WaveSlice, 8>) == 192);

// One meter as readers see it (the mix worker's, read from other threads);
// times in µs, −1: never.
struct MeterReading {
  float peak = 0;
  float mean_square = 0;
  std::int64_t last_us = -1;
  std::int64_t clip_us = -1;
};

}  // namespace zelmor_api::frames
