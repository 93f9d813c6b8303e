// The hub's one authoritative state and the only way to change it. The
// `Store` holds the configuration in force with the documents it came from,
// the running setup (hubs and channels, routing, vibe, plug-in slots, sync
// settings), what the hub observes live, the last committed `HubState` with
// the patches that led to it, the undo history and the journal, the autosave
// deadlines, the hosted services and the plane's worker.
//
// This header is the store's shared core: the state itself, the commit that
// turns an edit into a patch (and marks, schedules and writes the files it
// reached), the timed work, and the store as the history's host. Concerns
// carved into parts of their own (`parts::Takes`, `parts::Replays`,
// `parts::Mixes`, `parts::Engine`, `parts::PluginTexts`, `parts::PluginNews`)
// keep their state
// private, and the store forwards its operations' names to them; the other
// concerns' operations and hooks are still declared by the headers it
// includes into the class (store_inputs.hpp, store_plugins.hpp, ...), each
// of which says what it owns. `Exec` (exec.hpp) is the store behind its lock.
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
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovanti-mix/chain.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/api/plane/beat_follow.hpp"
#include "ovanti-zelmor/api/plane/calls.hpp"
#include "ovanti-zelmor/api/plane/mcp_host.hpp"
#include "ovanti-zelmor/api/plane/model.hpp"
#include "ovanti-zelmor/api/plane/realise.hpp"
#include "ovanti-zelmor/api/plane/stack_clip.hpp"
#include "ovanti-zelmor/api/plane/store_mixes.hpp"
#include "ovanti-zelmor/api/plane/store_engine.hpp"
#include "ovanti-zelmor/api/plane/store_parts.hpp"
#include "ovanti-zelmor/api/plane/store_plugin_texts.hpp"
#include "ovanti-zelmor/api/plane/plugin_news.hpp"
#include "ovanti-zelmor/api/plane/store_takes.hpp"
#include "ovanti-zelmor/beat/link/commands.hpp"
#include "ovanti-zelmor/live/router/cmd.hpp"
#include "ovanti-zelmor/live/router/hub.hpp"
#include "ovanti-zelmor/live/router/tap.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/documents/history.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "ovanti-zelmor/setup/layers/owner.hpp"
#include "ovanti-zelmor/setup/layers/switch.hpp"
#include "ovanti-zelmor/setup/rename/rename.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/setup/shaders/packs.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "ovanti-zelmor/shell/permissions/permissions.hpp"
#include "ovanti-zelmor/shell/retry/backoff.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "ovanti-zelmor/video/mixes/shaders.hpp"
#include "ovanti-zelmor/video/mixes/window_reports.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "ovanti-zelmor/video/video/videos.hpp"
#include "video-depth/service.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/layers/edits.hpp"
#include "zelmor-api/rates/rates.hpp"
#include "zelmor-api/shaders/mixes.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/patch.hpp"
#include "zelmor-api/state/placement.hpp"

namespace ovanti_mix {
class AudioLink;
}  // namespace ovanti_mix

namespace zelmor::plugins {
struct Hosting;
class PluginHost;
}  // namespace zelmor::plugins

namespace zelmor::audio_dev {
class DeviceBackend;
struct DeviceInfo;
}  // namespace zelmor::audio_dev

namespace zelmor::oscquery {
class OscQueryHost;
}

namespace zelmor::sources {
class AppTaps;
}

namespace ovanti_toml {
class Table;
class Document;
}  // namespace ovanti_toml

