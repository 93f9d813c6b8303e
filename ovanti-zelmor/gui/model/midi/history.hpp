// What each MIDI input played, rebuilt from the hub's live OSC frames: the
// notes as spans, the controller, bend and pressure values as lanes, the
// last program, the channels seen and the last second's busy times. Pure
// model: the roll and the controller pictures read it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "zelmor-api-rings/frames.hpp"

namespace zelmor::gui::midi {

using zelmor_api::frames::ChannelKey;
using zelmor_api::frames::OscFrame;

// One message as the hub's address space carries it.
struct Message {
  // In this order.
  enum class Kind : std::uint8_t { none, note_on, note_off, cc, bend, pressure, poly_pressure, program };
  std::uint8_t channel = 0;
  Kind kind = Kind::none;
  // The note, controller or program number; 0 for bend and channel pressure.
  std::uint8_t data = 0;
  float value = 0;

  // "/zelmor/local/midi/<device>/<1..16>/note/<n>" and the rest; kind none
  // for anything else.
  static Message parse(std::string_view address, float value);
  bool operator==(const Message&) const = default;
};

struct Point {
  std::uint64_t t_us = 0;
  float value = 0;
  std::optional<std::uint8_t> channel;
  bool operator==(const Point&) const = default;
};
using Lane = std::deque<Point>;

struct Span {
  std::uint64_t start_us = 0;
  // Until it is set the note sounds.
  std::optional<std::uint64_t> end_us;
  float velocity = 0;
  std::optional<std::uint8_t> channel;
  std::uint8_t note = 0;
  bool operator==(const Span&) const = default;
};

struct History {
  static constexpr std::size_t kMost = 4096;
  static constexpr std::uint64_t kKeptUs = 24'000'000;
  static constexpr std::uint64_t kActivityUs = 1'000'000;

  std::optional<std::uint64_t> latest;
  std::deque<Span> notes;
  Lane bend;
  // Channel and poly pressure in one lane.
  Lane pressure;
  std::deque<std::uint64_t> activity;
  std::map<std::uint8_t, Lane> ccs;
  std::optional<std::uint8_t> program;
  std::uint16_t channels = 0;

  void push(const Message& message, std::uint64_t t_us);
  // The controllers with a point, the latest moved first; ties by number.
  std::vector<std::uint8_t> ccs_by_recent() const;
  bool operator==(const History&) const = default;
};

// One history per hub channel, made on its first message and kept while the
// window runs.
struct Histories {
  std::map<ChannelKey, History> by_key;

  // One drain's frames, in order; frames that are no MIDI message are passed over.
  void ingest(const std::vector<OscFrame>& frames);
  const History* find(ChannelKey key) const;
  bool operator==(const Histories&) const = default;
};

}  // namespace zelmor::gui::midi
