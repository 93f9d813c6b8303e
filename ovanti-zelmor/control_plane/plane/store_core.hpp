// What the store is built from and what its commit is told, apart from the
// store itself: everything `Store::make` takes (`StoreInit`), the named set
// of what an edit touched (`Touch`), the files' owners and the journal's
// redaction. Declared here so that the store's header holds the class alone.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-mix/chain.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/beat/link/commands.hpp"
#include "ovanti-zelmor/control_plane/plane/beat_follow.hpp"
#include "ovanti-zelmor/control_plane/plane/calls.hpp"
#include "ovanti-zelmor/control_plane/plane/mcp_host.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/control_plane/plane/plugin_news.hpp"
#include "ovanti-zelmor/control_plane/plane/realise.hpp"
#include "ovanti-zelmor/control_plane/plane/stack_clip.hpp"
#include "ovanti-zelmor/control_plane/plane/store_apps.hpp"
#include "ovanti-zelmor/control_plane/plane/store_context.hpp"
#include "ovanti-zelmor/control_plane/plane/store_dests.hpp"
#include "ovanti-zelmor/control_plane/plane/store_engine.hpp"
#include "ovanti-zelmor/control_plane/plane/store_files.hpp"
#include "ovanti-zelmor/control_plane/plane/store_inputs.hpp"
#include "ovanti-zelmor/control_plane/plane/store_io_layers.hpp"
#include "ovanti-zelmor/control_plane/plane/store_layers.hpp"
#include "ovanti-zelmor/control_plane/plane/store_link.hpp"
#include "ovanti-zelmor/control_plane/plane/store_live.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mappings.hpp"
#include "ovanti-zelmor/control_plane/plane/store_marks.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mesh.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mesh_rows.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mixes.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/control_plane/plane/store_patches.hpp"
#include "ovanti-zelmor/control_plane/plane/store_plugin_texts.hpp"
#include "ovanti-zelmor/control_plane/plane/store_plugins.hpp"
#include "ovanti-zelmor/control_plane/plane/store_present.hpp"
#include "ovanti-zelmor/control_plane/plane/store_rename.hpp"
#include "ovanti-zelmor/control_plane/plane/store_routing.hpp"
#include "ovanti-zelmor/control_plane/plane/store_running.hpp"
#include "ovanti-zelmor/control_plane/plane/store_senders.hpp"
#include "ovanti-zelmor/control_plane/plane/store_services.hpp"
#include "ovanti-zelmor/control_plane/plane/store_shaders.hpp"
#include "ovanti-zelmor/control_plane/plane/store_takes.hpp"
#include "ovanti-zelmor/control_plane/plane/store_vibe.hpp"
#include "ovanti-zelmor/control_plane/plane/store_video.hpp"
#include "ovanti-zelmor/control_plane/plane/store_video_setup.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/documents/history.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "ovanti-zelmor/setup/layers/owner.hpp"
#include "ovanti-zelmor/setup/layers/switch.hpp"
#include "ovanti-zelmor/setup/rename/rename.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/setup/shaders/packs.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "ovanti-zelmor/shell/permissions/permissions.hpp"
#include "ovanti-zelmor/shell/retry/backoff.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "ovanti-zelmor/video/mixes/shaders.hpp"
#include "ovanti-zelmor/video/mixes/window_reports.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "ovanti-zelmor/video/sources/videos.hpp"
#include "video-depth/service.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/layers/edits.hpp"
#include "zelmor-api/probe/probe.hpp"
#include "zelmor-api/rates/rates.hpp"
#include "zelmor-api/shaders/mixes.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/patch.hpp"
#include "zelmor-api/state/placement.hpp"

namespace ovanti_mix {
class AudioLink;
}  // namespace ovanti_mix

namespace zelmor::plugins {
struct Hosting;
class PluginHost;
}  // namespace zelmor::plugins

namespace zelmor::audio_dev {
class DeviceBackend;
struct DeviceInfo;
}  // namespace zelmor::audio_dev