namespace zelmor::plane {

struct VideoAnswers;

using zelmor_api::state::Changes;
using zelmor_api::state::HubState;
using zelmor_api::state::PathValue;
using zelmor_api::state::StatePatch;
using Json = nlohmann::json;
using ovanti_api::ApiFuture;

inline constexpr std::size_t kPatchRing = 1024;
inline constexpr auto kAutosaveDelay = std::chrono::milliseconds(500);
inline constexpr auto kDiskCheck = std::chrono::seconds(2);
inline constexpr auto kPresentLook = std::chrono::seconds(1);

// Everything `Store::make` is built from.
struct StoreInit {
  Sync sync;
  ovanti_rt::Sender<router::RouterCmd> router_tx;
  ovanti_rt::Sender<link::LinkCmd> link_tx;
  Setup setup;
  // The configuration file in use; none when the plane runs from
  // destination names only.
  std::optional<config::ConfigFile> config;
  // Its text as start-up read it and that text's lossless reading; none:
  // the store reads and parses the file itself.
  std::string config_read_text;
  std::shared_ptr<ovanti_toml::Document> config_read;
  // The recording control; none: this hub has no recorder.
  std::shared_ptr<takes::Control> recorder;
  // The machine's privacy permissions; none: nothing is looked at (a hub
  // without real devices, or a test).
  std::optional<permissions::Permissions> permissions;
  // The NDI runtime's handle; none: the runtime is not looked for.
  std::optional<ndi::Runtime> ndi_runtime;
  // The shader pack service; empty: this hub has none.
  shaders::packs::ShaderPacks shader_packs;
  // The depth model service; none reads as one not set up on this hub.
  std::shared_ptr<zelmor_video_depth::Service> depth;
  // The GPU device start-up opened for the video engine, or why it could
  // not; none: the service opens one when an engine first needs it.
  std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu;
};

// The journal's redaction of secrets, used by the plane's tests too.
using documents::kRedacted;
using documents::redact_secrets;
// The other way, on replay: a redacted key keeps the key of the `current`
// text (none when it has none); any other text is given back as it is.
std::string restore_secrets(std::string_view replayed, std::string_view current);

// The machine files and layers whose edits are written back, in the order
// the commit counts them (the configuration, the inputs file, the outputs
// file, the routing, the vibe); the values from `transient` on are paths
// no file holds.
using layers::owner::Owner;
// Whether `changes` edit a file of `owner`, by the owner of each changed
// path; edits of placeholder rows (a `missing` destination, input or
// channel in either state) count for none.
bool touches(Owner owner, const std::vector<PathValue>& changes, const HubState& next,
             const HubState& current);

// The whole text of a file; none when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

// What an edit touched, named at its commit: `sync` marks the running
// setup edited (the router is sent it again and the configuration counts as
// touched), `files` lets the commit mark or schedule the files its changes
// reach, `all_files` counts every machine file and the routing as reached.
enum class Touch : std::uint8_t { nothing = 0, sync = 1 << 0, files = 1 << 1, all_files = 1 << 2 };
constexpr Touch operator|(Touch a, Touch b) {
  return static_cast<Touch>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
// Whether `set` holds `flag`.
constexpr bool has(Touch set, Touch flag) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(flag)) != 0;
}

class Store : public documents::HistoryHost {
 public:
  // Never fails: what cannot be read stays empty or at its default.
  static std::unique_ptr<Store> make(StoreInit init);
  ~Store();

  // ---- commit and change patches ----
  StatePatch commit_touching(Touch touched);
  StatePatch record(HubState next, std::vector<PathValue> changes);
  Changes changes_since(std::optional<std::uint64_t> cursor) const;
  // The patches recorded since the last call, for the console's pages.
  std::vector<StatePatch> take_page_queue();

  // ---- timed work ----
  void tick(Instant now);
  std::chrono::nanoseconds wait(Instant now, std::chrono::nanoseconds longest) const;
  void realised();
  // Writes every file still waiting for its deadline that has not changed
  // on disk (the final flush).
  void flush_all(Instant now);

  // ---- the periodic look ----
  // Every destination-status report drives the look; it commits only on
  // change.
  void observe_dest_status(std::vector<reach::DestStatus> status);
  Present present_now() const;
  // Recomputes the present and commits when it differs from the kept one.
  void look();

