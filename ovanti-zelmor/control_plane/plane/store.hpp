// The hub's one authoritative state and the only way to change it. `Store`
// is the one door: the concerns' state lives in parts of their own
// (`zelmor::plane::parts`, store_*.hpp), and the store keeps the operations'
// names that compose them (store.cpp says how); what one part does alone is
// called on that part, reached through its accessor.
// What it is built from and what an edit touched: store_core.hpp. `Exec`
// (exec.hpp) is the store behind its lock.
#pragma once

#include "ovanti-zelmor/control_plane/plane/store_commits.hpp"
#include "ovanti-zelmor/control_plane/plane/store_core.hpp"
#include "ovanti-zelmor/control_plane/plane/store_history_host.hpp"
#include "ovanti-zelmor/control_plane/plane/store_routing_files.hpp"
#include "ovanti-zelmor/control_plane/plane/store_settings.hpp"
#include "ovanti-zelmor/control_plane/plane/store_vibe_files.hpp"
#include "ovanti-zelmor/control_plane/plane/store_video_edits.hpp"
#include "ovanti-toml/merge.hpp"

namespace zelmor::plane {

class Store : public parts::Captures, public parts::Commits {
 public:
  // What an edit, an operation that commits nothing, a layer's save and a switch answer.
  using Edited = std::expected<StatePatch, ApiError>;
  using Done = std::expected<void, ApiError>;
  using SaveAnswer = std::expected<zelmor_api::layers::LayerSaved, ApiError>;
  using SwitchAnswer = std::expected<zelmor_api::layers::LayerSwitch, ApiError>;
  using Layer = zelmor_api::layers::Layer;

  // Never fails: what cannot be read stays empty or at its default.
  static std::unique_ptr<Store> make(StoreInit init);
  ~Store();

  // ---- commit and change patches ----
  StatePatch commit_touching(Touch touched) override;
  StatePatch record(HubState next, std::vector<PathValue> changes);
  Changes changes_since(std::optional<std::uint64_t> cursor) const;

  // ---- timed work ----
  void tick(Instant now);
  std::chrono::nanoseconds wait(Instant now, std::chrono::nanoseconds longest) const;
  void realised();
  // The final flush: every file still due that has not changed on disk.
  void flush_all(Instant now);

  // ---- the periodic look ----
  // Every destination-status report drives the look; commits only on change.
  void observe_dest_status(std::vector<reach::DestStatus> status);
  Present present_now() const;
  // Recomputes the present and commits when it differs from the kept one.
  void look();

  // ---- documents and history (the history's host: parts::DocsHost, store_history_host.hpp) ----
  // Every part's slice of the documents, and a capture put back (doc_parts.cpp).
  documents::Doc capture(bool plugin_state, bool texts) override;
  Edited install_doc(documents::Doc doc) override;
  Edited put_back(documents::Doc doc) override;
  Edited install_vibe_document(const documents::Doc& to, const documents::Doc& left) override;
  // History moves and gestures, by the author of the request under way.
  Edited undo(std::optional<std::uint64_t> expect);
  Edited redo(std::optional<std::uint64_t> expect);
  Edited goto_history(std::uint64_t id);
  Edited gesture_begin(std::string label);
  Edited gesture_end(bool commit);

  // ---- the state as it stands ----
  const HubState& state() const { return patches_.state(); }

  // ---- the parts ----
  // Each part's own state and members, for what reads or lends one part
  // alone (the plane, the window, start-up and tests); what joins parts
  // stays a member of the store.
  parts::Patches& patches() { return patches_; }
  // Slow work queued for the plane's worker; its answer is applied to the
  // store at a later turn (`realised`).
  Realiser& worker() { return worker_; }
  const documents::Record& history() const { return history_; }
  documents::Record& history() { return history_; }
  const parts::MachineMarks& marks() const { return marks_; }
  const parts::Running& core() const { return core_; }
  parts::Inputs& inputs() { return inputs_; }
  parts::Apps& apps() { return apps_; }
  const parts::Outputs& outputs() const { return outputs_; }
  const parts::Dests& dests() const { return dests_; }
  parts::Dests& dests() { return dests_; }
  const parts::Takes& takes() const { return takes_; }
  parts::Takes& takes() { return takes_; }
  parts::Settings& settings() { return settings_; }
  parts::Replays& replays() { return replays_; }
  parts::Context& context() { return context_; }
  const parts::Vibe& vibe() const { return vibe_; }
  parts::VibeFiles& vibe_files() { return vibe_files_; }
  const parts::Routing& routing() const { return routing_; }
  parts::RoutingFiles& routing_files() { return routing_files_; }
  parts::Clipboard& clipboard() { return clipboard_; }
  const parts::VideoSetup& video_setup() const { return video_setup_; }
  parts::VideoEdits& video_edits() { return video_edits_; }
  const parts::Link& link() const { return link_; }
  const parts::Services& services() const { return services_; }
  parts::Mesh& mesh() { return mesh_; }
  const parts::MeshRows& mesh_rows() const { return mesh_rows_; }
  parts::Shaders& shaders() { return shaders_; }
  parts::Live& live() { return live_; }
  const parts::Videos& videos() const { return videos_; }
  parts::Files& files() { return files_; }
  // The plug-in slots: the host, the slots and the answers asked for them.
  const parts::Plugins& plugins() const { return plugins_; }
  parts::Plugins& plugins() { return plugins_; }
  // What the plug-ins reported, taken each turn for `hear_next`.
  parts::PluginNews& news() { return news_; }
  const parts::MappingSets& mappings() const { return mappings_; }
  const parts::IoLayers& io_layers() const { return io_layers_; }

