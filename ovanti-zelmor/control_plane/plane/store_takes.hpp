// Takes and replays, the store's two parts for what was recorded:
// `parts::Takes` owns the recording control, the take list the state shows
// (kept in step with the takes folder) and the layers noted for the take
// being recorded; `parts::Replays` owns the running replays (their entries
// and the replay host lent by the router). The hubs the replays mount and
// the router's list of playing replays stay the store's: each call that
// reaches them is handed them. Defined in store_takes.cpp and
// ops_replay.cpp; the store's operations that compose them in ops_takes.cpp
// and ops_replay.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/calls.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/live/replay/playback.hpp"
#include "ovanti-zelmor/setup/documents/history.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/state/hub.hpp"

namespace zelmor::replay {
struct ReplayHost;
}  // namespace zelmor::replay

namespace zelmor::takes {
class Control;
struct Documents;
}  // namespace zelmor::takes

namespace zelmor::plane::parts {

class Commits;
class MachineMarks;
class Running;

class Takes {
 public:
  Takes() = default;
  // None: this hub has no recorder.
  explicit Takes(std::shared_ptr<takes::Control> recorder);

  // ---- the takes folder ----
  // The recorder's takes folder, else the one the hub was started with
  // (`setup`); `failed` "this hub has no takes directory" without either.
  std::expected<std::filesystem::path, ApiError> dir(const Setup& setup) const;
  // The folder of a finished take by its folder name; a take still being
  // recorded, or none of that name, is refused.
  std::expected<std::filesystem::path, ApiError> finished(const Setup& setup, std::string_view name) const;
  // Renames a finished take, or moves it to the trash beside the takes
  // folder; either way the list is read again at the next look.
  std::expected<void, ApiError> rename(const Setup& setup, std::string_view name, std::string_view custom_name);
  std::expected<void, ApiError> trash(const Setup& setup, std::string_view name);
  // The same in the running setup, each then committed (the list shows the
  // change at the next look); only once `serve` gave them.
  std::expected<void, ApiError> rename_take(std::string_view name, std::string_view custom_name);
  std::expected<void, ApiError> delete_take(std::string_view name);
  // The running setup the renames and trashes read, the machine's marks a
  // stop touches, and the commit: the store gives them once it has built
  // the takes (they are made whole at start, from the recorder).
  void serve(const Running& core, MachineMarks& marks, Commits& commits) {
    core_ = &core;
    marks_ = &marks;
    commits_ = &commits;
  }

  // ---- the take list ----
  // Reads the list again when the folder, its time or the take being
  // recorded changed since the last look (the first look always reads);
  // true when the list changed. The take being recorded is not listed.
  bool follow(const Setup& setup);
  // Whether the periodic look at the folder is due at `now`; when it is, the
  // next one is set `every` later.
  bool look_due(Instant now, std::chrono::nanoseconds every);
  const std::vector<zelmor_api::state::TakeInfo>& list() const { return list_; }

  // ---- recording ----
  bool has_recorder() const { return recorder_ != nullptr; }
  // The recording control's status; none when this hub has no recorder.
  std::optional<zelmor_api::state::RecordStatus> status() const;
  // Starts a take with a copy of `documents`, noting `layers` as the ones it
  // starts with; why not when the control refused. Call only with a recorder.
  std::expected<void, std::string> start(std::optional<std::string> name, takes::Documents documents,
                                         zelmor_api::layers::TakeLayers layers);
  // Stops the take being recorded; false without a recorder.
  bool stop();
  // Stops the take being recorded and commits; `failed` "this hub has no
  // recorder" without a recording control. Only once `serve` gave the commit.
  std::expected<zelmor_api::state::RecordStatus, ApiError> record_stop();
  // A timed switch landed at `due_us`: the next `note_switches` dates it so.
  void switch_landed(std::uint64_t due_us) { switch_us_ = due_us; }
  // Tells the take being recorded which layers switched since the last
  // call (`now` gives the layers as they run), dated when a timed switch
  // landed, else now; forgets the noted layers once that take has ended.
  void note_switches(const std::function<zelmor_api::layers::TakeLayers()>& now);

 private:
  std::shared_ptr<takes::Control> recorder_;
  const Running* core_ = nullptr;
  MachineMarks* marks_ = nullptr;
  Commits* commits_ = nullptr;
  // While a take is recorded: its folder name and the layers noted for it;
  // the time a timed switch landed, which the next note reports.
  std::optional<std::uint64_t> switch_us_;
  std::optional<std::string> noting_take_;
  std::optional<zelmor_api::layers::TakeLayers> noted_;
  // The follower's memory: what the last look saw (the first look reads the
  // list whatever it finds), and the next periodic look.
  bool looked_ = false;
  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::file_time_type> modified_;
  bool recording_ = false;
  std::optional<std::string> take_;
  std::optional<Instant> check_at_;
  std::vector<zelmor_api::state::TakeInfo> list_;
};

class Replays {
 public:
  struct Entry;
  Replays();
  ~Replays();
  Replays(const Replays&) = delete;
  Replays& operator=(const Replays&) = delete;

