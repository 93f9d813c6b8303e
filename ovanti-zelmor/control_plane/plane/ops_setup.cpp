// The hub's switches (OSCQuery, MCP, video recording, the NDI frame cap,
// the saved sample rate and the vibes and routing folders), each setting its field and committing (its file
// is written back after the autosave delay; all but the frame cap are the
// settings part's, store_settings.hpp), and the Link operations, which
// offer commands to the generator, and the filter preview over the
// addresses seen. `Exec`'s bridges run them under the
// store's lock. Like the configuration's text (ops_config.cpp) and the files
// changed on disk taken in as one undoable change (reload.cpp), the
// settings keep no state of their own: the switches live in the setup.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-time/timeline.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/oscquery/host.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/store_settings.hpp"
#include "zelmor-api/folders/folders.hpp"
#include "zelmor-api/rates/rates.hpp"

namespace zelmor::plane {

std::expected<StatePatch, ApiError> parts::Settings::set_oscquery_enabled(bool on) {
  core_.edit_setup().oscquery = on;
  core_.edit_setup().oscquery_set = true;
  core_.edit_setup().oscquery_auto = false;
  services_.apply_oscquery(on);
  return commits_.commit_touching(Touch::sync | Touch::files);
}

// The first use of OSC (an OSC input or destination added) turns
// OSCQuery on, unless the user's configuration says otherwise. No commit.
void parts::Settings::osc_used() {
  // A switch the user set, in the file or by a call, is theirs: switched
  // off, OSCQuery stays off when OSC comes into use.
  if (core_.setup().oscquery || core_.setup().oscquery_set) return;
  logger::info("plane::store", "plane: OSC used: OSCQuery on");
  core_.edit_setup().oscquery = true;
  core_.edit_setup().oscquery_auto = true;
  services_.apply_oscquery(true);
}

std::expected<StatePatch, ApiError> parts::Settings::set_record_video(bool on) {
  core_.edit_setup().record_video = on;
  return commits_.commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> parts::Settings::set_record_video_cap(zelmor_api::state::VideoCap cap) {
  core_.edit_setup().video_cap = cap;
  return commits_.commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::set_ndi_max_fps(std::uint32_t fps) {
  if (fps > 240)
    return std::unexpected(
        ApiError::invalid_params("fps is 1..240 (or 0: no cap), got " + std::to_string(fps)));
  core_.edit_setup().ndi_max_fps = fps;
  // The outputs that send at the hub's rate take the new one.
  video_edits_.apply_video();
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> parts::Settings::set_sample_rate(std::uint32_t rate) {
  if (auto refused = zelmor_api::rates::check_rate(rate))
    return std::unexpected(ApiError::invalid_params(*refused));
  core_.edit_sync().saved_rate = rate;
  return commits_.commit_touching(Touch::sync | Touch::files);
}

namespace {

// The folder check, then the setting: read at the next start.
std::expected<void, ApiError> set_folder(std::optional<std::filesystem::path>& setting,
                                         const std::optional<std::string>& path) {
  if (auto refused = zelmor_api::folders::check_folder(path))
    return std::unexpected(ApiError::invalid_params(*refused));
  setting = path ? std::optional<std::filesystem::path>(*path) : std::nullopt;
  return {};
}

}  // namespace

// Where vibes or routings live from the next start: an absolute folder of
// this machine, or none for the default. The state shows it as next.
std::expected<StatePatch, ApiError> parts::Settings::set_vibes_folder(const std::optional<std::string>& path) {
  if (auto set = set_folder(core_.edit_sync().folders.vibes, path); !set) return std::unexpected(set.error());
  return commits_.commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> parts::Settings::set_routing_folder(const std::optional<std::string>& path) {
  if (auto set = set_folder(core_.edit_sync().folders.routing, path); !set)
    return std::unexpected(set.error());
  return commits_.commit_touching(Touch::sync | Touch::files);
}

// ---- the addresses seen ----

namespace {
// The hub's own addresses, known before any is seen.
constexpr std::string_view kOwnAddresses[] = {
    "/zelmor/local/clock/bpm",       "/zelmor/local/clock/beat",       "/zelmor/local/clock/phase",
    "/zelmor/local/clock/running",   "/zelmor/local/audio/main/level", "/zelmor/local/audio/main/peak",
    "/zelmor/local/audio/main/onset"};
}  // namespace

std::expected<zelmor_api::state::FilterPreview, ApiError> parts::Services::filter_preview(
    const std::vector<std::string>& lines) const {
  std::set<std::string> known;
  for (const auto& [addr, seen] : seen_) known.insert(addr);
  for (std::string_view own : kOwnAddresses) known.insert(std::string(own));
  auto preview = filter::preview(known, lines);
  if (!preview) return std::unexpected(ApiError::invalid_params(preview.error().to_string()));
  return zelmor_api::state::FilterPreview{static_cast<std::size_t>(preview->seen),
                                          static_cast<std::size_t>(preview->matched),
                                          std::move(preview->sends)};
}

// ---- The Link operations ----

namespace ops {

std::expected<zelmor_api::state::LinkStatus, ApiError> link_set_tempo(
    Store& store, zelmor_api::ZelmorApiLinkSetTempoParams p) {
  // Refused, not held to the range: a tempo asked for is the tempo played.
  using ovanti_time::timeline::kMaxBpm;
  using ovanti_time::timeline::kMinBpm;
  if (!(p.bpm >= kMinBpm && p.bpm <= kMaxBpm))
    return std::unexpected(ApiError::invalid_params(
        fmt::format("bpm {} is not in {}..={}", ovanti_base::text::number(p.bpm), kMinBpm, kMaxBpm)));
  return store.link_set_tempo(p.bpm);
}

std::expected<zelmor_api::state::LinkStatus, ApiError> link_set_playing(
    Store& store, zelmor_api::ZelmorApiLinkSetPlayingParams p) {
  return store.link_send(link::LinkCmd(link::cmd::Playing{p.playing}));
}

std::expected<zelmor_api::state::LinkStatus, ApiError> link_start(Store& store,
                                                                  zelmor_api::ZelmorApiLinkStartParams) {
  return store.link_send(link::LinkCmd(link::cmd::Start{}));
}

}  // namespace ops

}  // namespace zelmor::plane
