// Every edit the window can ask for, in one list: each line is
//   X(Name, SHAPE, FIELDS)
// where SHAPE is NAMED (fields by name), ONE (a single unnamed value, the
// field `value`) or UNIT (no fields), and FIELDS is a run of F(type, name).
// The records, their names, their diagnostic text and the tests all expand
// this one list. Types are single tokens or aliases (op.hpp), so that no
// comma stands outside the parentheses of F.
#pragma once

// Hands each edit record to a macro X that the expanding code supplies, one X call per record. X
// always gets three arguments; on UNIT lines the last is empty but its comma stays. The F calls
// have no separators between them, so the expansion of F must bring its own. Field order matters:
// callers fill records by position, as in SetVideoOutput{output, ndi, window, display}, so
// swapping two fields of one type would compile and change meaning. Every line but the last ends
// in a backslash, and group headings use block comments because a line comment would swallow the
// lines joined after it.
#define ZELMOR_GUI_OPS(X)                                                                                      \
  /* Input offset, mesh, recording and replays */                                                           \
  X(SetInputOffset, NAMED, F(Text, input) F(U32, ms))                                                       \
  X(MeshInvite, NAMED, F(OptText, mesh))                                                                    \
  X(MeshJoin, NAMED, F(Text, ticket) F(OptText, mesh))                                                      \
  X(MeshRepublish, NAMED, F(Text, from_mesh) F(Text, peer) F(U16, stream) F(Text, to_mesh))                 \
  X(MeshUnpublish, NAMED, F(Text, from_mesh) F(Text, peer) F(U16, stream) F(Text, to_mesh))                 \
  X(MeshRevoke, NAMED, F(Text, peer) F(Text, mesh))                                                         \
  X(MeshAdmit, NAMED, F(Text, peer) F(Text, mesh))                                                          \
  X(MeshEnd, NAMED, F(Text, session) F(Text, mesh))                                                         \
  X(MeshForget, NAMED, F(Text, peer) F(Text, mesh))                                                         \
  X(RecordStart, UNIT, )                                                                                    \
  X(RecordStop, UNIT, )                                                                                     \
  X(ReplayStart, NAMED, F(Text, take) F(AudioRoute, route))                                                 \
  X(SetReplayRoute, NAMED, F(Text, channel) F(AudioRoute, route))                                           \
  X(ReplayStop, ONE, F(Text, value))                                                                        \
  X(RenameTake, NAMED, F(Text, name) F(Text, custom_name))                                                  \
  X(DeleteTake, NAMED, F(Text, name))                                                                       \
  /* Beat and hub settings */                                                                               \
  X(LinkStart, UNIT, )                                                                                      \
  X(LinkSetTempo, ONE, F(F64, value))                                                                       \
  X(SetMcp, ONE, F(bool, value))                                                                            \
  X(SetOscQuery, ONE, F(bool, value))                                                                       \
  X(SetRecordVideo, ONE, F(bool, value))                                                                    \
  X(SetRecordVideoCap, ONE, F(VideoCap, value))                                                             \
  X(SetNdiMaxFps, ONE, F(U32, value))                                                                       \
  X(SetBufferFrames, ONE, F(U32, value))                                                                    \
  X(SetVideoRecord, NAMED, F(Text, output) F(bool, record))                                                 \
  X(SetMesh, ONE, F(bool, value))                                                                           \
  /* Destinations and inputs */                                                                             \
  X(AddDestination, NAMED,                                                                                  \
    F(Text, name) F(Target, target) F(OptDestPreset, preset) F(OptTexts, filter) F(OptU16s, channels))      \
  X(UpdateDestination, NAMED, F(Text, name) F(DestEdit, edit))                                              \
  X(RemoveDestination, NAMED, F(Text, name))                                                                \
  X(SetEnabled, NAMED, F(OptText, input) F(OptText, output) F(bool, enabled))                               \
  X(AddInput, NAMED,                                                                                        \
    F(Text, name) F(InputKind, kind) F(OptU16, port) F(OptText, source) F(OptTapMute, tap_mute)             \
        F(OptVideoWant, video))                                                                             \
  X(AddInputChannels, NAMED, F(Text, name) F(Text, source) F(OptU16s, channels))                            \
  X(UpdateInput, NAMED,                                                                                     \
    F(Text, input) F(OptBool, mute) F(OptTapMute, tap_mute) F(OptVideoWant, video) F(OptText, source))      \
  X(AddClip, NAMED, F(Text, name) F(Text, file) F(VideoClip, clip))                                         \
  X(SetClip, NAMED, F(Text, input) F(VideoClip, clip))                                                      \
  X(SetOneMix, NAMED, F(Text, input) F(bool, one_mix))                                                      \
  X(RemoveInput, NAMED, F(Text, input))                                                                     \
  X(ResetInput, NAMED, F(Text, input))                                                                      \
  /* Video outputs, renames and video mixes */                                                              \
  X(AddVideoOutput, NAMED, F(Text, name) F(OutMix, mix) F(OptText, ndi) F(bool, window) F(OptText, display)) \
  X(RemoveVideoOutput, NAMED, F(Text, name))                                                                \
  X(Rebind, NAMED, F(Text, from) F(Text, to))                                                               \
  X(Rename, NAMED, F(RenameTarget, target) F(Text, to))                                                     \
  X(SetVideoOutput, NAMED, F(Text, output) F(OptText, ndi) F(bool, window) F(OptText, display))             \
  X(PickVideoMix, NAMED, F(Text, output) F(OptText, mix))                                                   \
  X(SetMixInputs, NAMED, F(Text, mix) F(VideoInputSpecs, inputs))                                           \
  X(NewVideoMix, NAMED, F(Text, name) F(Texts, inputs) F(OptText, output))                                  \
  X(RemoveVideoMix, NAMED, F(Text, name))                                                                   \
  X(StackCopy, NAMED, F(Text, mix))                                                                         \
  X(StackPaste, NAMED, F(Text, mix))                                                                        \
  /* Shaders */                                                                                             \
  X(AddShader, NAMED, F(Text, mix) F(Text, file) F(bool, copy))                                             \
  X(CopyShaderToEdit, NAMED, F(Text, mix) F(Text, file))                                                    \
  X(CopySlotToEdit, NAMED, F(Text, mix) F(Text, slot) F(Text, file))                                        \
  X(ListShaderFiles, UNIT, )                                                                                \
  X(ApplyShader, NAMED, F(Text, mix) F(Text, slot))                                                         \
  X(InstallDepthModel, UNIT, )                                                                              \
  X(ListShaderPacks, UNIT, )                                                                                \
  X(InstallShaderPack, ONE, F(Text, value))                                                                 \
  X(RemoveShaderPack, ONE, F(Text, value))                                                                  \
  X(RemoveShader, NAMED, F(Text, mix) F(Text, slot))                                                        \
  X(Reorder, NAMED, F(RowKind, kind) F(Text, name) F(OptText, before))                                      \
  X(MoveShader, NAMED, F(Text, mix) F(Text, slot) F(U32, index))                                            \
  X(SetShaderParam, NAMED, F(Text, mix) F(Text, slot) F(Text, param) F(OptF32, value))                      \
  X(SetShaderSource, NAMED, F(Text, mix) F(Text, slot) F(Text, param) F(ParamSource, source))               \
  X(SetShaderLevel, NAMED,                                                                                  \
    F(Text, mix) F(Text, slot) F(Text, param) F(OptRange, range) F(OptU32, smooth_ms))                      \
  X(SetShaderAmount, NAMED, F(Text, mix) F(Text, slot) F(F32, amount))                                      \
  /* Audio mixes */                                                                                         \
  X(SetGain, NAMED, F(Text, input) F(F32, gain))                                                            \
  X(SetLimiter, NAMED, F(Text, mix) F(OptBool, on) F(OptF32, ceiling_db))                                   \
  X(SetSolo, NAMED, F(Text, input) F(bool, solo))                                                           \
  X(AddToMix, NAMED, F(Text, mix) F(Text, input))                                                           \
  X(RemoveFromMix, NAMED, F(Text, mix) F(Text, input))                                                      \
  X(AddMix, NAMED, F(Text, name))                                                                           \
  X(RemoveMix, NAMED, F(Text, name))                                                                        \
  X(SetMixGain, NAMED, F(Text, mix) F(Text, input) F(F32, gain))                                            \
  X(SetMixMute, NAMED, F(Text, mix) F(Text, input) F(bool, mute))                                           \
  X(SetOutputMixes, NAMED, F(Text, output) F(OutputMixes, mixes))                                           \
  X(SetMixTiming, NAMED, F(Text, mix) F(MixTiming, timing))                                                 \
  X(SetVideoMixAudio, NAMED, F(Text, mix) F(Text, audio))                                                   \
  /* Lists, machine, guide and sharing */                                                                   \
  X(ListApps, UNIT, )                                                                                       \
  X(ListMidiInputs, UNIT, )                                                                                 \
  X(ListPads, UNIT, )                                                                                       \
  X(ListVideoSources, UNIT, )                                                                               \
  X(NdiRuntime, UNIT, )                                                                                     \
  X(Permissions, UNIT, )                                                                                    \
  X(StartJamming, UNIT, )                                                                                   \
  X(RequestPermission, ONE, F(PermissionKind, value))                                                       \
  X(OpenGuide, ONE, F(Ask, value))                                                                          \
  X(RestartZelmor, UNIT, )                                                                                  \
  X(DiscordStatus, UNIT, )                                                                                  \
  X(DiscordLink, ONE, F(Text, value))                                                                       \
  X(DiscordUnlink, UNIT, )                                                                                  \
  X(DiscordShare, NAMED, F(Text, link) F(Text, title) F(Text, session))                                     \
  X(ShowDiscordSettings, UNIT, )                                                                            \
  /* Controllers, filters and plug-ins */                                                                   \
  X(ListMidiOutputs, UNIT, )                                                                                \
  X(ListControllers, UNIT, )                                                                                \
  X(ListActions, UNIT, )                                                                                    \
  X(GetControllerMapping, ONE, F(Text, value))                                                              \
  X(SetControllerMapping, NAMED, F(Text, controller) F(MappingRows, rows) F(bool, reset))                   \
  X(SetControllerEncoders, NAMED, F(Text, controller) F(Encoders, encoders))                                \
  X(LearnMapping, NAMED, F(Text, controller) F(MappingRow, row))                                            \
  X(PreviewFilter, NAMED, F(Texts, filter))                                                                 \
  X(PluginScan, NAMED, F(bool, retry))                                                                      \
  X(PluginLoad, NAMED, F(ChainPoint, at) F(Text, path) F(Text, id))                                         \
  X(PluginMove, NAMED, F(Text, slot) F(U32, index))                                                         \
  X(PluginBypass, NAMED, F(Text, slot) F(bool, bypass))                                                     \
  X(PluginUnload, NAMED, F(Text, slot))                                                                     \
  X(PluginSetParam, NAMED, F(Text, slot) F(U32, param) F(F64, value))                                       \
  X(PluginEditor, NAMED, F(Text, slot) F(bool, open))                                                       \
  X(PluginRetry, NAMED, F(Text, slot))                                                                      \
  X(Retry, NAMED, F(RetryKind, kind) F(Text, name))                                                         \
  /* Devices, folders, beat and latency */                                                                  \
  X(ListOutputDevices, UNIT, )                                                                              \
  X(SetSampleRate, ONE, F(U32, value))                                                                      \
  X(SetVibesFolder, ONE, F(OptText, value))                                                                 \
  X(SetRoutingFolder, ONE, F(OptText, value))                                                               \
  X(SetShaderLibrary, ONE, F(OptText, value))                                                               \
  X(SetBeatFollow, NAMED, F(OptText, source) F(OptBool, proposes))                                          \
  X(BeatTap, UNIT, )                                                                                        \
  X(BeatNudge, ONE, F(F64, value))                                                                          \
  X(BeatScale, ONE, F(F64, value))                                                                          \
  X(ListDeviceRates, UNIT, )                                                                                \
  X(SetDeviceRates, ONE, F(U32, value))                                                                     \
  X(MeasureOutputLatency, NAMED, F(Text, output) F(Text, input) F(Text, key))                               \
  /* Window and application */                                                                              \
  X(ShowWindow, UNIT, )                                                                                     \
  X(HideWindow, UNIT, )                                                                                     \
  X(ShowSettings, UNIT, )                                                                                   \
  X(ShowRouting, UNIT, )                                                                                    \
  X(SetLaunchAtLogin, ONE, F(bool, value))                                                                  \
  X(CheckLoginItem, UNIT, )                                                                                 \
  X(OpenLoginItems, UNIT, )                                                                                 \
  X(SetMessagesTab, ONE, F(bool, value))                                                                    \
  X(SetPanelWidth, ONE, F(OptF32, value))                                                                   \
  X(SetAlignMix, ONE, F(OptText, value))                                                                    \
  X(SetReplayVideo, ONE, F(bool, value))                                                                    \
  X(CheckAudioDevices, UNIT, )                                                                              \
  X(InstallAudioDevices, UNIT, )                                                                            \
  X(UninstallAudioDevices, UNIT, )                                                                          \
  X(Quit, UNIT, )                                                                                           \
  /* History, vibes and layers, and the rest */                                                             \
  X(Undo, NAMED, F(OptU64, expect))                                                                         \
  X(Redo, UNIT, )                                                                                           \
  X(Reload, UNIT, )                                                                                         \
  X(SetList, ONE, F(Texts, value))                                                                          \
  X(VibeDelete, NAMED, F(Text, name))                                                                       \
  X(LayerSwitch, NAMED, F(Layer, layer) F(Text, name) F(OptSwitchAt, at))                                   \
  X(LayerCancel, NAMED, F(Layer, layer))                                                                    \
  X(LayerNew, NAMED, F(Layer, layer) F(Text, name))                                                         \
  X(LayerSaveAs, NAMED, F(Layer, layer) F(Text, name))                                                      \
  X(LayerRename, NAMED, F(Layer, layer) F(Text, name) F(Text, to))                                          \
  X(ShowInFinder, NAMED, F(Text, path))                                                                     \
  X(ShowSetAside, UNIT, )                                                                                   \
  X(GestureBegin, ONE, F(Text, value))                                                                      \
  X(GestureEnd, ONE, F(bool, value))