  // Lent once the router runs: without it every replay start is refused.
  void set_host(std::shared_ptr<const replay::ReplayHost> host) { host_ = std::move(host); }
  const replay::ReplayHost* host() const { return host_.get(); }
  // Where a replay's take is looked for: the takes folder (`takes`'), else
  // the replay host's; `failed` on a hub that cannot replay (ops_replay.cpp).
  std::expected<std::filesystem::path, ApiError> takes_dir(const Takes& takes, const Setup& setup) const;

  // ---- starting and stopping ----
  // A replay of the take at `path` opening: its hub added to `hubs`, its
  // entry kept under a fresh ticket. Needs the host.
  struct Opening {
    zelmor_api::state::ReplaySource answer;
    std::uint64_t ticket = 0;
  };
  std::expected<Opening, ApiError> open(const zelmor_api::ZelmorApiReplayStartParams& params,
                                        const std::filesystem::path& path, channels::Hubs& hubs);
  // The replay of `ticket` as it stands now; none once it is gone.
  std::optional<zelmor_api::state::ReplaySource> source(std::uint64_t ticket) const;
  // What preparing an opened take takes, off the plane thread.
  struct Prepare {
    std::uint64_t ticket = 0;
    std::shared_ptr<const replay::Take> take;
    replay::Options options;
    replay::Mount mount;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  // The take of `ticket` opened: its channels and routes built and its hub
  // mounted, with the work left to prepare it; none left when it failed
  // (its hub mounted as failed). Nothing at all when the ticket's replay
  // was stopped meanwhile.
  struct Opened {
    std::optional<Prepare> prepare;
  };
  std::optional<Opened> opened(std::uint64_t ticket, ovanti_base::Result<replay::Take> take, channels::Hubs& hubs);
  // The take of `ticket` prepared: started and mounted as playing, and put
  // in the router's `playing` list, or failed. False when the ticket's
  // replay was stopped meanwhile.
  bool prepared(std::uint64_t ticket, const std::shared_ptr<const replay::Take>& take,
                ovanti_base::Result<replay::Prepared> prepared, channels::Hubs& hubs,
                std::vector<router::Playing>& playing);
  // The replay of hub `name` stopped and taken out of `hubs` and `playing`.
  struct Stopped {
    zelmor_api::state::ReplaySource source;
    bool was_playing = false;
  };
  std::expected<Stopped, ApiError> stop(std::string_view name, channels::Hubs& hubs,
                                        std::vector<router::Playing>& playing);

  // ---- routes ----
  // The route of audio channel `channel` of the playing replay of hub
  // `hub` set, in its entry and in `playing`; `reference` names it in a
  // refusal. A second swap of one live channel is refused.
  std::expected<void, ApiError> set_route(const std::string& reference, const std::string& hub,
                                          const std::string& channel, zelmor_api::state::AudioRoute route,
                                          std::vector<router::Playing>& playing);

  // ---- routes in the history ----
  // The routes of the `playing` replays' channels, under their channel ids.
  static void capture(const std::vector<router::Playing>& playing, documents::Doc& doc);
  // The `playing` replays as the routes of `to` put them back, each a
  // changed copy, and a note for every route whose replay has stopped; a
  // route that would swap a live channel twice is refused.
  struct Back {
    std::vector<router::Playing> copies;
    std::vector<std::string> notes;
  };
  std::expected<Back, ApiError> back(const std::vector<router::Playing>& playing, const documents::Doc& left,
                                     const documents::Doc& to) const;
  // Puts the copies in place of the playing replays of their hubs.
  void put_back(std::vector<router::Playing> copies, std::vector<router::Playing>& playing);

 private:
  std::shared_ptr<Entry> preparing(std::uint64_t ticket);
  // The entry failed with `why`: its hub mounted as failed, with the
  // channels and format of its take when the take was read.
  void fail(Entry& e, std::string why, channels::Hubs& hubs, const replay::Take* take = nullptr);

  std::shared_ptr<const replay::ReplayHost> host_;
  // Opening, failed and playing replays, in the order they were started.
  std::vector<std::shared_ptr<Entry>> entries_;
  std::uint64_t serial_ = 0;
};

}  // namespace zelmor::plane::parts
