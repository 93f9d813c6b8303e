// The hub's one authoritative state and the only way to change it. The
// `Store` holds the configuration in force with the documents it came from,
// the running setup (hubs and channels, routing, vibe, plug-in slots, sync
// settings), what the hub observes live, the last committed `HubState` with
// the patches that led to it, the undo history and the journal, the autosave
// deadlines, the hosted services and the plane's worker. `Exec` is the store
// behind its one lock, seen as the hub's API.
//
// The operations of the parts still to come (live edits of video,
// plug-ins, mesh) answer `not_supported` with the operation's name until
// they are built here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovanti-mix/chain.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/documents/history.hpp"
#include "ovanti-zelmor/live/router/cmd.hpp"
#include "ovanti-zelmor/live/router/hub.hpp"
#include "ovanti-zelmor/live/router/tap.hpp"
#include "ovanti-zelmor/setup/layers/switch.hpp"
#include "ovanti-zelmor/beat/link/commands.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/api/plane/beat_follow.hpp"
#include "ovanti-zelmor/api/plane/calls.hpp"
#include "ovanti-zelmor/api/plane/mcp_host.hpp"
#include "ovanti-zelmor/api/plane/model.hpp"
#include "ovanti-zelmor/api/plane/realise.hpp"
#include "ovanti-zelmor/api/plane/stack_clip.hpp"
#include "ovanti-zelmor/api/plane/store_parts.hpp"
#include "ovanti-zelmor/shell/retry/backoff.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/layers/edits.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/patch.hpp"

namespace zelmor::replay {
struct Host;
}  // namespace zelmor::replay

namespace ovanti_mix {
class AudioLink;
}  // namespace ovanti_mix

namespace zelmor::takes {
class Control;
}

namespace zelmor::oscquery {
class Host;
}

namespace zelmor::sources {
class AppTaps;
}

namespace zelmor::plane {

using zelmor_api::state::Changes;
using zelmor_api::state::HubState;
using zelmor_api::state::PathValue;
using zelmor_api::state::StatePatch;
using Json = nlohmann::json;
using ovanti_api::ApiFuture;

inline constexpr std::size_t kPatchRing = 1024;
inline constexpr auto kAutosaveDelay = std::chrono::milliseconds(500);
inline constexpr auto kDiskCheck = std::chrono::seconds(2);
inline constexpr std::uint32_t kMaxDelayMs = 5000;

// Everything `Store::make` is built from.
struct StoreInit {
  Sync sync;
  ovanti_rt::Sender<router::RouterCmd> router_tx;
  ovanti_rt::Sender<link::LinkCmd> link_tx;
  Setup setup;
  // The configuration file in use; none when the plane runs from
  // destination names only.
  std::optional<config::ConfigFile> config;
  // The recording control; none: this hub has no recorder.
  std::shared_ptr<takes::Control> recorder;
};

// The journal's redaction of secrets, used by the plane's tests too.
using documents::kRedacted;
using documents::redact_secrets;
// The other way, on replay: a redacted key keeps the key of the `current`
// text (none when it has none); any other text is given back as it is.
std::string restore_secrets(std::string_view replayed, std::string_view current);

// The machine files and layers whose edits are written back; the values
// from `nobody` on are paths no file holds.
enum class Owner : std::uint8_t { configuration, inputs_file, outputs_file, routing, vibe, nobody };
// The owner of a state path.
Owner owner_of(std::string_view path);
// Whether `changes` edit a file of `owner`; edits of placeholder rows (a
// `missing` destination, input or channel in either state) count for none.
bool touches(Owner owner, const std::vector<PathValue>& changes, const HubState& next,
             const HubState& current);

// The whole text of a file; none when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

class Store : public documents::Host {
 public:
  // Never fails: what cannot be read stays empty or at its default.
  static std::unique_ptr<Store> make(StoreInit init);
  ~Store();

  // ---- commit and change patches ----
  StatePatch commit_touching(bool touch_sync, bool touch_files, bool touch_all_files);
  StatePatch record(HubState next, std::vector<PathValue> changes);
  Changes changes_since(std::optional<std::uint64_t> cursor) const;
  // The patches recorded since the last call, for the console's pages.
  std::vector<StatePatch> take_page_queue();

  // ---- timed work ----
  void tick(Instant now);
  std::chrono::nanoseconds wait(Instant now, std::chrono::nanoseconds longest) const;
  static std::expected<std::uint32_t, ApiError> delay(std::uint32_t ms);
  void realised();
  // Writes every file still waiting for its deadline that has not changed
  // on disk (the final flush).
  void flush_all(Instant now);

  // ---- the router's live feed ----
  void observe(const router::Event& event);
  void observe_devices(std::vector<dest_table::DeviceInfo> devices);
  // The audio devices the channels capture: `lister` is run off the plane
  // now and whenever the flag `devices_changed` gives is raised; `watch`
  // is kept while the store lives.
  void list_devices_with(std::function<DeviceReading()> lister, std::shared_ptr<void> watch);
  std::shared_ptr<std::atomic<bool>> devices_changed() const { return devices_.changed; }
  void observe_audio_devices(DeviceReading reading);
  void observe_dest_status(std::vector<reach::DestStatus> status);
  void observe_soloed(std::vector<std::string> soloed);
  void observe_in_live(std::map<std::string, bool> live);
  void observe_out_live(std::vector<std::pair<std::string, bool>> live);
  void observe_link(zelmor_api::state::LinkStatus status);

  // ---- the running parts ----
  Present present_now() const;
  // Recomputes the present and commits when it differs from the kept one.
  void look();
  // The engine the chains are handed to; none: the layout is kept unsent.
  void set_audio(std::shared_ptr<ovanti_mix::AudioLink> audio);
  void set_monitor_host(MonitorHost host);

  // ---- hooks every commit runs (the live-edit parts) ----
  void dest_outputs_into(std::vector<zelmor_api::state::Destination>& rows) const;
  // The outputs looked at again when due (ops_outputs.cpp), and what a look found.
  void outputs_tick(Instant now);
  void outputs_found(OutputsFound found);
  // The I/O buffer size asked of devices: the hub's, a destination's or a
  // device input's own (ops_outputs.cpp).
  std::expected<StatePatch, ApiError> set_buffer_frames(std::uint32_t frames, const std::optional<std::string>& dest,
                                                        const std::optional<std::string>& channel);
  std::expected<zelmor_api::monitor::OutputDevices, ApiError> list_output_devices() const;
  bool path_to_sync();
  ovanti_mix::ChainLayout layout_beside() const;
  void send_chains(ovanti_mix::NewInserts inserts);
  void follow_beat(const HubState& next);
  bool follow_takes();
  zelmor_api::layers::TakeLayers layer_names() const;
  void mark_removable(HubState& next) const;
  std::optional<std::string> input_kept(const zelmor_api::state::Input& hub,
                                        const zelmor_api::state::Channel& channel) const;
  std::optional<inputs::InputChannel> own_settings(const zelmor_api::state::Input& hub,
                                                   const zelmor_api::state::Channel& channel) const;
  bool midi_adoptable(std::string_view name) const;


