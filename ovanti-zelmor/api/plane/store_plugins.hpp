// Plug-ins: the store's part that owns the plug-in slots (`slots_` and the
// state bytes each kept, `slot_states_`) and hands the chains they
// make, with the limiters and delays beside them, to the audio engine
// (`audio_`, `chains_`). Defined in store_plugins.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_plugins.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- plug-in chains (store_plugins.cpp) ----
  // The engine the chains are handed to; none: the layout is kept unsent.
  void set_audio(std::shared_ptr<ovanti_mix::AudioLink> audio);
  bool path_to_sync();
  ovanti_mix::ChainLayout layout_beside() const;
  void send_chains(ovanti_mix::NewInserts inserts);
  // The plug-in host start-up made, with the audio it loads for; none: this
  // hub hosts no plug-ins.
  void host_plugins(plugins::Hosting hosting);
  const plugins::Hosting* plugins() const { return plugins_.get(); }
  // The state bytes of a running plug-in slot, by its name; none: the slot
  // keeps the bytes it was loaded with. Unset: this hub hosts no plug-ins.
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&)> plugin_state;

 private:
  std::vector<zelmor_api::plugins::PluginSlot> slot_rows() const;
