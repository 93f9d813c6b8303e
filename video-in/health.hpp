// The one door through which a source's capture side writes: the writer
// stamps each frame, pushes it into the source's ring, counts frames and
// drops, and keeps the source's state and note. The shared part, the edge,
// is what the rest of the hub reads: the rate, the age of the newest frame,
// and the source's condition in one line.
//
// The `FrameWriter` that stamps frames strictly rising and the `Edge` whose
// `Health::line` tells a source's condition.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ovanti-rt/sync.hpp"
#include "ovanti-time/host_time.hpp"
#include "video-in/ring.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor_video_in::health {

using zelmor_api::video::Permission;

// A rate as lines show it: whole when within 0.01 of a whole number (rounded
// half away from zero), else with two decimals.
std::string rate_text(float fps);

struct Opening {
  bool operator==(const Opening&) const = default;
};
// Waiting for what the text names ("starting …", "reconnecting after sleep…").
struct Waiting {
  std::string text;
  bool operator==(const Waiting&) const = default;
};
struct Live {
  bool operator==(const Live&) const = default;
};
struct NeedsPermission {
  Permission permission;
  bool operator==(const NeedsPermission&) const = default;
};
struct Gone {
  std::string text;
  bool operator==(const Gone&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
using State = std::variant<Opening, Waiting, Live, NeedsPermission, Gone, Failed>;
// The debugging form: the variant's name, its payload in parentheses.
std::string debug(const State& state);

// A source's condition as read from its edge.
struct Health {
  std::optional<std::uint64_t> last;
  std::optional<std::chrono::nanoseconds> age;
  State state;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  std::optional<std::string> note;
  float fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool stalled = false;

  // "opening", "live · 1920×1080 · 30 fps", "gone: …", ….
  std::string line() const;
  // The line with the note after " · " when there is one.
  std::string noted(std::string_view line) const;
};

// Shared by the writer and every reader of the source's health.
class Edge {
 public:
  Edge(ring::FrameRing ring, const ovanti_time::Clock& clock);

  const ring::FrameRing& ring() const { return ring_; }
  void set_upstream(std::chrono::nanoseconds d) const { ring_.set_upstream(d); }
  State state() const;
  // Waits for the state's lock (a reader holds it only for a copy).
  void set_state(State state);
  Health health() const;

 private:
  friend class FrameWriter;
  struct Rate {
    std::uint64_t since = 0;
    std::uint64_t frames_at = 0;
    float fps = 0;
  };
  struct NoteSlot {
    std::atomic<std::uint64_t> seq{0};
    std::atomic<const char*> text{nullptr};
    std::atomic<std::size_t> size{0};
  };
  std::optional<std::string> read_note() const;

  ring::FrameRing ring_;
  const ovanti_time::Clock& clock_;
  std::atomic<std::uint64_t> last_{0};
  std::atomic<std::uint64_t> arrived_{0};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> size_{0};
  mutable ovanti_rt::sync::Mutex<State> state_;
  std::atomic<bool> live_{false};
  NoteSlot notes_[2];
  std::atomic<std::uint32_t> note_current_{0};
  std::atomic<bool> note_published_{false};
  std::atomic<bool> note_spin_{false};
  mutable ovanti_rt::sync::Mutex<Rate> rate_;
};

// A source's writer: one thread or callback writes through it at a time.
class FrameWriter {
 public:
  // An edge on the ring in state Opening, every count 0, no note. Readings
  // of the time come from `clock`, which must outlive the writer.
  explicit FrameWriter(ring::FrameRing ring, const ovanti_time::Clock& clock = real_clock());

  // Writes one frame and answers the stamp it used: the time, or 1 ns after
  // the last stamp when the time is not later (0 counts as 1), so that
  // stamps rise strictly. Never waits for a lock.
  std::uint64_t push(std::uint64_t time, std::uint32_t width, std::uint32_t height, std::uint32_t color,
                     ring::Image image);
  // Publishes a fixed note, replacing the one before. Only a literal, which
  // lives as long as the program: readers take the text without a lock.
  template <std::size_t N>
  void note(const char (&text)[N]) {
    publish_note(std::string_view(text, N - 1));
  }
  void set_state(State state) { edge_->set_state(std::move(state)); }

  const std::shared_ptr<Edge>& edge() const { return edge_; }
  const ring::FrameRing& ring() const { return edge_->ring(); }

  static const ovanti_time::Clock& real_clock();

 private:
  void publish_note(std::string_view text);
  std::shared_ptr<Edge> edge_;
};

}  // namespace zelmor_video_in::health
