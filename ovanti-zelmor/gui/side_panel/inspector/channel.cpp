/*
 * Derives the kind, name and detail line of a channel from its row, without keeping any state. Ids
 * are split at `ID_DOT`: the part before the first one is the hub, the part after the last one the
 * channel's own name. `channel_name` asks `missing_elsewhere` which part to use, and
 * `channel_detail` falls back on `kind_of` when the row has nothing more exact.
 */
#include <string>
#include <string_view>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::inspector {

namespace {

using kind::Kind;
using zelmor_api::state::ID_DOT;

using ovanti_base::text::lower_ascii;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// The order decides. Facts of the row come before words in its source, so an app whose source says
// "network" is still an App, and "network mic" is Network because that test precedes "mic".
Kind kind_of(const view::ChannelRow& row) {
  namespace video = zelmor_api::video;
  if (row.video) {
    switch (row.video->source_kind) {
      case video::VideoSourceKind::camera: return Kind::Camera;
      case video::VideoSourceKind::ndi:
      case video::VideoSourceKind::syphon: return Kind::Network;
      default: return Kind::Screen;
    }
  }
  if (row.mesh) return Kind::Network;
  const std::string words = lower_ascii(row.source);
  if (row.kind == view::RowKind::signals) {
    if (has(words, "midi") || row.id.ends_with("-midi")) return Kind::Midi;
    if (has(words, "pad") || has(words, "controller")) return Kind::Gamepad;
    return Kind::Osc;
  }
  if (row.replay) return Kind::Replay;
  if (row.tap_mute || row.app) return Kind::App;
  if (has(words, "rtp") || has(words, "network")) return Kind::Network;
  if (has(words, "mic")) return Kind::Mic;
  return Kind::Interface;
}

// An id without a dot names no hub, so it never counts as another hub's.
bool missing_elsewhere(const view::ChannelRow& row) {
  const std::string_view id = row.id;
  const auto at = id.find(ID_DOT);
  return row.missing && at != std::string_view::npos && id.substr(0, at) != zelmor_api::state::LOCAL_HUB;
}

std::string channel_name(const view::ChannelRow& row) {
  const std::string_view id = row.id;
  // Another hub's channel is named by its hub, also while its link is down.
  if (row.mesh || missing_elsewhere(row)) {
    const auto at = id.find(ID_DOT);
    return std::string(at == std::string_view::npos ? id : id.substr(0, at));
  }
  const auto at = id.rfind(ID_DOT);
  // The dot is skipped by its own size, as it may take more than one byte.
  return std::string(at == std::string_view::npos ? id : id.substr(at + ID_DOT.size()));
}

std::string channel_detail(const view::ChannelRow& row) {
  if (row.video) return row.video->label.value_or(row.source);
  if (row.app) {
    const std::string_view of = row.app->of;
    const auto at = of.rfind(ID_DOT);
    return "An app of " + std::string(at == std::string_view::npos ? of : of.substr(at + ID_DOT.size()));
  }
  if (row.mesh)
    return "Another zelmor \u00b7 " + (row.mesh->hops.size() > 1 ? row.mesh->route_words() : row.mesh->peer);
  constexpr std::string_view kPart = " \u00b7 ";
  // Keeps what follows the first separator: "A · B · C" gives "B · C". With nothing after it, the
  // kind's words are used.
  if (const auto at = row.source.find(kPart); at != std::string::npos && at + kPart.size() < row.source.size())
    return row.source.substr(at + kPart.size());
  switch (kind_of(row)) {
    case Kind::App: return "App audio";
    case Kind::Network: return "Network audio";
    case Kind::Replay: return "Replay";
    case Kind::Midi: return "MIDI input";
    case Kind::Osc: return "OSC input";
    case Kind::Gamepad: return "Gamepad";
    default: return "Audio input";
  }
}

// Needs an id with the local hub in front and a channel that is present and is no replay, mesh
// channel or app.
bool switchable(const view::ChannelRow& row) {
  const std::string_view id = row.id;
  const auto at = id.find(ID_DOT);
  return at != std::string_view::npos && id.substr(0, at) == "local" && !row.missing && !row.replay && !row.mesh &&
         !row.app;
}

}  // namespace zelmor::gui::inspector
