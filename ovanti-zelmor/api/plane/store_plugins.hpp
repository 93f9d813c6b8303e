// Plug-ins: the store's part that owns the plug-in slots (`slots_` and the
// state bytes each kept, `slot_states_`) and hands the chains they
// make, with the limiters and delays beside them, to the audio engine
// (the engine part, store_engine.hpp). Defined in store_plugins.cpp and
// ops_plugins.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_plugins.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- plug-in chains (store_plugins.cpp) ----
  // The engine the chains are handed to; none: the layout is kept unsent.
  void set_audio(std::shared_ptr<ovanti_mix::AudioLink> audio);
  // The plug-in parts of the sync state: each channel's chain latency, the
  // longest output path's, and the slots the live control engine drives;
  // true when any changed.
  bool plugins_to_sync();
  // A value the plug-in in `slot` changed itself, for the engine's targets.
  void plugin_value_to_sync(const std::string& slot, std::uint32_t id, double value);
  ovanti_mix::ChainLayout layout_beside() const;
  void send_chains(ovanti_mix::NewInserts inserts);
  // The plug-in host start-up made, with the audio it loads for; none: this
  // hub hosts no plug-ins.
  void host_plugins(plugins::Hosting hosting);
  const plugins::Hosting* plugins() const { return plugins_.get(); }
  // The state bytes of a running plug-in slot, by its name; none: the slot
  // keeps the bytes it was loaded with. Unset: this hub hosts no plug-ins.
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&)> plugin_state;

  // ---- the slot edits (ops_plugins.cpp) ----
  std::expected<zelmor_api::plugins::PluginSlot, ApiError> plugin_load(
      const zelmor_api::ZelmorApiPluginLoadParams& p);
  std::expected<StatePatch, ApiError> plugin_unload(const std::string& slot);
  std::expected<StatePatch, ApiError> plugin_bypass(const std::string& slot, bool bypass);
  std::expected<StatePatch, ApiError> plugin_set_param(const std::string& slot, std::uint32_t param,
                                                       double value);
  // A slot's parameters as the store has them when its plug-in does not run;
  // when it does, the host to ask for them once the store lets go, as the
  // plug-in prints every value while it lists them.
  using ParamsFrom = std::variant<zelmor_api::plugins::PluginParams, std::shared_ptr<plugins::PluginHost>>;
  std::expected<ParamsFrom, ApiError> plugin_params(const std::string& slot);
  std::expected<StatePatch, ApiError> plugin_move(const zelmor_api::ZelmorApiPluginMoveParams& p);
  std::expected<StatePatch, ApiError> plugin_retry(const std::string& slot);
  std::expected<StatePatch, ApiError> plugin_editor(const std::string& slot, bool open);
  // The router's report: parameters the live control engine moved, and the
  // slots whose changes wait for room.
  void observe_plugin_params(const router::event::PluginParams& report);
  // What the plug-ins reported since the last turn, taken to be applied one
  // item at a time by `hear_next`.
  void take_plugin_news();
  // What one item of a plug-in's news leaves to run as requests: values its
  // own editor set, and the end of the edit it made there.
  struct HeardNext {
    std::string slot;
    std::vector<std::pair<std::uint32_t, double>> sets;
    bool end_gesture = false;
  };
  // The next item taken applied to its slot; false when none is left.
  bool hear_next(HeardNext& next);
  // The label of the history gesture a plug-in's own edit opens with its
  // first change; none once it is open, or outside such an edit.
  std::optional<std::string> editor_label(const std::string& slot);
  // Builds the slot list again from the running routing's `[[plugin]]`
  // tables: loaded where they can be, dry with why where they cannot.
  void load_routing_plugins();

 private:
  std::vector<zelmor_api::plugins::PluginSlot> slot_rows() const;
  // Where a running slot plays: its key (kept while its name is), and the
  // engine's address of its chain.
  struct SlotRun {
    std::uint64_t key = 0;
    ovanti_mix::InsertAt at = ovanti_mix::InsertAt::main();
    // Its read-only parameters: shown, never set, kept by no capture.
    std::vector<std::uint32_t> outputs;
  };
  struct Placed {
    ovanti_mix::InsertAt at = ovanti_mix::InsertAt::main();
    zelmor_api::plugins::ChainPoint point;
  };
  std::expected<Placed, ApiError> place(const zelmor_api::plugins::ChainPoint& point,
                                        bool check_output) const;
  std::expected<std::size_t, ApiError> slot_index(const std::string& name) const;
  // `values` (id, plain): set before the plug-in's first block when there is
  // no state to load.
  ovanti_base::Result<void> install(zelmor_api::plugins::PluginSlot slot, ovanti_mix::InsertAt at,
                                    std::optional<std::vector<std::uint8_t>> state,
                                    std::optional<std::uint32_t> index,
                                    std::vector<std::pair<std::uint32_t, double>> values = {});
  // A running slot's settings as (id, plain value): its writable parameters.
  std::vector<std::pair<std::uint32_t, double>> slot_values(
      const zelmor_api::plugins::PluginSlot& slot) const;
  // The values the running routing's table of a slot keeps, for a slot that
  // is not running.
  std::vector<std::pair<std::uint32_t, double>> table_values(const std::string& slot) const;
  void uninstall(const std::string& name);
  void dry_slot(zelmor_api::plugins::PluginSlot slot, zelmor_api::plugins::PluginStatus status,
                std::string error, std::optional<std::vector<std::uint8_t>> kept, std::size_t index);
  // The running routing's tables as the slots now stand.
  void tables_from_slots();
  zelmor_api::plugins::PluginSlot* slot_of_key(std::uint64_t key);
  // Whether a running slot's parameter is read-only (a meter).
  bool slot_output(std::string_view slot, std::uint32_t id) const;
  // A value a slot's plug-in moved that is nobody's edit, as the state shows it.
  void show(const std::string& slot, zelmor_api::plugins::PluginParam& param, double x,
            std::optional<std::string> text);
  std::map<std::string, SlotRun, std::less<>> slot_runs_;
  // The printed values wanted and asked for (the plug-in texts part).
  parts::PluginTexts texts_;
  struct TextAnswer {
    std::uint64_t key = 0;
    std::uint32_t id = 0;
    std::optional<std::string> text;
  };
  void ask_texts();
  void texts_answered(std::vector<TextAnswer> answers);
  // The plug-ins' news, the values shown since the last commit and the
  // edit in a plug-in's own editor (the plug-in news part).
  parts::PluginNews news_;
  std::uint64_t slot_keys_ = 0;
  // Tells the plug-in host the Link transport (`transport_`, the last told)
  // on a change, or when the beat drifts from what was told.
  void tell_transport();
