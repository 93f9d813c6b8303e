// The hosted services: the store's part that owns the MCP endpoint
// (`mcp_`) and the OSCQuery server (`oscquery_`) with their switches in the
// setup, the shader pack service (`shader_packs_`), and the OSC addresses
// seen (`seen_`) that OSCQuery lists and the filter preview reads. Defined
// in store_mcp.cpp, store_oscquery.cpp, ops_packs.cpp and ops_setup.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_services.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- the MCP endpoint (store_mcp.cpp) ----
  // Commits the switch, then turns the hosted endpoint on or off with it;
  // the patch is the commit's, made before the endpoint changes.
  std::expected<StatePatch, ApiError> set_mcp_enabled(bool on);
  // Applies the setup's `[api]` to the console's host and keeps it (an
  // earlier one is released, stopping its server). No commit. The banner's
  // line for it (`McpHost::shown`).
  std::optional<std::string> host_mcp(McpHost host);
  zelmor_api::state::McpStatus mcp_status() const;
  // Tries a wanted endpoint that would not start again, as its back-off
  // allows; commits when it runs again.
  void mcp_tick(Instant now);

  // ---- OSCQuery (store_oscquery.cpp, ops_setup.cpp) ----
  // Takes over the console's OSCQuery switch (releasing an earlier one),
  // applies `[oscquery] enabled` to it and commits.
  zelmor_api::state::OscQueryState host_oscquery(std::unique_ptr<oscquery::OscQueryHost> host);
  // Stops the server, withdraws its advertisements and lets go of the switch.
  void unhost_oscquery();
  // The addresses seen, in address order, each with the router's last record.
  std::vector<zelmor_api::frames::SeenAddr> seen_addrs() const;
  std::expected<StatePatch, ApiError> set_oscquery_enabled(bool on);
  // The first use of OSC (an OSC input or destination added) turns
  // OSCQuery on, unless the user's configuration says otherwise. No commit.
  void osc_used();

  // ---- shader packs (ops_packs.cpp) ----
  // The service, which may be absent; its downloads run with the store's
  // lock released, on a copy of this handle.
  const shaders::packs::ShaderPacks& shader_packs() const {
    return shader_packs_;
  }
  // Removes an installed pack unless a look of the running video mixes
  // reads one of its files.
  std::expected<zelmor_api::shaders::ShaderPack, ApiError> remove_shader_pack(const std::string& pack) const;
  // ---- the depth model (ops_depth.cpp) ----
  // Asks the service for the model; answers where it stands now.
  std::expected<zelmor_api::shaders::DepthModelStatus, ApiError> install_depth_model();

  // The folder relative shader paths are read from: the running vibe's
  // folder, else the configuration's; none without either.
  std::optional<std::filesystem::path> shader_base() const;

  // ---- the looks on the video mixes and the shader library (ops_shaders.cpp) ----
  // A look's file, resolved as the engine reads it, and its language.
  struct LookFile {
    std::filesystem::path path;
    bool glsl = false;
  };
  std::expected<LookFile, ApiError> shader_to_check(std::string_view mix, std::string_view slot) const;
  // The chains as they stand (one mix, or all) with each look's resolved
  // path, the vibe's shader files and the libraries on offer. Compiling the
  // looks is the caller's, with the lock released.
  std::expected<zelmor_api::shaders::ShaderList, ApiError> shaders_listed(
      const std::optional<std::string>& mix) const;
  std::expected<StatePatch, ApiError> add_shader(const zelmor_api::ZelmorApiAddShaderParams& p);
  std::expected<StatePatch, ApiError> remove_shader(const std::string& mix, const std::string& slot);
  std::expected<StatePatch, ApiError> move_shader(const std::string& mix, const std::string& slot,
                                                  std::uint32_t index);
  std::expected<StatePatch, ApiError> set_shader_file(const std::string& mix, const std::string& slot,
                                                      const std::string& file);
  std::expected<StatePatch, ApiError> set_shader_amount(const std::string& mix, const std::string& slot,
                                                        float amount);
  std::expected<StatePatch, ApiError> set_shader_bind(const std::string& mix, const std::string& slot,
                                                      const std::map<std::string, std::string>& bind);
  std::expected<StatePatch, ApiError> set_shader_param(const zelmor_api::ZelmorApiSetShaderParamParams& p);
  std::expected<StatePatch, ApiError> set_shader_param_source(
      const zelmor_api::ZelmorApiSetShaderParamSourceParams& p);
  std::expected<StatePatch, ApiError> set_shader_param_level(
      const zelmor_api::ZelmorApiSetShaderParamLevelParams& p);
  // Takes effect at once: the library is looked up at each use.
  std::expected<StatePatch, ApiError> set_shader_library(const std::optional<std::string>& path);
  std::expected<zelmor_api::shaders::ShaderFile, ApiError> copy_shader_to_library(
      const std::string& file) const;

 private:
  // The running video mix's chain (an empty one when it has no looks), or
  // the refusal naming the mixes there are.
  std::expected<zelmor_api::shaders::VideoMix, ApiError> chain_of(std::string_view mix) const;
  // The chain put in the store's looks (dropped when empty), then committed
  // with the vibe counted as touched.
  StatePatch set_chain(zelmor_api::shaders::VideoMix chain);
  // The mix a look edit names with the edit applied, refused in the order
  // the look operations answer: its chain the running one, or the one in
  // `looks` (a vibe that is not running), its files found against `folder`.
  std::expected<zelmor_api::shaders::VideoMix, ApiError> edited_mix(
      const zelmor_api::layers::LayerEdit& edit, const std::vector<zelmor_api::shaders::VideoMix>* looks,
      const std::optional<std::filesystem::path>& folder) const;
  // `edited_mix` on the running mix, then `set_chain`.
  std::expected<StatePatch, ApiError> look_edit(const zelmor_api::layers::LayerEdit& edit);
  // The refusal for an audio mix the hub lacks (main, replays and the
  // user's mixes are there).
  std::optional<ApiError> no_audio_mix(std::string_view audio) const;

 public:
  // ---- the privacy permissions (ops_status.cpp) ----
  // Each permission's state, read now; reading asks the system nothing.
  zelmor_api::setup::Permissions permissions() const;
  // Asks the permissions (none: the hub does not look) for one; refused
  // when the hub does not ask.
  static std::expected<zelmor_api::setup::PermissionAsked, ApiError> request_permission(
      const std::optional<permissions::Permissions>& backend, zelmor_api::setup::PermissionKind kind);

  // ---- the addresses seen and the filter preview (ops_setup.cpp) ----
  void observe_seen(const std::vector<zelmor_api::frames::SeenAddr>& seen);
  // What a filter would send of the addresses seen and the hub's own.
  std::expected<zelmor_api::state::FilterPreview, ApiError> filter_preview(
      const std::vector<std::string>& lines) const;