  // The door, concern by concern (each part declared by its own header; the
  // parts are the fields at the end).
  // ==== inputs and channels (parts::Inputs, store_inputs.hpp; ops_inputs.cpp) ====
  // `device` is folded into `source` by the caller.
  Edited add_input(zelmor_api::ZelmorApiAddInputParams add);
  Edited remove_input(const std::string& reference);
  // The change's `input` names the channel; every other field present is a change.
  Edited update_input(zelmor_api::ZelmorApiUpdateInputParams change);
  Edited update_input_now(const zelmor_api::ZelmorApiUpdateInputParams& change);
  // Installs a changed inputs list without committing.
  Done put_inputs(inputs::Inputs next);
  // The channel a reference names on this machine, with its local kind.
  std::expected<std::pair<std::string, zelmor_api::state::InputKind>, ApiError> local_channel(
      std::string_view reference) const;

  // ---- a channel's own settings reset (store_removable.cpp) ----
  Edited reset_input(const std::string& input);

  // ---- MIDI device rows and filter adoption (midi_rows.cpp) ----
  // Whether the device rows changed; does not commit.
  bool follow_midi();
  // Whether a `[midi] inputs` filter became rows; does not commit.
  bool adopt_midi_filters();

  // The audio devices the channels capture, listed off the plane by `lister`.
  void observe_audio_devices(DeviceReading reading);

  // ---- the devices' rates and the devices an input can capture (ops_devices.cpp) ----

  // ==== app taps split into one channel per app (parts::Apps, store_apps.hpp; store_apps.cpp) ====
  // Starts and stops the splits the inputs want; whether the rows changed. No commit.
  bool follow_apps();

  // ==== destinations and outputs (parts::Dests, parts::Outputs, store_dests.hpp) ====
  // ---- destinations (ops_dests.cpp) ----
  Edited add_destination(zelmor_api::ZelmorApiAddDestinationParams add);
  // The name names the row; every other field present is a change.
  Edited update_destination(zelmor_api::ZelmorApiUpdateDestinationParams change);
  Edited remove_destination(const std::string& name);
  // The one path by which a configured destination is put in force.
  Edited set_dest(config::DestConfig dest);
  ApiError no_destination(std::string_view name) const;
  // "inactive in run (replay only)" for a destination of this machine that
  // the hub's mode leaves out: it has no row, and its rows in the files stay
  // as they are.
  std::optional<std::string> inactive_here(std::string_view name) const;
  void route_dests();
  // The destinations routed and not yet sent with settings, alone.
  void send_dests();
  // The destinations' `audio_out` follow the listed devices; whether any changed.
  bool follow_dests();

  // ---- the monitor outputs (ops_outputs.cpp, store_monitor.cpp) ----
  void set_monitor_host(MonitorHost host);
  // The two clocks the periodic look reads to see that the machine slept;
  // unset: the monotonic clock and the wall clock. Tests step their own.
  void set_wake_clocks(std::function<std::pair<Wake::Mono, Wake::Wall>()> clocks) {
    wake_clocks_ = std::move(clocks);
  }
  void dest_outputs_into(std::vector<zelmor_api::state::Destination>& rows) const;
  // The outputs looked at again when due (ops_outputs.cpp); what a look
  // found commits when it changed them.
  void outputs_tick(Instant now);
  // The I/O buffer size asked of the hub's, a destination's or a device input's devices.
  Edited set_buffer_frames(std::uint32_t frames, const std::optional<std::string>& dest,
                           const std::optional<std::string>& channel);
  std::expected<zelmor_api::monitor::OutputDevices, ApiError> list_output_devices() const;

  // ---- the destinations' reach (ops_status.cpp) ----
  // Looks every destination's host up again and forgets the sending errors.
  void resolve_destinations();

  // ---- what the router reports (observe.cpp, ops_outputs.cpp) ----
  void observe_devices(std::vector<dest_table::DeviceInfo> devices);

  // ---- takes (the takes part, store_takes.cpp) ----
  std::expected<std::filesystem::path, ApiError> takes_dir() const { return takes_.dir(core_.setup()); }
  bool follow_takes() { return takes_.follow(core_.setup()); }
  // Starts a take that records every later layer switch; commits either way.
  std::expected<zelmor_api::state::RecordStatus, ApiError> record_start_with(std::optional<std::string> name);
  // The inputs, outputs, routing and vibe texts and the mapping set's files, for a take.
  takes::Documents documents_in_force();
  // Each commit: tells the take being recorded which layers switched.
  void note_switches();

