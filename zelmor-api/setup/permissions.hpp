// The privacy permissions the hub needs: where each stands and what asking
// for one did.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::setup {

// In the order of the `permissions` answer (not the video side's order).
enum class PermissionKind : std::uint8_t { screen_recording, system_audio_recording, microphone, camera };
OVANTI_DESCRIBED(PermissionKind)
// "ScreenRecording", …, as diagnostics print it.
std::string_view debug(PermissionKind kind);
// "Screen Recording", …: its name for a person.
std::string_view name(PermissionKind kind);

// One permission's row.
struct PermissionStatus {
  PermissionKind permission = PermissionKind::screen_recording;
  std::string name;
  std::string state;
  std::string used_for;
  std::string line;
  bool prompts = false;
  bool restart = false;
  std::string pane;
  std::string url;
  bool operator==(const PermissionStatus&) const = default;
};
OVANTI_DESCRIBED(PermissionStatus)

// The answer to `permissions`.
struct Permissions {
  std::vector<PermissionStatus> permissions;
  bool operator==(const Permissions&) const = default;
};
OVANTI_DESCRIBED(Permissions)

// The answer to `request_permission`.
struct PermissionAsked {
  std::string asked;
  PermissionStatus status;
  bool operator==(const PermissionAsked&) const = default;
};
OVANTI_DESCRIBED(PermissionAsked)

}  // namespace zelmor_api::setup
