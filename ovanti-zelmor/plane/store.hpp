// The hub's one authoritative state and the only way to change it. The
// `Store` holds the configuration in force with the documents it came from,
// the last committed `HubState` with the patches that led to it, the undo
// history and the journal, the autosave deadlines and the plane's worker.
// `Exec` is the store behind its one lock, seen as the hub's API.
//
// The operations of the subsystems still to come (documents and layers, live
// edits of destinations, video, plug-ins, mesh, takes) answer
// `not_supported` with the operation's name until they are built here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovanti-history/tree.hpp"
#include "ovanti-zelmor/config/config.hpp"
#include "ovanti-zelmor/config/folders.hpp"
#include "ovanti-zelmor/hub/cmd.hpp"
#include "ovanti-zelmor/osc_in/queue.hpp"
#include "ovanti-zelmor/plane/calls.hpp"
#include "ovanti-zelmor/plane/realise.hpp"
#include "ovanti-zelmor/plane/setup_ops.hpp"
#include "ovanti-zelmor/retry/backoff.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/patch.hpp"

namespace zelmor::plane {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using zelmor_api::state::Changes;
using zelmor_api::state::PathValue;
using zelmor_api::state::StatePatch;
using Json = nlohmann::json;
using ovanti_api::ApiFuture;

inline constexpr std::size_t kPatchRing = 1024;
inline constexpr auto kAutosaveDelay = std::chrono::milliseconds(500);
inline constexpr auto kDiskCheck = std::chrono::seconds(2);
inline constexpr std::uint32_t kMaxDelayMs = 5000;

// What the hub is configured to run, built once when the plane starts.
struct Setup {
  config::Config config;
  static Setup from_config(const config::Config& config);
};

// Everything `Store::make` is built from.
struct StoreInit {
  hub::SyncState sync;
  osc_in::Sender<hub::RouterCmd> router_tx;
  Setup setup;
  // The configuration file in use; none when the plane runs from
  // destination names only.
  std::optional<config::ConfigFile> config;
};

// What stands in the journal for the mesh's key.
inline constexpr const char* kRedacted = "(redacted)";

// A configuration text with the `[mesh] key` value replaced by `kRedacted`,
// layout kept: journaled requests never hold the mesh's secret. A text that
// does not parse is given back as it is (a request carrying it fails and is
// never journaled).
std::string redact_secrets(std::string_view config_text);

// The machine files and layers whose edits are written back.
enum class Owner : std::uint8_t { configuration, inputs_file, outputs_file, routing, vibe, nobody };

// One document operation: a top-level document key from one value to
// another; inverting swaps the two.
struct DocOp {
  std::string key;
  Json before;
  Json after;
  DocOp invert() const { return {key, after, before}; }
};

// One history entry: its label, who made it, and the document operations.
struct Edit {
  std::string name;
  zelmor_api::history::Author author = zelmor_api::history::Author::hub;
  std::string vibe;
  std::vector<DocOp> changes;
  std::string_view label() const { return name; }
  const std::vector<DocOp>& ops() const { return changes; }
};

// The edit a request has open between its capture and its history entry.
struct OpenEdit {
  Json before;
  std::string label;
  std::vector<DocOp> ops;
  std::optional<std::string> vibe_alias;
  bool touched_inputs = false;
  bool touched_outputs = false;
  bool gesture = false;
  zelmor_api::history::Author author = zelmor_api::history::Author::hub;
};

// One watched file: its path, the text the hub last read or wrote, and
// whether the disk now holds another.
struct Watched {
  std::filesystem::path path;
  std::optional<std::string> known;
  bool changed = false;
};

class Store {
 public:
  // Never fails: what cannot be read stays empty or at its default.
  static std::unique_ptr<Store> make(StoreInit init);

  // ---- commit and change patches ----
  StatePatch commit_touching(bool touch_sync, bool touch_files, bool touch_all_files);
  StatePatch record(Json next, std::vector<PathValue> changes);
  Changes changes_since(std::optional<std::uint64_t> cursor) const;
  // The patches recorded since the last call, for the console's pages.
  std::vector<StatePatch> take_page_queue();