  // ---- replays (the replays part, ops_replay.cpp) ----
  // Where a replay's take is looked for and how it is opened, both used
  // off the store's lock; `failed` on a hub that cannot replay.
  struct ReplayTake {
    std::filesystem::path folder;
    std::function<ovanti_base::Result<replay::Take>(const std::filesystem::path&)> open;
  };
  std::expected<ReplayTake, ApiError> replay_take() const;
  // A replay of the take at `path`, opened (or not) off the lock, started.
  std::expected<zelmor_api::state::ReplaySource, ApiError> replay_start(
      const zelmor_api::ZelmorApiReplayStartParams& params, const std::filesystem::path& path,
      ovanti_base::Result<replay::Take> take);
  std::expected<zelmor_api::state::ReplaySource, ApiError> replay_stop(std::string_view name);
  Edited set_replay_route(const std::string& channel, zelmor_api::state::AudioRoute route);
  void capture_replays(documents::Doc& doc) const;
  std::expected<parts::Replays::Back, ApiError> replays_for(const documents::Doc& left,
                                                            const documents::Doc& to) const;
  std::optional<ApiError> replays_refused(const documents::Doc& left, const documents::Doc& to) override;

  // ---- the layer operations, one branch per layer kind (store_layers.hpp, layer_ops.cpp) ----
  zelmor_api::layers::LayerLists list_layers(std::optional<zelmor_api::layers::Layer> layer) const;
  std::expected<zelmor_api::layers::LayerReport, ApiError> layer_load(Layer layer, const std::string& name);
  SwitchAnswer layer_switch(Layer layer, const std::string& name, zelmor_api::layers::SwitchAt at,
                            std::uint64_t now_us);
  Edited layer_cancel(Layer layer);
  SaveAnswer layer_save(Layer layer, const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::OpenDoc, ApiError> layer_open(Layer layer, const std::string& name);
  Edited layer_close(Layer layer, const std::string& name, bool discard);
  Edited layer_edit(Layer layer, const std::string& name, const zelmor_api::layers::LayerEdit& edit);
  SaveAnswer layer_rename(Layer layer, const std::string& name, const std::string& to);
  SaveAnswer layer_save_as(Layer layer, const std::string& name);
  SaveAnswer layer_new(Layer layer, const std::string& name, const std::optional<std::string>& from);
  Done layer_delete(Layer layer, const std::string& name);
  Edited layer_lock(Layer layer, bool locked, const std::optional<std::string>& name);
  Edited layer_revert(Layer layer, const std::optional<std::string>& name, std::optional<std::string> text);
  // The text a revert goes back to, put into a request that came without one.
  std::expected<std::string, ApiError> layer_revert_text(Layer layer,
                                                         const std::optional<std::string>& name) const;

  // ---- the running vibe's edits that join the looks (vibe_docs.cpp; its files: parts::VibeFiles) ----
  Edited vibe_edit(const std::string& name, const zelmor_api::layers::LayerEdit& edit);

  // ---- vibe switches on the beat (switches.cpp); the worker's answer to a read ----
  void vibe_read(std::uint64_t ticket, std::expected<vibes::OpenedVibe, std::string> read);
  void vibe_tick(std::uint64_t now_us);
  // Arms at the router the prepared switch that waits for its line; every commit calls it.
  void arm();
  // Replans the offers and the video setup on the running vibe; whether they changed.
  bool controls_to_sync();
  // A library entry made, gone or renamed: the live control engine is told
  // when `result` holds one; `result` is handed back.
  template <class Result>
  Result offered(Result result);
  // Puts a vibe live, keeping the one left's edits.
  StatePatch switch_to(vibes::OpenedVibe vibe);
  StatePatch apply(vibes::OpenedVibe vibe);
  SwitchAnswer switch_late(const std::string& name, zelmor_api::layers::SwitchAt at, std::uint64_t now_us,
                           std::uint64_t late_us);

  // ---- the routing as a document (store_routing.hpp, routing_doc.cpp; its files: parts::RoutingFiles) ----
  // Switches now or arms a switch on the next beat or bar line.
  SwitchAnswer routing_switch_late(const std::string& name, zelmor_api::layers::SwitchAt at,
                                   std::uint64_t now_us, std::uint64_t late_us);
  // Drops a pending routing switch and what it prepared, without a word.
  void routing_cancel_quiet();
  Edited routing_revert(const std::optional<std::string>& name, std::optional<std::string> text);
  void flush_routing(bool final = false);
  void autosave_routing(std::vector<parts::StateRead> reads);
  // The running slots whose states a routing saved by hand asks first; none
  // when no plug-in is asked.
  std::vector<parts::StateRead> routing_state_reads() const;

  // ---- routing switches (switches.cpp, routing_prepare.cpp); the worker's answer to a read ----
  void routing_read(std::uint64_t ticket, std::expected<routing::OpenedRouting, std::string> read);
  void routing_tick(std::uint64_t now_us);
  // The prepared routing in force: its armed chains live, its new instances
  // under their slots' names, the instances they displace released.
  void land_routing(routings::Prepared prepared);

 private:
  // The routing read for switch `ticket`, its plug-ins kept, loaded apart
  // under names of their own, or passing dry; it lands or waits armed for
  // its line once they are in.
  void prepare_routing(std::uint64_t ticket, routing::OpenedRouting opened);
  routings::Planned plan_slot(const routing::RoutingPlugin& table, const std::optional<std::filesystem::path>& folder,
                              const std::string& routing, std::uint64_t ticket);
  void routing_prepared(routings::Preparing& preparing, parts::ScanSlot& scan);
  // A pending switch whose line `now_us` reached before it was prepared,
  // rolled as the tick rolls it (switches.cpp).
  void roll_routing_if_passed(std::uint64_t now_us);
  void arm_routing(routings::Prepared& prepared);
  // What a preparation loaded, released: nothing that runs is touched.
  void release_prepared(routings::Prepared& prepared);
  // A history move calls off a pending routing switch first.
  Edited history_move(const std::function<Edited()>& move);

 public:

  // ---- mapping sets (parts::MappingSets, store_mappings.hpp; mapping_sets.cpp) ----
  // A switch loads the set's mappings into the running controllers.
  SwitchAnswer mappings_switch(const std::string& name, zelmor_api::layers::SwitchAt at,
                               std::uint64_t now_us);

  // ---- controllers (store_controllers.cpp) ----
  std::optional<std::filesystem::path> controllers_dir() const;
  Edited set_controller_mapping(const std::string& controller,
                                std::vector<zelmor_api::control::MappingRow> rows, bool reset);
  Edited set_controller_encoders(const std::string& controller, zelmor_api::control::Encoders encoders);
  // Makes `list` the running mappings, with their files; what could not be written.
  std::vector<std::string> install_controllers(std::vector<control::mapping::Saved> list);
  // Every action a control can drive now, and the mapped ones not offered (`deaf`).
  zelmor_api::control::ActionList list_actions() const;
  // The running set with the stack clipboard's rows put on their
  // controllers, checked and not yet installed.
  std::expected<std::vector<control::mapping::Saved>, ApiError> paste_rows(
      const std::vector<stack::Row>& rows, std::string_view mix, zelmor_api::shaders::StackControls controls);
  // The mapping rows carried through a rename, installed with their files.
  void follow_mappings(const rename::Rename& r);

 private:
  void read_running_set();
  void load_running_set();

 public:
  // ---- this machine's inputs and outputs files as layers (parts::IoLayers, store_io_layers.hpp;
  // io_layers.cpp): what lands a file as the running inputs or destinations, or writes one ----
  // Installs a landing's inputs; refused (nothing changed) when they do not hold.
  Done land_inputs(const parts::Landing& landing);
  void land_outputs(const parts::Landing& landing);
  SwitchAnswer io_switch(Layer layer, const std::string& name, zelmor_api::layers::SwitchAt at,
                         std::uint64_t now_us);
  SaveAnswer io_save(Layer layer, const std::optional<std::string>& name);
  SaveAnswer io_new(Layer layer, const std::string& name, const std::optional<std::string>& from);
  SaveAnswer io_save_as(Layer layer, const std::string& name);
  Edited io_revert(Layer layer, const std::optional<std::string>& name, std::optional<std::string> text);

  // ---- plug-in slots and their chains (parts::Plugins, store_plugins.hpp; store_plugins.cpp) ----
  // The engine the chains are handed to; none: the layout is kept unsent.
  void set_audio(std::shared_ptr<ovanti_mix::AudioLink> audio);
  ovanti_mix::ChainLayout layout_beside() const;
  void send_chains(ovanti_mix::NewInserts inserts);
  // The plug-in host start-up made; none: this hub hosts no plug-ins.
  void host_plugins(plugins::Hosting hosting);

  // ---- the slot edits (ops_plugins.cpp) ----
  std::expected<zelmor_api::plugins::PluginSlot, ApiError> plugin_load(
      const zelmor_api::ZelmorApiPluginLoadParams& p);
  // What a load or an editor asks of the plug-ins before its request runs,
  // so that the request finds the answer in and waits on none; none: the
  // request asks nothing (it is refused as it runs). A load's slot name is
  // kept from other loads until its request runs.
  std::optional<parts::LoadAsk> load_ask(const zelmor_api::ZelmorApiPluginLoadParams& p);
  std::optional<parts::LoadAsk> retry_ask(const std::string& slot);
  // What the request that runs now left untaken of the answer it was
  // given goes once it ran (a load's instance is let go).
  void end_answer();
  Edited plugin_unload(const std::string& slot);
  Edited plugin_bypass(const std::string& slot, bool bypass);
  Edited plugin_set_param(const std::string& slot, std::uint32_t param, double value);
  Edited plugin_move(const zelmor_api::ZelmorApiPluginMoveParams& p);
  Edited plugin_retry(const std::string& slot);
  Edited plugin_editor(const std::string& slot, bool open);
  // The router's report of moved parameters and slots whose changes wait for room.
  void observe_plugin_params(const router::event::PluginParams& report);
  // The next item taken applied to its slot; false when none is left.
  bool hear_next(parts::HeardNext& next);
  // A running slot loaded again, with the state last read, as its plug-in asked.
  void restart_slot(const std::string& name);
  void load_routing_plugins(parts::ScanSlot scan = {});
  // The running routing's plug-ins as the hub starts: its slots listed as
  // loading while their loads are made apart, landing in a later turn.
  void start_routing_plugins();
  // Makes `loads` on a thread of their own with their slot names kept from
  // other loads; `land` runs in the turn that takes them, with the scan
  // made for them, and what it leaves goes. False: there is no thread, and
  // nothing was asked.
  bool load_ahead(std::vector<parts::ToLoad> loads, std::function<void(Store&, parts::ScanSlot&)> land);
  // What an undo (`back`), a redo or a move to entry `to` loads, made first.
  std::vector<parts::ToLoad> history_loads(bool back, std::optional<std::uint64_t> to);
  std::optional<std::filesystem::path> plugin_folder(const routing::OpenedRouting& opened) const;
  std::vector<parts::ToLoad> routing_loads(const routing::OpenedRouting& opened) const;

 private:
  ovanti_base::Result<void> install(zelmor_api::plugins::PluginSlot slot, ovanti_mix::InsertAt at,
                                    std::optional<std::vector<std::uint8_t>> state,
                                    std::optional<std::uint32_t> index,
                                    std::vector<std::pair<std::uint32_t, double>> values = {},
                                    std::optional<parts::LoadAnswer> ready = std::nullopt);
  void drop_load(const parts::LoadAnswer& answer);
  // One `[[plugin]]` table of the running routing loaded into the slot at
  // position `i`, or dry with why.
  void land_table(const routing::RoutingPlugin& table, std::size_t i, const std::optional<std::filesystem::path>& folder,
                  parts::ScanSlot& scan);
  // The running slot of that name kept by a routing: its table's place,
  // bypass and values (plain) are taken, its instance plays on.
  void keep_as_table(const std::string& name, const parts::Placed& placed, bool bypass,
                     const std::vector<std::pair<std::uint32_t, double>>& values);
  void drop_unused();
  // A slot put at position `at` as loading while what it waits for is made
  // apart (`land_wanted`); false: there is no thread to make it on, and
  // nothing changed.
  bool load_later(zelmor_api::plugins::PluginSlot slot, std::size_t at, parts::Wanted wanted);
  bool give_state_later(const documents::PluginItem& item);
  // Asks what the slot waits for; false: there is no thread to ask on.
  bool ask_wanted(const std::string& name);
  // Lands the slots whose loads came in, lets go of the loads nothing took,
  // and asks again for slots that wait for something else meanwhile.
  void land_wanted();
  void land_load(const std::string& name, std::optional<parts::LoadAnswer> ready);
  void state_given(const std::string& name, const std::shared_ptr<const documents::PluginState>& state,
                   ovanti_base::Result<void> given);
  void uninstall(const std::string& name);
  // Takes out the plug-in slots `on` picks: the channel or mix they sit on goes.
  void unload_slots(const std::function<bool(const zelmor_api::plugins::PluginSlot&)>& on);
  // The local channel `name` is gone from the inputs: what the routing says
  // of it (its mute, its mix lists), the video mixes' slots it fed and the
  // plug-in slots on it go too. The caller commits.
  void let_go(const std::string& name);
  void dry_slot(zelmor_api::plugins::PluginSlot slot, zelmor_api::plugins::PluginStatus status,
                std::string error, std::optional<std::vector<std::uint8_t>> kept, std::size_t index);
  void ask_texts();
  void tell_transport();

 public:
  // ---- delays, mix gains and solo (the mixes part, ops_mixes.cpp) ----
  static std::expected<std::uint32_t, ApiError> delay(std::uint32_t ms) { return parts::Mixes::delay(ms); }
  Edited set_signal_delay(std::uint32_t ms);
  Edited set_device_delay(std::uint32_t ms);
  Edited set_mix_gain(const std::string& mix, const std::string& input, float gain);
  // The audio mix of that name (trimmed): `main`, `replays` or a user mix.
  std::expected<std::string, ApiError> audio_mix(std::string_view given) const;
  // None when the reference is no replay's channel (look among the local ones).
  std::expected<std::optional<parts::Mixes::ReplayChannel>, ApiError> replay_channel(
      std::string_view reference) const;
  Edited set_replays_gain(const std::string& reference, float gain);
  // The router's mark only: nothing is stored, the state shows what the router reports.
  Edited set_solo(const std::string& input, bool solo);
  void gains_to_router() { parts::Mixes::gains_to_router(core_.edit_sync()); }
  void send_gains(std::vector<router::command::Gain> edits);
  void observe_soloed(std::vector<std::string> soloed);

  // ---- which channel is in which audio mix, mutes, limiters, timings and
  // the mixes an output plays (mix_edits.cpp) ----
  Edited add_to_mix(const std::string& mix, const std::string& input, std::optional<float> gain);
  Edited remove_from_mix(const std::string& mix, const std::string& input);
  Edited set_mix_mute(const std::string& mix, const std::string& input, bool mute);
  Edited set_mix_timing(const std::string& mix, zelmor_api::monitor::MixTiming timing);
  Edited set_mix_limiter(const std::string& mix, std::optional<bool> on, std::optional<float> ceiling_db);
  Edited set_output_mixes(const std::string& output,
                          const std::vector<zelmor_api::monitor::OutputMix>& mixes);
  // A mix of the user's own, holding the channels named at unity.
  Edited add_audio_mix(const std::string& name,
                       const std::vector<zelmor_api::shaders::VideoInputSpec>& inputs);
  // The user's mix taken out, with what played or heard it left silent.
  Edited remove_audio_mix(const std::string& name);

  // ---- the shader stack clipboard (stack_clip.cpp) ----
  Edited stack_copy(const std::string& mix);
  Edited stack_paste(const std::string& mix, zelmor_api::shaders::StackControls controls);

 private:
  std::expected<zelmor_api::shaders::VideoMix, ApiError> stack_mix(std::string_view name) const;
  std::expected<std::string, ApiError> audio_channel(std::string_view reference) const;
  // Why an edit of a channel the routing names is refused while it is a
  // bandmate's not linked now; none for any other channel.
  std::optional<ApiError> bandmate_away(const zelmor_api::state::Input& hub,
                                        const zelmor_api::state::Channel& channel) const;
  std::expected<std::optional<std::string>, ApiError> video_channel(std::string_view mix,
                                                                    std::string_view input) const;
  void pin_main();
  StatePatch commit_crossing(std::string_view id);
  // One value an edit changed: a channel's gain in a mix (`channel`, its
  // id), or a setting of a look on a video mix (`chain`, the mix's chain as
  // edited, and `look`, the edited look's name).
  struct OneValue {
    std::string_view mix;
    const std::string* channel = nullptr;
    const zelmor_api::shaders::VideoMix* chain = nullptr;
    std::string_view look;
  };
  // The value committed as the one value it is, where it stands, and
  // carried as that value to where it is used; what this cannot show it
  // handles takes the whole commit (a look's: its chain put in place).
  StatePatch commit_value(Touch touched, const OneValue& value);
  // The commit's steps after the comparison: which of the five files the
  // changes touch, the dirty marks they set (true when `next` shows one
  // more), and the caller's note and the files' deadlines once recorded.
  std::array<bool, 5> files_hit(const std::vector<PathValue>& changes, const HubState& next, bool all_files) const;
  bool routing_hit(const std::vector<PathValue>& changes, const HubState& next) const;
  // The documents as a commit inside the open edit compares them with its `before`.
  documents::Doc capture_open();
  bool mark_files(HubState& next, std::array<bool, 5>& hit, const std::vector<PathValue>& changes);
  void close_commit(StatePatch& patch, const std::array<bool, 5>& hit, bool touch_files);

 public:
  // ---- Link and the beat (parts::Link, store_link.hpp) ----
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_status() const { return link_.status(); }
  // Offers a command to the Link generator and answers the status as of now.
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_send(link::LinkCmd command);
  // Offers the tempo, which the running vibe keeps as its own (so that the
  // next start comes back to it) when it writes its edits itself.
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_set_tempo(double bpm);
  void observe_link(zelmor_api::state::LinkStatus status);
  zelmor_api::state::LinkStatus link_now() const { return link_.now(); }

  // ---- following the beat (store_follow.cpp) ----
  Edited set_beat_follow(std::optional<std::string> source, std::optional<bool> proposes);
  void follow_beat(const HubState& next) { link_.follow(core_.sync().beat_follow, next); }
  void follow_clips();

  // ---- settings: the hub's switches (parts::Settings, store_settings.hpp; ops_setup.cpp);
  // the NDI frame cap applies the video again ----
  // 0 (no cap) or 1..=240 frames a second.
  Edited set_ndi_max_fps(std::uint32_t fps);

  // ---- the configuration's text (ops_config.cpp) ----
  std::expected<zelmor_api::state::ConfigStatus, ApiError> create_user_config();
  // Writes the inputs (1) or outputs (2) file; the path when its text changed.
  std::expected<std::optional<std::filesystem::path>, std::string> write_part(std::size_t file, bool force);
  // The autosave of the inputs (1) or outputs (2) file, when it may be written.
  std::expected<void, std::string> flush_part(std::size_t file);

  // ---- files changed on disk taken in (reload.cpp) ----
  // Takes in the texts given, or the files as on disk, as one undoable change.
  Edited reload(zelmor_api::ZelmorApiReloadParams request);

  // ---- the hosted services (parts::Services, store_services.hpp) ----
  Edited set_mcp_enabled(bool on);
  // Applies the setup's `[api]` to the console's host and keeps it; the banner's line.
  std::optional<std::string> host_mcp(McpHost host);
  void mcp_tick(Instant now);

  // ---- OSCQuery (store_oscquery.cpp, ops_setup.cpp) ----
  // Takes over the console's OSCQuery switch, applies `[oscquery] enabled`, commits.
  zelmor_api::state::OscQueryState host_oscquery(std::unique_ptr<oscquery::OscQueryHost> host);
  void unhost_oscquery() { services_.unhost_oscquery(); }

  // ---- shader packs (ops_packs.cpp) ----
  // Removes an installed pack unless a running look reads one of its files.
  std::expected<zelmor_api::shaders::ShaderPack, ApiError> remove_shader_pack(const std::string& pack) const;

  // The folder relative shader paths are read from; none without one.
  std::optional<std::filesystem::path> shader_base() const;
  // A look's file as it is kept: whole when the shipped vibe runs (its
  // first save moves the folder relative paths are read from).
  std::string kept_file(std::string file) const;

  // ---- the looks on the video mixes and the shader library (ops_shaders.cpp) ----
  std::expected<parts::LookFile, ApiError> shader_to_check(std::string_view mix, std::string_view slot) const;
  // The chains as they stand, with the files and libraries on offer; not compiled.
  std::expected<zelmor_api::shaders::ShaderList, ApiError> shaders_listed(
      const std::optional<std::string>& mix) const;
  Edited add_shader(const zelmor_api::ZelmorApiAddShaderParams& p);
  Edited remove_shader(const std::string& mix, const std::string& slot);
  Edited move_shader(const std::string& mix, const std::string& slot, std::uint32_t index);
  Edited set_shader_file(const std::string& mix, const std::string& slot, const std::string& file);
  Edited set_shader_amount(const std::string& mix, const std::string& slot, float amount);
  Edited set_shader_bind(const std::string& mix, const std::string& slot,
                         const std::map<std::string, std::string>& bind);
  Edited set_shader_param(const zelmor_api::ZelmorApiSetShaderParamParams& p);
  Edited set_shader_param_source(const zelmor_api::ZelmorApiSetShaderParamSourceParams& p);
  Edited set_shader_param_level(const zelmor_api::ZelmorApiSetShaderParamLevelParams& p);
  // Takes effect at once: the library is looked up at each use.
  Edited set_shader_library(const std::optional<std::string>& path);
  std::expected<zelmor_api::shaders::ShaderFile, ApiError> copy_shader_to_library(
      const std::string& file) const;

 private:
  std::expected<zelmor_api::shaders::VideoMix, ApiError> chain_of(std::string_view mix) const;
  StatePatch set_chain(zelmor_api::shaders::VideoMix chain);
  std::expected<zelmor_api::shaders::VideoMix, ApiError> edited_mix(
      const zelmor_api::layers::LayerEdit& edit, const std::vector<zelmor_api::shaders::VideoMix>* looks,
      const std::optional<std::filesystem::path>& folder) const;
  Edited look_edit(const zelmor_api::layers::LayerEdit& edit);
  std::optional<ApiError> no_audio_mix(std::string_view audio) const;

 public:
  // ---- the addresses seen and the filter preview (ops_setup.cpp) ----
  void observe_seen(const std::vector<zelmor_api::frames::SeenAddr>& seen);
  // What a filter would send of the addresses seen and the hub's own.
  std::expected<zelmor_api::state::FilterPreview, ApiError> filter_preview(
      const std::vector<std::string>& lines) const;

  // ---- the video-mix service (store_shaders.cpp, parts::Shaders) ----
  // The window's device taken for the engines, and the video applied on it.
  void share_window_device(video_mixes::Device device);

 private:
  void make_shaders(std::shared_ptr<zelmor_video_depth::Service> depth,
                    std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu);
  void shaders_turn(Instant now);

 public:
  // ---- what the hub observes live (observe.cpp, parts::Live) ----
  void observe(const router::Event& event);
  zelmor_api::state::Levels levels() const;
  void set_show_window(std::function<void(std::string)> hook) { live_.set_show_window(std::move(hook)); }
  void set_open_link(std::function<void(std::string)> hook) { live_.set_open_link(std::move(hook)); }
  Done open_link(std::string link) { return live_.open_link(std::move(link)); }
  // ---- video sources (store_video.cpp, parts::Videos) ----
  // Takes the openings' answers, notes a wake from sleep, and polls.
  void videos_turn(Instant now);

  // ---- renames (store_rename.hpp, ops_rename.cpp) ----
  Edited rename_input(const std::string& input, const std::string& to);
  Edited rename_destination(const std::string& name, const std::string& to);
  Edited rename_mix(zelmor_api::shaders::MixKind kind, const std::string& name, const std::string& to);
  // Carries a rename into the running vibe and routing and logs it; no commit.
  void follow_rename(const rename::Rename& rename);
  void repoint_slots(const rename::Rename& rename);
  // A machine file about to be written, with the logged renames carried into it.
  std::string renamed_on_disk(std::string_view text, std::size_t part) const;

  // ---- rebinding a missing name (ops_rebind.cpp) ----
  Edited rebind(const std::string& from, const std::string& to);

  // ---- moving a row within its list (ops_order.cpp) ----
  Edited reorder(zelmor_api::state::RowKind kind, const std::string& name,
                 const zelmor_api::state::Placement& to);

  // ---- trying a row's endpoints again (ops_retry.cpp) ----
  Edited retry_row(std::optional<zelmor_api::state::RetryKind> kind, const std::optional<std::string>& name);
  // What stands behind a row of that kind and name; none: no such row.
  std::optional<std::vector<retry::Of>> endpoints(zelmor_api::state::RetryKind kind,
                                                  std::string_view name) const;

 private:
  std::optional<ApiError> uncarried(const rename::Rename& rename, std::size_t part) const;
  void vibe_touched();
  void routing_touched();

 public:
  // ---- the video setup (video_setup.cpp; its door: parts::VideoEdits) ----
  // A newly added video channel feeds a mix an output shows; no commit.
  void feed_new_video(const std::string& channel);

  // ---- video edits that join other concerns (ops_video_edits.cpp) ----
  Edited set_video_mix_audio(const std::string& mix, const std::string& audio);
  Edited set_enabled(const zelmor_api::ZelmorApiSetEnabledParams& p);
  Edited enable_input(const std::string& reference, bool enabled);
  // Renames through the one rename machinery (ops_rename.cpp's `follow_rename`).
  Edited rename_video_output(const std::string& output, const std::string& to);
  Edited rename_shader(const std::string& mix, const std::string& slot, const std::string& to);

 public:
  zelmor_api::history::Author author() const { return context_.author(); }
  // An edit request's record opened before it runs; after: its entry, the
  // clean position, a commit when needed. A refused request (`accepted`
  // false) makes no entry, and what it changed before its refusal goes back.
  void begin_edit(std::string label, zelmor_api::history::Author by, bool plugin_state,
                  std::optional<std::string> document);
  void finish_edit(bool accepted);

  // Now, on the clock of the commits' deadlines; tests stand in for it.
  Instant clock() const { return context_.now(); }

 private:
  Store() = default;

  // ---- the documents, part by part (doc_parts.cpp) ----
  using Installing = parts::Installing;
  struct DocPart;
  // A capture put in place, part by part, and committed with `touched`.
  StatePatch installed(documents::Doc doc, Touch touched);
  static const std::vector<DocPart>& doc_parts();
  void save_plugins(documents::Doc& doc, bool texts);
  void restore_plugins(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_controllers(documents::Doc& doc, bool texts);
  void restore_controllers(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_video(documents::Doc& doc, bool texts);
  void restore_video(const documents::Doc& doc, const documents::Doc& now, Installing& installing);

  void replay_opened(std::uint64_t ticket, ovanti_base::Result<replay::Take> take);
  void put_layers(ovanti_toml::Table& root) const;
  void reload_config(config::Config config, const routing::Routing& routing);
  // The running routing's records with the edits its file does not have yet,
  // as its next save would write them.
  routing::Routing routing_as_running();
  HubState project() const;
  void fill_layers(HubState& next) const;
  void flush_config(Instant now);
  std::expected<void, std::string> write_machine(std::size_t file);
  // The hub's edits of machine file `file` that its file has not had yet
  // laid onto `on_disk`, a text changed under the hub.
  std::expected<ovanti_toml::Merged, std::string> lay_unsaved(std::size_t file, std::string_view on_disk) const;
  // The final flush of the machine files changed under the hub.
  void save_over_hand_edits();
  std::expected<std::string, std::string> config_text(std::string_view text) const;
  std::string config_rendered(ovanti_toml::Document doc) const;
  std::expected<std::string, std::string> render(std::size_t file, std::string_view text) const;
  std::expected<std::string, std::string> save_text(std::size_t file, std::string_view text);
  void send_sync();

  // The parts (each says what it owns in its header), built in this order and
  // released in the reverse (the worker first).
  parts::Replays replays_;
  parts::Switches switches_;
  parts::Vibe vibe_;
  parts::Routing routing_;
  parts::MappingSets mappings_{core_, routing_, *this};
  parts::IoLayers io_layers_{core_, files_, marks_, routing_, video_setup_, context_, *this};
  parts::PluginTexts texts_;
  // The running slots' states are being read for the routing's autosave.
  bool routing_states_out_ = false;
  parts::PluginNews news_;
  parts::Mixes mixes_;
  parts::Link link_;
  parts::Shaders shaders_;
  parts::RenameLog rename_log_;
  parts::VideoSetup video_setup_;
  parts::Context context_;
  parts::Running core_;
  parts::PresentLook present_;
  parts::Live live_;
  parts::Videos videos_;
  parts::Takes takes_;
  parts::Senders senders_;
  // The destinations routed since the router last had them: they go with
  // the next settings sent, or alone at the end of a commit that sends none.
  std::shared_ptr<const std::vector<config::DestConfig>> dests_due_;
  parts::Patches patches_;
  parts::Files files_;
  parts::Dests dests_;
  // The hosted services, released where their servers always were.
  parts::Services services_;
  parts::Settings settings_{core_, services_, *this};
  parts::Mesh mesh_{*this, core_, link_, senders_, mesh_rows_, patches_};
  parts::MeshRows mesh_rows_;
  parts::Clipboard clipboard_;
  parts::Engine engine_;
  parts::Plugins plugins_;
  parts::Outputs outputs_;
  parts::Apps apps_;
  parts::Inputs inputs_;
  // The undo tree, the edit or gesture being recorded, and the journal.
  documents::Record history_;
  // The vibe's files, saves and open documents, on the parts above.
  parts::VibeFiles vibe_files_{*this,
                               vibe_,
                               core_,
                               files_,
                               context_,
                               switches_,
                               history_,
                               video_setup_,
                               senders_,
                               routing_,
                               [this](std::string_view text) { return save_text(0, text); }};
  // The video setup's door, on the parts above.
  parts::VideoEdits video_edits_{*this,
                                 video_setup_,
                                 routing_,
                                 vibe_,
                                 shaders_,
                                 videos_,
                                 core_,
                                 context_,
                                 patches_,
                                 [this] { return shader_base(); },
                                 [this] { present_.keep(present_now()); }};
  // The routing's files and library, on the parts above.
  parts::RoutingFiles routing_files_{*this, routing_, core_, plugins_, files_, switches_, patches_};
  // The history's host, on the parts above and the store's captures.
  parts::DocsHost history_host_{*this,          *this, context_, core_,     vibe_files_,
                                routing_files_, vibe_, routing_, mappings_, io_layers_};
  parts::MachineMarks marks_;
  Wake wake_;
  std::function<std::pair<Wake::Mono, Wake::Wall>()> wake_clocks_;
  Realiser worker_;
};

}  // namespace zelmor::plane