  // ---- documents and history (the store as the history's host) ----
  documents::Doc capture(bool plugin_state, bool texts) override;
  documents::Running running() const override;
  std::expected<StatePatch, ApiError> install_walked(documents::Mode mode, documents::Doc to,
                                                     const documents::Doc& left) override;
  std::expected<StatePatch, ApiError> install_doc(documents::Doc doc) override;
  StatePatch commit() override { return commit_touching(Touch::nothing); }
  std::string routing_alias(std::string_view name) const override;
  std::string inputs_alias(std::string_view name) const override;
  std::string outputs_alias(std::string_view name) const override;
  bool vibe_exists(std::string_view name) const override;
  bool routing_exists(std::string_view name) const override;
  void write_routings(const documents::Doc& to, const documents::Doc& left) override;
  // ---- the vibes in the history (doc_history.cpp) ----
  // Open documents take the texts a history move reached, by their
  // current names; the running vibe is left to the install. A note for
  // each text that no longer reads.
  std::vector<std::string> install_docs(const std::map<std::string, std::string>& texts);
  // The running vibe's part of a captured document put in place; a note
  // when its lock could not be written.
  std::optional<std::string> install_vibe(const documents::Settings& settings);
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

  // ---- the state as it stands ----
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

  // The parts of the store, each declared by its own header. Kept in this
  // order: the few fields they declare are built and released in it.
  // clang-format off
#define ZELMOR_PLANE_STORE_BODY
#include "ovanti-zelmor/api/plane/store_inputs.hpp"
#include "ovanti-zelmor/api/plane/store_apps.hpp"
#include "ovanti-zelmor/api/plane/store_dests.hpp"
#undef ZELMOR_PLANE_STORE_BODY
  // clang-format on
  // ---- takes (the takes part, store_takes.cpp) ----
 public:
  // The recorder's takes folder, else the one the hub was started with;
  // `failed` "this hub has no takes directory" without either.
  std::expected<std::filesystem::path, ApiError> takes_dir() const { return takes_.dir(setup_); }
  // The folder of a finished take by its folder name; a take still being
  // recorded, or none of that name, is refused.
  std::expected<std::filesystem::path, ApiError> finished_take(std::string_view name) const {
    return takes_.finished(setup_, name);
  }
  std::expected<void, ApiError> rename_take(std::string_view name, std::string_view custom_name);
  // Moves the take to the trash beside the takes folder.
  std::expected<void, ApiError> delete_take(std::string_view name);
  bool follow_takes() { return takes_.follow(setup_); }
  // The recording control's status; none when this hub has no recorder.
  std::optional<zelmor_api::state::RecordStatus> recorder_status() const { return takes_.status(); }
  zelmor_api::layers::TakeLayers layer_names() const;
  // Starts a take that copies the documents in force and notes their names,
  // so that every later switch of a layer is recorded in it; commits either
  // way. `failed` "this hub has no recorder" without a recording control.
  std::expected<zelmor_api::state::RecordStatus, ApiError> record_start_with(std::optional<std::string> name);
  // Stops the take being recorded and commits; `failed` "this hub has no
  // recorder" without a recording control.
  std::expected<zelmor_api::state::RecordStatus, ApiError> record_stop();
  // The documents in force as a take copies them: the inputs, outputs,
  // routing and vibe texts as they would be written now, and the running
  // mapping set's files.
  takes::Documents documents_in_force();
  // Each commit: tells the take being recorded which layers switched since
  // the last commit, dated when a timed switch landed, else now.
  void note_switches();

