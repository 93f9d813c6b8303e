/*
 * Works out what a channel or an output is doing from its row. The rules in of_channel and
 * of_output run from top to bottom and the first that applies decides, so their order is the
 * priority; channels with video branch off to of_video. The resulting RowState carries a kind and,
 * where needed, text, seconds or a link, from which words and dot derive what is displayed.
 */
#include "ovanti-zelmor/gui/side_panel/inspector/states.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor::gui::inspector {

namespace {

using K = RowState::Kind;
namespace api_video = zelmor_api::video;

bool starts(std::string_view text, std::string_view with) { return text.starts_with(with); }

RowState bare(K kind) {
  RowState s;
  s.kind = kind;
  return s;
}

RowState with(K kind, std::string text) {
  RowState s;
  s.kind = kind;
  s.text = std::move(text);
  return s;
}

using ovanti_base::text::lower_ascii;

// The name is kept as given and lower-cased later by words: "Camera" reads "Needs camera access".
RowState needs(const api_video::VideoPermission& permission) {
  RowState s = with(K::NeedsAccess, permission.name);
  s.link = permission.url;
  return s;
}

// The row must have its video set, as it is dereferenced at once. A row with no state counts as
// live.
RowState of_video(const view::ChannelRow& row, bool recording) {
  const auto& v = *row.video;
  const auto status = row.status.value_or("");
  switch (v.state.value_or(api_video::VideoState::live)) {
    case api_video::VideoState::opening:
    case api_video::VideoState::waiting: return with(K::Waiting, row.status.value_or("Waiting for the camera"));
    case api_video::VideoState::idle:
      // Idle without a format means not shown; idle with one falls through and is treated as live.
      if (!v.format) return with(K::NotShown, row.status.value_or("not shown: turn on a video out or open Video tab"));
      [[fallthrough]];
    case api_video::VideoState::live: return recording ? bare(K::Recording) : RowState{};
    case api_video::VideoState::needs_permission:
      return v.permission ? needs(*v.permission) : with(K::NeedsAccess, "Camera");
    case api_video::VideoState::gone:
      return with(K::Unavailable, status.empty() ? std::string("Gone") : view::capital(status));
    case api_video::VideoState::failed: return with(K::Failed, row.status.value_or("failed"));
  }
  return {};
}

}  // namespace

// Live, Muted and Recording fall to the default and have no words.
std::optional<std::string> RowState::words() const {
  switch (kind) {
    case K::Silent: return fmt::format("silent for {} s", seconds);
    case K::Disabled: return std::string("Disabled");
    case K::NeedsAccess: return fmt::format("Needs {} access", lower_ascii(text));
    case K::Unavailable:
    case K::Waiting:
    case K::NotShown:
    case K::Failed: return text;
    default: return std::nullopt;
  }
}

std::uint8_t RowState::dot() const {
  // Indexed by the kind's number, so a kind added or moved needs the same change here. Failed is
  // number 9 and gives 3.
  static constexpr std::uint8_t kDots[] = {0, 1, 1, 1, 3, 2, 1, 0, 0, 3};
  return kDots[static_cast<std::size_t>(kind)];
}

namespace states {

// Trouble is tested before muting, muting before recording and recording before silence, so a
// muted row whose tap failed still reads Failed.
RowState of_channel(const view::ChannelRow& row, bool heard, bool recording, float level, double since) {
  if (row.disabled) return bare(K::Disabled);
  if (row.unplugged)
    return with(K::Unavailable, row.status && !row.status->empty() ? view::capital(*row.status) : "Not plugged in");
  if (row.video) return of_video(row, recording);
  const std::string text = row.status.value_or("");
  if (row.missing) return with(K::Unavailable, "Missing on this machine");
  // The first test looks anywhere in the text, the others at its start. It has to run before them:
  // "refused; waiting for the device" is Unavailable here and would otherwise be Failed.
  if (text.find("; waiting for") != std::string::npos || starts(text, "not plugged in"))
    return with(K::Unavailable, view::capital(text));
  if (auto permission = api_video::permission_in(text)) return needs(*permission);
  if (starts(text, "waiting for")) return with(K::Waiting, view::capital(text));
  // The prefixes are case-sensitive, so "Failed badly" does not match.
  if (starts(text, "tap failed") || starts(text, "refused") || starts(text, "cannot listen") || starts(text, "failed"))
    return with(K::Failed, view::capital(text));
  if (row.muted) return bare(K::Muted);
  if (recording) return bare(K::Recording);
  // Silence needs an earlier heard time and a full 30 seconds: 29.9 is still Live, 30.0 is Silent.
  if (level < kHeardLevel && heard && since >= 30) {
    RowState s = bare(K::Silent);
    // Fractions are dropped, so 31.7 reads 31, and the clamp keeps the value within what the cast
    // can hold.
    s.seconds = static_cast<std::uint32_t>(std::clamp(std::trunc(since), 0.0, 4294967295.0));
    return s;
  }
  return {};
}

RowState of_output(const outputs::OutputRow& row) {
  if (row.away == outputs::Away::disabled) return bare(K::Disabled);
  if (row.away == outputs::Away::unplugged) return with(K::Unavailable, row.detail);
  if (row.problem)
    return with(K::Failed, row.problem->empty() ? std::string("Failed") : view::capital(*row.problem));
  if (row.video && !row.reaching)
    return with(K::Waiting, fmt::format("Waiting for {}\u2019s picture", row.video->inputs));
  // Zelmor's own audio out stands in while nothing plays Main on a device:
  // it waits for one, as its row in the Outputs column does.
  if (!row.dest && row.kind == outputs::OutputKind::LocalOut) return with(K::Waiting, row.detail);
  if (!row.dest) return {};
  if (row.dest->state == "idle") {
    RowState s = bare(K::Silent);
    // A fixed figure: an idle destination reads "silent for 30 s" however long it has been idle.
    s.seconds = 30;
    return s;
  }
  if (row.dest->state == "pending") return with(K::Waiting, fmt::format("Waiting for {}", row.detail));
  return {};
}

}  // namespace states

}  // namespace zelmor::gui::inspector
