// Which mixes an output plays and how an output device plays now.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::monitor {

// The name of a mix an output plays: `main`, `replays` or a user's mix. An
// immutable shared text, trimmed of white space when made; copies share it.
class MonitorMix {
 public:
  // `main`, one shared text per process.
  MonitorMix();
  // The text trimmed at both ends, in a new shared text.
  static MonitorMix make(std::string_view text);
  static MonitorMix replays();
  // Only the built-in mixes: `main` or `replays` once trimmed, else none.
  static std::optional<MonitorMix> parse(std::string_view text);

  const std::string& str() const { return *text_; }
  bool operator==(const MonitorMix& other) const { return str() == other.str(); }

 private:
  explicit MonitorMix(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;
};
// JSON and TOML: a plain string, trimmed on reading; its schema is that of a
// string, in place.
OVANTI_DESCRIBED(MonitorMix)

// The name between double quotes, escaped as messages show names.
std::string debug(const MonitorMix& mix);

// When a mix plays what it holds, in a jam.
enum class MixTiming : std::uint8_t { room, live };
OVANTI_DESCRIBED(MixTiming)
// "Room" or "Live".
std::string_view debug(MixTiming timing);

// The levels an output may play a mix at, in dB, both ends included.
inline constexpr float MIN_OUTPUT_MIX_DB = -60.0f;
inline constexpr float MAX_OUTPUT_MIX_DB = 12.0f;

// One of the mixes an output plays, at its level in dB. The name is kept as
// written; entries are compared by their names trimmed of white space.
struct OutputMix {
  std::string mix;
  float gain_db = 0;

  // Why an output may not play this list (the first problem), else none.
  static std::optional<std::string> problem(const std::vector<OutputMix>& mixes);
  // The list without every entry naming `mix` (trimmed, as the checks compare
  // names); when none is left, one entry naming no mix at 0 dB.
  static std::vector<OutputMix> without(const std::vector<OutputMix>& mixes, std::string_view mix);
  bool operator==(const OutputMix&) const = default;
};
OVANTI_DESCRIBED(OutputMix)
// `OutputMix { mix: "main", gain_db: 0.0 }`.
std::string debug(const OutputMix& mix);

enum class OutputStatus : std::uint8_t { preparing, playing, loop, failed, off };
OVANTI_DESCRIBED(OutputStatus)

// How an output's device plays while it plays; counts run from when its
// stream opened.
struct OutputHealth {
  std::uint16_t channels = 0;
  std::array<std::uint32_t, 2> buffer{};
  float ahead_ms = 0;
  float drift_ppm = 0;
  float lead_ms = 0;
  std::uint64_t silent_frames = 0;
  std::uint64_t late_reads = 0;
  std::uint64_t jumps = 0;
  std::int64_t jumped_frames = 0;
  std::uint64_t stamp_jumps = 0;
  float worst_stamp_ms = 0;
  std::uint32_t sharing = 0;
  bool operator==(const OutputHealth&) const = default;
};
OVANTI_DESCRIBED(OutputHealth)

// One output device of the monitor, as it plays now.
struct MonitorOutput {
  std::string device;
  std::optional<std::string> on;
  std::optional<std::string> name;
  OutputStatus status = OutputStatus::off;
  std::optional<std::uint32_t> rate;
  std::optional<std::string> error;
  bool paused = false;
  std::optional<MonitorMix> mix;
  std::optional<float> offset_ms;
  std::optional<std::uint32_t> buffer_frames;
  std::optional<float> latency_ms;
  std::optional<float> delay_ms;
  std::optional<std::vector<std::uint16_t>> channels;
  bool mute = false;
  std::optional<bool> live_mute;
  std::optional<OutputHealth> health;

  // Rows for outputs this hub does not play itself, one per device, in order.
  static std::vector<MonitorOutput> unhosted(const std::vector<std::string>& devices);
  bool operator==(const MonitorOutput&) const = default;
};
OVANTI_DESCRIBED(MonitorOutput)

// The device channels to save: none for the default pair 1, 2.
std::optional<std::vector<std::uint16_t>> own_channels(const std::vector<std::uint16_t>& channels);

}  // namespace zelmor_api::monitor
