// The setup operations as the hub's API: each a bridge that takes the store's
// lock, runs its store operation and answers what it answered; the few that
// do more (a default, a check before the lock) say so.
#include <cmath>

#include "ovanti-zelmor/plane/exec_run.hpp"
#include "ovanti-zelmor/routing/routing.hpp"
#include "ovanti-zelmor/vibes/vibes.hpp"

namespace zelmor::plane {
namespace {
namespace st = zelmor_api::state;
}  // namespace

ApiFuture<StatePatch> Exec::set_input_offset(zelmor_api::ZelmorApiSetInputOffsetParams p) {
  return run<StatePatch>("set_input_offset", [p = std::move(p)](Store& s) {
    ChannelChange change;
    change.offset_ms = p.ms;
    return s.update_input(p.input, std::move(change));
  });
}

ApiFuture<StatePatch> Exec::add_input(zelmor_api::ZelmorApiAddInputParams p) {
  // `device` is the older spelling of `source`: given both, they must agree.
  if (p.device && p.source && *p.device != *p.source)
    return ApiFuture<StatePatch>::ready(std::unexpected(
        ApiError::invalid_params("give the source once: `source` (or `device`, its older spelling)")));
  NewInput in{std::move(p.name),
              p.kind,
              p.port,
              p.source ? std::move(p.source) : std::move(p.device),
              p.offset_ms,
              p.tap_mute,
              p.video,
              std::move(p.device_channels),
              p.clip,
              p.copy.value_or(false)};
  return run<StatePatch>("add_input",
                         [in = std::move(in)](Store& s) mutable { return s.add_input(std::move(in)); });
}

ApiFuture<StatePatch> Exec::update_input(zelmor_api::ZelmorApiUpdateInputParams p) {
  return run<StatePatch>("update_input", [p = std::move(p)](Store& s) mutable {
    ChannelChange change{p.offset_ms,
                         p.mute,
                         std::move(p.filter),
                         std::move(p.prefix),
                         std::move(p.rewrites),
                         p.tap_mute,
                         p.video,
                         std::move(p.source),
                         p.clip,
                         p.one_mix};
    return s.update_input(p.input, std::move(change));
  });
}

ApiFuture<StatePatch> Exec::remove_input(zelmor_api::ZelmorApiRemoveInputParams p) {
  return run<StatePatch>("remove_input", [p = std::move(p)](Store& s) { return s.remove_input(p.input); });
}

ApiFuture<StatePatch> Exec::add_destination(zelmor_api::ZelmorApiAddDestinationParams p) {
  return run<StatePatch>("add_destination", [p = std::move(p)](Store& s) mutable {
    return s.add_destination(std::move(p.name), std::move(p.target), p.preset, p.send, std::move(p.filter),
                             p.timing, std::move(p.channels));
  });
}

ApiFuture<StatePatch> Exec::update_destination(zelmor_api::ZelmorApiUpdateDestinationParams p) {
  return run<StatePatch>("update_destination", [p = std::move(p)](Store& s) mutable {
    DestChange change{std::move(p.mix),
                      std::move(p.filter),
                      p.timing,
                      p.send,
                      std::move(p.target),
                      std::move(p.modes),
                      std::move(p.rewrites),
                      p.offset_ms,
                      std::move(p.channels),
                      p.mute};
    return s.update_destination(p.name, std::move(change));
  });
}

ApiFuture<StatePatch> Exec::remove_destination(zelmor_api::ZelmorApiRemoveDestinationParams p) {
  return run<StatePatch>("remove_destination",
                         [p = std::move(p)](Store& s) { return s.remove_destination(p.name); });
}

ApiFuture<StatePatch> Exec::set_mcp_enabled(zelmor_api::ZelmorApiSetMcpEnabledParams p) {
  return run<StatePatch>("set_mcp_enabled", [on = p.on](Store& s) { return s.set_mcp_enabled(on); });
}

ApiFuture<StatePatch> Exec::set_record_video(zelmor_api::ZelmorApiSetRecordVideoParams p) {
  return run<StatePatch>("set_record_video", [on = p.on](Store& s) { return s.set_record_video(on); });
}

ApiFuture<StatePatch> Exec::set_record_video_cap(zelmor_api::ZelmorApiSetRecordVideoCapParams p) {
  return run<StatePatch>("set_record_video_cap",
                         [cap = p.cap](Store& s) { return s.set_record_video_cap(cap); });
}

ApiFuture<StatePatch> Exec::set_ndi_max_fps(zelmor_api::ZelmorApiSetNdiMaxFpsParams p) {
  return run<StatePatch>("set_ndi_max_fps", [fps = p.fps](Store& s) { return s.set_ndi_max_fps(fps); });
}

ApiFuture<StatePatch> Exec::set_oscquery_enabled(zelmor_api::ZelmorApiSetOscqueryEnabledParams p) {
  return run<StatePatch>("set_oscquery_enabled",
                         [on = p.on](Store& s) { return s.set_oscquery_enabled(on); });
}

ApiFuture<StatePatch> Exec::set_sample_rate(zelmor_api::ZelmorApiSetSampleRateParams p) {
  return run<StatePatch>("set_sample_rate", [rate = p.rate](Store& s) { return s.set_sample_rate(rate); });
}

ApiFuture<zelmor_api::layers::VibeTry> Exec::vibe_try(zelmor_api::ZelmorApiVibeTryParams p) {
  // The names become paths in the libraries: each passes its layer's naming
  // rule before anything else. The trial itself comes with the takes.
  using Answer = std::expected<zelmor_api::layers::VibeTry, ApiError>;
  if (p.vibe) {
    if (auto ok = vibes::check_name(*p.vibe); !ok)
      return ApiFuture<zelmor_api::layers::VibeTry>::ready(
          Answer(std::unexpected(ApiError::invalid_params(ok.error().to_string()))));
  }
  if (p.routing) {
    if (auto ok = routing::check_name(*p.routing); !ok)
      return ApiFuture<zelmor_api::layers::VibeTry>::ready(
          Answer(std::unexpected(ApiError::invalid_params(ok.error().to_string()))));
  }
  return ApiFuture<zelmor_api::layers::VibeTry>::ready(
      Answer(std::unexpected(ApiError::not_supported("vibe_try"))));
}

ApiFuture<st::ConfigStatus> Exec::create_user_config(zelmor_api::ZelmorApiCreateUserConfigParams) {
  return run<st::ConfigStatus>("create_user_config", [](Store& s) { return s.create_user_config(); });
}

ApiFuture<st::Levels> Exec::levels(zelmor_api::ZelmorApiLevelsParams) {
  return run<st::Levels>("levels",
                         [](Store& s) -> std::expected<st::Levels, ApiError> { return s.levels(now_us()); });
}

ApiFuture<st::LinkStatus> Exec::link_status(zelmor_api::ZelmorApiLinkStatusParams) {
  return run<st::LinkStatus>("link_status", [](Store& s) { return s.link_status(); });
}

ApiFuture<st::FilterPreview> Exec::filter_preview(zelmor_api::ZelmorApiFilterPreviewParams p) {
  return run<st::FilterPreview>("filter_preview",
                                [p = std::move(p)](Store& s) { return s.filter_preview(p.filter); });
}

ApiFuture<st::McpStatus> Exec::mcp_status(zelmor_api::ZelmorApiMcpStatusParams) {
  return run<st::McpStatus>(
      "mcp_status", [](Store& s) -> std::expected<st::McpStatus, ApiError> { return s.mcp_status(); });
}

ApiFuture<st::LinkStatus> Exec::link_set_tempo(zelmor_api::ZelmorApiLinkSetTempoParams p) {
  if (!std::isfinite(p.bpm))
    return ApiFuture<st::LinkStatus>::ready(std::expected<st::LinkStatus, ApiError>(
        std::unexpected(ApiError::invalid_params("bpm must be a number"))));
  return run<st::LinkStatus>("link_set_tempo",
                             [bpm = p.bpm](Store& s) { return s.link_send(link::cmd::Tempo{bpm}); });
}

ApiFuture<st::LinkStatus> Exec::link_set_playing(zelmor_api::ZelmorApiLinkSetPlayingParams p) {
  return run<st::LinkStatus>("link_set_playing",
                             [on = p.playing](Store& s) { return s.link_send(link::cmd::Playing{on}); });
}

ApiFuture<st::LinkStatus> Exec::link_start(zelmor_api::ZelmorApiLinkStartParams) {
  return run<st::LinkStatus>("link_start", [](Store& s) { return s.link_send(link::cmd::Start{}); });
}

}  // namespace zelmor::plane