  // ---- documents and history (the store as the history's host) ----
  documents::Doc capture(bool plugin_state, bool texts) override;
  documents::Running running() const override;
  std::expected<StatePatch, ApiError> install_walked(documents::Mode mode, documents::Doc to,
                                                     const documents::Doc& left) override;
  std::expected<StatePatch, ApiError> install_doc(documents::Doc doc) override;
  StatePatch commit() override { return commit_touching(false, false, false); }
  std::string routing_alias(std::string_view name) const override;
  std::string inputs_alias(std::string_view name) const override;
  std::string outputs_alias(std::string_view name) const override;
  bool vibe_exists(std::string_view name) const override;
  bool routing_exists(std::string_view name) const override;
  void write_routings(const documents::Doc& to, const documents::Doc& left) override;
  // ---- the vibes in the history (doc_history.cpp) ----
  // Open documents take the texts a history move reached, by their
  // current names; the running vibe is left to the install.
  void install_docs(const std::map<std::string, std::string>& texts);
  // The running vibe's part of a captured document put in place; whether
  // anything of it changed.
  bool install_vibe(const documents::Settings& settings);
  std::expected<StatePatch, ApiError> install_vibe_document(const documents::Doc& to, const documents::Doc& left);
  // The history position of the nearest edit, from where the history
  // stands up to its start, that changed the vibe now called `name`.
  std::uint64_t last_touch(std::string_view name) const;
  // The running vibe's file holds what runs: the clean position is taken
  // now, or once the edit being recorded has become an entry.
  void mark_clean();
  // After an edit became an entry and after a history move: the clean
  // position noted as pending is taken, and the unsaved-edits flag of a
  // vibe file that does not save itself follows from it.
  void settle_clean();
  documents::Record& history() { return history_; }
  const documents::Record& history() const { return history_; }

  // ---- operations: delays, mixes ----
  std::expected<StatePatch, ApiError> set_signal_delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_device_delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_mix_gain(const std::string& mix, const std::string& input,
                                                   float gain);
  // ---- mix gains and solo (ops_mixes.cpp) ----
  // The audio mix of that name (trimmed): `main`, `replays` or a user mix.
  std::expected<std::string, ApiError> audio_mix(std::string_view given) const;
  struct ReplayChannel {
    std::string hub;
    std::string channel;
    zelmor_api::state::InputKind kind;
  };
  // None when the reference is no replay's channel (look among the local ones).
  std::expected<std::optional<ReplayChannel>, ApiError> replay_channel(std::string_view reference) const;
  std::expected<StatePatch, ApiError> set_replays_gain(const std::string& reference, float gain);
  // The router's mark only: nothing is stored, the state shows what the router reports.
  std::expected<StatePatch, ApiError> set_solo(const std::string& input, bool solo);
  // The router's copy of the gains and crossings follows the store's.
  void gains_to_router();
  // ---- operations: live edits ----
  std::expected<StatePatch, ApiError> set_beat_follow(std::optional<std::string> source,
                                                      std::optional<bool> proposes);
  std::expected<StatePatch, ApiError> reset_input(const std::string& input);
  // ---- operations: the hub's switches (ops_setup.cpp) ----
  std::expected<StatePatch, ApiError> set_oscquery_enabled(bool on);
  // The first use of OSC (an OSC input or destination added) turns
  // OSCQuery on, unless the user's configuration says otherwise. No commit.
  void osc_used();
  std::expected<StatePatch, ApiError> set_record_video(bool on);
  std::expected<StatePatch, ApiError> set_record_video_cap(zelmor_api::state::VideoCap cap);
  // 0 (no cap) or 1..=240 frames a second.
  std::expected<StatePatch, ApiError> set_ndi_max_fps(std::uint32_t fps);
  // The rate saved for the next start; the running rate stays.
  std::expected<StatePatch, ApiError> set_sample_rate(std::uint32_t rate);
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
  // The rows of announced devices, completed from what their hellos said.
  void announced_into(std::vector<zelmor_api::state::Destination>& rows) const;
  // Whether a host names this machine (the loop guard); tests stand in.
  std::function<bool(std::string_view)> names_this_machine;

  // ---- inputs and channels (ops_inputs.cpp) ----
  // `device` is folded into `source` by the caller.
  std::expected<StatePatch, ApiError> add_input(zelmor_api::ZelmorApiAddInputParams add);
  std::expected<StatePatch, ApiError> remove_input(const std::string& reference);
  // The change's `input` names the channel; every other field present is a change.
  std::expected<StatePatch, ApiError> update_input(zelmor_api::ZelmorApiUpdateInputParams change);
  std::expected<StatePatch, ApiError> update_input_now(const zelmor_api::ZelmorApiUpdateInputParams& change);
  // Installs a changed inputs list without committing.
  std::expected<void, ApiError> put_inputs(inputs::Inputs next);
  std::expected<StatePatch, ApiError> set_inputs(inputs::Inputs next);
  // The channel a reference names on this machine, with its local kind.
  std::expected<std::pair<std::string, zelmor_api::state::InputKind>, ApiError> local_channel(
      std::string_view reference) const;
  std::optional<zelmor_api::state::InputKind> local_kind(const zelmor_api::state::Channel& channel) const;
  // Forgets a local channel's gains, crossings and plug-in slots.
  void forget_dependents(std::string_view name);

  // ---- MIDI device rows and filter adoption (midi_rows.cpp) ----
  // Whether the device rows changed; does not commit.
  bool follow_midi();
  // Whether a `[midi] inputs` filter became rows; does not commit.
  bool adopt_midi_filters();

  // ---- app taps split into one channel per app (store_apps.cpp) ----
  // Starts and stops the splits the inputs want, names the app channels and
  // routes them; whether the app channel rows changed. Does not commit.
  bool follow_apps();
  // Whether the app taps changed since they were last followed.
  bool app_taps_changed() const;
  // The app channels and the splits that failed, into what runs now.
  void apps_present(Present& present) const;
  // The app taps the store follows (none: the process's own).
  void set_app_taps(std::shared_ptr<sources::AppTaps> taps) { app_taps_ = std::move(taps); }

  // ---- the configuration's text (ops_config.cpp) ----
  std::expected<zelmor_api::state::ConfigStatus, ApiError> create_user_config();
  // Writes the inputs (1) or outputs (2) file of the running part; the path
  // when its text changed.
  std::expected<std::optional<std::filesystem::path>, std::string> write_part(std::size_t file, bool force);
  // The autosave of a part: nothing without its folder, for a locked part,
  // a newer format or a configuration that is not written.
  std::expected<void, std::string> flush_part(std::size_t file);

