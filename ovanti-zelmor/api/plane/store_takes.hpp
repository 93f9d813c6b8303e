// Takes and replays: the store's part that owns the take list in the state
// and the take layers it names, the takes folder on disk (renames, the
// trash), and the running replays: their entries, the replay host lent by
// the router, their channels in the `replays` hubs and their routes in the
// history's documents. Defined in store_takes.cpp and ops_replay.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_takes.hpp declares members of Store: include store.hpp"
#endif

 public:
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
  bool follow_takes();
  // The recording control's status; none when this hub has no recorder.
  std::optional<zelmor_api::state::RecordStatus> recorder_status() const;
  zelmor_api::layers::TakeLayers layer_names() const;
  // Starts a take that copies the documents in force and notes their names,
  // so that every later switch of a layer is recorded in it; commits either
  // way. `failed` "this hub has no recorder" without a recording control.
  std::expected<zelmor_api::state::RecordStatus, ApiError> record_start_with(std::optional<std::string> name);
  // The documents in force as a take copies them: the inputs, outputs,
  // routing and vibe texts as they would be written now, and the running
  // mapping set's files.
  takes::Documents documents_in_force();
  // Each commit: tells the take being recorded which layers switched since
  // the last commit, dated when a timed switch landed, else now.
  void note_switches();

  // ---- replays (ops_replay.cpp) ----
  struct ReplayEntry;
  // Lent once the router runs: without it every replay start is refused.
  void set_replay_host(std::shared_ptr<const replay::ReplayHost> host);
  std::expected<zelmor_api::state::ReplaySource, ApiError> replay_start(
      const zelmor_api::ZelmorApiReplayStartParams& params);
  std::expected<zelmor_api::state::ReplaySource, ApiError> replay_stop(std::string_view name);
  std::expected<StatePatch, ApiError> set_replay_route(const std::string& channel,
                                                       zelmor_api::state::AudioRoute route);
  std::shared_ptr<const replay::ReplayHost> replay_host_;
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