  // ---- replays (the replays part, ops_replay.cpp) ----
  // Lent once the router runs: without it every replay start is refused.
  void set_replay_host(std::shared_ptr<const replay::ReplayHost> host) { replays_.set_host(std::move(host)); }
  const replay::ReplayHost* replay_host() const { return replays_.host(); }
  std::expected<zelmor_api::state::ReplaySource, ApiError> replay_start(
      const zelmor_api::ZelmorApiReplayStartParams& params);
  std::expected<zelmor_api::state::ReplaySource, ApiError> replay_stop(std::string_view name);
  std::expected<StatePatch, ApiError> set_replay_route(const std::string& channel,
                                                       zelmor_api::state::AudioRoute route);
  channels::Hubs& replay_hubs() { return hubs_; }
  std::vector<router::Playing>& sync_router_replays() { return sync_.router.replays; }
  // The routes of the playing replays' channels, under their channel ids.
  void capture_replays(documents::Doc& doc) const { parts::Replays::capture(sync_.router.replays, doc); }
  // The playing replays as the routes of `to` put them back, each a changed
  // copy, and a note for every route whose replay has stopped; a route that
  // would swap a live channel twice is refused.
  using ReplaysBack = parts::Replays::Back;
  std::expected<ReplaysBack, ApiError> replays_for(const documents::Doc& left, const documents::Doc& to) const {
    return replays_.back(sync_.router.replays, left, to);
  }
  std::optional<ApiError> replays_refused(const documents::Doc& left, const documents::Doc& to) override;
  // Puts the copies in place of the playing replays of their hubs.
  void put_back_replays(std::vector<router::Playing> copies) {
    replays_.put_back(std::move(copies), sync_.router.replays);
  }

 private:
  // Back on the plane with an opened take: its hub mounted, it is sent off
  // to be prepared.
  void replay_opened(std::uint64_t ticket, ovanti_base::Result<replay::Take> take);
  parts::Replays replays_;
  // clang-format off
#define ZELMOR_PLANE_STORE_BODY
#include "ovanti-zelmor/api/plane/store_layers.hpp"
#include "ovanti-zelmor/api/plane/store_vibe.hpp"
#include "ovanti-zelmor/api/plane/store_routing.hpp"
#include "ovanti-zelmor/api/plane/store_mappings.hpp"
#include "ovanti-zelmor/api/plane/store_controllers.hpp"
#include "ovanti-zelmor/api/plane/store_io_layers.hpp"
#include "ovanti-zelmor/api/plane/store_plugins.hpp"
#undef ZELMOR_PLANE_STORE_BODY
  // clang-format on
  // ---- delays, mix gains and solo (the mixes part, ops_mixes.cpp) ----
 public:
  static std::expected<std::uint32_t, ApiError> delay(std::uint32_t ms) { return parts::Mixes::delay(ms); }
  std::expected<StatePatch, ApiError> set_signal_delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_device_delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_mix_gain(const std::string& mix, const std::string& input,
                                                   float gain);
  // The audio mix of that name (trimmed): `main`, `replays` or a user mix.
  std::expected<std::string, ApiError> audio_mix(std::string_view given) const {
    return parts::Mixes::audio_mix(sync_, given);
  }
  using ReplayChannel = parts::Mixes::ReplayChannel;
  // None when the reference is no replay's channel (look among the local ones).
  std::expected<std::optional<ReplayChannel>, ApiError> replay_channel(std::string_view reference) const {
    return parts::Mixes::replay_channel(sync_.router.replays, reference);
  }
  std::expected<StatePatch, ApiError> set_replays_gain(const std::string& reference, float gain);
  // The router's mark only: nothing is stored, the state shows what the router reports.
  std::expected<StatePatch, ApiError> set_solo(const std::string& input, bool solo);
  // The router's copy of the gains and crossings follows the store's.
  void gains_to_router() { parts::Mixes::gains_to_router(sync_); }
  void observe_soloed(std::vector<std::string> soloed);

