// The header's words: the recorder's label, the tempo typed, the beat, the
// Link peers, the mesh and the problem list. They read the view alone.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/main_page/header/header.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"

namespace zelmor::gui::header {

using kit::Type;
namespace state = zelmor_api::state;

// The units are decimal. kB is rounded up, so a single byte reads 1 kB; MB is cut, so 1'999'999
// bytes still read 1 MB; GB is rounded to one decimal.
std::string size_words(std::uint64_t bytes) {
  if (bytes > 999'999'999) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
  if (bytes > 999'999) return fmt::format("{} MB", bytes / 1'000'000);
  return fmt::format("{} kB", (bytes + 999) / 1000);
}

std::string record_label(const view::View& view, std::uint64_t size_bytes, std::uint64_t now_us) {
  if (!view.recording.on) return "Rec";
  const auto start = view.recording.started_us;
  // The times are unsigned, so a start later than now has to be caught before the subtraction,
  // which would otherwise wrap to a huge number.
  const std::uint64_t ms = start && *start <= now_us ? (now_us - *start) / 1000 : 0;
  const std::uint64_t s = ms / 1000;
  // Minutes run on past the hour: 3661 s reads 61:01.
  std::string time = fmt::format("{}:{:02}", s / 60, s % 60);
  if (size_bytes == 0) return time;
  return fmt::format("{} · {}", time, size_words(size_bytes));
}

std::expected<double, std::string> typed_tempo(std::string_view text) {
  // The copy gives strtod the closing zero byte that a string_view does not promise.
  const std::string trimmed(ovanti_base::text::trim_white_space(text));
  const char* begin = trimmed.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  // Only a decimal number: no hexadecimal, and nothing after it.
  const bool decimal = trimmed.find_first_of("xXpP") == std::string::npos;
  // An end before the last character means something was left over, as in 120abc. The isfinite
  // check refuses inf and nan, which strtod accepts, and a number too large for a double, which it
  // returns as infinity. An exponent is fine: 1e2 is 100.
  if (trimmed.empty() || end != begin + trimmed.size() || !decimal || !std::isfinite(value))
    return std::unexpected(std::string("a tempo is a number"));
  if (value >= 20 && value <= 999) return value;
  return std::unexpected(fmt::format("a tempo is {:.0f} to {:.0f} BPM", 20.0, 999.0));
}

// Without a positive session tempo this gives 120.0, so the tempo always has a number to show.
std::string tempo_text(const view::View& view) {
  return fmt::format("{:.1f}", view.link.bpm > 0 ? view.link.bpm : 120.0);
}

BeatAt beat_at(const view::View& view, std::uint64_t now_us) {
  const auto& l = view.link;
  BeatAt at;
  // Requiring a positive tempo here also keeps the division by bpm below from dividing by zero.
  at.playing = l.bpm > 0 && l.mode != state::LinkMode::waiting;
  if (!at.playing) return at;
  // The bar has at least one whole beat, since q is the divisor of the modulo below. A quantum of
  // 3.6 counts as 4.
  const auto q = static_cast<std::int64_t>(std::round(std::max(l.quantum, 1.0)));
  const double per_beat = 60'000'000.0 / l.bpm;
  // The session says that beat l.beat fell at time l.ts, and the beats since then are added to it.
  // At 120 BPM a beat is 500'000 µs, so beat 2.5 and 750'000 µs later give floor(4.0), beat 4.
  // Both times become doubles first, so a now before ts gives a negative distance instead of an
  // unsigned wrap.
  const double position =
      std::floor((static_cast<double>(now_us) - static_cast<double>(l.ts) + l.beat * per_beat) / per_beat);
  const auto beat = static_cast<std::int64_t>(position);
  // In C++ the remainder of a negative number is negative, so q is added and the modulo taken
  // again: beat -1 in a bar of 4 gives 3.
  at.in_bar = ((beat % q) + q) % q;
  return at;
}

std::string beat_words(const view::View& view) {
  const std::string source = follow_words(view);
  const auto& heard = view.link.follow;
  // A source that is followed but has no tempo yet counts as listening, the same as nothing heard.
  if (!heard || heard->bpm <= 0) return fmt::format("following {} · listening", source);
  const char* sure = heard->steers  ? "steering the beat"
                     : heard->locked ? "sure; the Link session's beat is somebody else's"
                                     : "not sure yet";
  const std::string nudge =
      std::abs(heard->nudge_ms) >= 0.5 ? fmt::format(" · nudged {:+.0f} ms", heard->nudge_ms) : std::string{};
  return fmt::format("following {} · {:.1f} BPM · {:.0f} % sure · {}{}", source, heard->bpm,
                     static_cast<double>(heard->confidence) * 100, sure, nudge);
}

std::string peer_count(std::uint64_t n) { return n == 1 ? "1 peer" : fmt::format("{} peers", n); }

std::string transport_peers(const view::View& view, bool full) {
  // Outside a session the short form is empty, so no count is shown that could be read as session
  // peers.
  if (view.link.mode == state::LinkMode::waiting) return full ? "Looking for Link peers" : "";
  return full ? peer_count(view.link.peers) : fmt::format("{}", view.link.peers);
}

std::string peer_words(const state::LinkPeer& peer) {
  std::string who;
  // A local peer is never named by its host. For the others the hostname comes first, with the
  // host in brackets when both are known.
  if (peer.local)
    who = peer.app ? fmt::format("{} · this computer", *peer.app) : "An app on this computer";
  else if (peer.hostname && peer.host)
    who = fmt::format("{} ({})", *peer.hostname, *peer.host);
  else if (peer.hostname)
    who = *peer.hostname;
  else if (peer.host)
    who = *peer.host;
  else
    who = "A peer";
  std::string words = fmt::format("{} · {:.1f} BPM", who, peer.bpm);
  // The optional is tested for being set and then read: unset says nothing, false says stopped.
  if (peer.playing) words += *peer.playing ? " · playing" : " · stopped";
  // Being in another session is checked first, so the founder of a foreign session is not said to
  // have started this one.
  if (!peer.in_session)
    words += " · in another session";
  else if (peer.founder)
    words += " · started the session";
  return words;
}

std::vector<std::string> peer_lines(const view::View& view) {
  const auto& l = view.link;
  std::vector<std::string> lines;
  switch (l.mode) {
    case state::LinkMode::waiting:
      lines.emplace_back(l.peer_list.empty() ? "Link: looking for peers" : "Link: not in a session yet");
      break;
    case state::LinkMode::started:
      lines.push_back(fmt::format("Link: in the session you started · {}", peer_count(l.peers)));
      break;
    case state::LinkMode::joined: {
      const state::LinkPeer* founder = nullptr;
      // The first founder that is in this session names it; a founder listed from another session
      // is passed over.
      for (const auto& p : l.peer_list)
        if (p.in_session && p.founder) {
          founder = &p;
          break;
        }
      if (founder) {
        const std::string name = founder->app        ? *founder->app
                                 : founder->hostname ? *founder->hostname
                                 : founder->host     ? *founder->host
                                                     : "a peer";
        lines.push_back(fmt::format("Link: in {}\u2019s session · {}", name, peer_count(l.peers)));
      } else {
        lines.push_back(fmt::format("Link: in a session · {}", peer_count(l.peers)));
      }
      break;
    }
  }
  for (const auto& p : l.peer_list) lines.push_back(peer_words(p));
  return lines;
}

namespace {
// The error text is compared with this as a whole. If the wording at its source changes and this
// does not, a mesh that was just switched on is reported as failing instead of starting.
constexpr std::string_view kMeshOff =
    "the mesh is off: turn it on with the Mesh switch in the window's top bar (set_mesh_enabled)";
bool running(const view::View& view) { return view.mesh_glance.enabled; }
// The mesh's error when it is one worth telling.
std::optional<std::string> mesh_error(const view::View& view) {
  // An error counts only while the mesh is switched on and not running, so one left over in a
  // running mesh is not shown. mesh_words, mesh_fails and problems all ask here and therefore
  // agree.
  if (!view.mesh_enabled || running(view)) return std::nullopt;
  const auto& error = view.mesh_glance.error;
  if (!error || *error == kMeshOff) return std::nullopt;
  return error;
}
}  // namespace

std::string mesh_words(const view::View& view) {
  if (!view.mesh_enabled) return "off · on, another zelmor joins with your ticket";
  if (running(view)) {
    const auto& t = view.mesh_glance.transport;
    if (t == "kelp") return "on · over kelp: a ticket joins from anywhere";
    if (t == "overlay") return "on · over your network (unencrypted)";
    return "on";
  }
  // No error worth telling means that the mesh is still on its way up.
  if (auto error = mesh_error(view)) return fmt::format("on, but not running: {}", *error);
  return "on · starting";
}

bool mesh_fails(const view::View& view) { return mesh_error(view).has_value(); }

std::string mesh_pill_words(const view::View& view) {
  if (!view.mesh_enabled) return "Mesh off";
  if (view.mesh_glance.peers == 0) return "Mesh on";
  return fmt::format("Mesh · {}", peer_count(view.mesh_glance.peers));
}

// The full width is measured from the words of mesh_pill_words, so the pill follows any change to
// them. The short form measures the peer count alone, and without peers or with the mesh off it
// has one fixed width.
float mesh_pill_width(const view::View& view, bool full) {
  if (full) return kit::typeface::width(Type::Small, mesh_pill_words(view)) + 50;
  if (!view.mesh_enabled || view.mesh_glance.peers == 0) return 42;
  return kit::typeface::width(Type::Small, fmt::format("{}", view.mesh_glance.peers)) + 50;
}

namespace {
// A channel as people name it: this machine's by its name alone, another
// hub's with that hub's name before it.
std::string shown_id(std::string_view id) {
  // The prefix includes the dot, so only the exact local hub name is cut off: local·mic becomes
  // mic, while a hub whose name merely starts the same way keeps its full id.
  const std::string local = std::string(zelmor_api::state::LOCAL_HUB) + std::string(zelmor_api::state::ID_DOT);
  return std::string(id.starts_with(local) ? id.substr(local.size()) : id);
}
}  // namespace

// The order of these blocks is the order of importance on screen, because the header shows the
// first entry and counts the rest. An entry carries an op only where a click can help.
std::vector<Problem> problems(const view::View& view, std::span<const reading::ChannelLive> readings) {
  std::vector<Problem> list;
  if (auto words = set_aside::problem_words(view.set_aside)) list.push_back({std::move(*words), op::ShowSetAside{}});
  for (const auto& change : view.changed_on_disk) list.push_back({change.message, op::Reload{}});
  for (auto& row : outputs::rows(view))
    if (row.problem) list.push_back({fmt::format("{}: {}", row.name, *row.problem), std::nullopt});
  for (auto& line : set_aside::ignored_lines(view.ignored)) list.push_back({std::move(line), op::ShowSetAside{}});
  for (const auto& row : view.channels) {
    if (row.kind == view::RowKind::audio && !row.muted)
      for (const auto& r : readings)
        if (r.key == row.key && r.clipped) {
          list.push_back({fmt::format("{}: clipping", shown_id(row.id)), std::nullopt});
          // One clipped reading is enough; going on could list the same channel twice.
          break;
        }
    if (inputs::control(row) && inputs::failing(row))
      list.push_back({fmt::format("{}: {}", shown_id(row.id), row.status.value_or("")), std::nullopt});
    // A video channel that is disabled or unplugged is expected to give no picture, so its state
    // is no problem.
    if (row.video && row.video->state && !row.disabled && !row.unplugged) {
      using zelmor_api::video::VideoState;
      const auto s = *row.video->state;
      const char* word = s == VideoState::needs_permission ? "needspermission"
                         : s == VideoState::gone           ? "gone"
                         : s == VideoState::failed         ? "failed"
                                                           : nullptr;
      // States other than the three above leave word null and add nothing. The channel's own
      // status is preferred, and the plain word is used only when it has none.
      if (word) list.push_back({fmt::format("{}: {}", shown_id(row.id), row.status.value_or(word)), std::nullopt});
    }
  }
  if (view.layers.vibe.failed) list.push_back({fmt::format("vibe: {}", *view.layers.vibe.failed), std::nullopt});
  if (auto rate = view.audio_rate.pending_words()) list.push_back({fmt::format("sample rate: {}", *rate), std::nullopt});
  // A folder waiting for a restart and a folder with a problem are separate entries, so both can
  // be listed at once.
  if (auto next = view.folders.vibes.pending_words())
    list.push_back({fmt::format("vibes folder: {}", *next), std::nullopt});
  if (view.folders.vibes.problem)
    list.push_back({fmt::format("vibes folder: {}", *view.folders.vibes.problem), std::nullopt});
  if (view.folders.mappings.problem)
    list.push_back({fmt::format("mappings folder: {}", *view.folders.mappings.problem), std::nullopt});
  if (auto error = mesh_error(view)) list.push_back({fmt::format("mesh: {}", *error), std::nullopt});
  // Said before it is lost: the running setup is the shipped example's,
  // which is never written, until the settings are kept.
  if (view.vibe.origin == zelmor_api::layers::LayerOrigin::shipped && !view.vibe.autosave)
    list.push_back({"not kept: what you set up ends when zelmor quits", op::SetUpMyself{}});
  // Nothing is heard at all, and what to start.
  if (view.no_sound_server) list.push_back({*view.no_sound_server, std::nullopt});
  return list;
}

// ShowSetAside gets no ending although it is a remedy too; its problems read as their text alone.
std::string problem_label(const Problem& problem) {
  if (problem.op && op::holds<op::Reload>(*problem.op)) return fmt::format("{} · Reload", problem.text);
  if (problem.op && op::holds<op::SetUpMyself>(*problem.op)) return fmt::format("{} · Keep settings", problem.text);
  return problem.text;
}

std::vector<kit::Point> sure_arc(kit::Point centre, float radius, float confidence) {
  const float c = std::clamp(confidence, 0.0F, 1.0F);
  std::vector<kit::Point> points;
  if (c == 0) return points;
  // The number of segments grows with the arc, so their length stays about the same: 48 for a full
  // ring, 12 for a quarter, and two at the least.
  const int n = std::max(static_cast<int>(std::ceil(48 * c)), 2);
  for (int k = 0; k <= n; ++k) {
    // The angle starts at -90 degrees, the top, and grows clockwise because screen y points down.
    // For a confidence of 0.25 the last point is at angle 0, to the right of the centre. The loop
    // includes k = n, as n segments need n + 1 points.
    const double a = -std::numbers::pi / 2 + 2 * std::numbers::pi * c * k / n;
    points.push_back({centre.x + radius * static_cast<float>(std::cos(a)),
                      centre.y + radius * static_cast<float>(std::sin(a))});
  }
  return points;
}

std::vector<Layer> shown_layers(const Seen& seen) {
  std::vector<Layer> shown;
  // Walking kLayers gives the bar's order whatever order the layers were seen in. The layer's enum
  // value is its index into seen.layers, so the enum and that array have to stay in step.
  for (Layer layer : layer_bar::kLayers)
    if (layer == Layer::vibe ? seen.vibes : seen.layers[static_cast<std::size_t>(layer)]) shown.push_back(layer);
  return shown;
}

}  // namespace zelmor::gui::header
