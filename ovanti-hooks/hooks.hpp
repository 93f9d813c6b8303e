// Webhook delivery: events queued as signed JSON POSTs to one receiver,
// kept in a persistent outbox until the receiver takes them, refuses them or
// they grow too old. One worker thread sends them one at a time, oldest
// first, so a receiver sees them in the order they happened; a delivery that
// fails for a reason that may pass (no connection, no answer in time, an
// answer 408, 425, 429 or 5xx) is tried again after a back-off that doubles
// up to a ceiling, and holds the later ones back meanwhile.
//
// A request carries the headers X-Hook-Device (this install's id),
// X-Timestamp (Unix seconds when sent) and X-Signature (see sign.hpp), and
// the body {"data": …, "event": …, "id": n, "queued": unix seconds}, its keys
// sorted; `id` counts up per outbox and never repeats, so a receiver can
// drop a delivery it has seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ovanti-hooks/post.hpp"
#include "ovanti-hooks/url.hpp"

namespace ovanti_hooks {

// Where deliveries go and how they are signed.
struct Target {
  Url url;
  std::string secret;
  std::string device;
};

struct Policy {
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds first_retry{2000};
  std::chrono::milliseconds longest_retry{300000};
  // A delivery still unsent this long after it was queued is given up.
  std::chrono::seconds max_age{24 * 3600};
  // Beyond this many waiting, the oldest is given up.
  std::size_t most_waiting = 500;
};

// One target's deliveries since the hub started.
struct TargetStatus {
  std::uint64_t sent = 0;
  std::uint64_t given_up = 0;
  std::optional<std::string> last_error;
  bool operator==(const TargetStatus&) const = default;
};
struct Status {
  std::vector<TargetStatus> targets;
  std::uint64_t waiting = 0;
  bool operator==(const Status&) const = default;
};

// Where the delivery's own warnings go (the owner logs them).
using Note = std::function<void(std::string_view)>;

class Hooks {
 public:
  // Reads the outbox (one that cannot be read is set aside beside it, with
  // ".broken" added, and a note says so) and starts the worker, which sends
  // what the outbox held first. `counts` carries a target's figures over a
  // restart of delivery.
  Hooks(std::filesystem::path outbox, Target target, Policy policy, std::shared_ptr<const Post> post,
        Note note, TargetStatus counts = {});
  // Stops the worker, cutting a post under way; what is unsent stays in the
  // outbox.
  ~Hooks();
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  // Queues `event` with `data` and keeps it in the outbox before returning.
  void queue(std::string_view event, const nlohmann::json& data);
  Status status() const;
  // Waits up to `wait` for nothing to wait or be under way; true when so.
  bool idle_within(std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ovanti_hooks