namespace zelmor::oscquery {
class OscQueryHost;
}

namespace zelmor::sources {
class AppTaps;
}

namespace ovanti_toml {
class Table;
class Document;
}  // namespace ovanti_toml

namespace zelmor_mesh {
class HubKey;
}

namespace zelmor::plane {

using zelmor_api::state::Changes;
using zelmor_api::state::HubState;
using zelmor_api::state::PathValue;
using zelmor_api::state::StatePatch;
using Json = nlohmann::json;
using ovanti_api::ApiFuture;

inline constexpr std::size_t kPatchRing = parts::Patches::kRing;
inline constexpr auto kDiskCheck = std::chrono::seconds(2);
inline constexpr auto kPresentLook = std::chrono::seconds(1);

// Everything `Store::make` is built from.
struct StoreInit {
  Sync sync;
  ovanti_rt::Sender<router::RouterCmd> router_tx;
  ovanti_rt::Sender<link::LinkCmd> link_tx;
  Setup setup;
  // The configuration file in use; none when the plane runs from
  // destination names only.
  std::optional<config::ConfigFile> config;
  // Its text as start-up read it and that text's lossless reading; none:
  // the store reads and parses the file itself.
  std::string config_read_text;
  std::shared_ptr<ovanti_toml::Document> config_read;
  // The recording control; none: this hub has no recorder.
  std::shared_ptr<takes::Control> recorder;
  // The machine's privacy permissions; none: nothing is looked at (a hub
  // without real devices, or a test).
  std::optional<permissions::Permissions> permissions;
  // The NDI runtime's handle; none: the runtime is not looked for.
  std::optional<ndi::Runtime> ndi_runtime;
  // The shader pack service; empty: this hub has none.
  shaders::packs::ShaderPacks shader_packs;
  // The depth model service; none reads as one not set up on this hub.
  std::shared_ptr<zelmor_video_depth::Service> depth;
  // The GPU device start-up opened for the video engine, or why it could
  // not; none: the service opens one when an engine first needs it.
  std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu;
  // The hub's one mesh handle; none: the store makes one of its own.
  std::shared_ptr<mesh::Mesh> mesh;
};

namespace parts {
// What putting a capture back gathers: the notes its answer lists in
// `skipped`.
struct Installing {
  std::vector<std::string> skipped;
};
}  // namespace parts

// The journal's redaction of secrets, used by the plane's tests too.
using documents::kRedacted;
using documents::redact_secrets;
// The other way, on replay: a redacted key keeps the key of the `current`
// text (none when it has none); any other text is given back as it is.
std::string restore_secrets(std::string_view replayed, std::string_view current);

// The machine files and layers whose edits are written back, in the order
// the commit counts them (the configuration, the inputs file, the outputs
// file, the routing, the vibe); the values from `transient` on are paths
// no file holds.
using layers::owner::Owner;
// Whether `changes` edit a file of `owner`, by the owner of each changed
// path; edits of placeholder rows (a `missing` destination, input or
// channel in either state) count for none.
bool touches(Owner owner, const std::vector<PathValue>& changes, const HubState& next,
             const HubState& current);

// The whole text of a file; none when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

// What an edit touched, named at its commit: `sync` marks the running
// setup edited (the router is sent it again and the configuration counts as
// touched), `files` lets the commit mark or schedule the files its changes
// reach, `all_files` counts every machine file and the routing as reached;
// `gains` is `sync` where only the gains noted with `note_gain` changed: the
// router is handed those, not the whole settings.
enum class Touch : std::uint8_t { nothing = 0, sync = 1 << 0, files = 1 << 1, all_files = 1 << 2, gains = 1 << 3 };
constexpr Touch operator|(Touch a, Touch b) {
  return static_cast<Touch>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
// Whether `set` holds `flag`.
constexpr bool has(Touch set, Touch flag) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(flag)) != 0;
}

}  // namespace zelmor::plane
