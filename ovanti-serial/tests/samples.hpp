// Small records that exercise every rule of the mechanism.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace samples {

enum class ClockSource { link, mesh, free };
OVANTI_DESCRIBED(ClockSource)

enum class SwitchAt { now, next_beat, next_bar };
OVANTI_DESCRIBED(SwitchAt)

enum class Edge { up, down };
OVANTI_DESCRIBED(Edge)

struct Fps {
  std::uint32_t value = 30;
  bool operator==(const Fps&) const = default;
};
OVANTI_DESCRIBED(Fps)

// A state-like record with every write rule.
struct Peer {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> take;
  std::optional<double> delay_ms;
  std::vector<std::string> tags;
  bool solo = false;
  std::uint64_t size_bytes = 0;
  ClockSource clock = ClockSource::link;
  float gain = 1.0f;
  std::array<float, 2> range{0.0f, 1.0f};
  std::map<std::string, std::string> labels;
  std::size_t count = 0;
  bool operator==(const Peer&) const = default;
};
OVANTI_DESCRIBED(Peer)

// A parameter-like record: required and optional fields only.
struct AddParams {
  std::string input;
  std::optional<std::uint16_t> port;
  std::optional<Edge> edge;
  bool operator==(const AddParams&) const = default;
};
OVANTI_DESCRIBED(AddParams)

struct Empty {
  bool operator==(const Empty&) const = default;
};
OVANTI_DESCRIBED(Empty)

// Externally tagged: units beside payloads.
struct Off {
  bool operator==(const Off&) const = default;
};
struct Tempo {
  double tempo = 0;
  bool operator==(const Tempo&) const = default;
};
OVANTI_DESCRIBED(Tempo)
struct Source : std::variant<Off, std::string, Tempo> {
  using variant::variant;
  bool operator==(const Source&) const = default;
};
OVANTI_DESCRIBED(Source)

// Internally tagged with a catch-all that keeps further keys, flattened into a row.
struct Hardware {
  std::uint32_t channel = 0;
  bool operator==(const Hardware&) const = default;
};
OVANTI_DESCRIBED(Hardware)
struct Network {
  std::string host;
  std::optional<std::uint16_t> port;
  bool operator==(const Network&) const = default;
};
OVANTI_DESCRIBED(Network)
struct Silence {
  bool operator==(const Silence&) const = default;
};
struct Kind : std::variant<Hardware, Network, Silence, ovanti_serial::UnknownKind> {
  using variant::variant;
  bool operator==(const Kind&) const = default;
};
OVANTI_DESCRIBED(Kind)

struct Row {
  std::string name;
  double offset_ms = 0;
  Kind kind;
  bool operator==(const Row&) const = default;
};
OVANTI_DESCRIBED(Row)

// Untagged: a bare number or a named pair.
struct Named {
  std::string name;
  std::uint32_t channel = 0;
  bool operator==(const Named&) const = default;
};
OVANTI_DESCRIBED(Named)
struct Spec : std::variant<std::uint32_t, Named> {
  using variant::variant;
  bool operator==(const Spec&) const = default;
};
OVANTI_DESCRIBED(Spec)

// A record that nests the others.
struct Mesh {
  std::vector<Peer> peers;
  std::optional<Fps> fps;
  std::vector<Row> rows;
  Source source;
  std::vector<Spec> specs;
  std::optional<SwitchAt> at;
  bool operator==(const Mesh&) const = default;
};
OVANTI_DESCRIBED(Mesh)

// A setup file: a folder, a trim, and devices that stand alone (one that
// cannot be read is left out).
struct Device {
  Edge edge = Edge::up;
  std::uint8_t level = 0;
  bool operator==(const Device&) const = default;
};
OVANTI_DESCRIBED(Device)

struct Settings {
  std::optional<std::filesystem::path> folder;
  std::int16_t trim = 0;
  std::map<std::string, Device> devices;
  std::optional<Peer> peer;
  bool operator==(const Settings&) const = default;
};
OVANTI_DESCRIBED(Settings)

// A name that is only a string: trimmed on reading, its schema in place.
struct Label {
  std::string value;
  bool operator==(const Label&) const = default;
};
OVANTI_DESCRIBED(Label)

// A text kept its own way, made and shown through functions.
class Shared {
 public:
  static Shared make(std::string_view text) { return Shared(std::string(text) + "!"); }
  const std::string& str() const { return text_; }
  bool operator==(const Shared&) const = default;
  Shared() = default;

 private:
  explicit Shared(std::string text) : text_(std::move(text)) {}
  std::string text_;
};
OVANTI_DESCRIBED(Shared)

// An enumeration also read from its position.
enum class Pace { slow, fast };
OVANTI_DESCRIBED(Pace)

struct Tagged {
  std::optional<Label> label;
  Shared shared;
  Pace pace = Pace::slow;
  bool operator==(const Tagged&) const = default;
};
OVANTI_DESCRIBED(Tagged)

// Internally tagged without a catch-all.
struct Gear : std::variant<Hardware, Silence> {
  using variant::variant;
  bool operator==(const Gear&) const = default;
};
OVANTI_DESCRIBED(Gear)

// A table that is only ever read.
struct Knob {
  std::string name;
  std::uint8_t cc = 0;
  bool operator==(const Knob&) const = default;
};
OVANTI_READ_ONLY(Knob)

}  // namespace samples
