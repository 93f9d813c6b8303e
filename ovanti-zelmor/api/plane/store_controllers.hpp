// Controllers and their mappings: the store's part that answers which
// controllers this machine knows, what each control drives, and edits a
// controller's mapping (kept in the sync state's `mappings`, written to the
// running set's folder at once) and its encoder setting. The running set is
// read at start and at a set switch; afterwards `install_controllers` is the
// one door through which the running mappings change. Defined in
// store_controllers.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_controllers.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- controllers (store_controllers.cpp) ----
  // The model of a controller by its name: `local`, a claimed surface's, a
  // saved mapping's, `osc` for an OSC input of this machine; none for a name
  // this machine does not know.
  std::optional<std::string> model_of(std::string_view name) const;
  // "no controller "x"; this machine knows: a, b" (or "none").
  ApiError no_controller(std::string_view name) const;
  // The running mapping set's folder; none without a mappings folder, or
  // while the layout used before mapping sets (`controllers`) is still there.
  std::optional<std::filesystem::path> controllers_dir() const;
  zelmor_api::control::ControllerList list_controllers() const;
  std::expected<zelmor_api::control::ControllerMapping, ApiError> get_controller_mapping(
      const std::string& controller) const;
  std::expected<StatePatch, ApiError> set_controller_mapping(const std::string& controller,
                                                             std::vector<zelmor_api::control::MappingRow> rows,
                                                             bool reset);
  std::expected<StatePatch, ApiError> set_controller_encoders(const std::string& controller,
                                                              zelmor_api::control::Encoders encoders);
  // Makes `list` the running mappings: removes the files of controllers it
  // drops, writes those it adds or changes, and hands the router the new
  // sync state. A file that cannot be written or removed does not stop the
  // edit; the sentences saying so come back (they are also logged).
  std::vector<std::string> install_controllers(std::vector<control::mapping::Saved> list);
  // Every action a control can drive now, labelled, and the mapped ones the
  // running vibe does not offer (`deaf`). OSCQuery's tree reads it too.
  zelmor_api::control::ActionList list_actions() const;
  // The stack clipboard's rows put on their controllers (`take`: what else
  // each control drove goes, as learning does; `share`: both stay), with
  // their files; refused before anything changes when a row names a
  // controller this machine does not know or does not fit its model.
  std::expected<void, ApiError> paste_rows(const std::vector<stack::Row>& rows,
                                           zelmor_api::shaders::StackControls controls);
  // The mapping rows carried through a rename (an OSC input's own mapping
  // follows its channel's name), installed with their files.
  void follow_mappings(const rename::Rename& r);

 private:
  // The running set as the store starts: read leniently, a file that does
  // not parse set aside, the keys not read noted for the state's report.
  void read_running_set();
  // The running set after a switch to another: read, bad files left alone.
  void load_running_set();
  // The controller settings handed to the surfaces registry, which reads a
  // plugged-in controller the new way at once; equal settings change nothing.
  void settings_to_surfaces();