  // ---- timed work ----
  void tick(Instant now);
  std::chrono::nanoseconds wait(Instant now, std::chrono::nanoseconds longest) const;
  static std::expected<std::uint32_t, ApiError> delay(std::uint32_t ms);
  void realised();
  // Writes every file still waiting for its deadline (the final flush).
  void flush_all(Instant now);

  // ---- documents and history ----
  Json capture() const;
  void apply(const DocOp& op);
  void push(OpenEdit edit, const Json& after, std::vector<DocOp> ops);

  // ---- operations ----
  std::expected<StatePatch, ApiError> set_signal_delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_device_delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_mix_gain(const std::string& mix, const std::string& input,
                                                   float gain);

  // ---- destinations, inputs and channels, this machine's files, live
  // observations and hosted services (setup_ops.cpp, setup_text.cpp,
  // observe.cpp) ----
  std::expected<StatePatch, ApiError> add_destination(std::string name, zelmor_api::state::Target target,
                                                      std::optional<zelmor_api::state::DestPreset> preset,
                                                      std::optional<zelmor_api::state::Sends> send,
                                                      std::optional<std::vector<std::string>> filter,
                                                      std::optional<zelmor_api::state::Timing> timing,
                                                      std::optional<std::vector<std::uint16_t>> channels);
  std::expected<StatePatch, ApiError> update_destination(const std::string& name, DestChange change);
  std::expected<StatePatch, ApiError> remove_destination(const std::string& name);
  std::expected<StatePatch, ApiError> set_dest(config::DestConfig dest);
  ApiError no_destination(std::string_view name) const;
  void route_dests();
  // The destination rows clients see: the configured ones, then the devices
  // that announced themselves.
  std::vector<zelmor_api::state::Destination> destination_rows() const;
  // The local hub as clients see it: its channels with their settings.
  zelmor_api::state::Input local_input() const;

  std::expected<StatePatch, ApiError> add_input(NewInput input);
  std::expected<StatePatch, ApiError> remove_input(const std::string& channel);
  std::expected<void, ApiError> put_inputs(inputs::Inputs next);
  std::expected<StatePatch, ApiError> set_inputs(inputs::Inputs next);
  // A local channel's name and kind (none: a kind with no settings).
  std::expected<std::pair<std::string, std::optional<zelmor_api::state::InputKind>>, ApiError> local_channel(
      std::string_view reference) const;
  std::expected<StatePatch, ApiError> update_input(const std::string& channel, ChannelChange change);

  std::expected<StatePatch, ApiError> set_oscquery_enabled(bool on);
  std::expected<StatePatch, ApiError> set_mcp_enabled(bool on);
  std::expected<StatePatch, ApiError> set_record_video(bool on);
  std::expected<StatePatch, ApiError> set_record_video_cap(zelmor_api::state::VideoCap cap);
  std::expected<StatePatch, ApiError> set_ndi_max_fps(std::uint32_t fps);
  std::expected<StatePatch, ApiError> set_sample_rate(std::uint32_t rate);
  // The first OSC input or destination switches OSCQuery on, unless the
  // user's setting says otherwise.
  void osc_used();
  void host_oscquery(std::unique_ptr<OscQueryHost> host);
  void unhost_oscquery();
  zelmor_api::state::McpStatus host_mcp(McpHost host);
  zelmor_api::state::McpStatus mcp_status() const;

  // One machine file's text with the store's settings rendered in.
  Result<std::string> config_text(std::string_view text, MachineFile file,
                                  const std::optional<std::string>& vibe = std::nullopt) const;
  // The text to write over a machine file whose current text is `text`.
  Result<std::string> save_text(MachineFile file, std::string_view text);
  // Writes the inputs or outputs file; the path when its text changed.
  Result<std::optional<std::filesystem::path>> write_part(layers::Layer layer, bool force);
  void flush_part(layers::Layer layer);
  std::expected<zelmor_api::state::ConfigStatus, ApiError> create_user_config();

