// The store behind its one lock, seen as the hub's API: every operation of
// the catalogue the plane answers, each taking the lock, running its store
// work and finished after its first poll. The operations of the parts still
// to come (live edits of video, plug-ins, mesh) answer `not_supported` with
// the operation's name until they are built here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/api/plane/store.hpp"

namespace zelmor::plane {

struct AskedAnswer {
  parts::Answer answer;
};

class Exec : public zelmor_api::ZelmorApiUnsupported {
 public:
  explicit Exec(std::unique_ptr<Store> store) : store_(std::move(store)) {}

  struct Locked {
    std::unique_lock<std::mutex> lock;
    Store& store;
    Store* operator->() { return &store; }
  };
  Locked lock() { return {std::unique_lock(mutex_), *store_}; }

  // Runs one request with the history, commit and journal work around it:
  // its plug-in work first, without the store held (`asks`), then `apply`.
  std::expected<ZelmorResponse, ApiError> execute(ZelmorRequest request, Author author);
  // The plug-in work a request waits on (states read before an edit that
  // may drop a plug-in, a load, an editor), to run without the store held
  // before the request itself runs; none when it waits on none.
  using AskJob = std::move_only_function<parts::Answer()>;
  std::optional<AskJob> asks(const ZelmorRequest& request);
  // Runs a request with what its plug-in work answered: it waits on no
  // plug-in.
  std::expected<ZelmorResponse, ApiError> apply(ZelmorRequest request, Author author,
                                                parts::Answer answer = {});
  // Replays journal entries in order; the count given.
  std::expected<std::uint64_t, ApiError> replay(const std::vector<JournalEntry>& entries);
  // The work a request runs off the plane thread: none but for a latency
  // measurement.
  using ApartJob = std::move_only_function<std::expected<ZelmorResponse, ApiError>()>;
  std::expected<std::optional<ApartJob>, ApiError> apart(const ZelmorRequest& request);
  std::expected<ApartJob, ApiError> ping(const std::string& output, const std::string& input);
  // A vibe tried against a take: what to try is resolved on the store, under
  // its lock; the render, which takes as long as the take is, runs after.
  using TryJob = std::move_only_function<std::expected<zelmor_api::layers::VibeTry, ApiError>()>;
  std::expected<TryJob, ApiError> tryout(const zelmor_api::ZelmorApiVibeTryParams& params);
  // The plug-ins' news since the last turn, applied in order: what a
  // plug-in moved itself runs as `plugin_set_param` of author `gui`, each
  // edit it makes one history gesture.
  void plugin_heard();
  // A value (0..1) a plug-in's own editor set, as that request.
  void editor_set(const std::string& slot, std::uint32_t param, double value);
  // The running slots' states (or one slot's) read from their plug-ins
  // without holding the store, and kept for the captures to read.
  void settle_states(std::optional<std::string> slot, bool after_editor);

  // ---- state and history ----
  ApiFuture<zelmor_api::state::HubState> get_state(zelmor_api::ZelmorApiGetStateParams params) override;
  ApiFuture<Changes> changes_since(zelmor_api::ZelmorApiChangesSinceParams params) override;
  ApiFuture<zelmor_api::history::HistoryList> history(zelmor_api::ZelmorApiHistoryParams params) override;
  ApiFuture<zelmor_api::history::JournalList> journal(zelmor_api::ZelmorApiJournalParams params) override;
  // ---- delays and mixes ----
  ApiFuture<StatePatch> set_mix_gain(zelmor_api::ZelmorApiSetMixGainParams params) override;
  ApiFuture<StatePatch> set_solo(zelmor_api::ZelmorApiSetSoloParams params) override;
  ApiFuture<StatePatch> set_device_delay(zelmor_api::ZelmorApiSetDeviceDelayParams params) override;
  ApiFuture<StatePatch> set_signal_delay(zelmor_api::ZelmorApiSetSignalDelayParams params) override;
  // ---- what crosses into which audio mix, and what outputs play (mix_edits.cpp) ----
  ApiFuture<StatePatch> add_mix(zelmor_api::ZelmorApiAddMixParams params) override;
  ApiFuture<StatePatch> remove_mix(zelmor_api::ZelmorApiRemoveMixParams params) override;
  ApiFuture<StatePatch> add_to_mix(zelmor_api::ZelmorApiAddToMixParams params) override;
  ApiFuture<StatePatch> remove_from_mix(zelmor_api::ZelmorApiRemoveFromMixParams params) override;
  ApiFuture<StatePatch> set_mix_mute(zelmor_api::ZelmorApiSetMixMuteParams params) override;
  ApiFuture<StatePatch> set_mix_timing(zelmor_api::ZelmorApiSetMixTimingParams params) override;
  ApiFuture<StatePatch> set_mix_limiter(zelmor_api::ZelmorApiSetMixLimiterParams params) override;
  ApiFuture<StatePatch> set_output_mixes(zelmor_api::ZelmorApiSetOutputMixesParams params) override;
  // ---- live edits ----
  ApiFuture<StatePatch> set_beat_follow(zelmor_api::ZelmorApiSetBeatFollowParams params) override;
  ApiFuture<StatePatch> reset_input(zelmor_api::ZelmorApiResetInputParams params) override;

