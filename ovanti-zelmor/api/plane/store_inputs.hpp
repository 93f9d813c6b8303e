// Inputs and channels: the store's part that owns the inputs list of the
// running setup and its rows in the state (the hubs' channels, MIDI device
// rows, the removable marks), the inputs file of this machine (written by the
// commit's autosave), and the running pieces that follow it: the audio
// device lister and the MIDI inputs and game pads the generators are told
// to open. Defined in ops_inputs.cpp, store_removable.cpp and
// midi_rows.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_inputs.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- inputs and channels (ops_inputs.cpp) ----
  // `device` is folded into `source` by the caller.
  std::expected<StatePatch, ApiError> add_input(zelmor_api::ZelmorApiAddInputParams add);
  std::expected<StatePatch, ApiError> remove_input(const std::string& reference);
  // The change's `input` names the channel; every other field present is a change.
  std::expected<StatePatch, ApiError> update_input(zelmor_api::ZelmorApiUpdateInputParams change);
  std::expected<StatePatch, ApiError> update_input_now(const zelmor_api::ZelmorApiUpdateInputParams& change);
  // Installs a changed inputs list without committing.
  std::expected<void, ApiError> put_inputs(inputs::Inputs next);
  std::expected<StatePatch, ApiError> set_inputs(inputs::Inputs next);
  // The channel a reference names on this machine, with its local kind.
  std::expected<std::pair<std::string, zelmor_api::state::InputKind>, ApiError> local_channel(
      std::string_view reference) const;
  std::optional<zelmor_api::state::InputKind> local_kind(const zelmor_api::state::Channel& channel) const;
  // Forgets a local channel's gains, crossings and plug-in slots.
  void forget_dependents(std::string_view name);
  // The running vibe's folder, where a clip may be named by a relative
  // path; none while the shipped vibe runs.
  std::optional<std::filesystem::path> running_vibe_folder() const;

  // ---- what a reset or a removal keeps of a channel (store_removable.cpp) ----
  void mark_removable(HubState& next) const;
  std::optional<std::string> input_kept(const zelmor_api::state::Input& hub,
                                        const zelmor_api::state::Channel& channel) const;
  std::optional<inputs::InputChannel> own_settings(const zelmor_api::state::Input& hub,
                                                   const zelmor_api::state::Channel& channel) const;
  // The same with the channel's row of the inputs table already looked up
  // (null: it has none), as `mark_removable` does for every row at once.
  std::optional<std::string> input_kept(const zelmor_api::state::Input& hub,
                                        const zelmor_api::state::Channel& channel,
                                        const inputs::InputChannel* row) const;
  std::optional<inputs::InputChannel> own_settings(const zelmor_api::state::Input& hub,
                                                   const zelmor_api::state::Channel& channel,
                                                   const inputs::InputChannel* row) const;
  bool midi_adoptable(std::string_view name) const;
  std::expected<StatePatch, ApiError> reset_input(const std::string& input);

  // ---- MIDI device rows and filter adoption (midi_rows.cpp) ----
  // Whether the device rows changed; does not commit.
  bool follow_midi();
  // The MIDI input ports plugged in now, each with whether a channel adds it
  // and whether the hub reads it.
  zelmor_api::state::MidiInputs midi_inputs();
  // The game pads connected now, each with whether a channel adds it and
  // whether the hub reads it.
  zelmor_api::state::PadList pads();
  // The MIDI destinations' outputs as their data threads write them.
  std::shared_ptr<shared_io::MidiOutStates> midi_output_states() const {
    return setup_.io ? setup_.io->midi_outputs : std::make_shared<shared_io::MidiOutStates>();
  }
  // Whether a `[midi] inputs` filter became rows; does not commit.
  bool adopt_midi_filters();

  // The audio devices the channels capture: `lister` is run off the plane
  // now and whenever the flag `devices_changed` gives is raised; `watch`
  // is kept while the store lives.
  void list_devices_with(std::function<DeviceReading()> lister, std::shared_ptr<void> watch);
  std::shared_ptr<std::atomic<bool>> devices_changed() const { return devices_.changed; }
  void observe_audio_devices(DeviceReading reading);

  // ---- the devices' rates and the devices an input can capture (ops_devices.cpp) ----
  // The backend the device operations ask; none: the process's audio system.
  void set_device_backend(std::shared_ptr<audio_dev::DeviceBackend> backend) {
    device_backend_ = std::move(backend);
  }
  std::shared_ptr<audio_dev::DeviceBackend> input_backend() const;
  // The backend whose devices' rates the hub lists and sets; `failed` "this
  // hub plays nothing (no audio sender): it uses no audio device" without one.
  std::expected<std::shared_ptr<audio_dev::DeviceBackend>, ApiError> rates_backend() const;
  // Every device the hub captures from or plays on, each once with what it
  // is used for and the rate listed for it.
  zelmor_api::rates::DeviceRates device_rates(const std::vector<audio_dev::DeviceInfo>& listed) const;
  std::shared_ptr<audio_dev::DeviceBackend> device_backend_;

 private:
  // Tells the generators which MIDI inputs (the filters and the rows) and
  // game pads to open.
  void want_devices();
