// A recording `ZelmorApi`: every call is written down with its parameters
// as JSON, answered with the answer the test set for it, else a failure the
// test named, else the answer type's empty value.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ovanti-serial/json.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::app::testing {

using ovanti_api::ApiFuture;
using zelmor_api::ApiError;

// An override hands its operation name and parameters to answer(), which writes the call down and
// looks up the reply under the mutex, then builds the future once the lock is released. No hub
// state is modelled: set_mix_gain followed by get_state yields whatever HubState the test set,
// untouched by the gain. An operation without an override here goes to the base class and is not
// written down by this one.
class Recording : public zelmor_api::ZelmorApiUnsupported {
 public:
  // One entry per call that reached an override, in the order in which the calls took the mutex.
  // `params` is the dumped JSON, or "?" when the parameters could not be written.
  struct Call {
    std::string op;
    std::string params;
  };
  // "set_mix_gain {\"mix\":\"main\",…}"
  std::vector<std::string> said() const {
    // The list is built under the lock and returned by value, so it stays as it was while later
    // calls append to `calls`. A call whose parameters failed to write reads as its name and a
    // question mark, such as "layer_load ?".
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.op + " " + c.params);
    return out;
  }
  // The names alone, in call order and with repeats kept, for a test that checks which operations
  // ran and in what sequence but not with what values.
  std::vector<std::string> ops() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.op);
    return out;
  }
  // Forgets the calls only. Answers set with answer_with() and entries in `failing` stay in force,
  // so a test can set up its answers, let the start-up calls pass, clear, and then check just the
  // calls of the step it is about.
  void clear() {
    std::lock_guard lock(mutex_);
    calls.clear();
  }
  // Sets the answer of every later call of `op`.
  template <typename R>
  void answer_with(const std::string& op, R value) {
    // R is deduced from the value and must be exactly the operation's answer type, because reply()
    // looks for a Held of that type. A StatePatch set for "levels" compiles, but the cast to
    // Held<Levels> finds nothing and the call gets an empty Levels. Setting an operation again
    // replaces its earlier answer; an entry for it in `failing` still wins over both.
    std::lock_guard lock(mutex_);
    answers_[op] = std::make_shared<Held<R>>(std::move(value));
  }

  // Reading this member directly takes no lock, unlike said() and ops(), so do it only when no
  // other thread can be making a call.
  std::vector<Call> calls;
  // Operations that fail, with their message.
  std::map<std::string, std::string> failing;

  // The string is the key used by answer_with(), `failing`, said() and ops(), and is the method's
  // own name throughout the class. A misspelt key would still compile, but answers set under the
  // right name would no longer be found. The type argument must agree with the return type, as it
  // also selects which Held the reply accepts.
  ApiFuture<::zelmor_api::state::HubState> get_state(zelmor_api::ZelmorApiGetStateParams p) override {
    return answer<::zelmor_api::state::HubState>("get_state", p);
  }
  // No position in a history of changes is kept, so a caller that polls gets the same Changes at
  // every call. A test that wants a change to arrive once has to set another answer before the
  // next poll.
  ApiFuture<::zelmor_api::state::Changes> changes_since(zelmor_api::ZelmorApiChangesSinceParams p) override {
    return answer<::zelmor_api::state::Changes>("changes_since", p);
  }
  // With nothing set, an operation like this one succeeds with a default StatePatch. A test that
  // only checks what was sent therefore needs no setup at all.
  ApiFuture<::zelmor_api::state::StatePatch> set_input_offset(
      zelmor_api::ZelmorApiSetInputOffsetParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_input_offset", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> add_input(zelmor_api::ZelmorApiAddInputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("add_input", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> update_input(zelmor_api::ZelmorApiUpdateInputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("update_input", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> remove_input(zelmor_api::ZelmorApiRemoveInputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("remove_input", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> reset_input(zelmor_api::ZelmorApiResetInputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("reset_input", p);
  }
  // Parameters are written down but play no part in choosing the answer: a later call for the old
  // name is answered just like one for the new name. A test that needs different answers for
  // different inputs must set them between the calls.
  ApiFuture<::zelmor_api::state::StatePatch> rename_input(zelmor_api::ZelmorApiRenameInputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("rename_input", p);
  }
  // Traced with failing["set_mix_gain"] = "no hub": the call is appended to `calls` first,
  // write_down() returns the text "no hub" and a null answer, and reply() turns that into a future
  // holding an ApiError. said() therefore shows the call even though it failed.
  ApiFuture<::zelmor_api::state::StatePatch> set_mix_gain(zelmor_api::ZelmorApiSetMixGainParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_mix_gain", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_mix_mute(zelmor_api::ZelmorApiSetMixMuteParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_mix_mute", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_mix_limiter(
      zelmor_api::ZelmorApiSetMixLimiterParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_mix_limiter", p);
  }
  // Nothing is checked, so adding the same mix twice succeeds twice and leaves two entries. A
  // refusal, say for a duplicate name, has to be named in `failing`.
  ApiFuture<::zelmor_api::state::StatePatch> add_mix(zelmor_api::ZelmorApiAddMixParams p) override {
    return answer<::zelmor_api::state::StatePatch>("add_mix", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> remove_mix(zelmor_api::ZelmorApiRemoveMixParams p) override {
    return answer<::zelmor_api::state::StatePatch>("remove_mix", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> rename_mix(zelmor_api::ZelmorApiRenameMixParams p) override {
    return answer<::zelmor_api::state::StatePatch>("rename_mix", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> add_to_mix(zelmor_api::ZelmorApiAddToMixParams p) override {
    return answer<::zelmor_api::state::StatePatch>("add_to_mix", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> remove_from_mix(
      zelmor_api::ZelmorApiRemoveFromMixParams p) override {
    return answer<::zelmor_api::state::StatePatch>("remove_from_mix", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_mix_timing(
      zelmor_api::ZelmorApiSetMixTimingParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_mix_timing", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_output_mixes(
      zelmor_api::ZelmorApiSetOutputMixesParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_output_mixes", p);
  }
  // Kept apart from set_signal_delay by its own key: a failure named for one of the two leaves the
  // other succeeding.
  ApiFuture<::zelmor_api::state::StatePatch> set_device_delay(
      zelmor_api::ZelmorApiSetDeviceDelayParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_device_delay", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_signal_delay(
      zelmor_api::ZelmorApiSetSignalDelayParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_signal_delay", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> add_destination(
      zelmor_api::ZelmorApiAddDestinationParams p) override {
    return answer<::zelmor_api::state::StatePatch>("add_destination", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> update_destination(
      zelmor_api::ZelmorApiUpdateDestinationParams p) override {
    return answer<::zelmor_api::state::StatePatch>("update_destination", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> remove_destination(
      zelmor_api::ZelmorApiRemoveDestinationParams p) override {
    return answer<::zelmor_api::state::StatePatch>("remove_destination", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> rename_destination(
      zelmor_api::ZelmorApiRenameDestinationParams p) override {
    return answer<::zelmor_api::state::StatePatch>("rename_destination", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> rebind(zelmor_api::ZelmorApiRebindParams p) override {
    return answer<::zelmor_api::state::StatePatch>("rebind", p);
  }
  // Switching this on does not show up in mcp_status, whose answer is set under its own key. The
  // same holds for the other switches and the status operations that go with them.
  ApiFuture<::zelmor_api::state::StatePatch> set_mcp_enabled(
      zelmor_api::ZelmorApiSetMcpEnabledParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_mcp_enabled", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_record_video(
      zelmor_api::ZelmorApiSetRecordVideoParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_record_video", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_record_video_cap(
      zelmor_api::ZelmorApiSetRecordVideoCapParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_record_video_cap", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_ndi_max_fps(
      zelmor_api::ZelmorApiSetNdiMaxFpsParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_ndi_max_fps", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_buffer_frames(
      zelmor_api::ZelmorApiSetBufferFramesParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_buffer_frames", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_mesh_enabled(
      zelmor_api::ZelmorApiSetMeshEnabledParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_mesh_enabled", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_oscquery_enabled(
      zelmor_api::ZelmorApiSetOscqueryEnabledParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_oscquery_enabled", p);
  }
  // The lists do not follow layer_new, layer_rename or layer_delete; a test that expects a
  // refreshed list sets the new LayerLists before the caller asks again.
  ApiFuture<::zelmor_api::layers::LayerLists> list_layers(zelmor_api::ZelmorApiListLayersParams p) override {
    return answer<::zelmor_api::layers::LayerLists>("list_layers", p);
  }
  // Answers a LayerReport where layer_switch answers a LayerSwitch and layer_cancel a StatePatch,
  // so one prepared value cannot serve all three.
  ApiFuture<::zelmor_api::layers::LayerReport> layer_load(zelmor_api::ZelmorApiLayerLoadParams p) override {
    return answer<::zelmor_api::layers::LayerReport>("layer_load", p);
  }
  ApiFuture<::zelmor_api::layers::LayerSwitch> layer_switch(
      zelmor_api::ZelmorApiLayerSwitchParams p) override {
    return answer<::zelmor_api::layers::LayerSwitch>("layer_switch", p);
  }
  // Cancels nothing here: a pending switch seen by the caller goes away only if the StatePatch set
  // for this operation, or a later state answer, says so.
  ApiFuture<::zelmor_api::state::StatePatch> layer_cancel(zelmor_api::ZelmorApiLayerCancelParams p) override {
    return answer<::zelmor_api::state::StatePatch>("layer_cancel", p);
  }
  // layer_save, layer_rename, layer_save_as and layer_new share the type LayerSaved but not the
  // answer. Each is looked up under its own name, so a test that goes through two of them sets two
  // answers.
  ApiFuture<::zelmor_api::layers::LayerSaved> layer_save(zelmor_api::ZelmorApiLayerSaveParams p) override {
    return answer<::zelmor_api::layers::LayerSaved>("layer_save", p);
  }
  ApiFuture<::zelmor_api::layers::OpenDoc> layer_open(zelmor_api::ZelmorApiLayerOpenParams p) override {
    return answer<::zelmor_api::layers::OpenDoc>("layer_open", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> layer_close(zelmor_api::ZelmorApiLayerCloseParams p) override {
    return answer<::zelmor_api::state::StatePatch>("layer_close", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> layer_edit(zelmor_api::ZelmorApiLayerEditParams p) override {
    return answer<::zelmor_api::state::StatePatch>("layer_edit", p);
  }
  ApiFuture<::zelmor_api::layers::LayerSaved> layer_rename(
      zelmor_api::ZelmorApiLayerRenameParams p) override {
    return answer<::zelmor_api::layers::LayerSaved>("layer_rename", p);
  }
  ApiFuture<::zelmor_api::layers::LayerSaved> layer_save_as(
      zelmor_api::ZelmorApiLayerSaveAsParams p) override {
    return answer<::zelmor_api::layers::LayerSaved>("layer_save_as", p);
  }
  ApiFuture<::zelmor_api::layers::LayerSaved> layer_new(zelmor_api::ZelmorApiLayerNewParams p) override {
    return answer<::zelmor_api::layers::LayerSaved>("layer_new", p);
  }
  // With std::monostate as the answer type there is no content to set: the outcome is plain
  // success, or the message given in `failing`.
  ApiFuture<std::monostate> layer_delete(zelmor_api::ZelmorApiLayerDeleteParams p) override {
    return answer<std::monostate>("layer_delete", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_list(zelmor_api::ZelmorApiSetListParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_list", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> layer_lock(zelmor_api::ZelmorApiLayerLockParams p) override {
    return answer<::zelmor_api::state::StatePatch>("layer_lock", p);
  }
  ApiFuture<::zelmor_api::layers::VibeTry> vibe_try(zelmor_api::ZelmorApiVibeTryParams p) override {
    return answer<::zelmor_api::layers::VibeTry>("vibe_try", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> layer_revert(zelmor_api::ZelmorApiLayerRevertParams p) override {
    return answer<::zelmor_api::state::StatePatch>("layer_revert", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> reload(zelmor_api::ZelmorApiReloadParams p) override {
    return answer<::zelmor_api::state::StatePatch>("reload", p);
  }
  // record_start, record_stop and record_status all answer a RecordStatus, yet starting does not
  // make record_status report a running recording. A test that plays through a take sets each of
  // the three to fit its step.
  ApiFuture<::zelmor_api::state::RecordStatus> record_start(
      zelmor_api::ZelmorApiRecordStartParams p) override {
    return answer<::zelmor_api::state::RecordStatus>("record_start", p);
  }
  ApiFuture<::zelmor_api::state::RecordStatus> record_stop(zelmor_api::ZelmorApiRecordStopParams p) override {
    return answer<::zelmor_api::state::RecordStatus>("record_stop", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_solo(zelmor_api::ZelmorApiSetSoloParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_solo", p);
  }
  // Starting and stopping answer a ReplaySource, while set_replay_route between them answers a
  // StatePatch.
  ApiFuture<::zelmor_api::state::ReplaySource> replay_start(
      zelmor_api::ZelmorApiReplayStartParams p) override {
    return answer<::zelmor_api::state::ReplaySource>("replay_start", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_replay_route(
      zelmor_api::ZelmorApiSetReplayRouteParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_replay_route", p);
  }
  ApiFuture<::zelmor_api::state::ReplaySource> replay_stop(zelmor_api::ZelmorApiReplayStopParams p) override {
    return answer<::zelmor_api::state::ReplaySource>("replay_stop", p);
  }
  ApiFuture<::zelmor_api::monitor::OutputDevices> list_output_devices(
      zelmor_api::ZelmorApiListOutputDevicesParams p) override {
    return answer<::zelmor_api::monitor::OutputDevices>("list_output_devices", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_sample_rate(
      zelmor_api::ZelmorApiSetSampleRateParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_sample_rate", p);
  }
  ApiFuture<::zelmor_api::rates::DeviceRates> list_device_rates(
      zelmor_api::ZelmorApiListDeviceRatesParams p) override {
    return answer<::zelmor_api::rates::DeviceRates>("list_device_rates", p);
  }
  // Answers the DeviceRates rather than a StatePatch, unlike set_sample_rate above. The rates sent
  // are not merged into what list_device_rates returns afterwards.
  ApiFuture<::zelmor_api::rates::DeviceRates> set_device_rates(
      zelmor_api::ZelmorApiSetDeviceRatesParams p) override {
    return answer<::zelmor_api::rates::DeviceRates>("set_device_rates", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_vibes_folder(
      zelmor_api::ZelmorApiSetVibesFolderParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_vibes_folder", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_routing_folder(
      zelmor_api::ZelmorApiSetRoutingFolderParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_routing_folder", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_shader_library(
      zelmor_api::ZelmorApiSetShaderLibraryParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_shader_library", p);
  }
  ApiFuture<::zelmor_api::shaders::ShaderFile> copy_shader_to_library(
      zelmor_api::ZelmorApiCopyShaderToLibraryParams p) override {
    return answer<::zelmor_api::shaders::ShaderFile>("copy_shader_to_library", p);
  }
  // Nothing is measured and nothing waits: the reply is handed over as a ready future, so a test
  // cannot use this operation to hold the caller in a state of waiting for a result.
  ApiFuture<::zelmor_api::monitor::LatencyPing> measure_output_latency(
      zelmor_api::ZelmorApiMeasureOutputLatencyParams p) override {
    return answer<::zelmor_api::monitor::LatencyPing>("measure_output_latency", p);
  }
  ApiFuture<::zelmor_api::plugins::PluginList> plugin_scan(zelmor_api::ZelmorApiPluginScanParams p) override {
    return answer<::zelmor_api::plugins::PluginList>("plugin_scan", p);
  }
  // The slot in the answer is the test's own value and need not match the plugin asked for.
  // plugin_move, plugin_bypass and plugin_unload answer a StatePatch instead and do not look at
  // the slots handed out here.
  ApiFuture<::zelmor_api::plugins::PluginSlot> plugin_load(zelmor_api::ZelmorApiPluginLoadParams p) override {
    return answer<::zelmor_api::plugins::PluginSlot>("plugin_load", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> plugin_move(zelmor_api::ZelmorApiPluginMoveParams p) override {
    return answer<::zelmor_api::state::StatePatch>("plugin_move", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> plugin_bypass(
      zelmor_api::ZelmorApiPluginBypassParams p) override {
    return answer<::zelmor_api::state::StatePatch>("plugin_bypass", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> plugin_unload(
      zelmor_api::ZelmorApiPluginUnloadParams p) override {
    return answer<::zelmor_api::state::StatePatch>("plugin_unload", p);
  }
  // Calls are not merged: a control dragged through ten values that sends each of them leaves ten
  // entries in order. That lets a test see whether the caller thinned out its own updates.
  ApiFuture<::zelmor_api::state::StatePatch> plugin_set_param(
      zelmor_api::ZelmorApiPluginSetParamParams p) override {
    return answer<::zelmor_api::state::StatePatch>("plugin_set_param", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> plugin_editor(
      zelmor_api::ZelmorApiPluginEditorParams p) override {
    return answer<::zelmor_api::state::StatePatch>("plugin_editor", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> plugin_retry(zelmor_api::ZelmorApiPluginRetryParams p) override {
    return answer<::zelmor_api::state::StatePatch>("plugin_retry", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> retry(zelmor_api::ZelmorApiRetryParams p) override {
    return answer<::zelmor_api::state::StatePatch>("retry", p);
  }
  // The doubled ending of the parameter type comes from the operation's name plus the usual
  // suffix. The PluginParams without it is the answer type, and that is the one to give to
  // answer_with().
  ApiFuture<::zelmor_api::plugins::PluginParams> plugin_params(
      zelmor_api::ZelmorApiPluginParamsParams p) override {
    return answer<::zelmor_api::plugins::PluginParams>("plugin_params", p);
  }
  // The link and beat operations answer a LinkStatus, with set_beat_follow the exception, which
  // answers a StatePatch.
  ApiFuture<::zelmor_api::state::LinkStatus> link_set_tempo(
      zelmor_api::ZelmorApiLinkSetTempoParams p) override {
    return answer<::zelmor_api::state::LinkStatus>("link_set_tempo", p);
  }
  ApiFuture<::zelmor_api::state::LinkStatus> link_set_playing(
      zelmor_api::ZelmorApiLinkSetPlayingParams p) override {
    return answer<::zelmor_api::state::LinkStatus>("link_set_playing", p);
  }
  ApiFuture<::zelmor_api::state::LinkStatus> link_start(zelmor_api::ZelmorApiLinkStartParams p) override {
    return answer<::zelmor_api::state::LinkStatus>("link_start", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_beat_follow(
      zelmor_api::ZelmorApiSetBeatFollowParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_beat_follow", p);
  }
  // No tempo is worked out from the taps. Four taps leave four "beat_tap" entries and get four
  // equal answers, whatever the time between them.
  ApiFuture<::zelmor_api::state::LinkStatus> beat_tap(zelmor_api::ZelmorApiBeatTapParams p) override {
    return answer<::zelmor_api::state::LinkStatus>("beat_tap", p);
  }
  ApiFuture<::zelmor_api::state::LinkStatus> beat_nudge(zelmor_api::ZelmorApiBeatNudgeParams p) override {
    return answer<::zelmor_api::state::LinkStatus>("beat_nudge", p);
  }
  ApiFuture<::zelmor_api::state::LinkStatus> beat_scale(zelmor_api::ZelmorApiBeatScaleParams p) override {
    return answer<::zelmor_api::state::LinkStatus>("beat_scale", p);
  }
  ApiFuture<std::monostate> resolve_destinations(zelmor_api::ZelmorApiResolveDestinationsParams p) override {
    return answer<std::monostate>("resolve_destinations", p);
  }
  ApiFuture<::zelmor_api::state::ConfigStatus> create_user_config(
      zelmor_api::ZelmorApiCreateUserConfigParams p) override {
    return answer<::zelmor_api::state::ConfigStatus>("create_user_config", p);
  }
  // Every call adds an entry, so a caller that polls levels fills `calls` with them. A test that
  // compares the whole of ops() has to allow for that or clear() just before its step.
  ApiFuture<::zelmor_api::state::Levels> levels(zelmor_api::ZelmorApiLevelsParams p) override {
    return answer<::zelmor_api::state::Levels>("levels", p);
  }
  ApiFuture<::zelmor_api::state::LinkStatus> link_status(zelmor_api::ZelmorApiLinkStatusParams p) override {
    return answer<::zelmor_api::state::LinkStatus>("link_status", p);
  }
  ApiFuture<::zelmor_api::state::RecordStatus> record_status(
      zelmor_api::ZelmorApiRecordStatusParams p) override {
    return answer<::zelmor_api::state::RecordStatus>("record_status", p);
  }
  ApiFuture<::zelmor_api::state::TakeList> list_takes(zelmor_api::ZelmorApiListTakesParams p) override {
    return answer<::zelmor_api::state::TakeList>("list_takes", p);
  }
  // The take keeps its old name in the answer of list_takes, and delete_take likewise leaves it
  // listed, until the test sets another TakeList.
  ApiFuture<std::monostate> rename_take(zelmor_api::ZelmorApiRenameTakeParams p) override {
    return answer<std::monostate>("rename_take", p);
  }
  ApiFuture<std::monostate> delete_take(zelmor_api::ZelmorApiDeleteTakeParams p) override {
    return answer<std::monostate>("delete_take", p);
  }
  ApiFuture<::zelmor_api::state::DestinationStatuses> destination_status(
      zelmor_api::ZelmorApiDestinationStatusParams p) override {
    return answer<::zelmor_api::state::DestinationStatuses>("destination_status", p);
  }
  ApiFuture<::zelmor_api::state::FilterPreview> filter_preview(
      zelmor_api::ZelmorApiFilterPreviewParams p) override {
    return answer<::zelmor_api::state::FilterPreview>("filter_preview", p);
  }
  ApiFuture<::zelmor_api::state::AppList> list_apps(zelmor_api::ZelmorApiListAppsParams p) override {
    return answer<::zelmor_api::state::AppList>("list_apps", p);
  }
  ApiFuture<::zelmor_api::video::VideoSources> list_video_sources(
      zelmor_api::ZelmorApiListVideoSourcesParams p) override {
    return answer<::zelmor_api::video::VideoSources>("list_video_sources", p);
  }
  ApiFuture<::zelmor_api::video::NdiRuntime> ndi_runtime(zelmor_api::ZelmorApiNdiRuntimeParams p) override {
    return answer<::zelmor_api::video::NdiRuntime>("ndi_runtime", p);
  }
  ApiFuture<::zelmor_api::setup::Permissions> permissions(zelmor_api::ZelmorApiPermissionsParams p) override {
    return answer<::zelmor_api::setup::Permissions>("permissions", p);
  }
  // Asking grants nothing: permissions keeps returning its own answer. To play a user who agrees,
  // set a new Permissions value after this call has been written down.
  ApiFuture<::zelmor_api::setup::PermissionAsked> request_permission(
      zelmor_api::ZelmorApiRequestPermissionParams p) override {
    return answer<::zelmor_api::setup::PermissionAsked>("request_permission", p);
  }
  ApiFuture<::zelmor_api::video::VideoStatuses> video_status(
      zelmor_api::ZelmorApiVideoStatusParams p) override {
    return answer<::zelmor_api::video::VideoStatuses>("video_status", p);
  }
  // ShaderList is also the type the shader tests pass to apply_shaders(), so a list built for
  // those can be set here unchanged.
  ApiFuture<::zelmor_api::shaders::ShaderList> list_shaders(
      zelmor_api::ZelmorApiListShadersParams p) override {
    return answer<::zelmor_api::shaders::ShaderList>("list_shaders", p);
  }
  ApiFuture<::zelmor_api::shaders::ShaderCheck> check_shader(
      zelmor_api::ZelmorApiCheckShaderParams p) override {
    return answer<::zelmor_api::shaders::ShaderCheck>("check_shader", p);
  }
  // There is no progress from one call to the next. Each call gets the DepthModelStatus set at
  // that moment, so the steps of an installation have to be set one by one.
  ApiFuture<::zelmor_api::shaders::DepthModelStatus> install_depth_model(
      zelmor_api::ZelmorApiInstallDepthModelParams p) override {
    return answer<::zelmor_api::shaders::DepthModelStatus>("install_depth_model", p);
  }
  ApiFuture<::zelmor_api::shaders::ShaderPackList> list_shader_packs(
      zelmor_api::ZelmorApiListShaderPacksParams p) override {
    return answer<::zelmor_api::shaders::ShaderPackList>("list_shader_packs", p);
  }
  // Installing and removing answer a single ShaderPack, but list_shader_packs answers a
  // ShaderPackList, which is not updated by either.
  ApiFuture<::zelmor_api::shaders::ShaderPack> install_shader_pack(
      zelmor_api::ZelmorApiInstallShaderPackParams p) override {
    return answer<::zelmor_api::shaders::ShaderPack>("install_shader_pack", p);
  }
  ApiFuture<::zelmor_api::shaders::ShaderPack> remove_shader_pack(
      zelmor_api::ZelmorApiRemoveShaderPackParams p) override {
    return answer<::zelmor_api::shaders::ShaderPack>("remove_shader_pack", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> add_video_output(
      zelmor_api::ZelmorApiAddVideoOutputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("add_video_output", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> remove_video_output(
      zelmor_api::ZelmorApiRemoveVideoOutputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("remove_video_output", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> rename_video_output(
      zelmor_api::ZelmorApiRenameVideoOutputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("rename_video_output", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_mix_inputs(
      zelmor_api::ZelmorApiSetMixInputsParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_mix_inputs", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_video_mix_audio(
      zelmor_api::ZelmorApiSetVideoMixAudioParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_video_mix_audio", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> add_shader(zelmor_api::ZelmorApiAddShaderParams p) override {
    return answer<::zelmor_api::state::StatePatch>("add_shader", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> remove_shader(
      zelmor_api::ZelmorApiRemoveShaderParams p) override {
    return answer<::zelmor_api::state::StatePatch>("remove_shader", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> move_shader(zelmor_api::ZelmorApiMoveShaderParams p) override {
    return answer<::zelmor_api::state::StatePatch>("move_shader", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> reorder(zelmor_api::ZelmorApiReorderParams p) override {
    return answer<::zelmor_api::state::StatePatch>("reorder", p);
  }
  // There is no clipboard behind the pair: stack_paste succeeds without any stack_copy before it.
  // Whether the caller copies first can only be checked from the order in ops().
  ApiFuture<::zelmor_api::state::StatePatch> stack_copy(zelmor_api::ZelmorApiStackCopyParams p) override {
    return answer<::zelmor_api::state::StatePatch>("stack_copy", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> stack_paste(zelmor_api::ZelmorApiStackPasteParams p) override {
    return answer<::zelmor_api::state::StatePatch>("stack_paste", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> rename_shader(
      zelmor_api::ZelmorApiRenameShaderParams p) override {
    return answer<::zelmor_api::state::StatePatch>("rename_shader", p);
  }
  // The value, the source and the level of a parameter are three operations with three keys. A
  // check on ops() therefore tells them apart without reading the JSON.
  ApiFuture<::zelmor_api::state::StatePatch> set_shader_param(
      zelmor_api::ZelmorApiSetShaderParamParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_shader_param", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_shader_param_source(
      zelmor_api::ZelmorApiSetShaderParamSourceParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_shader_param_source", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_shader_param_level(
      zelmor_api::ZelmorApiSetShaderParamLevelParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_shader_param_level", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_shader_file(
      zelmor_api::ZelmorApiSetShaderFileParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_shader_file", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_shader_amount(
      zelmor_api::ZelmorApiSetShaderAmountParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_shader_amount", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_shader_bind(
      zelmor_api::ZelmorApiSetShaderBindParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_shader_bind", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_enabled(zelmor_api::ZelmorApiSetEnabledParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_enabled", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_video_output(
      zelmor_api::ZelmorApiSetVideoOutputParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_video_output", p);
  }
  ApiFuture<::zelmor_api::state::MidiOutputs> list_midi_outputs(
      zelmor_api::ZelmorApiListMidiOutputsParams p) override {
    return answer<::zelmor_api::state::MidiOutputs>("list_midi_outputs", p);
  }
  ApiFuture<::zelmor_api::state::MidiInputs> list_midi_inputs(
      zelmor_api::ZelmorApiListMidiInputsParams p) override {
    return answer<::zelmor_api::state::MidiInputs>("list_midi_inputs", p);
  }
  // The only mesh operation that answers a MeshTicket; the ones below it answer MeshPeers.
  ApiFuture<::zelmor_api::mesh::MeshTicket> mesh_invite(zelmor_api::ZelmorApiMeshInviteParams p) override {
    return answer<::zelmor_api::mesh::MeshTicket>("mesh_invite", p);
  }
  // From here to mesh_unpublish the answer type is the same, but a peer list set for "mesh_peers"
  // does not reach mesh_join or mesh_revoke. An operation with none set gets an empty MeshPeers,
  // which a caller that takes over the answer would see as a mesh without peers.
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_join(zelmor_api::ZelmorApiMeshJoinParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_join", p);
  }
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_peers(zelmor_api::ZelmorApiMeshPeersParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_peers", p);
  }
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_revoke(zelmor_api::ZelmorApiMeshRevokeParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_revoke", p);
  }
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_admit(zelmor_api::ZelmorApiMeshAdmitParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_admit", p);
  }
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_forget(zelmor_api::ZelmorApiMeshForgetParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_forget", p);
  }
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_end(zelmor_api::ZelmorApiMeshEndParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_end", p);
  }
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_leave(zelmor_api::ZelmorApiMeshLeaveParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_leave", p);
  }
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_republish(
      zelmor_api::ZelmorApiMeshRepublishParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_republish", p);
  }
  ApiFuture<::zelmor_api::mesh::MeshPeers> mesh_unpublish(
      zelmor_api::ZelmorApiMeshUnpublishParams p) override {
    return answer<::zelmor_api::mesh::MeshPeers>("mesh_unpublish", p);
  }
  ApiFuture<::zelmor_api::state::PadList> list_pads(zelmor_api::ZelmorApiListPadsParams p) override {
    return answer<::zelmor_api::state::PadList>("list_pads", p);
  }
  ApiFuture<::zelmor_api::control::ControllerList> list_controllers(
      zelmor_api::ZelmorApiListControllersParams p) override {
    return answer<::zelmor_api::control::ControllerList>("list_controllers", p);
  }
  ApiFuture<::zelmor_api::control::ControllerMapping> get_controller_mapping(
      zelmor_api::ZelmorApiGetControllerMappingParams p) override {
    return answer<::zelmor_api::control::ControllerMapping>("get_controller_mapping", p);
  }
  // What is sent here does not come back from get_controller_mapping, which answers a
  // ControllerMapping set apart from it. To check the mapping sent, read the parameters in said().
  ApiFuture<::zelmor_api::state::StatePatch> set_controller_mapping(
      zelmor_api::ZelmorApiSetControllerMappingParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_controller_mapping", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> set_controller_encoders(
      zelmor_api::ZelmorApiSetControllerEncodersParams p) override {
    return answer<::zelmor_api::state::StatePatch>("set_controller_encoders", p);
  }
  ApiFuture<::zelmor_api::control::ActionList> list_actions(
      zelmor_api::ZelmorApiListActionsParams p) override {
    return answer<::zelmor_api::control::ActionList>("list_actions", p);
  }
  ApiFuture<::zelmor_api::state::InputDevices> list_input_devices(
      zelmor_api::ZelmorApiListInputDevicesParams p) override {
    return answer<::zelmor_api::state::InputDevices>("list_input_devices", p);
  }
  // No probing state is kept, so probe_levels and probe_stop also succeed without a probe_start. A
  // wrong order shows up only in ops().
  ApiFuture<::zelmor_api::probe::ProbeLevels> probe_start(zelmor_api::ZelmorApiProbeStartParams p) override {
    return answer<::zelmor_api::probe::ProbeLevels>("probe_start", p);
  }
  ApiFuture<::zelmor_api::probe::ProbeLevels> probe_levels(
      zelmor_api::ZelmorApiProbeLevelsParams p) override {
    return answer<::zelmor_api::probe::ProbeLevels>("probe_levels", p);
  }
  ApiFuture<::zelmor_api::probe::ProbeLevels> probe_stop(zelmor_api::ZelmorApiProbeStopParams p) override {
    return answer<::zelmor_api::probe::ProbeLevels>("probe_stop", p);
  }
  ApiFuture<::zelmor_api::state::McpStatus> mcp_status(zelmor_api::ZelmorApiMcpStatusParams p) override {
    return answer<::zelmor_api::state::McpStatus>("mcp_status", p);
  }
  ApiFuture<::zelmor_api::screenshot::Screenshot> screenshot(
      zelmor_api::ZelmorApiScreenshotParams p) override {
    return answer<::zelmor_api::screenshot::Screenshot>("screenshot", p);
  }
  // Status, link, unlink and share all answer a DiscordLink, each under its own key: after
  // discord_unlink, discord_status still returns the link the test set for it.
  ApiFuture<::zelmor_api::discord::DiscordLink> discord_status(
      zelmor_api::ZelmorApiDiscordStatusParams p) override {
    return answer<::zelmor_api::discord::DiscordLink>("discord_status", p);
  }
  ApiFuture<::zelmor_api::discord::DiscordLink> discord_link(
      zelmor_api::ZelmorApiDiscordLinkParams p) override {
    return answer<::zelmor_api::discord::DiscordLink>("discord_link", p);
  }
  ApiFuture<::zelmor_api::discord::DiscordLink> discord_unlink(
      zelmor_api::ZelmorApiDiscordUnlinkParams p) override {
    return answer<::zelmor_api::discord::DiscordLink>("discord_unlink", p);
  }
  ApiFuture<::zelmor_api::discord::DiscordLink> discord_share(
      zelmor_api::ZelmorApiDiscordShareParams p) override {
    return answer<::zelmor_api::discord::DiscordLink>("discord_share", p);
  }
  // No history is moved. The StatePatch set for "undo" is returned at every undo, and earlier
  // calls stay in `calls` as they were.
  ApiFuture<::zelmor_api::state::StatePatch> undo(zelmor_api::ZelmorApiUndoParams p) override {
    return answer<::zelmor_api::state::StatePatch>("undo", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> redo(zelmor_api::ZelmorApiRedoParams p) override {
    return answer<::zelmor_api::state::StatePatch>("redo", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> goto_history(zelmor_api::ZelmorApiGotoHistoryParams p) override {
    return answer<::zelmor_api::state::StatePatch>("goto_history", p);
  }
  ApiFuture<::zelmor_api::history::HistoryList> history(zelmor_api::ZelmorApiHistoryParams p) override {
    return answer<::zelmor_api::history::HistoryList>("history", p);
  }
  // Begin and end are not paired up here. A drag that sends one value reads in ops() as
  // "gesture_begin", "set_mix_gain", "gesture_end", and a missing end goes unnoticed unless the
  // test looks for it.
  ApiFuture<::zelmor_api::state::StatePatch> gesture_begin(
      zelmor_api::ZelmorApiGestureBeginParams p) override {
    return answer<::zelmor_api::state::StatePatch>("gesture_begin", p);
  }
  ApiFuture<::zelmor_api::state::StatePatch> gesture_end(zelmor_api::ZelmorApiGestureEndParams p) override {
    return answer<::zelmor_api::state::StatePatch>("gesture_end", p);
  }
  ApiFuture<::zelmor_api::history::JournalList> journal(zelmor_api::ZelmorApiJournalParams p) override {
    return answer<::zelmor_api::history::JournalList>("journal", p);
  }
  ApiFuture<std::monostate> show_window(zelmor_api::ZelmorApiShowWindowParams p) override {
    return answer<std::monostate>("show_window", p);
  }
  // The link is written down and not opened, so a test can check the address in the parameters
  // without leaving the process.
  ApiFuture<std::monostate> open_link(zelmor_api::ZelmorApiOpenLinkParams p) override {
    return answer<std::monostate>("open_link", p);
  }

 private:
  // Common base that lets one map hold answers of unlike types. The virtual destructor also makes
  // the type polymorphic, which the dynamic_cast in reply() requires.
  struct Any {
    virtual ~Any() = default;
  };
  // The copy of an answer is built only for the answer types a test sets.
  template <typename R>
  struct Held : Any {
    // The unary plus turns the lambda, which captures nothing, into a plain function pointer. Its
    // body belongs to this constructor, and only answer_with() constructs a Held, so the copying
    // of R is compiled just for the types used there. Copying directly in reply() would compile it
    // for the answer type of every override.
    explicit Held(R v)
        : value(std::move(v)), reply(+[](const R& answer) { return ApiFuture<R>::ready(answer); }) {}
    // Copied for each reply and not used up, so one set answer serves any number of calls.
    R value;
    // Set once by the constructor. reply() calls through it and so needs no copy code of its own
    // for R.
    ApiFuture<R> (*reply)(const R&);
  };
  // What a call is answered with: the failure the test named, else the
  // answer it set (null: none).
  struct Kept {
    // write_down() fills at most one of the two members. With both empty the operation succeeds
    // with a default answer.
    std::optional<std::string> failure;
    // Shared ownership keeps the answer alive after the mutex is released, even if answer_with()
    // replaces it in the map meanwhile. The const keeps a reply from changing what later calls
    // will get.
    std::shared_ptr<const Any> answer;
  };
  using WriteParams = bool (*)(const void* params, ovanti_serial::Writer& w, ovanti_serial::ordered_json& out);
  // Each operation's own part is only the writing of its parameters: the
  // rest is shared by every operation, or by those of one answer type.
  template <typename R, typename P>
  ApiFuture<R> answer(const char* op, const P& params) {
    // R is named by the override, P is deduced. The lambda casts the pointer back to the P it was
    // taken from, which keeps write_down() free of templates. `params` needs to live only until
    // write_down() returns, since the pointer is not stored. The temporary Kept lasts until
    // reply() has built the future.
    return reply<R>(write_down(op, &params, [](const void* p, ovanti_serial::Writer& w,
                                               ovanti_serial::ordered_json& out) {
      return ovanti_serial_write(*static_cast<const P*>(p), w, out);
    }));
  }
  Kept write_down(const char* op, const void* params, WriteParams write) {
    ovanti_serial::Writer w;
    ovanti_serial::ordered_json json;
    // Done before the lock is taken: it works on locals and the caller's parameters alone, so
    // other threads are not held up while the JSON is built.
    const bool written = write(params, w, json);
    // One lock covers the append and both lookups, so a concurrent answer_with() or clear() falls
    // wholly before or wholly after this call.
    std::lock_guard lock(mutex_);
    // Comes before the lookups, so failed calls are written down too. A failed write yields "?"
    // rather than a partial JSON, and the call is still counted and answered.
    calls.push_back({op, written ? ovanti_serial::dump(json) : "?"});
    // Checked ahead of the set answers: naming a failure overrides an answer already set, and
    // erasing the entry brings that answer back. The text is copied, so the reply does not depend
    // on the map after the lock is gone. Tests change `failing` without the mutex, so they should
    // do it while no call is running.
    if (auto failure = failing.find(op); failure != failing.end()) return {failure->second, nullptr};
    // Only the pointer is copied under the lock; the answer itself is copied later, in reply().
    if (auto kept = answers_.find(op); kept != answers_.end()) return {std::nullopt, kept->second};
    return {};
  }
  template <typename R>
  static ApiFuture<R> reply(const Kept& kept) {
    // Works on `kept` alone and touches no member, which is why it can be static and run without
    // the mutex.
    if (kept.failure) return ApiFuture<R>::ready(std::unexpected(ApiError::failed(*kept.failure)));
    // A null answer and one of another type both make the cast yield null, and both fall through
    // to the default below. When a test sees an unexpectedly empty reply, compare the type given
    // to answer_with() with the one named in the override.
    if (auto* held = dynamic_cast<const Held<R>*>(kept.answer.get())) return held->reply(held->value);
    // Needs R to be default constructible, a condition for the answer type of any operation added
    // to this class.
    return ApiFuture<R>::ready(R{});
  }
  // Mutable so that the const methods said() and ops() can lock it. It guards `calls` and
  // `answers_` inside this class. std::mutex is not recursive, so a method that holds it must not
  // call another one that locks.
  mutable std::mutex mutex_;
  // Keyed by operation name, one answer each. Entries stay for the life of the object unless
  // replaced, since neither a call nor clear() removes them.
  std::map<std::string, std::shared_ptr<Any>> answers_;
};

}  // namespace zelmor::gui::app::testing
