/*
 * Gives the permission kinds their two printed spellings and describes the permission answers for
 * JSON and the schema. The spellings come from tables indexed by the enumerator's number, so the
 * tables and the enumeration must stay in the same order. The descriptions build up from the kind
 * to a status row, and then to the two answers that carry such rows: a list of them, or the single
 * row left after asking.
 */
#include "zelmor-api/setup/permissions.hpp"

#include <array>

namespace zelmor_api::setup {

// The enumerator's number is the index: `microphone` is 2 and gives "Microphone". `kind` must be
// one of the four enumerators, since `operator[]` does not check the index. The views point at
// string literals, so they stay valid after the local table is gone.
std::string_view debug(PermissionKind kind) {
  constexpr std::array<std::string_view, 4> names{"ScreenRecording", "SystemAudioRecording", "Microphone",
                                                  "Camera"};
  return names[static_cast<std::size_t>(kind)];
}

std::string_view name(PermissionKind kind) {
  // Same order as the table in `debug`; just the first two entries differ, by their spaces. A new
  // enumerator needs an entry in both tables, a larger array size, and a `value` in the
  // description below.
  constexpr std::array<std::string_view, 4> names{"Screen Recording", "System Audio Recording", "Microphone",
                                                  "Camera"};
  return names[static_cast<std::size_t>(kind)];
}

}  // namespace zelmor_api::setup

// The descriptions from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::setup {
using namespace ovanti_serial::declare;

constexpr auto describe(type<PermissionKind>) {
  using K = PermissionKind;
  // A third spelling, in lower case with underscores, is the one used in data. It is separate from
  // `debug` and `name`, so changing a printed name leaves stored or sent values alone.
  return enumeration<K>(
      "PermissionKind", "A privacy permission the hub needs.",
      value(K::screen_recording, "screen_recording",
            "Screen & System Audio Recording's screen part: screen and window video inputs."),
      value(K::system_audio_recording, "system_audio_recording",
            "Screen & System Audio Recording's audio part: an app's sound, or an output tapped."),
      value(K::microphone, "microphone", "Audio inputs (an interface, a microphone)."),
      value(K::camera, "camera", "Camera video inputs."));
}
OVANTI_DEFINE(PermissionKind)

constexpr auto describe(type<PermissionStatus>) {
  using S = PermissionStatus;
  // `state` is plain text rather than an enumeration, so the type itself does not hold it to the
  // four words listed. `url` is a plain string too: a system without a settings page is shown by
  // an empty string, not by a missing value.
  return record<S>(
      "PermissionStatus", "One permission's row: its state, what it is for, where it is granted.",
      field("permission", &S::permission, "Which permission."),
      field("name", &S::name,
            "Its name for a person: \"Screen Recording\", \"System Audio Recording\", \"Microphone\", "
            "\"Camera\"."),
      field(
          "state", &S::state,
          "`granted`, `not_yet` (never asked), `denied`, or `unknown` (the system does not say, there is no "
          "such device, or this hub does not look)."),
      field("used_for", &S::used_for, "What the hub needs it for."),
      field("line", &S::line, "The state said for a person, with what to do next."),
      field("prompts", &S::prompts,
            "True: `request_permission` shows the system's prompt now; false: it shows none (Linux never "
            "does)."),
      field("restart", &S::restart, "Granting it takes effect when the hub next starts."),
      field("pane", &S::pane,
            "Where the user grants it: \"the video group: sudo usermod -aG video $USER, then log in again\", "
            "or \"none: …\" where nothing is asked."),
      field("url", &S::url, "A settings page to open for it; empty where the system has none (Linux)."));
}
OVANTI_DEFINE(PermissionStatus)

constexpr auto describe(type<Permissions>) {
  // The promised row order is also the order of the `PermissionKind` enumerators; reordering those
  // would part the two.
  return record<Permissions>(
      "Permissions", "The answer to `permissions`.",
      field("permissions", &Permissions::permissions,
            "One row per permission, in this order: Screen Recording, System Audio Recording, Microphone, "
            "Camera."));
}
OVANTI_DEFINE(Permissions)

constexpr auto describe(type<PermissionAsked>) {
  // `status` is a whole row, the same type `permissions` lists, so a client can replace its old
  // row with this one.
  return record<PermissionAsked>(
      "PermissionAsked", "The answer to `request_permission`: what it did, and the state after.",
      field(
          "asked", &PermissionAsked::asked,
          "`prompt` (the system's prompt shows; its answer shows in `permissions` once given) or `settings` "
          "(its settings page opened) or `none` (already granted: nothing to ask). Where the system has "
          "neither "
          "(Linux) and it is not granted, the request is refused with what the user can do."),
      field("status", &PermissionAsked::status, "The permission's row after asking."));
}
OVANTI_DEFINE(PermissionAsked)

}  // namespace zelmor_api::setup