  // ---- the hub's switches (ops_setup.cpp) ----
  ApiFuture<StatePatch> set_mcp_enabled(zelmor_api::ZelmorApiSetMcpEnabledParams params) override;
  // ---- the mesh (ops_mesh.cpp) ----
  ApiFuture<StatePatch> set_mesh_enabled(zelmor_api::ZelmorApiSetMeshEnabledParams params) override;
  ApiFuture<zelmor_api::mesh::MeshTicket> mesh_invite(zelmor_api::ZelmorApiMeshInviteParams params) override;
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_peers(zelmor_api::ZelmorApiMeshPeersParams params) override;
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_join(zelmor_api::ZelmorApiMeshJoinParams params) override;
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_admit(zelmor_api::ZelmorApiMeshAdmitParams params) override;
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_revoke(zelmor_api::ZelmorApiMeshRevokeParams params) override;
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_forget(zelmor_api::ZelmorApiMeshForgetParams params) override;
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_end(zelmor_api::ZelmorApiMeshEndParams params) override;
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_republish(
      zelmor_api::ZelmorApiMeshRepublishParams params) override;
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_unpublish(
      zelmor_api::ZelmorApiMeshUnpublishParams params) override;
  // ---- Discord, which this hub cannot link to (ops_mesh.cpp) ----
  ApiFuture<zelmor_api::discord::DiscordLink> discord_status(zelmor_api::ZelmorApiDiscordStatusParams params) override;
  ApiFuture<zelmor_api::discord::DiscordLink> discord_link(zelmor_api::ZelmorApiDiscordLinkParams params) override;
  ApiFuture<zelmor_api::discord::DiscordLink> discord_unlink(zelmor_api::ZelmorApiDiscordUnlinkParams params) override;
  ApiFuture<zelmor_api::discord::DiscordLink> discord_share(zelmor_api::ZelmorApiDiscordShareParams params) override;
  // ---- the band (ops_mesh_band.cpp) ----
  ApiFuture<zelmor_api::mesh::MeshPeers> mesh_leave(zelmor_api::ZelmorApiMeshLeaveParams params) override;
  ApiFuture<StatePatch> set_record_video(zelmor_api::ZelmorApiSetRecordVideoParams params) override;
  ApiFuture<StatePatch> set_record_video_cap(zelmor_api::ZelmorApiSetRecordVideoCapParams params) override;
  ApiFuture<StatePatch> set_ndi_max_fps(zelmor_api::ZelmorApiSetNdiMaxFpsParams params) override;
  ApiFuture<StatePatch> set_oscquery_enabled(zelmor_api::ZelmorApiSetOscqueryEnabledParams params) override;
  ApiFuture<StatePatch> set_sample_rate(zelmor_api::ZelmorApiSetSampleRateParams params) override;
  ApiFuture<StatePatch> set_vibes_folder(zelmor_api::ZelmorApiSetVibesFolderParams params) override;
  ApiFuture<StatePatch> set_routing_folder(zelmor_api::ZelmorApiSetRoutingFolderParams params) override;
  ApiFuture<zelmor_api::state::McpStatus> mcp_status(zelmor_api::ZelmorApiMcpStatusParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_status(zelmor_api::ZelmorApiLinkStatusParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_set_tempo(
      zelmor_api::ZelmorApiLinkSetTempoParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_set_playing(
      zelmor_api::ZelmorApiLinkSetPlayingParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> link_start(zelmor_api::ZelmorApiLinkStartParams params) override;
  ApiFuture<zelmor_api::state::FilterPreview> filter_preview(
      zelmor_api::ZelmorApiFilterPreviewParams params) override;

  // ---- reach, permissions and actions (ops_status.cpp) ----
  ApiFuture<std::monostate> resolve_destinations(zelmor_api::ZelmorApiResolveDestinationsParams params) override;
  ApiFuture<zelmor_api::state::DestinationStatuses> destination_status(
      zelmor_api::ZelmorApiDestinationStatusParams params) override;
  ApiFuture<zelmor_api::setup::Permissions> permissions(zelmor_api::ZelmorApiPermissionsParams params) override;
  ApiFuture<zelmor_api::setup::PermissionAsked> request_permission(
      zelmor_api::ZelmorApiRequestPermissionParams params) override;
  // ---- video mixes and outputs (ops_video_edits.cpp) ----
  ApiFuture<StatePatch> set_mix_inputs(zelmor_api::ZelmorApiSetMixInputsParams params) override;
  ApiFuture<StatePatch> set_video_mix_audio(zelmor_api::ZelmorApiSetVideoMixAudioParams params) override;
  ApiFuture<StatePatch> add_video_output(zelmor_api::ZelmorApiAddVideoOutputParams params) override;
  ApiFuture<StatePatch> remove_video_output(zelmor_api::ZelmorApiRemoveVideoOutputParams params) override;
  ApiFuture<StatePatch> set_video_output(zelmor_api::ZelmorApiSetVideoOutputParams params) override;
  ApiFuture<StatePatch> rename_video_output(zelmor_api::ZelmorApiRenameVideoOutputParams params) override;
  ApiFuture<StatePatch> set_enabled(zelmor_api::ZelmorApiSetEnabledParams params) override;
  ApiFuture<StatePatch> rename_shader(zelmor_api::ZelmorApiRenameShaderParams params) override;
  // ---- video sources (ops_video.cpp) ----
  ApiFuture<zelmor_api::video::VideoSources> list_video_sources(
      zelmor_api::ZelmorApiListVideoSourcesParams params) override;
  ApiFuture<zelmor_api::video::VideoStatuses> video_status(
      zelmor_api::ZelmorApiVideoStatusParams params) override;
  ApiFuture<zelmor_api::video::NdiRuntime> ndi_runtime(zelmor_api::ZelmorApiNdiRuntimeParams params) override;
  ApiFuture<zelmor_api::control::ActionList> list_actions(zelmor_api::ZelmorApiListActionsParams params) override;
  // ---- controllers (ops_controllers.cpp) ----
  ApiFuture<zelmor_api::control::ControllerList> list_controllers(
      zelmor_api::ZelmorApiListControllersParams params) override;
  ApiFuture<zelmor_api::control::ControllerMapping> get_controller_mapping(
      zelmor_api::ZelmorApiGetControllerMappingParams params) override;
  ApiFuture<StatePatch> set_controller_mapping(
      zelmor_api::ZelmorApiSetControllerMappingParams params) override;
  ApiFuture<StatePatch> set_controller_encoders(
      zelmor_api::ZelmorApiSetControllerEncodersParams params) override;

  // ---- destinations (ops_dests.cpp) ----
  ApiFuture<StatePatch> add_destination(zelmor_api::ZelmorApiAddDestinationParams params) override;
  ApiFuture<StatePatch> update_destination(zelmor_api::ZelmorApiUpdateDestinationParams params) override;
  ApiFuture<StatePatch> remove_destination(zelmor_api::ZelmorApiRemoveDestinationParams params) override;
  // ---- inputs and channels (ops_inputs.cpp) ----
  ApiFuture<StatePatch> set_input_offset(zelmor_api::ZelmorApiSetInputOffsetParams params) override;
  ApiFuture<StatePatch> add_input(zelmor_api::ZelmorApiAddInputParams params) override;
  ApiFuture<StatePatch> update_input(zelmor_api::ZelmorApiUpdateInputParams params) override;
  ApiFuture<StatePatch> remove_input(zelmor_api::ZelmorApiRemoveInputParams params) override;
  // ---- the configuration and the observations (ops_config.cpp, observe.cpp) ----
  ApiFuture<zelmor_api::state::ConfigStatus> create_user_config(
      zelmor_api::ZelmorApiCreateUserConfigParams params) override;
  ApiFuture<zelmor_api::state::Levels> levels(zelmor_api::ZelmorApiLevelsParams params) override;
  ApiFuture<std::monostate> open_link(zelmor_api::ZelmorApiOpenLinkParams params) override;
  ApiFuture<std::monostate> show_window(zelmor_api::ZelmorApiShowWindowParams params) override;
  ApiFuture<zelmor_api::screenshot::Screenshot> screenshot(zelmor_api::ZelmorApiScreenshotParams params) override;
  ApiFuture<zelmor_api::state::AppList> list_apps(zelmor_api::ZelmorApiListAppsParams params) override;
  ApiFuture<zelmor_api::state::MidiInputs> list_midi_inputs(
      zelmor_api::ZelmorApiListMidiInputsParams params) override;
  ApiFuture<zelmor_api::state::MidiOutputs> list_midi_outputs(
      zelmor_api::ZelmorApiListMidiOutputsParams params) override;
  ApiFuture<zelmor_api::state::PadList> list_pads(zelmor_api::ZelmorApiListPadsParams params) override;
  ApiFuture<zelmor_api::layers::VibeTry> vibe_try(zelmor_api::ZelmorApiVibeTryParams params) override;
  // ---- files changed on disk (reload.cpp) ----
  ApiFuture<StatePatch> reload(zelmor_api::ZelmorApiReloadParams params) override;
  // ---- shader packs (ops_packs.cpp) ----
  ApiFuture<zelmor_api::shaders::ShaderPackList> list_shader_packs(
      zelmor_api::ZelmorApiListShaderPacksParams params) override;
  ApiFuture<zelmor_api::shaders::ShaderPack> install_shader_pack(
      zelmor_api::ZelmorApiInstallShaderPackParams params) override;
  ApiFuture<zelmor_api::shaders::ShaderPack> remove_shader_pack(
      zelmor_api::ZelmorApiRemoveShaderPackParams params) override;
  // ---- the depth model (ops_depth.cpp) ----
  ApiFuture<zelmor_api::shaders::DepthModelStatus> install_depth_model(
      zelmor_api::ZelmorApiInstallDepthModelParams params) override;
  // ---- looks and the shader library (ops_shaders.cpp) ----
  ApiFuture<zelmor_api::shaders::ShaderList> list_shaders(
      zelmor_api::ZelmorApiListShadersParams params) override;
  ApiFuture<zelmor_api::shaders::ShaderCheck> check_shader(
      zelmor_api::ZelmorApiCheckShaderParams params) override;
  ApiFuture<StatePatch> add_shader(zelmor_api::ZelmorApiAddShaderParams params) override;
  ApiFuture<StatePatch> remove_shader(zelmor_api::ZelmorApiRemoveShaderParams params) override;
  ApiFuture<StatePatch> move_shader(zelmor_api::ZelmorApiMoveShaderParams params) override;
  ApiFuture<StatePatch> set_shader_file(zelmor_api::ZelmorApiSetShaderFileParams params) override;
  ApiFuture<StatePatch> set_shader_amount(zelmor_api::ZelmorApiSetShaderAmountParams params) override;
  ApiFuture<StatePatch> set_shader_bind(zelmor_api::ZelmorApiSetShaderBindParams params) override;
  ApiFuture<StatePatch> set_shader_param(zelmor_api::ZelmorApiSetShaderParamParams params) override;
  ApiFuture<StatePatch> set_shader_param_source(
      zelmor_api::ZelmorApiSetShaderParamSourceParams params) override;
  ApiFuture<StatePatch> set_shader_param_level(
      zelmor_api::ZelmorApiSetShaderParamLevelParams params) override;
  ApiFuture<StatePatch> set_shader_library(zelmor_api::ZelmorApiSetShaderLibraryParams params) override;
  ApiFuture<zelmor_api::shaders::ShaderFile> copy_shader_to_library(
      zelmor_api::ZelmorApiCopyShaderToLibraryParams params) override;
  // ---- the shader stack clipboard (stack_clip.cpp) ----
  ApiFuture<StatePatch> stack_copy(zelmor_api::ZelmorApiStackCopyParams params) override;
  ApiFuture<StatePatch> stack_paste(zelmor_api::ZelmorApiStackPasteParams params) override;

  // ---- the layer operations (layer_ops.cpp) ----
  ApiFuture<zelmor_api::layers::LayerLists> list_layers(
      zelmor_api::ZelmorApiListLayersParams params) override;
  ApiFuture<zelmor_api::layers::LayerReport> layer_load(zelmor_api::ZelmorApiLayerLoadParams params) override;
  ApiFuture<zelmor_api::layers::LayerSwitch> layer_switch(
      zelmor_api::ZelmorApiLayerSwitchParams params) override;
  ApiFuture<StatePatch> layer_cancel(zelmor_api::ZelmorApiLayerCancelParams params) override;
  ApiFuture<zelmor_api::layers::LayerSaved> layer_save(zelmor_api::ZelmorApiLayerSaveParams params) override;
  ApiFuture<zelmor_api::layers::OpenDoc> layer_open(zelmor_api::ZelmorApiLayerOpenParams params) override;
  ApiFuture<StatePatch> layer_close(zelmor_api::ZelmorApiLayerCloseParams params) override;
  ApiFuture<StatePatch> layer_edit(zelmor_api::ZelmorApiLayerEditParams params) override;
  ApiFuture<zelmor_api::layers::LayerSaved> layer_rename(
      zelmor_api::ZelmorApiLayerRenameParams params) override;
  ApiFuture<zelmor_api::layers::LayerSaved> layer_save_as(
      zelmor_api::ZelmorApiLayerSaveAsParams params) override;
  ApiFuture<zelmor_api::layers::LayerSaved> layer_new(zelmor_api::ZelmorApiLayerNewParams params) override;
  ApiFuture<std::monostate> layer_delete(zelmor_api::ZelmorApiLayerDeleteParams params) override;
  ApiFuture<StatePatch> set_list(zelmor_api::ZelmorApiSetListParams params) override;
  ApiFuture<StatePatch> layer_lock(zelmor_api::ZelmorApiLayerLockParams params) override;
  ApiFuture<StatePatch> layer_revert(zelmor_api::ZelmorApiLayerRevertParams params) override;

  // ---- history moves and gestures (ops_history.cpp) ----
  ApiFuture<StatePatch> undo(zelmor_api::ZelmorApiUndoParams params) override;
  ApiFuture<StatePatch> redo(zelmor_api::ZelmorApiRedoParams params) override;
  ApiFuture<StatePatch> goto_history(zelmor_api::ZelmorApiGotoHistoryParams params) override;
  ApiFuture<StatePatch> gesture_begin(zelmor_api::ZelmorApiGestureBeginParams params) override;
  ApiFuture<StatePatch> gesture_end(zelmor_api::ZelmorApiGestureEndParams params) override;
  // ---- following the music's beat (beat_follow.cpp) ----
  ApiFuture<zelmor_api::state::LinkStatus> beat_tap(zelmor_api::ZelmorApiBeatTapParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> beat_nudge(zelmor_api::ZelmorApiBeatNudgeParams params) override;
  ApiFuture<zelmor_api::state::LinkStatus> beat_scale(zelmor_api::ZelmorApiBeatScaleParams params) override;

  // The monitor outputs' devices and buffers, level probes (ops_outputs.cpp).
  ApiFuture<StatePatch> set_buffer_frames(zelmor_api::ZelmorApiSetBufferFramesParams params) override;
  ApiFuture<zelmor_api::monitor::OutputDevices> list_output_devices(
      zelmor_api::ZelmorApiListOutputDevicesParams params) override;
  ApiFuture<zelmor_api::probe::ProbeLevels> probe_start(
      zelmor_api::ZelmorApiProbeStartParams params) override;
  ApiFuture<zelmor_api::probe::ProbeLevels> probe_levels(
      zelmor_api::ZelmorApiProbeLevelsParams params) override;
  ApiFuture<zelmor_api::probe::ProbeLevels> probe_stop(zelmor_api::ZelmorApiProbeStopParams params) override;

  // The devices an input can capture, and the devices' rates (ops_devices.cpp).
  ApiFuture<zelmor_api::state::InputDevices> list_input_devices(
      zelmor_api::ZelmorApiListInputDevicesParams params) override;
  ApiFuture<zelmor_api::rates::DeviceRates> list_device_rates(
      zelmor_api::ZelmorApiListDeviceRatesParams params) override;
  ApiFuture<zelmor_api::rates::DeviceRates> set_device_rates(
      zelmor_api::ZelmorApiSetDeviceRatesParams params) override;

  // Recording (ops_takes.cpp).
  ApiFuture<zelmor_api::state::RecordStatus> record_start(
      zelmor_api::ZelmorApiRecordStartParams params) override;
  ApiFuture<zelmor_api::state::RecordStatus> record_stop(
      zelmor_api::ZelmorApiRecordStopParams params) override;
  ApiFuture<zelmor_api::state::RecordStatus> record_status(
      zelmor_api::ZelmorApiRecordStatusParams params) override;
  ApiFuture<zelmor_api::state::TakeList> list_takes(zelmor_api::ZelmorApiListTakesParams params) override;
  ApiFuture<std::monostate> rename_take(zelmor_api::ZelmorApiRenameTakeParams params) override;
  ApiFuture<std::monostate> delete_take(zelmor_api::ZelmorApiDeleteTakeParams params) override;
  // Replays (ops_replay.cpp).
  ApiFuture<zelmor_api::state::ReplaySource> replay_start(
      zelmor_api::ZelmorApiReplayStartParams params) override;
  ApiFuture<zelmor_api::state::ReplaySource> replay_stop(
      zelmor_api::ZelmorApiReplayStopParams params) override;
  ApiFuture<StatePatch> set_replay_route(zelmor_api::ZelmorApiSetReplayRouteParams params) override;
  // Renames, rebinding, reordering and retrying (ops_rename.cpp, ops_rebind.cpp, ops_order.cpp, ops_retry.cpp).
  ApiFuture<StatePatch> rename_input(zelmor_api::ZelmorApiRenameInputParams params) override;
  ApiFuture<StatePatch> rename_destination(zelmor_api::ZelmorApiRenameDestinationParams params) override;
  ApiFuture<StatePatch> rename_mix(zelmor_api::ZelmorApiRenameMixParams params) override;
  ApiFuture<StatePatch> rebind(zelmor_api::ZelmorApiRebindParams params) override;
  ApiFuture<StatePatch> reorder(zelmor_api::ZelmorApiReorderParams params) override;
  ApiFuture<StatePatch> retry(zelmor_api::ZelmorApiRetryParams params) override;
  // Plug-ins (store_plugins.cpp).
  ApiFuture<zelmor_api::plugins::PluginList> plugin_scan(
      zelmor_api::ZelmorApiPluginScanParams params) override;
  // The slot edits (ops_plugins.cpp).
  ApiFuture<zelmor_api::plugins::PluginSlot> plugin_load(
      zelmor_api::ZelmorApiPluginLoadParams params) override;
  ApiFuture<StatePatch> plugin_unload(zelmor_api::ZelmorApiPluginUnloadParams params) override;
  ApiFuture<StatePatch> plugin_bypass(zelmor_api::ZelmorApiPluginBypassParams params) override;
  ApiFuture<StatePatch> plugin_set_param(zelmor_api::ZelmorApiPluginSetParamParams params) override;
  ApiFuture<zelmor_api::plugins::PluginParams> plugin_params(
      zelmor_api::ZelmorApiPluginParamsParams params) override;
  ApiFuture<StatePatch> plugin_move(zelmor_api::ZelmorApiPluginMoveParams params) override;
  ApiFuture<StatePatch> plugin_retry(zelmor_api::ZelmorApiPluginRetryParams params) override;
  ApiFuture<StatePatch> plugin_editor(zelmor_api::ZelmorApiPluginEditorParams params) override;

 private:
  template <class T>
  using StoreCall = std::function<std::expected<T, ApiError>(Store&)>;
  template <class T, class F>
  ApiFuture<T> run(std::string_view name, F f);
  // Runs a store operation that takes the whole parameter record.
  template <auto Operation, class P>
  ApiFuture<StatePatch> pass(std::string_view name, P params);
  // Runs a store operation on the fields a request gave: its answer is the
  // operation's (an error it gives stays that error).
  template <class M, class... A>
  auto call(std::string_view name, M operation, A... args);

  // A load's or an editor's plug-in work (ops_plugins.cpp).
  std::optional<AskJob> plugin_asks(const ZelmorRequest& request);

  // The rate operations take the store's lock step by step, and call the
  // audio system with it released.
  std::expected<zelmor_api::rates::DeviceRates, ApiError> read_device_rates();
  std::expected<zelmor_api::rates::DeviceRates, ApiError> apply_device_rates(std::optional<std::uint32_t> rate);

  std::mutex mutex_;
  std::unique_ptr<Store> store_;
};

}  // namespace zelmor::plane