  // ---- live observations (observe.cpp) ----
  zelmor_api::state::Levels levels() const;
  void set_meters(MeterSource meters) { meters_ = std::move(meters); }
  void observe_video_live(std::vector<std::string> live);

  // ---- the window's hooks (observe.cpp) ----
  // Each replaces the hook held before.
  void set_show_window(std::function<void(std::string)> hook) { show_window_ = std::move(hook); }
  void set_open_link(std::function<void(std::string)> hook) { open_link_ = std::move(hook); }
  // Asks the window to open the link; a headless hub has no window to ask.
  std::expected<void, ApiError> open_link(std::string link);

  // ---- the MCP endpoint (store_mcp.cpp) ----
  // Commits the switch, then turns the hosted endpoint on or off with it;
  // the patch is the commit's, made before the endpoint changes.
  std::expected<StatePatch, ApiError> set_mcp_enabled(bool on);
  // Applies the setup's `[api]` to the console's host and keeps it (an
  // earlier one is released, stopping its server). No commit.
  zelmor_api::state::McpStatus host_mcp(McpHost host);
  zelmor_api::state::McpStatus mcp_status() const;
  // ---- OSCQuery (store_oscquery.cpp) ----
  // Takes over the console's OSCQuery switch (releasing an earlier one),
  // applies `[oscquery] enabled` to it and commits.
  zelmor_api::state::OscQueryState host_oscquery(std::unique_ptr<oscquery::Host> host);
  // Stops the server, withdraws its advertisements and lets go of the switch.
  void unhost_oscquery();
  // The addresses seen, in address order, each with the router's last record.
  std::vector<zelmor_api::frames::SeenAddr> seen_addrs() const;
  // The actions a control can drive now.
  zelmor_api::control::ActionList list_actions() const;
  // ---- Link (ops_setup.cpp) ----
  // The last status Link reported; "Link has not reported yet" before it.
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_status() const;
  // Offers a command to the Link generator without waiting and answers the
  // status as of now (one stamped now while Link has not reported); "no Link
  // session to send it to" when the command cannot be queued.
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_send(link::LinkCmd command);
  // ---- takes (store_takes.cpp) ----
  // The recorder's takes folder, else the one the hub was started with;
  // `failed` "this hub has no takes directory" without either.
  std::expected<std::filesystem::path, ApiError> takes_dir() const;
  // The folder of a finished take by its folder name; a take still being
  // recorded, or none of that name, is refused.
  std::expected<std::filesystem::path, ApiError> finished_take(std::string_view name) const;
  std::expected<void, ApiError> rename_take(std::string_view name, std::string_view custom_name);
  // Moves the take to the trash beside the takes folder.
  std::expected<void, ApiError> delete_take(std::string_view name);
  // ---- replays (ops_replay.cpp) ----
  struct ReplayEntry;
  // Lent once the router runs: without it every replay start is refused.
  void set_replay_host(std::shared_ptr<const replay::Host> host);
  std::expected<zelmor_api::state::ReplaySource, ApiError> replay_start(
      const zelmor_api::ZelmorApiReplayStartParams& params);
  std::expected<zelmor_api::state::ReplaySource, ApiError> replay_stop(std::string_view name);
  std::expected<StatePatch, ApiError> set_replay_route(const std::string& channel,
                                                       zelmor_api::state::AudioRoute route);
  std::shared_ptr<const replay::Host> replay_host_;
  // Opening, failed and playing replays, in the order they were started.
  std::vector<std::shared_ptr<ReplayEntry>> replay_entries_;
  channels::Hubs& replay_hubs() { return hubs_; }
  std::vector<router::Playing>& sync_router_replays() { return sync_.router.replays; }
  // The routes of the playing replays' channels, under their channel ids.
  void capture_replays(documents::Doc& doc) const;
  // The playing replays as the routes of `to` put them back, each a changed
  // copy, and a note for every route whose replay has stopped; a route that
  // would swap a live channel twice is refused.
  struct ReplaysBack {
    std::vector<router::Playing> copies;
    std::vector<std::string> notes;
  };
  std::expected<ReplaysBack, ApiError> replays_for(const documents::Doc& left, const documents::Doc& to) const;
  std::optional<ApiError> replays_refused(const documents::Doc& left, const documents::Doc& to) override;
  // Puts the copies in place of the playing replays of their hubs.
  void put_back_replays(std::vector<router::Playing> copies);
  // ---- the addresses seen and the filter preview (ops_setup.cpp) ----
  void observe_seen(const std::vector<zelmor_api::frames::SeenAddr>& seen);
  // What a filter would send of the addresses seen and the hub's own.
  std::expected<zelmor_api::state::FilterPreview, ApiError> filter_preview(
      const std::vector<std::string>& lines) const;

