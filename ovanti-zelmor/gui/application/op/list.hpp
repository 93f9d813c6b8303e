// Every edit the window can ask for, in one list: each line is
//   X(Name, SHAPE, FIELDS)
// where SHAPE is NAMED (fields by name), ONE (a single unnamed value, the
// field `value`) or UNIT (no fields), and FIELDS is a run of F(type, name).
// The records, their names, their diagnostic text and the tests all expand
// this one list. Types are single tokens or aliases (op.hpp), so that no
// comma stands outside the parentheses of F.
//
// The edits that are one operation of the hub's API each come first, from
// the API's list (`window` in zelmor-api/operations.toml), which also sends
// them and names their error line; the edits below have logic of the
// window's own.
#pragma once

#include "ovanti-zelmor/gui/application/op/api_list.hpp"

// Takes the name of a macro and applies it to every edit, the API's first. A user defines X (and
// F, if it expands the fields), expands this once and undefines them again, so that the next
// expansion can give them another meaning. The order carries weight: op.cpp looks names up by an
// edit's index, so a position here must match the position in the variant. Each name must be
// unique across both lists, because op.cpp gives every edit its own Op constructor and its own
// text overload, and a repeated name would define them twice.
#define ZELMOR_GUI_OPS(X) ZELMOR_GUI_API_OPS(X) ZELMOR_GUI_WINDOW_OPS(X)

// Every line but the last ends in a backslash, and notes inside must be block comments: lines are
// joined before comments are removed, so a `//` would swallow the rest of the list. A UNIT line
// keeps its trailing comma to pass an empty third argument. Fields follow each other without
// commas, since a comma would start a fourth argument. The shape also decides the diagnostic text:
// AddMix is NAMED and shows as `AddMix { name: … }`, InstallShaderPack is ONE and shows as
// `InstallShaderPack(…)`, ListApps is UNIT and shows as its bare name.
#define ZELMOR_GUI_WINDOW_OPS(X)                                                                                \
  /* Input offset, mesh, recording and replays */                                                           \
  X(MeshInvite, NAMED, F(OptText, mesh))                                                                    \
  X(ReplayStart, NAMED, F(Text, take) F(AudioRoute, route))                                                 \
  /* Beat and hub settings */                                                                               \
  X(SetVideoRecord, NAMED, F(Text, output) F(bool, record))                                                 \
  /* Destinations and inputs */                                                                             \
  X(UpdateDestination, NAMED, F(Text, name) F(DestEdit, edit))                                              \
  X(AddInputChannels, NAMED, F(Text, name) F(Text, source) F(OptU16s, channels))                            \
  X(AddClip, NAMED, F(Text, name) F(Text, file) F(VideoClip, clip))                                         \
  X(SetClip, NAMED, F(Text, input) F(VideoClip, clip))                                                      \
  X(SetOneMix, NAMED, F(Text, input) F(bool, one_mix))                                                      \
  /* Video outputs, renames and video mixes */                                                              \
  X(AddVideoOutput, NAMED, F(Text, name) F(OutMix, mix) F(OptText, ndi) F(bool, window) F(OptText, display)) \
  X(Rename, NAMED, F(RenameTarget, target) F(Text, to))                                                     \
  X(SetVideoOutput, NAMED, F(Text, output) F(OptText, ndi) F(bool, window) F(OptText, display))             \
  X(PickVideoMix, NAMED, F(Text, output) F(OptText, mix))                                                   \
  X(NewVideoMix, NAMED, F(Text, name) F(Texts, inputs) F(OptText, output))                                  \
  X(RemoveVideoMix, NAMED, F(Text, name))                                                                   \
  /* Shaders */                                                                                             \
  X(AddShader, NAMED, F(Text, mix) F(Text, file) F(bool, copy))                                             \
  X(CopyShaderToEdit, NAMED, F(Text, mix) F(Text, file))                                                    \
  X(CopySlotToEdit, NAMED, F(Text, mix) F(Text, slot) F(Text, file))                                        \
  X(ListShaderFiles, UNIT, )                                                                                \
  X(ApplyShader, NAMED, F(Text, mix) F(Text, slot))                                                         \
  X(ListShaderPacks, UNIT, )                                                                                \
  X(InstallShaderPack, ONE, F(Text, value))                                                                 \
  X(RemoveShaderPack, ONE, F(Text, value))                                                                  \
  X(SetShaderAmount, NAMED, F(Text, mix) F(Text, slot) F(F32, amount))                                      \
  /* Audio mixes */                                                                                         \
  X(SetGain, NAMED, F(Text, input) F(F32, gain))                                                            \
  X(AddMix, NAMED, F(Text, name))                                                                           \
  X(RemoveMix, NAMED, F(Text, name))                                                                        \
  /* Lists, machine, guide and sharing */                                                                   \
  X(ListApps, UNIT, )                                                                                       \
  X(ListMidiInputs, UNIT, )                                                                                 \
  X(ListPads, UNIT, )                                                                                       \
  X(ListVideoSources, UNIT, )                                                                               \
  X(NdiRuntime, UNIT, )                                                                                     \
  X(Permissions, UNIT, )                                                                                    \
  X(StartJamming, UNIT, )                                                                                   \
  X(SetUpMyself, UNIT, )                                                                                    \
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
  X(PluginEditor, NAMED, F(Text, slot) F(bool, open))                                                       \
  /* Devices, folders, beat and latency */                                                                  \
  X(ListOutputDevices, UNIT, )                                                                              \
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
  X(VibeDelete, NAMED, F(Text, name))                                                                       \
  X(LayerSwitch, NAMED, F(Layer, layer) F(Text, name) F(OptSwitchAt, at))                                   \
  X(LayerNew, NAMED, F(Layer, layer) F(Text, name))                                                         \
  X(LayerSaveAs, NAMED, F(Layer, layer) F(Text, name))                                                      \
  X(LayerRename, NAMED, F(Layer, layer) F(Text, name) F(Text, to))                                          \
  X(ShowInFinder, NAMED, F(Text, path))                                                                     \
  X(ShowSetAside, UNIT, )                                                                                   \
  X(GestureBegin, ONE, F(Text, value))                                                                      \
  X(GestureEnd, ONE, F(bool, value))
