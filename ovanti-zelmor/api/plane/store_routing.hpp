// The routing: the store's part that owns the running routing document
// (`routing_`, its renames, failed reads and dirty mark), its file and the
// other routings of its library, and the routing switches on the beat. The
// routing's dests, mutes and mixes are laid over the running setup when it
// lands. Defined in routing_doc.cpp and switches.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_routing.hpp declares members of Store: include store.hpp"
#endif

 public:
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
  // Removes the state files the routing's last text named and `now` does not.
  void forget_states(const std::filesystem::path& path, const std::string& before,
                     const std::vector<routing::RoutingPlugin>& now);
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

  // ---- routing switches (switches.cpp) ----
  // The worker's answer to a routing switch's read.
  void routing_read(std::uint64_t ticket, std::expected<routing::OpenedRouting, std::string> read);
  void routing_tick(std::uint64_t now_us);
  void land_routing(routing::OpenedRouting opened);

 private:
  // The running routing's dests, mutes and mixes laid over the running setup.
  void lay_routing(const routing::Routing& routing);
