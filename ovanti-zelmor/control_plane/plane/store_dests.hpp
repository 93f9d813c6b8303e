// Destinations and outputs: the store's parts that own what the hub keeps of
// its destinations beside the configured ones (`Setup::dests`, the core's):
// `Dests` the reach watch's status, the devices announced to the router, the
// destinations removed since the start (which the outputs file loses) and
// the loop guard; `Outputs` the monitor outputs the destinations play on
// (the host the console hands over, the output rows its looks found, which
// outputs the engine plays muted live). The operations that change the
// destinations compose them with the core and stay on `Store`
// (ops_dests.cpp, ops_outputs.cpp, store_monitor.cpp, observe.cpp).
// Defined in ops_dests.cpp, store_monitor.cpp and ops_outputs.cpp.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "zelmor-api/monitor/devices.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/probe/probe.hpp"
#include "zelmor-api/state/levels.hpp"

namespace zelmor::plane::parts {

class Dests {
 public:
  // ---- the reach watch ----
  // Every configured destination's reach as the router last reported it.
  void set_status(std::vector<reach::DestStatus> status) { status_ = std::move(status); }
  const std::vector<reach::DestStatus>& status() const { return status_; }
  // Every configured destination's reach as the router last reported it (ops_status.cpp).
  zelmor_api::state::DestinationStatuses destination_status() const;
  // A probe's answer with the OSC listeners the hub knows (every announced
  // device, then every destination's reach as the router reported it;
  // ops_outputs.cpp).
  zelmor_api::probe::ProbeLevels with_listeners(zelmor_api::probe::ProbeLevels levels) const;
  // The rows of announced devices, completed from what their hellos said
  // and the devices' follow settings (`follows`, by name; ops_dests.cpp).
  void announced_into(std::vector<zelmor_api::state::Destination>& rows,
                      const std::map<std::string, config::DeviceFollow, std::less<>>& follows) const;

  // ---- the devices announced to the router ----
  void set_seen(std::vector<dest_table::DeviceInfo> devices) { seen_ = std::move(devices); }
  const std::vector<dest_table::DeviceInfo>& seen() const { return seen_; }
  // The announced device of that name; null: none announced itself so.
  const dest_table::DeviceInfo* seen(std::string_view name) const;

  // ---- the destinations removed since the start ----
  const std::set<std::string>& removed() const { return removed_; }
  void set_removed(std::set<std::string> removed) { removed_ = std::move(removed); }
  void mark_removed(std::string name) { removed_.insert(std::move(name)); }
  // A destination of that name is configured again.
  void unmark_removed(const std::string& name) { removed_.erase(name); }

  // ---- the loop guard ----
  // Whether a host names this machine: by the stand-in given, else by the
  // machine's own interfaces and name, read at the first ask.
  bool names_this_machine(std::string_view host);
  void set_names_this_machine(std::function<bool(std::string_view)> names) { names_ = std::move(names); }

 private:
  std::vector<reach::DestStatus> status_;
  std::vector<dest_table::DeviceInfo> seen_;
  std::set<std::string> removed_;
  std::shared_ptr<reach::Machine> machine_;
  std::function<bool(std::string_view)> names_;
};

class Outputs {
 public:
  using Row = std::pair<std::string, zelmor_api::monitor::MonitorOutput>;

  // ---- the host (store_monitor.cpp) ----
  // The outputs the console hands over: from now on the outputs are looked
  // at, and worked out again whenever the output devices change.
  void set_host(MonitorHost host);
  // The machine slept: the host's audio side hears of it.
  void woke() const {
    if (monitor_ && monitor_->woke) monitor_->woke();
  }
  // The outputs this hub plays; null: none (no host, or one without outputs).
  std::shared_ptr<OutputsHost> host() const { return monitor_ ? monitor_->host : nullptr; }
  // Whether the output devices changed since the last call: the outputs are
  // then worked out again at the next look, even when the destinations
  // are unchanged (a default output that moved plays elsewhere).
  bool take_devices_changed();
  // The outputs' own deadline, passed by `now`, is let go.
  void tick(Instant now);
  std::optional<Instant> due() const { return due_; }

  // ---- the looks (ops_outputs.cpp) ----
  // The look at the outputs due `now`, to run on the worker: it applies the
  // destinations of `setup` and the inputs of `sync` when they changed, and
  // closes, aligns and fades; empty when no look is due (none hosted, one
  // still out, or too soon).
  std::move_only_function<OutputsFound()> look(Instant now, const Setup& setup, const Sync& sync);
  // What a look found, into the output rows; whether they changed.
  bool found(OutputsFound found);
  // The outputs are applied again at the next turn.
  void again();

  // ---- the rows ----
  // Each configured destination's `output` row, `dests` the configured ones.
  void rows_into(std::vector<zelmor_api::state::Destination>& rows,
                 const std::vector<config::DestConfig>& dests) const;
  // The output row of a destination; null: the looks found none.
  const zelmor_api::monitor::MonitorOutput* row(std::string_view dest) const;
  // The destination `from` is called `to` now.
  void renamed(std::string_view from, const std::string& to);
  // Keeps which outputs the engine plays muted live; whether that changed.
  bool set_live(std::vector<std::pair<std::string, bool>> live);

  // ---- the devices ----
  // The output devices as the host sees them; `failed` without one.
  std::expected<zelmor_api::monitor::OutputDevices, ovanti_api::ApiError> devices() const;
  // Whether the outputs play on the process's audio system.
  bool plays_system() const;
  // The device whose clock paces the mix; none: no outputs, or none said.
  std::optional<std::string> clock() const;

 private:
  // The host first: the rows made of its looks go before it.
  std::optional<MonitorHost> monitor_;
  std::optional<Instant> due_;
  std::vector<Row> rows_;
  std::vector<std::pair<std::string, bool>> live_;
};

}  // namespace zelmor::plane::parts
