// The router's plug-in parameter binds: each loaded slot's inlet (installed
// and removed by the control plane), the changes a full queue could not take
// yet (kept, one per slot and parameter, and offered again every turn), and
// the report the plane gets at most every 50 ms of the moves the live
// control engine sent and the slots whose changes wait. Router thread only;
// nothing here waits.
//
// The router is a folder of modules, one per concern
// (`live/router/<module>/`), each on those before it: the plug-in parameter
// binds (`binds`: `Binds`, each slot's inlet, the changes a full queue could
// not take kept one per slot and parameter, the report to the plane at most
// every 50 ms).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zelmor::router {

// Queues one change (parameter id, plain value) for a slot's plug-in; false
// when its queue has no room or the slot is held for a move.
using Inlet = std::move_only_function<bool(std::uint32_t id, double value)>;

// One parameter's value in one slot (the slot key the plane gave it).
struct ParamMove {
  std::uint64_t slot = 0;
  std::uint32_t id = 0;
  double value = 0;
  bool operator==(const ParamMove&) const = default;
};

class Binds {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kReportEvery{50};

  struct Report {
    std::vector<ParamMove> heard;
    std::vector<std::uint64_t> waiting;  // ascending
    bool operator==(const Report&) const = default;
  };

  // True when the change is queued or waits for room; false for a slot
  // without an inlet (the change is not kept).
  bool send(std::uint64_t slot, std::uint32_t id, double value);
  // Offers the waiting changes again, in order; those of a slot without an
  // inlet any more are dropped.
  void retry();
  // A move of the live control engine that `send` took, for the next report.
  void heard(std::uint64_t slot, std::uint32_t id, double value);
  // What changed since the last report, once it is at least 50 ms old.
  std::optional<Report> report(Instant now);
  // Installs (or, given none, removes) a slot's inlet; the slot's waiting
  // changes are dropped either way.
  void set_inlet(std::uint64_t slot, std::optional<Inlet> inlet);
  // Whether changes wait: the router then comes back within 1 ms.
  bool backlog() const { return !waiting_.empty(); }

 private:
  bool waits(std::uint64_t slot) const;

  std::vector<ParamMove> waiting_;
  std::vector<std::uint64_t> reported_;
  std::vector<ParamMove> heard_;
  std::optional<Instant> last_report_;
  std::map<std::uint64_t, Inlet> inlets_;
};

}  // namespace zelmor::router
