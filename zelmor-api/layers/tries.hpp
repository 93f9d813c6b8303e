// The answer of a vibe tried offline against a take: every output measured.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::layers {

// One output of a try, measured over every sample rendered.
struct TryOutput {
  std::string name;
  float rms = 0;
  float peak = 0;
  std::string hash;

  // The measures of one output's samples, in the order rendered: root mean
  // square, largest magnitude, and FNV-1a 64 of their bits as 16 hex digits.
  static TryOutput measure(std::string name, std::span<const float> samples);
  bool operator==(const TryOutput&) const = default;
};

// The same measures taken as the samples come, so that a long render need
// not be kept whole: `add` each run in order, then `done`.
class TryMeasure {
 public:
  void add(std::span<const float> samples);
  TryOutput done(std::string name) const;

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
  double squares_ = 0;
  float peak_ = 0;
  std::uint64_t count_ = 0;
};
OVANTI_DESCRIBED(TryOutput)

struct TryEvents {
  std::uint64_t played = 0;
  std::uint64_t routed = 0;
  bool operator==(const TryEvents&) const = default;
};
OVANTI_DESCRIBED(TryEvents)

struct VibeTry {
  std::string vibe;
  std::string routing;
  std::string take;
  double seconds = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  std::vector<TryOutput> outputs;
  TryEvents events;
  std::vector<std::string> notes;
  bool operator==(const VibeTry&) const = default;
};
OVANTI_DESCRIBED(VibeTry)

}  // namespace zelmor_api::layers
