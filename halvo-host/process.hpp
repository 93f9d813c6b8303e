// What one block of audio processing carries: the audio buffers, the events
// with their times in the block, and the block handed to a processor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace halvo_host::process {

// Channels of f32 samples, each `capacity` long; a block uses `frames` of them.
class AudioBuffer {
 public:
  AudioBuffer() = default;
  AudioBuffer(std::size_t channels, std::size_t capacity);

  std::size_t capacity() const { return channels_.empty() ? 0 : channels_.front().size(); }
  std::size_t channel_count() const { return channels_.size(); }
  std::size_t frames() const { return frames_; }
  // More frames than the capacity is a caller's fault: callers clamp first.
  void set_frames(std::size_t frames);

  // The first `frames` samples of channel `index`, or none past the last channel.
  std::optional<std::span<const float>> channel(std::size_t index) const;
  std::optional<std::span<float>> channel_mut(std::size_t index);

 private:
  std::vector<std::vector<float>> channels_;
  std::size_t frames_ = 0;
};

enum class NoteAction : std::uint8_t { On, Off, Choke };

// A negative note id, port, channel or key means "any".
struct Note {
  NoteAction action = NoteAction::On;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  std::int32_t note_id = -1;
  double velocity = 0;
  bool operator==(const Note&) const = default;
};

struct NoteExpression {
  std::uint8_t expression_id = 0;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  std::int32_t note_id = -1;
  double value = 0;
  bool operator==(const NoteExpression&) const = default;
};

struct ParamValue {
  std::int16_t port = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  std::uint32_t param_id = 0;
  std::int32_t note_id = -1;
  double value = 0;
  bool operator==(const ParamValue&) const = default;
};

// The same fields as `ParamValue`; `value` is a modulation amount.
struct ParamMod {
  std::int16_t port = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  std::uint32_t param_id = 0;
  std::int32_t note_id = -1;
  double amount = 0;
  bool operator==(const ParamMod&) const = default;
};

struct GestureBegin {
  std::uint32_t param_id = 0;
  bool operator==(const GestureBegin&) const = default;
};

struct GestureEnd {
  std::uint32_t param_id = 0;
  bool operator==(const GestureEnd&) const = default;
};

struct Transport {
  double tempo = 120;  // beats per minute
  double beats = 0;    // song position in beats
  double seconds = 0;  // song position in seconds
  std::uint16_t numerator = 4;
  std::uint16_t denominator = 4;
  bool playing = false;
  bool looping = false;
  bool operator==(const Transport&) const = default;
};

struct Midi {
  std::uint8_t data[3] = {0, 0, 0};
  std::uint16_t port = 0;
  bool operator==(const Midi&) const = default;
};

struct Midi2 {
  std::uint16_t port = 0;
  std::uint32_t words[4] = {0, 0, 0, 0};
  bool operator==(const Midi2&) const = default;
};

// The one kind that owns memory.
struct Bytes {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Bytes&) const = default;
};

// Kinds 0 to 9, in the order of their numbers.
using Event = std::variant<Note, NoteExpression, ParamValue, ParamMod, GestureBegin, GestureEnd, Transport,
                           Midi, Midi2, Bytes>;

struct TimedEvent {
  Event event;
  std::uint32_t time = 0;  // sample offset in the block
};

// The events of one block, in the order pushed.
class EventBuffer {
 public:
  EventBuffer() = default;
  static EventBuffer with_capacity(std::size_t n);

  void push(std::uint32_t time, Event event) { events_.push_back(TimedEvent{std::move(event), time}); }
  void clear() { events_.clear(); }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  auto begin() const { return events_.begin(); }
  auto end() const { return events_.end(); }
  auto rbegin() const { return events_.rbegin(); }
  auto rend() const { return events_.rend(); }
  const TimedEvent& operator[](std::size_t i) const { return events_[i]; }

 private:
  std::vector<TimedEvent> events_;
};

struct ProcessBlock {
  const AudioBuffer& input;
  AudioBuffer& output;
  const EventBuffer& events;
  std::size_t frames = 0;  // the frames the caller offers this block
};

}  // namespace halvo_host::process
