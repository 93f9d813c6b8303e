// The contract between the surface host and the drivers of control
// surfaces: the layout and light model, decoded input events, the driver
// and claimed-surface interfaces, and the helpers every driver shares. No
// thread, lock or file: every operation runs on the host's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-time/host_time.hpp"

namespace ovanti_surface {

using HostTime = ovanti_time::HostTime;

// ---- Layout model ----

enum class Pressure : std::uint8_t { None, Channel, Poly };

struct ControlKind {
  enum class Case : std::uint8_t { Pad, Button, Knob, Encoder, Fader };
  Case kind = Case::Button;
  bool velocity = false;               // pads only
  Pressure pressure = Pressure::None;  // pads only

  static ControlKind pad(bool velocity, Pressure pressure) { return {Case::Pad, velocity, pressure}; }
  static ControlKind button() { return {Case::Button}; }
  static ControlKind knob() { return {Case::Knob}; }
  static ControlKind encoder() { return {Case::Encoder}; }
  static ControlKind fader() { return {Case::Fader}; }
  bool operator==(const ControlKind&) const = default;
};
// "Button", "Knob", …; a pad shows its fields: Pad { velocity: true, pressure: Poly }.
std::string debug(const ControlKind& kind);

struct LightKind {
  enum class Case : std::uint8_t { None, Single, RedGreen, Rgb };
  Case kind = Case::None;
  std::uint8_t levels = 0;  // RedGreen only: brightness steps

  static LightKind none() { return {Case::None}; }
  static LightKind single() { return {Case::Single}; }
  static LightKind red_green(std::uint8_t levels) { return {Case::RedGreen, levels}; }
  static LightKind rgb() { return {Case::Rgb}; }
  bool operator==(const LightKind&) const = default;
};

struct Position {
  std::uint8_t row = 0;  // 1-based
  std::uint8_t column = 0;
  bool operator==(const Position&) const = default;
};

struct Control {
  std::string path;
  std::optional<std::string> alias;
  std::optional<std::uint16_t> resets;
  bool ring = false;
  LightKind light;
  ControlKind kind;
  std::uint16_t id = 0;
  std::optional<Position> position;
  bool operator==(const Control&) const = default;
};

struct Page {
  std::string name;
  std::vector<std::uint16_t> controls;
  bool operator==(const Page&) const = default;
};

struct Layout {
  std::string name;
  std::vector<Control> controls;  // element n has id n
  std::vector<Page> pages;

  // The first control whose path is exactly `path`; aliases are not looked at.
  std::optional<Control> by_path(std::string_view path) const;
  std::optional<Control> control(std::uint16_t id) const;
  bool operator==(const Layout&) const = default;
};

// ---- Input events ----

struct Press {
  std::uint16_t control;
  HostTime time;
  float value;
  bool operator==(const Press&) const = default;
};
struct Release {
  std::uint16_t control;
  HostTime time;
  bool operator==(const Release&) const = default;
};
struct Move {
  std::uint16_t control;
  HostTime time;
  float value;
  bool operator==(const Move&) const = default;
};
struct Step {
  std::uint16_t control;
  HostTime time;
  std::int32_t steps;
  bool operator==(const Step&) const = default;
};
struct PageChanged {
  std::uint32_t number;
  bool operator==(const PageChanged&) const = default;
};
struct Answered {
  bool operator==(const Answered&) const = default;
};
using SurfaceEvent = std::variant<Press, Release, Move, Step, PageChanged, Answered>;

using Emit = std::function<void(const SurfaceEvent&)>;

// ---- Lights ----

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

struct Solid {
  std::optional<Rgb> colour;  // absent: nothing lit
  bool operator==(const Solid&) const = default;
};
struct Level {
  std::uint8_t shape = 0;  // the engine's own code; drivers only compare it
  float level = 0.0f;
  std::optional<Rgb> colour;
  bool operator==(const Level&) const = default;
};
using Light = std::variant<Solid, Level>;

struct FeedbackState {
  std::vector<Light> lights;  // one per control id

  // A dark light for every control of the layout.
  static FeedbackState for_layout(const Layout& layout);
  bool operator==(const FeedbackState&) const = default;
};

// The colour a light shows on a full-colour LED: a solid colour as it is
// (black when absent); a level scales its colour (green by default) by the
// level clamped to 0..1, and a level that is not a number is black.
Rgb scaled(const Light& light);

// ---- Matching and claiming ----

enum class Confidence : std::uint8_t { Lowest };

struct Match {
  std::string model;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool operator==(const Match&) const = default;
};

struct DevicePorts {
  std::vector<std::string> inputs;   // one device's input ports
  std::vector<std::string> outputs;  // every output port of the system
};

struct SurfaceCfg {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;
};

// The words of a controller's "encoders" option, how its endless encoders
// send: the host writes the controller's setting in them, and a driver that
// reads encoders compares them.
inline constexpr std::string_view kEncodersRelative = "relative";
inline constexpr std::string_view kEncodersAbsolute = "absolute";

struct SurfaceError {
  std::string message;
  bool operator==(const SurfaceError&) const = default;
};
// The message unchanged.
inline const std::string& display(const SurfaceError& error) {
  return error.message;
}

template <typename T>
using Result = std::expected<T, SurfaceError>;

// The host's output side of one claimed device.
class SurfaceOut {
 public:
  virtual ~SurfaceOut() = default;
  // Whole messages only; a SysEx message is always sent in one call.
  virtual Result<void> send(std::size_t port, std::span<const std::uint8_t> bytes) = 0;
};

class SurfaceInput {
 public:
  virtual ~SurfaceInput() = default;
  // Decodes one chunk of the device's bytes (32 at most from the host) and
  // calls `emit` once per event, in the order of the bytes. Never sends.
  virtual void input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) = 0;
};

