// Mixes: the store's part that owns the gains of `main`, `replays` and the
// user mixes, the crossings and solo marks (`sync_`'s gains, `soloed_`), the
// signal and device delays, and the video mixes' looks with the shader
// stack clipboard (`looks_`, `clipboard_`, its folder on disk). The router's
// copy of the gains follows the store's at every sync. Defined in
// ops_mixes.cpp and stack_clip.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_mixes.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- delays, mix gains and solo (ops_mixes.cpp) ----
  static std::expected<std::uint32_t, ApiError> delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_signal_delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_device_delay(std::uint32_t ms);
  std::expected<StatePatch, ApiError> set_mix_gain(const std::string& mix, const std::string& input,
                                                   float gain);
  // The audio mix of that name (trimmed): `main`, `replays` or a user mix.
  std::expected<std::string, ApiError> audio_mix(std::string_view given) const;
  struct ReplayChannel {
    std::string hub;
    std::string channel;
    zelmor_api::state::InputKind kind;
  };
  // None when the reference is no replay's channel (look among the local ones).
  std::expected<std::optional<ReplayChannel>, ApiError> replay_channel(std::string_view reference) const;
  std::expected<StatePatch, ApiError> set_replays_gain(const std::string& reference, float gain);
  // The router's mark only: nothing is stored, the state shows what the router reports.
  std::expected<StatePatch, ApiError> set_solo(const std::string& input, bool solo);
  // The router's copy of the gains and crossings follows the store's.
  void gains_to_router();
  // A gain edited for the next commit touching `Touch::gains`, which hands
  // the router these gains as its copy holds them.
  void note_gain(std::string mix, std::string id);
  void send_gains(std::vector<router::command::Gain> edits);
  std::vector<router::command::Gain> gain_edits_;
  void observe_soloed(std::vector<std::string> soloed);

  // ---- which channel is in which audio mix, mutes, limiters, timings and
  // the mixes an output plays (mix_edits.cpp) ----
  std::expected<StatePatch, ApiError> add_to_mix(const std::string& mix, const std::string& input,
                                                 std::optional<float> gain);
  std::expected<StatePatch, ApiError> remove_from_mix(const std::string& mix, const std::string& input);
  std::expected<StatePatch, ApiError> set_mix_mute(const std::string& mix, const std::string& input, bool mute);
  std::expected<StatePatch, ApiError> set_mix_timing(const std::string& mix, zelmor_api::monitor::MixTiming timing);
  std::expected<StatePatch, ApiError> set_mix_limiter(const std::string& mix, std::optional<bool> on,
                                                      std::optional<float> ceiling_db);
  std::expected<StatePatch, ApiError> set_output_mixes(const std::string& output,
                                                       const std::vector<zelmor_api::monitor::OutputMix>& mixes);
  // A mix of the user's own, holding the channels named at unity.
  std::expected<StatePatch, ApiError> add_audio_mix(const std::string& name,
                                                    const std::vector<zelmor_api::shaders::VideoInputSpec>& inputs);
  // The user's mix taken out, with what played or heard it left silent.
  std::expected<StatePatch, ApiError> remove_audio_mix(const std::string& name);

  // ---- the shader stack clipboard (stack_clip.cpp) ----
  std::expected<StatePatch, ApiError> stack_copy(const std::string& mix);
  std::expected<StatePatch, ApiError> stack_paste(const std::string& mix, zelmor_api::shaders::StackControls controls);
  // The running mapping set's rows as the clipboard reads and writes them.
  stack::Mappings stack_mappings;
  // The video mixes' looks, as the video side sets them.
  std::vector<zelmor_api::shaders::VideoMix>& video_looks() { return video_setup_.edit_looks(); }

 private:
  const zelmor_api::shaders::VideoMix* video_mix(std::string_view name) const;
  // The id of the audio channel a reference names, or why it names none.
  std::expected<std::string, ApiError> audio_channel(std::string_view reference) const;
  // Between the audio and the video mix of one name: none (the audio side
  // goes on), the id of a video channel bound for a video mix, or a refusal.
  std::expected<std::optional<std::string>, ApiError> video_channel(std::string_view mix,
                                                                    std::string_view input) const;
  // `main` holds from now on exactly this machine's channels it holds now.
  void pin_main();
  // A crossing of that channel changed: a replay's is live only, never saved.
  StatePatch commit_crossing(std::string_view id);
  // The clipboard's stack folder; none without a home folder.
  std::optional<std::filesystem::path> stack_dir() const;
