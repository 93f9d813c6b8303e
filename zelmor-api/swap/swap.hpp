// Swap actions: a controller press that steps a list (a video mix's looks,
// the channel feeding one of its input slots, the channel a slot fades to,
// or the channels heard in the main mix), parsed from and printed to their
// text form `swap/…`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelmor_api::swap {

// When a press takes effect.
enum class Quantum : std::uint8_t { now, sixteenth, eighth, beat, bar };
// Exactly "now", "16th", "8th", "beat" or "bar".
std::optional<Quantum> parse_quantum(std::string_view text);
std::string_view text(Quantum when);

// The looks of a video mix's chain.
struct Shader {
  std::string mix;
  bool operator==(const Shader&) const = default;
};
// The channels that may feed one input slot of a video mix.
struct InputSlot {
  std::string mix;
  std::string slot;
  bool operator==(const InputSlot&) const = default;
};
// The channels a slot fades to, over `beats` beats (finite, above 0).
struct Fade {
  std::string mix;
  std::string slot;
  double beats = 0;
  bool operator==(const Fade&) const = default;
};
// The channels of the main audio mix; an entry "#n" names the n-th input.
struct MainMix {
  bool operator==(const MainMix&) const = default;
};
using On = std::variant<Shader, InputSlot, Fade, MainMix>;

// Which entry a press picks: the next, the previous, or one by name.
struct Next {
  bool operator==(const Next&) const = default;
};
struct Prev {
  bool operator==(const Prev&) const = default;
};
using Step = std::variant<Next, Prev, std::string>;

struct Swap {
  // At least two entries, none empty, no two equal.
  std::vector<std::string> list;
  Step step;
  On on;
  Quantum when = Quantum::now;

  // The action parsed: "swap/" and the parts `parse` takes; the refusal in
  // words otherwise.
  static std::expected<Swap, std::string> of(std::string_view action);
  // The parts after "swap".
  static std::expected<Swap, std::string> parse(const std::vector<std::string_view>& parts);
  // "swap/" and the text form.
  std::string action() const;
  // The text form without "swap/".
  std::string text() const;
  // The index a press goes to from the one in force (none: nothing yet).
  std::uint64_t pick(std::optional<std::uint64_t> now) const;
  bool operator==(const Swap&) const = default;
};

}  // namespace zelmor_api::swap