class SurfaceFeedback {
 public:
  virtual ~SurfaceFeedback() = default;
  // Brings the lights to `state`, sending only what changed since the last
  // send; the number of bytes sent.
  virtual Result<std::size_t> render(const FeedbackState& state, SurfaceOut& out) = 0;
  // Lights off, the device's own mode back, every sent light forgotten.
  // Failed sends are passed over.
  virtual void release(SurfaceOut& out) = 0;
};

class SurfaceLayout {
 public:
  virtual ~SurfaceLayout() = default;
  virtual const Layout& layout() const = 0;
  // The index of the page in force.
  virtual std::size_t page() const = 0;
};

class ActiveSurface : public SurfaceInput, public SurfaceFeedback, public SurfaceLayout {};

class SurfaceDriver {
 public:
  virtual ~SurfaceDriver() = default;
  virtual std::string_view id() const = 0;
  // Reads names only.
  virtual std::optional<std::pair<Match, Confidence>> matches(const DevicePorts& ports) const = 0;
  // Sends the device its set-up; the first failed send ends the claim.
  virtual Result<std::unique_ptr<ActiveSurface>> claim(const Match& match, const SurfaceCfg& cfg,
                                                       SurfaceOut& out) const = 0;
};

// ---- Helpers ----

// Cuts one chunk of raw input into whole messages and calls `f(span)` for
// each: SysEx from F0 to F7 (or to the chunk's end), channel messages with
// running status. Real-time bytes are skipped, inside a message too; system common bytes are
// skipped and clear the running status; a message the chunk cuts short is
// dropped with the rest of the chunk. Nothing carries over between calls.
template <typename F>
void messages(std::span<const std::uint8_t> bytes, F&& f) {
  std::uint8_t status = 0;  // 0: none
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b == 0xF0) {
      std::size_t end = i + 1;
      while (end < n && bytes[end] != 0xF7) ++end;
      if (end < n) ++end;
      f(bytes.subspan(i, end - i));
      i = end;
      continue;
    }
    if (b >= 0xF8) {
      ++i;
      continue;
    }
    if (b >= 0xF1) {
      status = 0;
      ++i;
      continue;
    }
    std::size_t data = i;  // where the data bytes start
    if (b >= 0x80) {
      status = b;
      data = i + 1;
    } else if (status == 0) {
      ++i;
      continue;
    }
    // Data bytes are taken as they come, except real-time bytes, which MIDI
    // lets fall anywhere, even inside a message.
    const std::size_t want = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
    std::uint8_t message[3] = {status, 0, 0};
    std::size_t got = 0;
    i = data;
    while (got < want && i < n) {
      if (bytes[i] < 0xF8) message[1 + got++] = bytes[i];
      ++i;
    }
    if (got < want) return;
    f(std::span<const std::uint8_t>(message, want + 1));
  }
}

// A 0..1 value as 7 bits, the centre exactly 64 and 1.0 exactly 127.
std::uint8_t byte7(float v);
// 7 bits as 0..1: 64 is 0.5 and 127 is 1.0; byte7(unit7(b)) == b.
float unit7(std::uint8_t b);

// The name with ASCII letters lowered.
std::string ascii_lower(std::string_view name);
bool is_space(char c);

// Appends a control whose id is its index; no `resets`, no ring.
void add_control(Layout& layout, std::string path, std::optional<std::string> alias, ControlKind kind,
                 LightKind light, std::optional<Position> position);
// Appends one page holding every control in id order.
void add_page_of_all(Layout& layout, std::string name);

// The first input port with a key and the first output port with the same
// key, for a model that pairs its ports by a key made from each name.
template <typename Key>
std::optional<std::pair<Match, Confidence>> pair_by_key(const DevicePorts& ports, std::string_view model,
                                                        Key&& key) {
  for (const std::string& input : ports.inputs) {
    const auto k = key(input);
    if (!k) continue;
    for (const std::string& output : ports.outputs)
      if (key(output) == k)
        return std::pair{Match{std::string(model), {input}, {output}}, Confidence::Lowest};
    return std::nullopt;
  }
  return std::nullopt;
}

// A button's event: Release at 0, else Press 1.0.
SurfaceEvent button_event(std::uint16_t id, HostTime time, std::uint8_t value);

// Sends each message in its own call, stopping at the first failure.
Result<void> send_each(SurfaceOut& out, std::initializer_list<std::span<const std::uint8_t>> messages);

// The first (key, value) option with that key.
std::optional<std::string_view> option(const SurfaceCfg& cfg, std::string_view key);

}  // namespace ovanti_surface
