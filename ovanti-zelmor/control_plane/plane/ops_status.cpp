// The status reads and the one performance call of the destinations: their
// reach as the router reports it, looking their hosts up again, the privacy
// permissions, and the actions a control can drive.
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {

namespace {

zelmor_api::state::DestinationStatus row_of(const reach::DestStatus& s) {
  zelmor_api::state::DestinationStatus row;
  row.name = s.name;
  row.target = s.target;
  row.addr = s.addr;
  row.lookup = s.lookup;
  row.state = s.state;
  row.detail = s.detail;
  row.osc_rate = s.osc_rate;
  if (s.rtp) row.rtp_rate = s.rtp->rate;
  return row;
}

permissions::Kind kind_of(zelmor_api::setup::PermissionKind kind) {
  using K = zelmor_api::setup::PermissionKind;
  switch (kind) {
    case K::screen_recording:
      return permissions::Kind::ScreenRecording;
    case K::system_audio_recording:
      return permissions::Kind::SystemAudioRecording;
    case K::microphone:
      return permissions::Kind::Microphone;
    case K::camera:
      return permissions::Kind::Camera;
  }
  return permissions::Kind::ScreenRecording;
}

zelmor_api::setup::PermissionKind kind_of(permissions::Kind kind) {
  using K = zelmor_api::setup::PermissionKind;
  switch (kind) {
    case permissions::Kind::ScreenRecording: return K::screen_recording;
    case permissions::Kind::SystemAudioRecording: return K::system_audio_recording;
    case permissions::Kind::Microphone: return K::microphone;
    case permissions::Kind::Camera: return K::camera;
  }
  return K::screen_recording;
}
}  // namespace

// Asks the router to look every destination's host up again now and to
// forget the sending errors it holds.
void Store::resolve_destinations() {
  logger::info(logs::store, "plane: looking every destination's host up again");
  senders_.to_router(router::command::Resolve{});
}

// Every configured destination's reach as the router last reported it.
zelmor_api::state::DestinationStatuses parts::Dests::destination_status() const {
  zelmor_api::state::DestinationStatuses out;
  out.list.reserve(status_.size());
  for (const reach::DestStatus& s : status_) out.list.push_back(row_of(s));
  return out;
}

zelmor_api::setup::PermissionStatus record_of(const permissions::Status& s) {
  return {.permission = kind_of(s.permission),
          .name = s.name,
          .state = s.state,
          .used_for = s.used_for,
          .line = s.line,
          .prompts = s.prompts,
          .restart = s.restart,
          .pane = s.pane,
          .url = s.url};
}

zelmor_api::setup::Permissions parts::Services::permissions_now() const {
  const permissions::Permissions none(nullptr);
  zelmor_api::setup::Permissions out;
  for (const permissions::Status& s : (permissions_ ? *permissions_ : none).list())
    out.permissions.push_back(record_of(s));
  return out;
}

// Asks the permissions (none: the hub does not look) for one; refused
// when the hub does not ask.
namespace {

std::expected<zelmor_api::setup::PermissionAsked, ApiError> ask_permission(
    const std::optional<permissions::Permissions>& backend, zelmor_api::setup::PermissionKind kind) {
  const permissions::Permissions none(nullptr);
  auto asked = (backend ? *backend : none).request(kind_of(kind));
  if (!asked) return std::unexpected(ApiError::failed(asked.error()));
  return zelmor_api::setup::PermissionAsked{asked->first, record_of(asked->second)};
}

}  // namespace

std::expected<zelmor_api::setup::PermissionAsked, ApiError> ops::request_permission(
    Exec& exec, zelmor_api::ZelmorApiRequestPermissionParams params) {
  // Asked off the store's lock: opening a settings pane starts a program.
  std::optional<permissions::Permissions> backend = exec.lock()->services().permissions();
  return ask_permission(backend, params.permission);
}

}  // namespace zelmor::plane
