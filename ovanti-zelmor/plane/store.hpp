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

#include "ovanti-zelmor/config/config.hpp"
#include "ovanti-zelmor/config/folders.hpp"
#include "ovanti-zelmor/documents/history.hpp"
#include "ovanti-zelmor/hub/cmd.hpp"
#include "ovanti-zelmor/osc_in/queue.hpp"
#include "ovanti-zelmor/plane/calls.hpp"
#include "ovanti-zelmor/plane/realise.hpp"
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

// The journal's redaction of secrets, used by the plane's tests too.
using documents::kRedacted;
using documents::redact_secrets;

// The machine files and layers whose edits are written back.
enum class Owner : std::uint8_t { configuration, inputs_file, outputs_file, routing, vibe, nobody };

// One watched file: its path, the text the hub last read or wrote, and
// whether the disk now holds another.
struct Watched {
  std::filesystem::path path;
  std::optional<std::string> known;
  bool changed = false;
};

class Store : public documents::Host {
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

  // ---- documents and history (the store as the history's host) ----
  documents::Doc capture(bool plugin_state, bool texts) override;
  documents::Running running() const override;
  std::expected<StatePatch, ApiError> install_walked(documents::Mode mode, documents::Doc to,
                                                     const documents::Doc& left) override;
  std::expected<StatePatch, ApiError> install_doc(documents::Doc doc) override;
  StatePatch commit() override { return commit_touching(false, false, false); }
  documents::Record& history() { return history_; }
  const documents::Record& history() const { return history_; }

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
  const std::vector<JournalEntry>& journal() const { return history_.entries(); }
  const std::optional<std::filesystem::path>& journal_file() const { return history_.journal_path(); }
  zelmor_api::history::HistoryList history_list() const;
  // Whether the configuration in use may be written: it has a file and came
  // from `--config` or is the user's own.
  bool config_writable() const;
  bool touched_flag() const { return touched_flag_; }
  std::optional<Instant> config_due() const { return config_due_; }

  // Read and set by `Exec`.
  zelmor_api::history::Author author = zelmor_api::history::Author::hub;
  // Up while a history move puts its documents in place.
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

  // The undo tree, the edit or gesture being recorded, and the journal.
  documents::Record history_;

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

  // ---- history moves and gestures (ops_history.cpp) ----
  ApiFuture<StatePatch> undo(zelmor_api::ZelmorApiUndoParams params) override;
  ApiFuture<StatePatch> redo(zelmor_api::ZelmorApiRedoParams params) override;
  ApiFuture<StatePatch> goto_history(zelmor_api::ZelmorApiGotoHistoryParams params) override;
  ApiFuture<StatePatch> gesture_begin(zelmor_api::ZelmorApiGestureBeginParams params) override;
  ApiFuture<StatePatch> gesture_end(zelmor_api::ZelmorApiGestureEndParams params) override;

 private:
  template <class T, class F>
  ApiFuture<T> run(std::string_view name, F f);

  std::mutex mutex_;
  std::unique_ptr<Store> store_;
};

}  // namespace zelmor::plane
