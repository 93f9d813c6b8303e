// Settings: the store's part that owns the hub's switches of the
// configuration (video recording and its cap, the NDI rate, the sample rate
// saved for the next start), the configuration's text (the user's file made
// from the example, the inputs and outputs files of the running part) and
// the files changed on disk taken in as one undoable change. Defined in
// ops_setup.cpp, ops_config.cpp and reload.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_settings.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- the hub's switches (ops_setup.cpp) ----
  std::expected<StatePatch, ApiError> set_record_video(bool on);
  std::expected<StatePatch, ApiError> set_record_video_cap(zelmor_api::state::VideoCap cap);
  // 0 (no cap) or 1..=240 frames a second.
  std::expected<StatePatch, ApiError> set_ndi_max_fps(std::uint32_t fps);
  // The rate saved for the next start; the running rate stays.
  std::expected<StatePatch, ApiError> set_sample_rate(std::uint32_t rate);
  // Where vibes or routings live from the next start: an absolute folder of
  // this machine, or none for the default. The state shows it as next.
  std::expected<StatePatch, ApiError> set_vibes_folder(const std::optional<std::string>& path);
  std::expected<StatePatch, ApiError> set_routing_folder(const std::optional<std::string>& path);

  // ---- the configuration's text (ops_config.cpp) ----
  std::expected<zelmor_api::state::ConfigStatus, ApiError> create_user_config();
  // The configuration in use and whether its changes are written, without
  // changing anything; none when the hub was started without one.
  std::optional<zelmor_api::state::ConfigStatus> config_status() const;
  // Writes the inputs (1) or outputs (2) file of the running part; the path
  // when its text changed.
  std::expected<std::optional<std::filesystem::path>, std::string> write_part(std::size_t file, bool force);
  // The autosave of a part: nothing without its folder, for a locked part,
  // a newer format or a configuration that is not written.
  std::expected<void, std::string> flush_part(std::size_t file);

  // ---- files changed on disk taken in (reload.cpp) ----
  // Takes in the texts given (the files as on disk for an empty request)
  // as one undoable change.
  std::expected<StatePatch, ApiError> reload(zelmor_api::ZelmorApiReloadParams request);
  // Fills each absent text with its file's text when that changed on disk,
  // so that what runs is what the journal records.
  void complete_reload(zelmor_api::ZelmorApiReloadParams& request) const;
  // The configuration's text as the store knows it.
  std::string known_config() const;
  // The configuration file's text as it is on disk now; empty without a
  // file or when it cannot be read.
  std::string config_on_disk() const;

 private:
  // Puts a newly read configuration into the running setup.
  void reload_config(config::Config config);
