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
  void observe_soloed(std::vector<std::string> soloed);

  // ---- the shader stack clipboard (stack_clip.cpp) ----
  std::expected<StatePatch, ApiError> stack_copy(const std::string& mix);
  std::expected<StatePatch, ApiError> stack_paste(const std::string& mix, zelmor_api::shaders::StackControls controls);
  // The running mapping set's rows as the clipboard reads and writes them.
  stack::Mappings stack_mappings;
  // The video mixes' looks, as the video side sets them.
  std::vector<zelmor_api::shaders::VideoMix>& video_looks() { return looks_; }

 private:
  const zelmor_api::shaders::VideoMix* video_mix(std::string_view name) const;
  // The clipboard's stack folder; none without a home folder.
  std::optional<std::filesystem::path> stack_dir() const;