  // ---- the routing as a document (routing_doc.cpp) ----
  // The routing's rows for `list_layers`.
  zelmor_api::layers::LayerList routing_list() const;
  // Reads a routing of the library without switching to it.
  std::expected<zelmor_api::layers::LayerReport, ApiError> routing_load(const std::string& name) const;
  // Switches now or arms a switch on the next beat or bar line; `late_us`
  // lets a press just after a line still take that line.
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> routing_switch_late(const std::string& name,
                                                                               zelmor_api::layers::SwitchAt at,
                                                                               std::uint64_t now_us,
                                                                               std::uint64_t late_us);
  // Drops a pending routing switch and what it prepared, without a word.
  void routing_cancel_quiet();
  std::expected<zelmor_api::layers::LayerSaved, ApiError> routing_save(const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> routing_rename(const std::string& name,
                                                                         const std::string& to);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> routing_save_as(const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> routing_new(const std::string& name,
                                                                      const std::optional<std::string>& from);
  std::expected<void, ApiError> routing_delete(const std::string& name);
  // Sets the lock of the running routing (no name, or its name) or of
  // another routing's file; the caller commits.
  std::expected<void, ApiError> routing_lock(bool locked, const std::optional<std::string>& name);
  // The text a revert of the routing goes back to.
  std::expected<std::string, ApiError> routing_revert_text(const std::optional<std::string>& name) const;
  std::expected<StatePatch, ApiError> routing_revert(const std::optional<std::string>& name,
                                                     std::optional<std::string> text);
  // ---- the running routing on disk (routing_doc.cpp) ----
  // The routing's text as it would be written now, with the plug-in states
  // written under `folder` when one is given.
  std::expected<std::string, std::string> routing_text(const std::optional<std::filesystem::path>& folder);
  std::expected<std::filesystem::path, std::string> write_routing();
  // The autosave, when its deadline came.
  void flush_routing();
  // Records the running routing's file as last seen on disk.
  void note_routing();
  bool routing_autosaves() const;
  // The configuration's text with `[layers] routing` naming the running routing.
  std::expected<std::string, std::string> with_routing_name(std::string_view config) const;
  // The running routing as the text of a new library entry in `folder`: never locked.
  std::expected<std::string, std::string> routing_as_new(const std::filesystem::path& folder);
  // Rewrites the routings a history move changed, but the running one.
  void write_routings(const std::map<std::string, std::string>& to, const std::map<std::string, std::string>& left);
  // ---- what vibe and routing switches share (switches.cpp) ----
  // A switch whose document must be read, with a new ticket: on its line
  // when there is one, else as soon as read.
  PendingSwitch pend(const std::string& name, zelmor_api::layers::SwitchAt at,
                     const std::optional<layers::switching::Landing>& line, std::uint64_t now_us);
  // Shows the switch whose document is being read; the answer to it.
  zelmor_api::layers::LayerSwitch reading(std::string_view noun, const PendingSwitch& pending,
                                          std::optional<std::string> reason);
  // Whether the worker's answer `ticket` is for the pending switch and read
  // well; a failed read drops the switch and keeps why in `failed_note`.
  bool answer_counts(std::string_view noun, std::optional<PendingSwitch>& pending, bool prepared,
                     std::uint64_t ticket, const std::optional<std::string>& error,
                     std::optional<std::string>& failed_note);
  // At its moment a prepared switch lands (`land`); one not prepared by its
  // line rolls to the next line.
  void tick_pending(std::string_view noun, std::optional<PendingSwitch>& pending, bool prepared,
                    std::uint64_t now_us, const std::function<void()>& land);
  // ---- routing switches (switches.cpp) ----
  // The worker's answer to a routing switch's read.
  void routing_read(std::uint64_t ticket, std::expected<routing::Opened, std::string> read);
  void routing_tick(std::uint64_t now_us);
  void land_routing(routing::Opened opened);
  // ---- vibe switches on the beat (switches.cpp) ----
  // The worker's answer to a vibe switch's read.
  void vibe_read(std::uint64_t ticket, std::expected<vibes::Opened, std::string> read);
  void vibe_tick(std::uint64_t now_us);
  // Arms at the router the prepared switch that waits for its line, or
  // withdraws an armed one; every commit calls it.
  void arm();
  // Replans the offers and the video setup in force on the running vibe;
  // whether they changed.
  bool controls_to_sync();
  // Puts a vibe live, keeping the one left's edits.
  StatePatch switch_to(vibes::Opened vibe);
  StatePatch apply(vibes::Opened vibe);
  // The plane's latest Link report, as the beat lines read it.
  std::optional<layers::switching::LinkReport> link_report() const;
  // Microseconds on the hub clock; tests step it.
  std::function<std::uint64_t()> hub_now = [] { return router::now_us(); };
  // The state bytes of a running plug-in slot, by its name; none: the slot
  // keeps the bytes it was loaded with. Unset: this hub hosts no plug-ins.
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&)> plugin_state;
  // ---- the shader stack clipboard (stack_clip.cpp) ----
  std::expected<StatePatch, ApiError> stack_copy(const std::string& mix);
  std::expected<StatePatch, ApiError> stack_paste(const std::string& mix, zelmor_api::shaders::StackControls controls);
  // The running mapping set's rows as the clipboard reads and writes them.
  stack::Mappings stack_mappings;
  // The video mixes' looks, as the video side sets them.
  std::vector<zelmor_api::shaders::VideoMix>& video_looks() { return looks_; }
  // ---- the layer operations, one branch per layer kind (layer_ops.cpp) ----
  zelmor_api::layers::LayerLists list_layers(std::optional<zelmor_api::layers::Layer> layer) const;
  std::expected<zelmor_api::layers::LayerReport, ApiError> layer_load(zelmor_api::layers::Layer layer,
                                                                      const std::string& name);
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> layer_switch(zelmor_api::layers::Layer layer,
                                                                        const std::string& name,
                                                                        zelmor_api::layers::SwitchAt at,
                                                                        std::uint64_t now_us);
  std::expected<StatePatch, ApiError> layer_cancel(zelmor_api::layers::Layer layer);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> layer_save(zelmor_api::layers::Layer layer,
                                                                     const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::OpenDoc, ApiError> layer_open(zelmor_api::layers::Layer layer,
                                                                  const std::string& name);
  std::expected<StatePatch, ApiError> layer_close(zelmor_api::layers::Layer layer, const std::string& name,
                                                  bool discard);
  std::expected<StatePatch, ApiError> layer_edit(zelmor_api::layers::Layer layer, const std::string& name,
                                                 const zelmor_api::layers::LayerEdit& edit);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> layer_rename(zelmor_api::layers::Layer layer,
                                                                       const std::string& name,
                                                                       const std::string& to);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> layer_save_as(zelmor_api::layers::Layer layer,
                                                                        const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> layer_new(zelmor_api::layers::Layer layer,
                                                                    const std::string& name,
                                                                    const std::optional<std::string>& from);
  std::expected<void, ApiError> layer_delete(zelmor_api::layers::Layer layer, const std::string& name);
  std::expected<StatePatch, ApiError> layer_lock(zelmor_api::layers::Layer layer, bool locked,
                                                 const std::optional<std::string>& name);
  std::expected<StatePatch, ApiError> layer_revert(zelmor_api::layers::Layer layer,
                                                   const std::optional<std::string>& name,
                                                   std::optional<std::string> text);
  // The text a revert goes back to; the plane core puts it into a request
  // that came without one, so that the journal replays without the file.
  std::expected<std::string, ApiError> layer_revert_text(zelmor_api::layers::Layer layer,
                                                         const std::optional<std::string>& name) const;
  // The refusal of an operation a mapping set does not take.
  static ApiError mappings_cannot(std::string_view operation);

  // ---- the running vibe, its library and open documents (vibe_docs.cpp) ----
  // Whether the running vibe writes itself 500 ms after an edit.
  bool vibe_autosaves() const;
  // Writes a pending autosave of the running vibe (a failed one is retried
  // with the back-off); commits when it wrote.
  void flush_vibe(Instant now);
  std::expected<std::filesystem::path, std::string> write_vibe();
  std::expected<std::filesystem::path, std::string> write_shipped();
  std::expected<zelmor_api::layers::LayerSaved, ApiError> vibe_save(const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> vibe_save_as(const std::string& name);
  // The running vibe as a copy would be written: never locked.
  std::expected<std::string, std::string> current_text() const;
  std::expected<StatePatch, ApiError> vibe_lock(bool locked, const std::optional<std::string>& name);
  std::expected<void, ApiError> write_lock(bool locked);
  std::expected<std::string, ApiError> revert_text(const std::optional<std::string>& name) const;
  std::expected<StatePatch, ApiError> vibe_revert(const std::optional<std::string>& name,
                                                  std::optional<std::string> text);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> saved(const std::string& name) const;
  zelmor_api::layers::LayerState vibe_state() const;
  std::expected<zelmor_api::layers::LayerSaved, ApiError> vibe_new(const std::string& name,
                                                                   const std::optional<std::string>& from);
  std::expected<void, ApiError> vibe_delete(const std::string& name);
  std::expected<zelmor_api::layers::LayerReport, ApiError> vibe_load(const std::string& name);
  zelmor_api::layers::LayerList list_vibes() const;
  std::expected<StatePatch, ApiError> set_list(const std::vector<std::string>& names);
  std::expected<void, ApiError> open_doc(const std::string& name);
  std::expected<zelmor_api::layers::OpenDoc, ApiError> vibe_open(const std::string& name);
  std::expected<StatePatch, ApiError> vibe_edit(const std::string& name, const zelmor_api::layers::LayerEdit& edit);
  std::expected<StatePatch, ApiError> set_doc(const std::string& name, std::string text);
  std::expected<StatePatch, ApiError> vibe_close(const std::string& name, bool discard);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> vibe_rename(const std::string& from, const std::string& to);
  std::expected<std::filesystem::path, std::string> write_doc_file(const std::string& name);
  std::expected<std::string, ApiError> doc_revert_text(const std::string& name) const;
  // Writes the open documents whose autosave is due at `now`; commits when
  // there were any.
  void flush_docs(Instant now);
  // The vibe's current name after its renames.
  std::string vibe_alias(std::string_view name) const override;
  // The running vibe's text as it would be written now; none for the
  // shipped default or when it does not render.
  std::optional<std::string> projection() const;
  // Before a switch puts `vibe` live: the running vibe's pending write is
  // made and its unsaved edits stay open as a document; a vibe open as a
  // document takes its edits live. Whether those were unsaved.
  bool hand_over(vibes::Opened& vibe);
  // After a vibe went live with edits its file does not have.
  StatePatch live_with_edits();
  // A vibe put live at once (a revert of the running vibe).
  std::expected<StatePatch, ApiError> put_vibe_live(vibes::Opened vibe);

  // ---- mapping sets (mapping_sets.cpp) ----
  std::expected<layers::Library, ApiError> mapping_sets() const;
  zelmor_api::layers::LayerState mappings_state() const;
  static std::expected<void, ApiError> check_set(std::string_view name);
  std::expected<void, ApiError> write_set(const std::filesystem::path& folder) const;
  std::optional<std::filesystem::path> mappings_dir() const;
  zelmor_api::layers::LayerList mappings_list() const;
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> mappings_switch(const std::string& name,
                                                                           zelmor_api::layers::SwitchAt at,
                                                                           std::uint64_t now_us);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> mappings_save(const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> mappings_save_as(const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> mappings_new(const std::string& name,
                                                                       const std::optional<std::string>& from);
  std::expected<void, ApiError> mappings_delete(const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> mappings_rename(const std::string& name,
                                                                          const std::string& to);

  // ---- this machine's inputs and outputs files as layers (io_layers.cpp) ----
  // What switching to another inputs or outputs file would do.
  struct Landing {
    config::Config config;
    std::vector<zelmor_api::layers::LayerChange> changes;
    std::vector<std::string> skipped;
  };
  std::expected<layers::Library, ApiError> io_library(zelmor_api::layers::Layer layer) const;
  std::expected<Landing, ApiError> io_landing(zelmor_api::layers::Layer layer,
                                              const config::files::Opened& file) const;
  // Installs a landing's inputs; refused (nothing changed) when they do not hold.
  std::expected<void, ApiError> land_inputs(const Landing& landing);
  void land_outputs(const Landing& landing);
  // The configuration falls due 500 ms from now, when it can be written.
  void arm_machine();
  std::expected<std::string, ApiError> io_revert_text(zelmor_api::layers::Layer layer,
                                                      const std::optional<std::string>& name) const;
  zelmor_api::layers::LayerList io_list(zelmor_api::layers::Layer layer) const;
  std::expected<zelmor_api::layers::LayerReport, ApiError> io_load(zelmor_api::layers::Layer layer,
                                                                   const std::string& name) const;
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> io_switch(zelmor_api::layers::Layer layer,
                                                                     const std::string& name,
                                                                     zelmor_api::layers::SwitchAt at,
                                                                     std::uint64_t now_us);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> io_save(zelmor_api::layers::Layer layer,
                                                                  const std::optional<std::string>& name);
  std::expected<StatePatch, ApiError> io_lock(zelmor_api::layers::Layer layer, bool locked,
                                              const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> io_rename(zelmor_api::layers::Layer layer,
                                                                    const std::string& name,
                                                                    const std::string& to);
  std::expected<void, ApiError> io_delete(zelmor_api::layers::Layer layer, const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> io_new(zelmor_api::layers::Layer layer,
                                                                 const std::string& name,
                                                                 const std::optional<std::string>& from);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> io_save_as(zelmor_api::layers::Layer layer,
                                                                     const std::string& name);
  std::expected<StatePatch, ApiError> io_revert(zelmor_api::layers::Layer layer,
                                                const std::optional<std::string>& name,
                                                std::optional<std::string> text);
  // The renames of the inputs (0) and outputs (1) files, old name to current.
  const std::array<std::map<std::string, std::string>, 2>& io_renames() const { return io_renames_; }
  const std::map<std::string, std::string>& vibe_aliases() const { return vibe_aliases_; }

  // ---- vibe switches on the beat (switches.cpp) ----
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> switch_late(const std::string& name,
                                                                       zelmor_api::layers::SwitchAt at,
                                                                       std::uint64_t now_us, std::uint64_t late_us);
  // Drops a pending vibe switch with its prepared document, if any.
  void vibe_cancel();
  // A vibe ready in memory: the shipped default while it runs, an open
  // document with its edits, or the vibe loaded ahead while its file keeps
  // its modification time; none: it must be read from its file.
  std::expected<std::optional<vibes::Opened>, ApiError> ready(const std::string& name) const;
  // What `vibe` would offer to controller mappings with the libraries as
  // they are now.
  control::offers::Offered offered_by(const vibes::Opened& vibe) const;
  // `sync` with the offers and the video setup of `vibe`; the store is not
  // changed.
  router::SyncState planned_on(router::SyncState sync, const vibes::Opened& vibe) const;
  // ---- files changed on disk taken in (reload.cpp) ----
  // Takes in the texts given (the files as on disk for an empty request)
  // as one undoable change.
  std::expected<StatePatch, ApiError> reload(zelmor_api::ZelmorApiReloadParams request);
  // Fills each absent text with its file's text when that changed on disk,
  // so that what runs is what the journal records.
  void complete_reload(zelmor_api::ZelmorApiReloadParams& request) const;
  // The configuration's text as the store knows it.
  std::string known_config() const;

  const HubState& state() const { return state_; }
  // The whole state as clients read it (`get_state`).
  const HubState& hub_state() const { return state_; }
  std::uint64_t rev() const { return state_.rev; }
  Realiser& worker() { return worker_; }
  const std::vector<JournalEntry>& journal() const { return history_.entries(); }
  const std::optional<std::filesystem::path>& journal_file() const { return history_.journal_path(); }
  zelmor_api::history::HistoryList history_list() const;
  // Whether the configuration in use may be written: it has a file and came
  // from `--config` or is the user's own.
  bool config_writable() const;
  bool touched_flag() const { return touched_flag_; }
  std::optional<Instant> config_due() const { return config_due_; }
  const Setup& setup() const { return setup_; }
  const Sync& sync() const { return sync_; }
  const channels::Hubs& hubs() const { return hubs_; }
  const std::shared_ptr<BeatFollower>& follower() const { return follower_; }
  // The destinations removed since the start, whose tables the outputs file
  // loses.
  const std::set<std::string>& removed_dests() const { return removed_dests_; }

  // Read and set by `Exec`.
  zelmor_api::history::Author author = zelmor_api::history::Author::hub;
  // Up while a history move puts its documents in place.
  bool history_moving = false;

  // Tests stand in for the clock of the deadlines the commits set.
  std::function<Instant()> clock = [] { return Clock::now(); };
  // How a machine file's text is made from the store's records: one writer
  // per file, given the file's current text. The configuration's is built
  // in; the inputs and outputs files get theirs from the setup writers
  // (`plug_setup_writers`), which `make` plugs in.
  using FileWriter =
      std::function<std::expected<std::string, std::string>(const Store&, std::string_view text)>;
  std::array<FileWriter, 3> writers;

 private:
  friend class Exec;
  Store() = default;

  HubState project() const;
  // The running routing's dests, mutes and mixes laid over the running setup.
  void lay_routing(const routing::Routing& routing);
  // The disk watch: whether slot's file changed under the hub (reported
  // once), and the slot's file recorded as seen now.
  bool changed_under(std::size_t slot);
  const zelmor_api::shaders::VideoMix* video_mix(std::string_view name) const;
  // The clipboard's stack folder; none without a home folder.
  std::optional<std::filesystem::path> stack_dir() const;
  // Puts a newly read configuration into the running setup.
  void reload_config(config::Config config);
  void note_file(std::size_t slot);
  std::optional<ApiError> loops_back(const zelmor_api::state::Target& target);
  // Tells the generators which MIDI inputs (the filters and the rows) and
  // game pads to open.
  void want_devices();
  bool layer_autosaves(std::size_t file) const;
  void fill_layers(HubState& next) const;
  void flush_config(Instant now);
  std::expected<void, std::string> write_machine(std::size_t file);
  std::expected<std::string, std::string> config_text(std::string_view text) const;
  // `[layers]`: which document of each layer runs.
  std::expected<std::string, std::string> layers_text(std::string_view text) const;
  std::expected<std::string, std::string> render(std::size_t file, std::string_view text) const;
  std::expected<std::string, std::string> save_text(std::size_t file, std::string_view text);
  void send_sync();
  std::vector<zelmor_api::plugins::PluginSlot> slot_rows() const;

  // In the order they are released.
  Setup setup_;
  Sync sync_;
  channels::Hubs hubs_ = channels::Hubs::make(channels::LocalHub{});
  Present present_;
  std::vector<std::string> soloed_;
  std::vector<std::pair<std::string, bool>> outputs_live_;
  std::map<std::string, bool> inputs_live_;
  std::vector<std::string> video_live_;
  // The video sources queued to open.
  std::vector<std::string> videos_;
  std::vector<zelmor_api::shaders::VideoMix> looks_;
  std::optional<config::ConfigFile> config_;
  std::shared_ptr<takes::Control> recorder_;
  Noting noting_;
  ovanti_rt::Sender<router::RouterCmd> router_tx_;
  ovanti_rt::Sender<link::LinkCmd> link_tx_;
  HubState state_;
  std::deque<StatePatch> patch_ring_;
  std::vector<StatePatch> page_queue_;
  std::array<Written, 3> written_;
  std::optional<config::files::Parts> parts_;
  std::vector<zelmor_api::state::Ignored> ignored_;
  std::array<std::optional<std::string>, 3> part_texts_;
  std::optional<zelmor_api::state::LinkStatus> link_;
  bool link_own_ = false;
  std::vector<reach::DestStatus> dest_status_;
  std::vector<dest_table::DeviceInfo> devices_seen_;
  std::map<std::string, Seen> seen_;
  std::function<void(std::string)> show_window_;
  std::function<void(std::string)> open_link_;
  std::optional<McpHost> mcp_;
  std::unique_ptr<oscquery::Host> oscquery_;
  std::optional<vibes::Library> vibes_;
  vibes::Opened vibe_;
  routing::Opened routing_;
  std::string mapping_set_;
  std::map<std::string, std::string> vibe_aliases_;
  // A vibe open for editing beside the running one.
  struct VibeDoc {
    vibes::Vibe vibe;
    std::string text;
    std::optional<std::string> saved;
    std::optional<Instant> due;
  };
  std::map<std::string, VibeDoc> docs_;
  // The vibe read ahead of a switch.
  std::optional<vibes::Opened> vibe_ahead_;
  std::array<std::map<std::string, std::string>, 2> io_renames_;
  std::optional<PendingSwitch> vibe_switch_;
  std::optional<std::string> vibe_failed_;
  std::optional<PendingSwitch> routing_switch_;
  // What the pending switches prepared; the switch ticket both share; the
  // plug-in state bytes each slot kept, by slot name.
  std::optional<vibes::Opened> vibe_prepared_;
  std::optional<routing::Opened> routing_prepared_;
  std::uint64_t switch_ticket_ = 0;
  std::map<std::string, std::vector<std::uint8_t>> slot_states_;
  std::optional<stack::Stack> clipboard_;
  std::optional<std::string> routing_failed_;
  std::map<std::string, std::string> routing_aliases_;
  std::set<std::string> removed_dests_;
  std::vector<zelmor_api::plugins::PluginSlot> slots_;
  std::optional<EditorGesture> editor_gesture_;
  std::shared_ptr<ovanti_mix::AudioLink> audio_;
  ovanti_mix::ChainLayout chains_;
  std::optional<MonitorHost> monitor_;
  MeshWatch mesh_;
  AppsState apps_;
  std::shared_ptr<sources::AppTaps> app_taps_;
  DevicesState devices_;
  TakesWatch takes_;
  std::shared_ptr<BeatFollower> follower_ = std::make_shared<BeatFollower>();
  std::vector<std::pair<std::string, zelmor_api::monitor::MonitorOutput>> outputs_;
  std::optional<std::string> outputs_note_;
  // The undo tree, the edit or gesture being recorded, and the journal.
  documents::Record history_;
  DiskWatch watch_;

  // Plain fields.
  // Where the history stood when the running vibe's file last held what
  // runs; none when no position in the history matches the file.
  std::optional<std::uint64_t> vibe_clean_at_ = 0;
  std::optional<Instant> config_due_;
  std::optional<Instant> routing_due_;
  std::optional<Instant> vibe_due_;
  std::optional<Instant> monitor_due_;
  Transport transport_;
  retry::Backoff monitor_backoff_{std::chrono::seconds(1), false};
  bool monitor_pending_ = false;
  bool enabled_flag_ = false;
  bool touched_flag_ = false;
  std::array<bool, 3> machine_armed_{};
  std::array<bool, 3> machine_dirty_{};
  bool routing_dirty_ = false;
  bool vibe_locked_ = false;
  bool vibe_dirty_ = false;
  // The clean position is to be taken once the open edit is an entry.
  bool vibe_clean_pending_ = false;
  // Set when a vibe with unsaved edits is unlocked: its edits wait for an
  // explicit save.
  bool vibe_held_ = false;
  retry::Backoff vibe_backoff_{std::chrono::seconds(1), false};
  bool arm_flag_ = false;
  bool editor_flag_ = false;
  std::array<std::uint64_t, 2> monitor_marks_{};
  std::uint64_t replay_serial_ = 0;
  std::uint64_t slot_serial_ = 0;
  // A write that failed keeps its file due, retried with the back-off; the
  // reason shows in the state until a write succeeds.
  retry::Backoff save_backoff_{std::chrono::seconds(1), false};
  std::optional<std::string> save_failed_;

  // The destinations' loop guard, the meters `levels` reads, the sleep
  // watch and the MIDI presence seen at the last look.
  std::shared_ptr<reach::Machine> machine_;
  MeterSource meters_;
  Wake wake_;
  std::optional<std::array<std::uint64_t, 3>> midi_seen_;

  Realiser worker_;
};

// The store behind its one lock, as the hub's API. Every operation takes the
// lock itself, runs its store work and is finished after its first poll.
class Exec : public zelmor_api::ZelmorApiUnsupported {
 public:
  explicit Exec(std::unique_ptr<Store> store) : store_(std::move(store)) {}

  struct Locked {
    std::unique_lock<std::mutex> lock;
    Store& store;
    Store* operator->() { return &store; }
  };
  Locked lock() { return {std::unique_lock(mutex_), *store_}; }

  // Runs one request with the history, commit and journal work around it.
  std::expected<ZelmorResponse, ApiError> execute(ZelmorRequest request, Author author);
  // Replays journal entries in order; the count given.
  std::expected<std::uint64_t, ApiError> replay(const std::vector<JournalEntry>& entries);
  // The work a request runs off the plane thread: none but for a latency
  // measurement.
  using ApartJob = std::move_only_function<std::expected<ZelmorResponse, ApiError>()>;
  std::expected<std::optional<ApartJob>, ApiError> apart(const ZelmorRequest& request);
  std::expected<ApartJob, ApiError> ping(const std::string& output, const std::string& input);
  // Plug-in news: a parameter moved in a plug-in's own editor.
  std::expected<void, ApiError> plugin_heard(const std::string& name, std::uint32_t param, double value);

  // ---- state and history ----
  ApiFuture<zelmor_api::state::HubState> get_state(zelmor_api::ZelmorApiGetStateParams params) override;
  ApiFuture<Changes> changes_since(zelmor_api::ZelmorApiChangesSinceParams params) override;
  ApiFuture<zelmor_api::history::HistoryList> history(zelmor_api::ZelmorApiHistoryParams params) override;
  ApiFuture<zelmor_api::history::JournalList> journal(zelmor_api::ZelmorApiJournalParams params) override;
  // ---- delays and mixes ----
  ApiFuture<StatePatch> set_mix_gain(zelmor_api::ZelmorApiSetMixGainParams params) override;
  ApiFuture<StatePatch> set_solo(zelmor_api::ZelmorApiSetSoloParams params) override;
  ApiFuture<StatePatch> set_device_delay(zelmor_api::ZelmorApiSetDeviceDelayParams params) override;
  ApiFuture<StatePatch> set_signal_delay(zelmor_api::ZelmorApiSetSignalDelayParams params) override;
  // ---- live edits ----
  ApiFuture<StatePatch> set_beat_follow(zelmor_api::ZelmorApiSetBeatFollowParams params) override;
  ApiFuture<StatePatch> reset_input(zelmor_api::ZelmorApiResetInputParams params) override;

  // ---- the hub's switches (ops_setup.cpp) ----
  ApiFuture<StatePatch> set_mcp_enabled(zelmor_api::ZelmorApiSetMcpEnabledParams params) override;
  ApiFuture<StatePatch> set_record_video(zelmor_api::ZelmorApiSetRecordVideoParams params) override;
  ApiFuture<StatePatch> set_record_video_cap(zelmor_api::ZelmorApiSetRecordVideoCapParams params) override;
  ApiFuture<StatePatch> set_ndi_max_fps(zelmor_api::ZelmorApiSetNdiMaxFpsParams params) override;
  ApiFuture<StatePatch> set_oscquery_enabled(zelmor_api::ZelmorApiSetOscqueryEnabledParams params) override;
  ApiFuture<StatePatch> set_sample_rate(zelmor_api::ZelmorApiSetSampleRateParams params) override;
  ApiFuture<zelmor_api::state::McpStatus> mcp_status(zelmor_api::ZelmorApiMcpStatusParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_status(zelmor_api::ZelmorApiLinkStatusParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_set_tempo(
      zelmor_api::ZelmorApiLinkSetTempoParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_set_playing(
      zelmor_api::ZelmorApiLinkSetPlayingParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_start(zelmor_api::ZelmorApiLinkStartParams params) override;
  ApiFuture<zelmor_api::state::FilterPreview> filter_preview(
      zelmor_api::ZelmorApiFilterPreviewParams params) override;

  // ---- destinations (ops_dests.cpp) ----
  ApiFuture<StatePatch> add_destination(zelmor_api::ZelmorApiAddDestinationParams params) override;
  ApiFuture<StatePatch> update_destination(zelmor_api::ZelmorApiUpdateDestinationParams params) override;
  ApiFuture<StatePatch> remove_destination(zelmor_api::ZelmorApiRemoveDestinationParams params) override;
  // ---- inputs and channels (ops_inputs.cpp) ----
  ApiFuture<StatePatch> set_input_offset(zelmor_api::ZelmorApiSetInputOffsetParams params) override;
  ApiFuture<StatePatch> add_input(zelmor_api::ZelmorApiAddInputParams params) override;
  ApiFuture<StatePatch> update_input(zelmor_api::ZelmorApiUpdateInputParams params) override;
  ApiFuture<StatePatch> remove_input(zelmor_api::ZelmorApiRemoveInputParams params) override;
  // ---- the configuration and the observations (ops_config.cpp, observe.cpp) ----
  ApiFuture<zelmor_api::state::ConfigStatus> create_user_config(
      zelmor_api::ZelmorApiCreateUserConfigParams params) override;
  ApiFuture<zelmor_api::state::Levels> levels(zelmor_api::ZelmorApiLevelsParams params) override;
  ApiFuture<std::monostate> open_link(zelmor_api::ZelmorApiOpenLinkParams params) override;
  ApiFuture<zelmor_api::state::AppList> list_apps(zelmor_api::ZelmorApiListAppsParams params) override;
  ApiFuture<zelmor_api::layers::VibeTry> vibe_try(zelmor_api::ZelmorApiVibeTryParams params) override;
  // ---- files changed on disk (reload.cpp) ----
  ApiFuture<StatePatch> reload(zelmor_api::ZelmorApiReloadParams params) override;
  // ---- the shader stack clipboard (stack_clip.cpp) ----
  ApiFuture<StatePatch> stack_copy(zelmor_api::ZelmorApiStackCopyParams params) override;
  ApiFuture<StatePatch> stack_paste(zelmor_api::ZelmorApiStackPasteParams params) override;

  // ---- the layer operations (layer_ops.cpp) ----
  ApiFuture<zelmor_api::layers::LayerLists> list_layers(zelmor_api::ZelmorApiListLayersParams params) override;
  ApiFuture<zelmor_api::layers::LayerReport> layer_load(zelmor_api::ZelmorApiLayerLoadParams params) override;
  ApiFuture<zelmor_api::layers::LayerSwitch> layer_switch(zelmor_api::ZelmorApiLayerSwitchParams params) override;
  ApiFuture<StatePatch> layer_cancel(zelmor_api::ZelmorApiLayerCancelParams params) override;
  ApiFuture<zelmor_api::layers::LayerSaved> layer_save(zelmor_api::ZelmorApiLayerSaveParams params) override;
  ApiFuture<zelmor_api::layers::OpenDoc> layer_open(zelmor_api::ZelmorApiLayerOpenParams params) override;
  ApiFuture<StatePatch> layer_close(zelmor_api::ZelmorApiLayerCloseParams params) override;
  ApiFuture<StatePatch> layer_edit(zelmor_api::ZelmorApiLayerEditParams params) override;
  ApiFuture<zelmor_api::layers::LayerSaved> layer_rename(zelmor_api::ZelmorApiLayerRenameParams params) override;
  ApiFuture<zelmor_api::layers::LayerSaved> layer_save_as(zelmor_api::ZelmorApiLayerSaveAsParams params) override;
  ApiFuture<zelmor_api::layers::LayerSaved> layer_new(zelmor_api::ZelmorApiLayerNewParams params) override;
  ApiFuture<std::monostate> layer_delete(zelmor_api::ZelmorApiLayerDeleteParams params) override;
  ApiFuture<StatePatch> set_list(zelmor_api::ZelmorApiSetListParams params) override;
  ApiFuture<StatePatch> layer_lock(zelmor_api::ZelmorApiLayerLockParams params) override;
  ApiFuture<StatePatch> layer_revert(zelmor_api::ZelmorApiLayerRevertParams params) override;

  // ---- history moves and gestures (ops_history.cpp) ----
  ApiFuture<StatePatch> undo(zelmor_api::ZelmorApiUndoParams params) override;
  ApiFuture<StatePatch> redo(zelmor_api::ZelmorApiRedoParams params) override;
  ApiFuture<StatePatch> goto_history(zelmor_api::ZelmorApiGotoHistoryParams params) override;
  ApiFuture<StatePatch> gesture_begin(zelmor_api::ZelmorApiGestureBeginParams params) override;
  ApiFuture<StatePatch> gesture_end(zelmor_api::ZelmorApiGestureEndParams params) override;
  // ---- following the music's beat (beat_follow.cpp) ----
  ApiFuture<zelmor_api::state::LinkStatus> beat_tap(zelmor_api::ZelmorApiBeatTapParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> beat_nudge(zelmor_api::ZelmorApiBeatNudgeParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> beat_scale(zelmor_api::ZelmorApiBeatScaleParams params) override;

  // The monitor outputs' devices and buffers, level probes (ops_outputs.cpp).
  ApiFuture<StatePatch> set_buffer_frames(zelmor_api::ZelmorApiSetBufferFramesParams params) override;
  ApiFuture<zelmor_api::monitor::OutputDevices> list_output_devices(
      zelmor_api::ZelmorApiListOutputDevicesParams params) override;
  ApiFuture<zelmor_api::probe::ProbeLevels> probe_start(
      zelmor_api::ZelmorApiProbeStartParams params) override;
  ApiFuture<zelmor_api::probe::ProbeLevels> probe_levels(
      zelmor_api::ZelmorApiProbeLevelsParams params) override;
  ApiFuture<zelmor_api::probe::ProbeLevels> probe_stop(zelmor_api::ZelmorApiProbeStopParams params) override;

  // Recording (ops_takes.cpp).
  ApiFuture<zelmor_api::state::RecordStatus> record_start(
      zelmor_api::ZelmorApiRecordStartParams params) override;
  ApiFuture<zelmor_api::state::RecordStatus> record_stop(
      zelmor_api::ZelmorApiRecordStopParams params) override;
  ApiFuture<zelmor_api::state::RecordStatus> record_status(
      zelmor_api::ZelmorApiRecordStatusParams params) override;
  ApiFuture<zelmor_api::state::TakeList> list_takes(zelmor_api::ZelmorApiListTakesParams params) override;
  ApiFuture<std::monostate> rename_take(zelmor_api::ZelmorApiRenameTakeParams params) override;
  ApiFuture<std::monostate> delete_take(zelmor_api::ZelmorApiDeleteTakeParams params) override;
  // Replays (ops_replay.cpp).
  ApiFuture<zelmor_api::state::ReplaySource> replay_start(zelmor_api::ZelmorApiReplayStartParams params) override;
  ApiFuture<zelmor_api::state::ReplaySource> replay_stop(zelmor_api::ZelmorApiReplayStopParams params) override;
  ApiFuture<StatePatch> set_replay_route(zelmor_api::ZelmorApiSetReplayRouteParams params) override;

 private:
  template <class T>
  using StoreCall = std::function<std::expected<T, ApiError>(Store&)>;
  template <class T, class F>
  ApiFuture<T> run(std::string_view name, F f);
  // Runs a store operation that takes the whole parameter record.
  template <auto Operation, class P>
  ApiFuture<StatePatch> pass(std::string_view name, P params);

  std::mutex mutex_;
  std::unique_ptr<Store> store_;
};

}  // namespace zelmor::plane
