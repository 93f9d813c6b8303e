// The running core: the part of the store that owns what the hub runs now,
// which nearly every other part is handed to read. The setup the hub was
// configured with (`Setup`), the sync settings in force (`Sync`, the
// router's part travelling to the router whole), the hubs and their
// channels (`channels::Hubs`), and the configuration file in use.
//
// Everyone may read all four. A change is made through a named operation
// where one says what changes (`start`, `put_inputs`,
// `follow_dests_mixes`, the devices' follow settings, `set_config`); the
// rest of the store's edits reach a record through `edit_setup`,
// `edit_sync` and `edit_hubs`, the one place each begins, so that a reader
// of an operation sees where it changes the running core.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/setup/channels/channels.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"

namespace zelmor::shared_io {
class MidiOutStates;
}  // namespace zelmor::shared_io

namespace zelmor::plane::parts {

class Running {
 public:
  const Setup& setup() const { return setup_; }
  const Sync& sync() const { return sync_; }
  const channels::Hubs& hubs() const { return hubs_; }
  // The configuration file in use; none when the plane runs from
  // destination names only.
  const std::optional<config::ConfigFile>& config() const { return config_; }
  // Whether the configuration in use has a file of `--config` or the user's
  // own, which the hub writes its changes back to.
  bool config_writable() const;
  // The configuration file's text as it is on disk now; empty without a
  // file or when it cannot be read (reload.cpp).
  std::string config_on_disk() const;
  // The configuration's file; none for the built-in one, which is no file.
  std::optional<std::filesystem::path> config_path() const {
    if (!config_ || config_->source == config::Source::BuiltIn) return std::nullopt;
    return config_->path;
  }
  // The MIDI destinations' outputs as their data threads write them.
  std::shared_ptr<shared_io::MidiOutStates> midi_output_states() const;

  // The core as the store is built: the setup, the sync settings and the
  // hubs made from them with this machine's rows.
  void start(Setup setup, Sync sync);
  // This machine's input rows from now on, as the router is to have them;
  // the hubs are rebuilt from them and the rows keyed as they key them.
  void put_inputs(inputs::Inputs next);
  // Every keyed input row gets the key the local hub holds for its channel
  // ("local·<name>"): the one number its tape, meter, frames and OSC entry
  // go by, unique among all the hub's channels (MIDI devices, pads, apps
  // and attached hubs too) and kept while the channel lives. A row the hub
  // does not know keeps the key it has.
  void stamp_keys();
  // The devices' follow settings by name (`td` or `music`); a device
  // without one keeps its device delay. The whole table from now on, one
  // device's setting (none: it has none), and a renamed device's setting
  // carried to its new name.
  using Follows = std::map<std::string, config::DeviceFollow, std::less<>>;
  void put_follows(Follows follows) { sync_.router.follow = std::move(follows); }
  void set_follow(std::string_view device, std::optional<config::DeviceFollow> follow);
  void rename_follow(std::string_view from, const std::string& to);
  // The mixes the monitor sums for the destinations, worked out again from
  // the configured destinations after they changed.
  void follow_dests_mixes();
  // The configuration file in use from now on.
  void set_config(std::optional<config::ConfigFile> config) { config_ = std::move(config); }

  // ---- what the running core says of a channel or a destination ----
  // The local kind of a channel of the state, as the hub's rows tell it.
  std::optional<zelmor_api::state::InputKind> local_kind(const zelmor_api::state::Channel& channel) const;
  // Why a channel of the state may not be removed (none: it may), and the
  // settings a reset takes it back to (none: nothing to reset); with the
  // channel's inputs row already looked up (null: none), as
  // `mark_removable` does for every row at once (store_removable.cpp).
  std::optional<std::string> input_kept(const zelmor_api::state::Input& hub,
                                        const zelmor_api::state::Channel& channel) const;
  std::optional<inputs::InputChannel> own_settings(const zelmor_api::state::Input& hub,
                                                   const zelmor_api::state::Channel& channel) const;
  std::optional<std::string> input_kept(const zelmor_api::state::Input& hub,
                                        const zelmor_api::state::Channel& channel,
                                        const inputs::InputChannel* row) const;
  std::optional<inputs::InputChannel> own_settings(const zelmor_api::state::Input& hub,
                                                   const zelmor_api::state::Channel& channel,
                                                   const inputs::InputChannel* row) const;
  // What a reset or a removal keeps of each row of `next`, and what a rename may not touch.
  void mark_removable(zelmor_api::state::HubState& next) const;
  // Why a channel of the state may not be renamed, as its row shows it (ops_rename.cpp).
  std::optional<std::string> rename_refused(const zelmor_api::state::Input& hub,
                                            const zelmor_api::state::Channel& channel) const;
  // Why a destination may not be renamed, as its row shows it.
  std::optional<std::string> dest_rename_refused(bool announced, bool missing) const;

  // ---- the devices, the controllers and the configuration as they run ----
  // The MIDI ports and game pads the channels and `[midi] inputs` want,
  // handed to the generators that open them (midi_rows.cpp).
  void want_devices() const;
  // The MIDI input ports plugged in now, and whether a channel adds or the hub reads each.
  zelmor_api::state::MidiInputs midi_inputs() const;
  // The game pads connected now, and whether a channel adds or the hub reads each.
  zelmor_api::state::PadList pads() const;
  // The model of a controller by its name; none for a name this machine
  // does not know (store_controllers.cpp).
  std::optional<std::string> model_of(std::string_view name) const;
  // "no controller "x"; this machine knows: a, b" (or "none").
  ovanti_api::ApiError no_controller(std::string_view name) const;
  zelmor_api::control::ControllerList list_controllers() const;
  std::expected<zelmor_api::control::ControllerMapping, ovanti_api::ApiError> get_controller_mapping(
      const std::string& controller) const;
  // The controller settings handed to the surfaces registry.
  void settings_to_surfaces() const;
  // The stack clipboard's folder; none without a home folder (stack_clip.cpp).
  std::optional<std::filesystem::path> stack_dir() const;
  // The configuration in use and whether its changes are written; none
  // without one (ops_config.cpp).
  std::optional<zelmor_api::state::ConfigStatus> config_status() const;

  // Where the store's other edits of the running core begin.
  Setup& edit_setup() { return setup_; }
  Sync& edit_sync() { return sync_; }
  channels::Hubs& edit_hubs() { return hubs_; }

 private:
  Setup setup_;
  Sync sync_;
  channels::Hubs hubs_ = channels::Hubs::make(channels::LocalHub{});
  std::optional<config::ConfigFile> config_;
};

}  // namespace zelmor::plane::parts