  // MIDI devices and game pads as rows: the keyed lists follow what is open
  // (true on a change); `[midi] inputs` filters that opened a device become
  // rows of their own (true when any did).
  bool follow_midi();
  // The generators are to open the MIDI and pad rows and the MIDI filters.
  void want_devices();
  bool adopt_midi_filters();
  // The plane's periodic look, made at each destination-status report.
  void observe_dest_status(std::chrono::steady_clock::time_point mono,
                           std::chrono::system_clock::time_point wall);

  void observe_seen(std::vector<zelmor_api::frames::SeenAddr> seen);
  void set_devices(std::vector<AnnouncedDevice> devices);
  void observe_link(zelmor_api::state::LinkStatus link);
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_status() const;
  // The Link status, or one stamped now while Link has not reported.
  zelmor_api::state::LinkStatus link_now() const;
  // Offers a command to the Link generator without waiting and answers the
  // status as of now; "no Link session to send it to" when it cannot.
  std::expected<zelmor_api::state::LinkStatus, ApiError> link_send(link::LinkCmd command);
  zelmor_api::state::Levels levels(std::uint64_t ts) const;
  std::expected<zelmor_api::state::FilterPreview, ApiError> filter_preview(
      const std::vector<std::string>& filter) const;

  SetupData& setup_data() { return setup_data_; }
  const SetupData& setup_data() const { return setup_data_; }
  const config::Config& config() const { return setup_.config; }
  const hub::SyncState& sync() const { return sync_; }
  // ---- end of the setup operations ----

  const Json& state() const { return state_; }
  // The whole state as clients read it (`get_state`), from what the store
  // holds so far: the delays, the mixes' gains, the history and the files
  // changed on disk, with the derived figures filled in.
  zelmor_api::state::HubState hub_state() const;
  std::uint64_t rev() const;
  Realiser& worker() { return worker_; }
  const std::vector<JournalEntry>& journal() const { return journal_; }
  const std::optional<std::filesystem::path>& journal_file() const { return journal_file_; }
  zelmor_api::history::HistoryList history_list() const;
  // Whether the configuration in use may be written: it has a file and came
  // from `--config` or is the user's own.
  bool config_writable() const;
  bool touched_flag() const { return touched_flag_; }
  std::optional<Instant> config_due() const { return config_due_; }

  // Read and set by `Exec`.
  zelmor_api::history::Author author = zelmor_api::history::Author::hub;
  std::optional<OpenEdit> open_edit;
  bool history_moving = false;

  // Tests stand in for the clock of the deadlines the commits set.
  std::function<Instant()> clock = [] { return Clock::now(); };

 private:
  friend class Exec;
  Store() = default;

  Json project() const;
  bool touched(Owner owner, const std::vector<PathValue>& changes) const;
  void flush_config(Instant now);
  std::expected<void, std::string> write_config();

  Setup setup_;
  hub::SyncState sync_;
  // Gains by mix, then by channel.
  std::map<std::string, std::map<std::string, float>> gains_;
  std::optional<config::ConfigFile> config_;
  osc_in::Sender<hub::RouterCmd> router_tx_;
  Json state_;
  std::deque<StatePatch> patch_ring_;
  std::vector<StatePatch> page_queue_;

  ovanti_history::tree::History<Edit> history_{1000};
  std::vector<JournalEntry> journal_;
  std::optional<std::filesystem::path> journal_file_;

  // Configuration, running vibe, running routing, inputs file, outputs file.
  std::array<std::optional<Watched>, 5> watch_;
  std::optional<Instant> disk_check_at_;

  std::optional<Instant> config_due_;
  std::optional<Instant> routing_due_;
  std::optional<Instant> vibe_due_;
  std::array<bool, 3> machine_armed_{};
  std::array<bool, 3> machine_dirty_{};
  bool routing_dirty_ = false;
  bool vibe_dirty_ = false;
  bool touched_flag_ = false;
  // A write that failed keeps its file due, retried with the back-off; the
  // reason shows in the state until a write succeeds.
  retry::Backoff save_backoff_{std::chrono::seconds(1), false};
  std::optional<std::string> save_failed_;

  // The running vibe's name, recorded with each journal entry.
  std::string vibe_name_;

