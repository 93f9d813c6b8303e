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
#include <functional>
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
#include "ovanti-zelmor/retry/backoff.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/patch.hpp"

namespace zelmor::takes {
class Control;
}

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
  // The recording control; none: this hub has no recorder.
  std::shared_ptr<takes::Control> recorder;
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
  std::shared_ptr<takes::Control> recorder_;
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

  // Recording (ops_takes.cpp).
  ApiFuture<zelmor_api::state::RecordStatus> record_start(
      zelmor_api::ZelmorApiRecordStartParams params) override;
  ApiFuture<zelmor_api::state::RecordStatus> record_stop(
      zelmor_api::ZelmorApiRecordStopParams params) override;
  ApiFuture<zelmor_api::state::RecordStatus> record_status(
      zelmor_api::ZelmorApiRecordStatusParams params) override;

 private:
  template <class T>
  using StoreCall = std::function<std::expected<T, ApiError>(Store&)>;
  template <class T, class F>
  ApiFuture<T> run(std::string_view name, F f);

  std::mutex mutex_;
  std::unique_ptr<Store> store_;
};

}  // namespace zelmor::plane