  // ---- which channel is in which audio mix, mutes, limiters, timings and
  // the mixes an output plays (mix_edits.cpp) ----
  std::expected<StatePatch, ApiError> add_to_mix(const std::string& mix, const std::string& input,
                                                 std::optional<float> gain);
  std::expected<StatePatch, ApiError> remove_from_mix(const std::string& mix, const std::string& input);
  std::expected<StatePatch, ApiError> set_mix_mute(const std::string& mix, const std::string& input, bool mute);
  std::expected<StatePatch, ApiError> set_mix_timing(const std::string& mix, zelmor_api::monitor::MixTiming timing);
  std::expected<StatePatch, ApiError> set_mix_limiter(const std::string& mix, std::optional<bool> on,
                                                      std::optional<float> ceiling_db);
  std::expected<StatePatch, ApiError> set_output_mixes(const std::string& output,
                                                       const std::vector<zelmor_api::monitor::OutputMix>& mixes);
  // A mix of the user's own, holding the channels named at unity.
  std::expected<StatePatch, ApiError> add_audio_mix(const std::string& name,
                                                    const std::vector<zelmor_api::shaders::VideoInputSpec>& inputs);
  // The user's mix taken out, with what played or heard it left silent.
  std::expected<StatePatch, ApiError> remove_audio_mix(const std::string& name);

  // ---- the shader stack clipboard (stack_clip.cpp) ----
  std::expected<StatePatch, ApiError> stack_copy(const std::string& mix);
  std::expected<StatePatch, ApiError> stack_paste(const std::string& mix, zelmor_api::shaders::StackControls controls);
  // The running mapping set's rows as the clipboard reads and writes them.
  stack::Mappings stack_mappings;
  // The video mixes' looks, as the video side sets them.
  std::vector<zelmor_api::shaders::VideoMix>& video_looks() { return looks_; }

 private:
  const zelmor_api::shaders::VideoMix* video_mix(std::string_view name) const;
  // The id of the audio channel a reference names, or why it names none.
  std::expected<std::string, ApiError> audio_channel(std::string_view reference) const;
  // Between the audio and the video mix of one name: none (the audio side
  // goes on), the id of a video channel bound for a video mix, or a refusal.
  std::expected<std::optional<std::string>, ApiError> video_channel(std::string_view mix,
                                                                    std::string_view input) const;
  // `main` holds from now on exactly this machine's channels it holds now.
  void pin_main();
  // A crossing of that channel changed: a replay's is live only, never saved.
  StatePatch commit_crossing(std::string_view id);
  // The clipboard's stack folder; none without a home folder.
  std::optional<std::filesystem::path> stack_dir() const;
  parts::Mixes mixes_;
  // clang-format off
#define ZELMOR_PLANE_STORE_BODY
#include "ovanti-zelmor/api/plane/store_link.hpp"
#include "ovanti-zelmor/api/plane/store_settings.hpp"
#include "ovanti-zelmor/api/plane/store_services.hpp"
#include "ovanti-zelmor/api/plane/store_shaders.hpp"
#include "ovanti-zelmor/api/plane/store_live.hpp"
#include "ovanti-zelmor/api/plane/store_video.hpp"
#include "ovanti-zelmor/api/plane/store_rename.hpp"
#include "ovanti-zelmor/api/plane/store_video_setup.hpp"
#undef ZELMOR_PLANE_STORE_BODY
  // clang-format on

 public:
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