  Realiser worker_;

  // The setup operations' data (setup_ops.hpp) and their share of the
  // projection and the start.
  SetupData setup_data_;
  void setup_start();
  void setup_project(Json& next) const;
  void setup_state(zelmor_api::state::HubState& h) const;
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

  ApiFuture<zelmor_api::state::HubState> get_state(zelmor_api::ZelmorApiGetStateParams params) override;
  ApiFuture<Changes> changes_since(zelmor_api::ZelmorApiChangesSinceParams params) override;
  ApiFuture<StatePatch> set_mix_gain(zelmor_api::ZelmorApiSetMixGainParams params) override;
  ApiFuture<StatePatch> set_device_delay(zelmor_api::ZelmorApiSetDeviceDelayParams params) override;
  ApiFuture<StatePatch> set_signal_delay(zelmor_api::ZelmorApiSetSignalDelayParams params) override;
  ApiFuture<zelmor_api::history::HistoryList> history(zelmor_api::ZelmorApiHistoryParams params) override;
  ApiFuture<zelmor_api::history::JournalList> journal(zelmor_api::ZelmorApiJournalParams params) override;

  // ---- the setup operations (ops_setup.cpp) ----
  ApiFuture<StatePatch> set_input_offset(zelmor_api::ZelmorApiSetInputOffsetParams params) override;
  ApiFuture<StatePatch> add_input(zelmor_api::ZelmorApiAddInputParams params) override;
  ApiFuture<StatePatch> update_input(zelmor_api::ZelmorApiUpdateInputParams params) override;
  ApiFuture<StatePatch> remove_input(zelmor_api::ZelmorApiRemoveInputParams params) override;
  ApiFuture<StatePatch> add_destination(zelmor_api::ZelmorApiAddDestinationParams params) override;
  ApiFuture<StatePatch> update_destination(zelmor_api::ZelmorApiUpdateDestinationParams params) override;
  ApiFuture<StatePatch> remove_destination(zelmor_api::ZelmorApiRemoveDestinationParams params) override;
  ApiFuture<StatePatch> set_mcp_enabled(zelmor_api::ZelmorApiSetMcpEnabledParams params) override;
  ApiFuture<StatePatch> set_record_video(zelmor_api::ZelmorApiSetRecordVideoParams params) override;
  ApiFuture<StatePatch> set_record_video_cap(zelmor_api::ZelmorApiSetRecordVideoCapParams params) override;
  ApiFuture<StatePatch> set_ndi_max_fps(zelmor_api::ZelmorApiSetNdiMaxFpsParams params) override;
  ApiFuture<StatePatch> set_oscquery_enabled(zelmor_api::ZelmorApiSetOscqueryEnabledParams params) override;
  ApiFuture<zelmor_api::layers::VibeTry> vibe_try(zelmor_api::ZelmorApiVibeTryParams params) override;
  ApiFuture<StatePatch> set_sample_rate(zelmor_api::ZelmorApiSetSampleRateParams params) override;
  ApiFuture<zelmor_api::state::ConfigStatus> create_user_config(
      zelmor_api::ZelmorApiCreateUserConfigParams params) override;
  ApiFuture<zelmor_api::state::Levels> levels(zelmor_api::ZelmorApiLevelsParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_status(zelmor_api::ZelmorApiLinkStatusParams params) override;
  ApiFuture<zelmor_api::state::FilterPreview> filter_preview(
      zelmor_api::ZelmorApiFilterPreviewParams params) override;
  ApiFuture<zelmor_api::state::McpStatus> mcp_status(zelmor_api::ZelmorApiMcpStatusParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_set_tempo(
      zelmor_api::ZelmorApiLinkSetTempoParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_set_playing(
      zelmor_api::ZelmorApiLinkSetPlayingParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_start(zelmor_api::ZelmorApiLinkStartParams params) override;
  // ---- end of the setup operations ----

 private:
  template <class T, class F>
  ApiFuture<T> run(std::string_view name, F f);

  std::mutex mutex_;
  std::unique_ptr<Store> store_;
};

}  // namespace zelmor::plane
