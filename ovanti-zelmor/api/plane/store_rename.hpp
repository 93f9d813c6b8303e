// Renames, rebinding, reordering and retrying: the store's part that owns
// the rename log (every rename carried out since the plane started, oldest
// first), gives a channel, a destination or a mix a new name and carries it
// into everything that names it (this machine's inputs and outputs files,
// the running routing and vibe with their texts, the gains and crossings,
// the video mixes' inputs and the plug-in slots) in one edit, moves what
// the routing says of a missing name onto one this machine has, moves a row
// within its list, and asks the retry keepers to try a row's endpoints
// again. Defined in ops_rename.cpp, ops_rebind.cpp, ops_order.cpp and
// ops_retry.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_rename.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- renames (ops_rename.cpp) ----
  std::expected<StatePatch, ApiError> rename_input(const std::string& input, const std::string& to);
  std::expected<StatePatch, ApiError> rename_destination(const std::string& name, const std::string& to);
  std::expected<StatePatch, ApiError> rename_mix(zelmor_api::shaders::MixKind kind, const std::string& name,
                                                 const std::string& to);
  // Why a channel of the state may not be renamed, as its row shows it.
  std::optional<std::string> rename_refused(const zelmor_api::state::Input& hub,
                                            const zelmor_api::state::Channel& channel) const;
  // Why a destination may not be renamed, as its row shows it.
  std::optional<std::string> dest_rename_refused(bool announced, bool missing) const;
  // Carries a rename into the running vibe and routing (records and texts)
  // and logs it; the caller commits.
  void follow_rename(const rename::Rename& rename);
  // Plug-in slots on a renamed channel or destination move with it.
  void repoint_slots(const rename::Rename& rename);
  // Video mix inputs fed by the channel `from` are fed by `to`, each
  // keeping its own name.
  void repoint_video(std::string_view from, std::string_view to);
  // This machine's inputs (1) or outputs (2) file as it is about to be
  // written, with the logged renames written into it and undone ones taken
  // back out.
  std::string renamed_on_disk(std::string_view text, std::size_t part) const;
  const std::vector<rename::Rename>& rename_log() const { return rename_log_; }

  // ---- rebinding a missing name (ops_rebind.cpp) ----
  std::expected<StatePatch, ApiError> rebind(const std::string& from, const std::string& to);

  // ---- moving a row within its list (ops_order.cpp) ----
  std::expected<StatePatch, ApiError> reorder(zelmor_api::state::RowKind kind, const std::string& name,
                                              const zelmor_api::state::Placement& to);

  // ---- trying a row's endpoints again (ops_retry.cpp) ----
  std::expected<StatePatch, ApiError> retry_row(std::optional<zelmor_api::state::RetryKind> kind,
                                                const std::optional<std::string>& name);
  // What stands behind a row of that kind and name; none: no such row.
  std::optional<std::vector<retry::Of>> endpoints(zelmor_api::state::RetryKind kind, std::string_view name) const;

 private:
  // Refuses a rename that a file it must reach cannot take (changed on
  // disk, of a newer format, unreadable), naming the file, before anything
  // changes; `part` is this machine's file the rename is written into (1
  // inputs, 2 outputs; 0 none).
  std::optional<ApiError> uncarried(const rename::Rename& rename, std::size_t part) const;
  // Whether the running setup has a thing of the rename's kind called `name`.
  bool has_named(const rename::Rename& rename, std::string_view name) const;
  // The vibe's save scheduled (or its edited mark set) after a rename
  // changed its text.
  void vibe_touched();
  // The routing's save scheduled (or its edited mark set) after an edit
  // that the state does not show changed it.
  void routing_touched();
  // The outputs worked out again at the next look, even when unchanged.
  void outputs_again();
  // An edit that commits twice answers what both commits changed, under
  // the second's revision.
  static StatePatch joined(StatePatch first, StatePatch second);

  std::vector<rename::Rename> rename_log_;