  // ---- the documents, part by part (doc_parts.cpp) ----
  // What putting a capture back gathers: the notes its answer lists in
  // `skipped`.
  struct Installing {
    std::vector<std::string> skipped;
  };
  // One part of the store as the history sees it: what it puts into a
  // capture (`texts`: with the written texts of the running vibe and
  // routing), and how it is put back from one, given the capture of what
  // runs now.
  struct DocPart {
    void (Store::*save)(documents::Doc& doc, bool texts);
    void (Store::*restore)(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  };
  static const std::vector<DocPart>& doc_parts();
  void save_vibe(documents::Doc& doc, bool texts);
  void restore_vibe(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_mixes(documents::Doc& doc, bool texts);
  void restore_mixes(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_routing(documents::Doc& doc, bool texts);
  void restore_routing(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_config(documents::Doc& doc, bool texts);
  void restore_config(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_dests(documents::Doc& doc, bool texts);
  void restore_dests(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_replays(documents::Doc& doc, bool texts);
  void restore_replays(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_inputs(documents::Doc& doc, bool texts);
  void restore_inputs(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_plugins(documents::Doc& doc, bool texts);
  void restore_plugins(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  void save_controllers(documents::Doc& doc, bool texts);
  void restore_controllers(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  // The video lists (video_setup.cpp).
  void save_video(documents::Doc& doc, bool texts);
  void restore_video(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
  // Set while a capture takes the running plug-ins' state too.
  bool capturing_state_ = false;

  HubState project() const;
  // The disk watch: whether slot's file changed under the hub (reported
  // once), and the slot's file recorded as seen now.
  bool changed_under(std::size_t slot);
  void note_file(std::size_t slot);
  bool layer_autosaves(std::size_t file) const;
  void fill_layers(HubState& next) const;
  void flush_config(Instant now);
  std::expected<void, std::string> write_machine(std::size_t file);
  std::expected<std::string, std::string> config_text(std::string_view text) const;
  // The same for a text already parsed.
  std::string config_rendered(ovanti_toml::Document doc) const;
  std::expected<std::string, std::string> render(std::size_t file, std::string_view text) const;
  std::expected<std::string, std::string> save_text(std::size_t file, std::string_view text);
  void send_sync();

  // In the order they are released.
  Setup setup_;
  Sync sync_;
  channels::Hubs hubs_ = channels::Hubs::make(channels::LocalHub{});
  Present present_;
  std::vector<std::pair<std::string, bool>> outputs_live_;
  // What the live engine plays over the video mixes, as it last said.
  control::swap::VideoLive video_swaps_;
  std::map<std::string, bool> inputs_live_;
  std::vector<std::string> video_live_;
  // The video channels' sources, and where their openings answer.
  video::Videos videos_;
  std::shared_ptr<VideoAnswers> video_answers_;
  bool video_slept_ = false;
  std::vector<zelmor_api::shaders::VideoMix> looks_;
  std::optional<config::ConfigFile> config_;
  parts::Takes takes_;
  std::optional<permissions::Permissions> permissions_;
  std::optional<ndi::Runtime> ndi_runtime_;
  shaders::packs::ShaderPacks shader_packs_;
  std::shared_ptr<zelmor_video_depth::Service> depth_;
  // `install_depth_model` was asked: `list_shaders` shows the model from then on.
  bool depth_wanted_ = false;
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
  std::unique_ptr<oscquery::OscQueryHost> oscquery_;
  std::optional<vibes::Library> vibes_;
  vibes::OpenedVibe vibe_;
  routing::OpenedRouting routing_;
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
  std::optional<vibes::OpenedVibe> vibe_ahead_;
  std::array<std::map<std::string, std::string>, 2> io_renames_;
  std::optional<PendingSwitch> vibe_switch_;
  std::optional<std::string> vibe_failed_;
  std::optional<PendingSwitch> routing_switch_;
  // What the pending switches prepared; the switch ticket both share; the
  // plug-in state bytes each slot kept, by slot name.
  std::optional<vibes::OpenedVibe> vibe_prepared_;
  std::optional<routing::OpenedRouting> routing_prepared_;
  std::uint64_t switch_ticket_ = 0;
  std::map<std::string, std::vector<std::uint8_t>> slot_states_;
  std::optional<stack::Stack> clipboard_;
  std::optional<std::string> routing_failed_;
  std::map<std::string, std::string> routing_aliases_;
  std::set<std::string> removed_dests_;
  std::vector<zelmor_api::plugins::PluginSlot> slots_;
  parts::Engine engine_;
  std::shared_ptr<const plugins::Hosting> plugins_;
  // When the inputs' and the mix's statuses are read next.
  std::optional<Instant> present_look_at_;
  std::optional<MonitorHost> monitor_;
  MeshWatch mesh_;
  AppsState apps_;
  std::shared_ptr<sources::AppTaps> app_taps_;
  DevicesState devices_;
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
  // The first edit that will not be kept has said so in its answer.
  bool told_live_only_ = false;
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

}  // namespace zelmor::plane
