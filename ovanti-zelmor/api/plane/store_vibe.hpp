// The vibe: the store's part that owns the running vibe and its library
// (`vibe_`, `vibes_`, the renames), the vibe file's autosave, lock and
// unsaved-edits marks, the vibe documents open beside it (`docs_`), and its
// switches on the beat (`vibe_switch_`, the vibe read ahead and prepared)
// with the offers and video setup it puts into the sync. Defined in
// vibe_docs.cpp and switches.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_vibe.hpp declares members of Store: include store.hpp"
#endif

 public:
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
  bool hand_over(vibes::OpenedVibe& vibe);
  // After a vibe went live with edits its file does not have.
  StatePatch live_with_edits();
  // A vibe put live at once (a revert of the running vibe).
  std::expected<StatePatch, ApiError> put_vibe_live(vibes::OpenedVibe vibe);

  // ---- vibe switches on the beat (switches.cpp) ----
  // The worker's answer to a vibe switch's read.
  void vibe_read(std::uint64_t ticket, std::expected<vibes::OpenedVibe, std::string> read);
  void vibe_tick(std::uint64_t now_us);
  // Arms at the router the prepared switch that waits for its line, or
  // withdraws an armed one; every commit calls it.
  void arm();
  // Replans the offers and the video setup in force on the running vibe;
  // whether they changed.
  bool controls_to_sync();
  // Puts a vibe live, keeping the one left's edits.
  StatePatch switch_to(vibes::OpenedVibe vibe);
  StatePatch apply(vibes::OpenedVibe vibe);
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> switch_late(const std::string& name,
                                                                       zelmor_api::layers::SwitchAt at,
                                                                       std::uint64_t now_us, std::uint64_t late_us);
  // Drops a pending vibe switch with its prepared document, if any.
  void vibe_cancel();
  // A vibe ready in memory: the shipped default while it runs, an open
  // document with its edits, or the vibe loaded ahead while its file keeps
  // its modification time; none: it must be read from its file.
  std::expected<std::optional<vibes::OpenedVibe>, ApiError> ready(const std::string& name) const;
  // What `vibe` would offer to controller mappings with the libraries as
  // they are now.
  control::offers::Offered offered_by(const vibes::OpenedVibe& vibe) const;
  // `sync` with the offers and the video setup of `vibe`; the store is not
  // changed.
  router::SyncState planned_on(router::SyncState sync, const vibes::OpenedVibe& vibe) const;

  const std::map<std::string, std::string>& vibe_aliases() const { return vibe_aliases_; }
