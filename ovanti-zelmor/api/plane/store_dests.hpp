// Destinations and outputs: the store's part that owns the configured
// destinations (`setup_.dests`, the removed ones the outputs file loses)
// and their rows with the announced devices, the outputs file of this
// machine, and the running pieces behind them: the router's destination
// table, the reach watch's status and loop guard, the monitor outputs with
// their devices and buffer sizes. Defined in ops_dests.cpp, ops_outputs.cpp,
// store_monitor.cpp and observe.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_dests.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- destinations (ops_dests.cpp) ----
  std::expected<StatePatch, ApiError> add_destination(zelmor_api::ZelmorApiAddDestinationParams add);
  // The name names the row; every other field present is a change.
  std::expected<StatePatch, ApiError> update_destination(zelmor_api::ZelmorApiUpdateDestinationParams change);
  std::expected<StatePatch, ApiError> remove_destination(const std::string& name);
  // The one path by which a configured destination is put in force.
  std::expected<StatePatch, ApiError> set_dest(config::DestConfig dest);
  ApiError no_destination(std::string_view name) const;
  // Hands the router the configured destinations.
  void route_dests();
  // Lets the destinations' `audio_out` follow the listed devices: a device
  // known by its key plays on under its new name, and a destination that
  // knows no key yet remembers its device's. Whether any destination changed.
  bool follow_dests();
  // The rows of announced devices, completed from what their hellos said.
  void announced_into(std::vector<zelmor_api::state::Destination>& rows) const;
  // Whether a host names this machine (the loop guard); tests stand in.
  std::function<bool(std::string_view)> names_this_machine;

  // ---- the monitor outputs (ops_outputs.cpp, store_monitor.cpp) ----
  void set_monitor_host(MonitorHost host);
  void dest_outputs_into(std::vector<zelmor_api::state::Destination>& rows) const;
  // The outputs looked at again when due (ops_outputs.cpp), and what a look found.
  void outputs_tick(Instant now);
  void outputs_found(OutputsFound found);
  // The I/O buffer size asked of devices: the hub's, a destination's or a
  // device input's own (ops_outputs.cpp).
  std::expected<StatePatch, ApiError> set_buffer_frames(std::uint32_t frames, const std::optional<std::string>& dest,
                                                        const std::optional<std::string>& channel);
  std::expected<zelmor_api::monitor::OutputDevices, ApiError> list_output_devices() const;

  // ---- the destinations' reach (ops_status.cpp) ----
  // Asks the router to look every destination's host up again now and to
  // forget the sending errors it holds.
  void resolve_destinations();
  // Every configured destination's reach as the router last reported it.
  zelmor_api::state::DestinationStatuses destination_status() const;

  // ---- what the router reports (observe.cpp, ops_outputs.cpp) ----
  void observe_devices(std::vector<dest_table::DeviceInfo> devices);
  void observe_out_live(std::vector<std::pair<std::string, bool>> live);

  // The destinations removed since the start, whose tables the outputs file
  // loses.
  const std::set<std::string>& removed_dests() const { return removed_dests_; }

 private:
  std::optional<ApiError> loops_back(const zelmor_api::state::Target& target);
