// What a plug-in did or asked for, reported back to the host: the audio
// thread writes notices into a lock-free ring, the instance's thread drains
// them into a bounded pending list that its owner takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "ovanti-rt/spsc.hpp"

namespace halvo_host::notice {

inline constexpr std::size_t kRingCapacity = 1024;
inline constexpr std::size_t kPendingCapacity = 65536;

struct Latency {
  std::uint32_t samples = 0;
  bool operator==(const Latency&) const = default;
};
struct ParamValue {
  std::uint32_t id = 0;
  double value = 0;  // plain value
  bool operator==(const ParamValue&) const = default;
};
struct GestureBegin {
  std::uint32_t id = 0;
  bool operator==(const GestureBegin&) const = default;
};
struct GestureEnd {
  std::uint32_t id = 0;
  bool operator==(const GestureEnd&) const = default;
};
struct Rescan {
  bool values = false;
  bool text = false;
  bool info = false;
  bool all = false;
  bool ports = false;
  bool midi_mapping = false;
  bool operator==(const Rescan&) const = default;
};
struct ParamClear {
  std::uint32_t id = 0;
  bool operator==(const ParamClear&) const = default;
};
struct Restart {
  bool operator==(const Restart&) const = default;
};
struct ResizeRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ResizeRequest&) const = default;
};
struct EditorClosed {
  bool operator==(const EditorClosed&) const = default;
};

// Kinds 0 to 8, in the order of their numbers.
using Notice = std::variant<Latency, ParamValue, GestureBegin, GestureEnd, Rescan, ParamClear, Restart,
                            ResizeRequest, EditorClosed>;

// The instance's list of notices waiting to be taken, bounded at
// kPendingCapacity; what does not fit is counted.
struct Pending {
  std::vector<Notice> list;
  std::uint64_t dropped = 0;

  // False (and counted) when the list is full.
  bool push(const Notice& n);
  // Hands the list over, warning once about what was dropped since the last take.
  std::vector<Notice> take();
};

// The audio thread's end: pushes never wait, a full ring counts the drop.
class NoticeSender {
 public:
  NoticeSender(ovanti_rt::Producer<Notice> producer, std::shared_ptr<std::atomic<std::uint64_t>> dropped)
      : producer_(std::move(producer)), dropped_(std::move(dropped)) {}
  // False when the ring was full (the notice is counted as dropped).
  bool push(const Notice& n);

 private:
  ovanti_rt::Producer<Notice> producer_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
};

// The instance's end.
class NoticeReceiver {
 public:
  NoticeReceiver(ovanti_rt::Consumer<Notice> consumer, std::shared_ptr<std::atomic<std::uint64_t>> dropped)
      : consumer_(std::move(consumer)), dropped_(std::move(dropped)) {}
  // Moves every queued notice into `pending`, and warns once about what the
  // ring dropped since the last drain.
  void drain_into(Pending& pending);

 private:
  ovanti_rt::Consumer<Notice> consumer_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
  std::uint64_t reported_ = 0;
};

std::pair<NoticeSender, NoticeReceiver> ring(std::size_t capacity = kRingCapacity);

}  // namespace halvo_host::notice
