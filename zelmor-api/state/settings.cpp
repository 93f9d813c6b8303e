/*
 * Checks a buffer size, turns it into a duration, and describes the hub's settings and door states
 * for serialization. For MCP the configured and the running side are separate types, `ApiSettings`
 * and `McpStatus`, while `OscQueryState` holds both its switch and its outcome. `BufferFrames` and
 * `NdiFps` are described as newtypes over one number, unlike the records with named keys.
 */
#include "zelmor-api/state/settings.hpp"

#include <fmt/format.h>

namespace zelmor_api::state {

std::expected<BufferFrames, std::string> BufferFrames::check(std::uint32_t frames) {
  // Both bounds pass: 32 and 1024 are taken, while 0, 31 and 1025 are refused. No power of two is
  // asked for, so 100 passes too. Building a `BufferFrames` directly skips this test, as `frames`
  // is a public member.
  if (frames >= MIN && frames <= MAX) return BufferFrames{frames};
  return std::unexpected(
      fmt::format("a buffer is {}..{} frames (128, 256, 512 or 1024), got {}", MIN, MAX, frames));
}

float BufferFrames::ms_at(std::uint32_t rate) const {
  // A rate of 0 becomes 1, which keeps the division finite: 512 frames then give 512000 ms,
  // against about 10.67 ms at 48000.
  const float per_second = rate == 0 ? 1.0f : static_cast<float>(rate);
  return static_cast<float>(frames) * 1000.0f / per_second;
}

}  // namespace zelmor_api::state

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ConfigStatus>) {
  using S = ConfigStatus;
  // `source` is a plain string, so the type itself does not hold it to the four words listed.
  return record<S>("ConfigStatus", "Which config file the hub uses, and whether changes are written to it.",
                   field("path", &S::path,
                         "The file changes are written to, or (while not autosaving) the one\nread at start; "
                         "absent for the built-in "
                         "example."),
                   field("source", &S::source,
                         "Where it came from: `user`, `--config`, `repo` (the checkout's\nshipped "
                         "`zelmor.toml`) or `built-in`."),
                   field("autosave", &S::autosave,
                         "Changes are written automatically. Never for the repo's file or the\nbuilt-in "
                         "example: those apply live and "
                         "stay as shipped."),
                   field("created", &S::created, "This call created the user config."));
}
OVANTI_DEFINE(ConfigStatus)

constexpr auto describe(type<ApiSettings>) {
  return record<ApiSettings>("ApiSettings",
                             "The control plane's doors, as configured (`[api]` in the config).",
                             field("mcp", &ApiSettings::mcp,
                                   "MCP for agents is served (`[api] mcp`; `set_mcp_enabled` turns it\non "
                                   "and off while the hub runs)."),
                             field("mcp_port", &ApiSettings::mcp_port,
                                   "Its port on 127.0.0.1 (`[api] mcp_port`; 0: the OS picks one)."));
}
OVANTI_DEFINE(ApiSettings)

constexpr auto describe(type<McpStatus>) {
  // With `ApiSettings::mcp_port` at 0 the setting does not tell the port, so the URL has to come
  // from `endpoint` here.
  return record<McpStatus>(
      "McpStatus", "The MCP server, as running now (`mcp_status`).",
      field("on", &McpStatus::on, "It is listening."),
      field("endpoint", &McpStatus::endpoint, "The URL an agent is pointed at, while on."),
      field("error", &McpStatus::error, "Why it is not on although it should be (a port in use), if so."));
}
OVANTI_DEFINE(McpStatus)

constexpr auto describe(type<OscQueryState>) {
  using S = OscQueryState;
  // Switched off with nothing to report, only `enabled` is written. `enabled` true together with
  // an `error` means switched on but not serving.
  return record<S>(
      "OscQueryState", "OSCQuery as switched and as running (`HubState.oscquery`).",
      field("enabled", &S::enabled,
            "Switched on (`[oscquery] enabled`; `set_oscquery_enabled`, or an\nOSC input or destination "
            "added). Off on "
            "a fresh install."),
      field("endpoint", &S::endpoint, "Where apps browse it while it serves (`http://<this machine>:9099`).")
          .defaulted()
          .omit_if_absent(),
      field("error", &S::error, "Why it does not serve although switched on (a port in use).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(OscQueryState)

constexpr auto describe(type<BufferFrames>) {
  return newtype<BufferFrames>(
      "BufferFrames",
      "The I/O buffer size zelmor asks of the devices it opens, in frames\n([`HubState::buffer_frames`]): "
      "how much a "
      "device hands over per\ncallback. Larger: fewer wakeups, less CPU, more latency.",
      &BufferFrames::frames);
}
OVANTI_DEFINE(BufferFrames)

constexpr auto describe(type<NdiFps>) {
  // `<=>` on `NdiFps` compares the bare number, so 0, which means no cap, sorts below 1; treat it
  // apart when looking for the lower of two caps.
  return newtype<NdiFps>(
      "NdiFps",
      "The most pictures a second an NDI output sends ([`HubState::ndi_max_fps`]):\na number, 0 for no cap; "
      "[`NdiFps::DEFAULT`] when unsaid.",
      &NdiFps::fps);
}
OVANTI_DEFINE(NdiFps)

}  // namespace zelmor_api::state
