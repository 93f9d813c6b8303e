/*
 * Builds the rows that can be added for one kind, from the list answers in `Lists` and the hub's
 * state in the view, and marks what the hub already has. `candidates` switches on the kind and
 * fills one vector; the mesh has a builder of its own, and the small helpers word the details and
 * pick the icons. A row counts as added through `added_as`, usually found by looking the source up
 * among the view's channels or destinations, or as blocked through `unavailable`. Nothing is kept
 * between calls, so the result follows from the arguments alone.
 */
#include "ovanti-zelmor/gui/sheets/add/list.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::add::list {

namespace {

using kind::Kind;
using zelmor_api::video::VideoSourceKind;
constexpr std::string_view kDot = "\u00b7";
constexpr std::string_view kZelmorOut = "Zelmor Out";

using ovanti_base::text::lower_ascii;

// The search runs from the end, so "a·b·c" gives "c"; an id without a dot comes back whole. The
// step is `kDot.size()` and not 1, because the dot takes more than one byte in UTF-8.
std::string after_dot(std::string_view id) {
  const auto at = id.rfind(kDot);
  return std::string(at == std::string_view::npos ? id : id.substr(at + kDot.size()));
}

// Zero means no number to show, so the row reads "input" and not "0 inputs".
std::string count_words(std::uint16_t n) {
  if (n == 0) return "input";
  return n == 1 ? "1 input" : fmt::format("{} inputs", n);
}

std::string_view source_kind_word(VideoSourceKind kind) {
  switch (kind) {
    case VideoSourceKind::camera:
      return "camera";
    case VideoSourceKind::screen:
      return "screen";
    case VideoSourceKind::window:
      return "window";
    case VideoSourceKind::app:
      return "app";
    case VideoSourceKind::ndi:
      return "ndi";
    case VideoSourceKind::syphon:
      return "syphon";
    case VideoSourceKind::clip:
      return "clip";
  }
  return "camera";
}

Kind source_icon(VideoSourceKind kind) {
  switch (kind) {
    case VideoSourceKind::camera:
      return Kind::Camera;
    case VideoSourceKind::app:
      return Kind::App;
    case VideoSourceKind::ndi:
    case VideoSourceKind::syphon:
      return Kind::Network;
    default:
      return Kind::Screen;
  }
}

// The first destination in view order wins when several play on the same device.
std::optional<std::string> dest_on_device(const view::View& view, std::string_view device) {
  for (const auto& d : view.dests)
    if (d.target.audio_out && *d.target.audio_out == device) return d.name;
  return std::nullopt;
}

// The part of a video mix's words after "Video mix · ".
std::string mix_words(const zelmor_api::shaders::VideoMix& mix) {
  const auto n = mix.inputs.size();
  std::string words = n == 1 ? "1 input" : fmt::format("{} inputs", n);
  const auto looks = mix.shaders.size();
  if (looks > 0) words += looks == 1 ? " \u00b7 1 shader" : fmt::format(" \u00b7 {} shaders", looks);
  // An unset `audio` adds no words, while one that is set but empty reads "hears nothing": the two
  // states are different.
  if (mix.audio) words += fmt::format(" \u00b7 hears {}", mix.audio->empty() ? "nothing" : *mix.audio);
  return words;
}

// The unnamed mesh goes by "default", in the words and in the row ids alike, so an id never has an
// empty mesh part.
std::string_view mesh_name(const zelmor_api::mesh::MeshPeers& m) {
  return m.mesh.empty() ? std::string_view("default") : std::string_view(m.mesh);
}

// Stopped is tested before linked, and a link that is up hides an error still on record. With the
// error "timeout", a stopped join reads "stopped · timeout", an unlinked one "dialling again ·
// timeout", and a linked one just "linked".
std::string joined_status(const zelmor_api::mesh::MeshJoined& j) {
  if (!j.error) return j.stopped ? "stopped" : j.linked ? "linked" : "dialling";
  if (j.stopped) return fmt::format("stopped \u00b7 {}", *j.error);
  return j.linked ? "linked" : fmt::format("dialling again \u00b7 {}", *j.error);
}

// Puts the two action rows first, then the peers of all meshes, then mesh by mesh its sessions,
// joined hubs, revoked hubs and gone hubs. The pointers gathered here point into `view`, so they
// must not outlive the call.
void mesh_candidates(const view::View& view, std::vector<Candidate>& out) {
  std::vector<const zelmor_api::mesh::MeshPeers*> meshes;
  for (const auto& m : view.meshes) meshes.push_back(&m);
  if (meshes.empty()) meshes.push_back(&view.mesh);
  const bool several = view.meshes.size() >= 2;
  std::string_view transport;
  // With two or more meshes the transport stays empty and "Invite one" and "Join one" name no
  // route, since the meshes may differ. A single mesh that is neither unnamed nor "default" also
  // falls back to the transport of `view.mesh`.
  if (!several) {
    const auto it = std::find_if(view.meshes.begin(), view.meshes.end(),
                                 [](const auto& m) { return m.mesh.empty() || m.mesh == "default"; });
    transport = it != view.meshes.end() ? std::string_view(it->transport) : std::string_view(view.mesh.transport);
  }
  const std::string_view over = transport == "kelp"      ? " \u00b7 over kelp, across the internet"
                                : transport == "overlay" ? " \u00b7 over your network"
                                                         : "";
  out.emplace_back("invite", Kind::Network, "Invite one",
                   fmt::format("a link to send it: it joins, and follows this zelmor{}", over));
  out.emplace_back("join", Kind::Network, "Join one",
                   fmt::format("paste the link it sent: this zelmor follows it{}", over));
  for (const auto* m : meshes)
    for (const auto& p : m->peers) {
      Candidate c(p.id, Kind::Network, p.name,
                  p.edge == zelmor_api::mesh::MeshEdge::follow ? "followed" : "follows");
      // A peer row always gets an `added_as`, the input's name or else the peer's own, so
      // `added()` holds for it and it is never on offer as something new.
      c.added_as = p.input.value_or(p.name);
      out.push_back(std::move(c));
    }
  const auto shown = [](const std::string& name, const std::string& id) { return name.empty() ? id : name; };
  for (const auto* m : meshes) {
    const std::string_view name = mesh_name(*m);
    // The mesh is named in the details just when there are several to tell apart: "invited here ·
    // nobody joined by its ticket yet · mesh default".
    const auto detail = [&](std::string words) {
      return several ? fmt::format("{} \u00b7 mesh {}", words, name) : words;
    };
    for (const auto& s : m->sessions) {
      const std::string count = s.peers == 0   ? "nobody joined by its ticket yet"
                                : s.peers == 1 ? "1 hub joined by its ticket"
                                               : fmt::format("{} hubs joined by its ticket", s.peers);
      out.emplace_back(fmt::format("session:{}:{}", name, s.name), Kind::Network, fmt::format("Session {}", s.name),
                       detail(fmt::format("invited here \u00b7 {}", count)));
    }
    for (const auto& j : m->joined)
      out.emplace_back(fmt::format("joined:{}:{}:{}", name, j.id, j.session), Kind::Network,
                       fmt::format("Joined {}", shown(j.name, j.id)),
                       detail(fmt::format("its ticket for {} \u00b7 {}", j.session, joined_status(j))));
    for (const auto& hub : m->barred) {
      // A barred entry is an id alone. Its name is looked for among the joined hubs of all the
      // meshes, not just this one, and the id is shown when none of them has a name for it.
      std::string called = hub;
      for (const auto* other : meshes) {
        const auto it = std::find_if(other->joined.begin(), other->joined.end(),
                                     [&](const auto& j) { return j.id == hub && !j.name.empty(); });
        if (it != other->joined.end()) {
          called = it->name;
          break;
        }
      }
      out.emplace_back(fmt::format("barred:{}:{}", name, hub), Kind::Network, fmt::format("Revoked {}", called),
                       detail("refused here, whatever ticket it holds"));
    }
    for (const auto& g : m->gone) {
      std::string words = "no longer dialled back";
      // The age is measured against the mesh's last beat, and without a beat it is left out. The
      // times are unsigned, so a hub seen at or after the beat is held at 0, which reads "under a
      // minute", where a plain subtraction would wrap to a huge age.
      if (m->beat)
        words += fmt::format(" \u00b7 last seen {} ago",
                             age_words(m->beat->at_us > g.last_seen_us ? m->beat->at_us - g.last_seen_us : 0));
      out.emplace_back(fmt::format("gone:{}:{}", name, g.id), Kind::Network, fmt::format("Gone {}", shown(g.name, g.id)),
                       detail(std::move(words)));
    }
  }
}

}  // namespace

// Shows the two largest units at most and drops a zero second one. 5'400'000'000 µs is 0 days, 1
// hour and 90 % 60 = 30 minutes, so "1 h 30 min"; 25 hours and 1 minute is "1 d 1 h", as minutes
// are not shown beside days.
std::string age_words(std::uint64_t us) {
  const std::uint64_t days = us / 86'400'000'000ULL, hours = us / 3'600'000'000ULL % 24,
                      minutes = us / 60'000'000ULL % 60;
  if (days > 0) return hours > 0 ? fmt::format("{} d {} h", days, hours) : fmt::format("{} d", days);
  if (hours > 0) return minutes > 0 ? fmt::format("{} h {} min", hours, minutes) : fmt::format("{} h", hours);
  return minutes > 0 ? fmt::format("{} min", minutes) : "under a minute";
}

// `added_as` wins when both are set, and a title equal to the added name is not repeated in
// brackets. A candidate still free to add gives none.
std::optional<std::string> Candidate::already() const {
  if (!added_as && !unavailable) return std::nullopt;
  if (!added_as) return fmt::format("{} ({})", title, *unavailable);
  if (*added_as == title) return *added_as;
  return fmt::format("{} ({})", *added_as, title);
}

std::optional<std::string> channel_for(const view::View& view, std::string_view source) {
  // The dot is part of the prefix, so a hub whose name merely begins like the local one does not
  // match.
  const std::string local = fmt::format("{}{}", zelmor_api::state::LOCAL_HUB, kDot);
  for (const auto& row : view.channels) {
    // Missing rows are passed over, so a source whose channel is missing can be offered again;
    // video rows never count as the channel of a sound.
    if (!row.id.starts_with(local) || row.missing || row.kind == view::RowKind::video) continue;
    if (row.source == source) return after_dot(row.id);
  }
  return std::nullopt;
}

Kind device_icon(std::string_view name) {
  const std::string l = lower_ascii(name);
  // The space before "mic" keeps words such as "dynamic" from matching. It also means that a name
  // starting with "Mic" gets the interface icon unless "microphone" is in it.
  return l.find("microphone") != std::string::npos || l.find(" mic") != std::string::npos ? Kind::Mic
                                                                                          : Kind::Interface;
}

Kind output_icon(std::string_view name) {
  const std::string l = lower_ascii(name);
  return l.find("headphone") != std::string::npos || l.find("airpods") != std::string::npos ? Kind::Phones
                                                                                            : Kind::Speakers;
}

std::vector<Candidate> candidates(AddKind kind, const Lists& lists, const view::View& view,
                                  std::string_view video_output) {
  std::vector<Candidate> out;
  switch (kind) {
    case AddKind::AudioDevice:
      for (const auto& d : lists.devices) {
        // Inputs are tested first: a device that has them shows their count even when it is the
        // default output too. Just those without inputs are described as tapped outputs.
        std::string detail = d.inputs           ? count_words(d.channels)
                             : d.default_output ? "the default output, tapped"
                                                : "an output, tapped";
        Candidate c(d.name, d.inputs ? device_icon(d.name) : Kind::Speakers, d.name, std::move(detail));
        c.added_as = channel_for(view, d.name);
        out.push_back(std::move(c));
      }
      break;
    case AddKind::AppSound: {
      // This row does not come from the app list, so it is there even when no app is.
      Candidate all("all-except:this", Kind::App, "Everything but zelmor",
                    "every app this computer plays, each on its own channel");
      all.added_as = channel_for(view, "all-except:this");
      out.push_back(std::move(all));
      for (const auto& a : lists.apps) {
        // zelmor's own entry is left out.
        if (a.this_) continue;
        Candidate c(a.source, Kind::App, a.name, a.playing ? "playing now" : "quiet");
        c.added_as = channel_for(view, a.source);
        // A channel may name the app by its source or by its plain name, so the name is tried when
        // the source finds nothing.
        if (!c.added_as) c.added_as = channel_for(view, a.name);
        out.push_back(std::move(c));
      }
      break;
    }
    case AddKind::NetworkIn:
      out.emplace_back("typed", Kind::Network, "Network audio (RTP)", "sent to a port on this computer");
      break;
    case AddKind::Mesh:
      mesh_candidates(view, out);
      break;
    case AddKind::NdiAudio:
      for (const auto& s : lists.video.sources) {
        if (s.kind != VideoSourceKind::ndi) continue;
        Candidate c(s.source, Kind::Network, s.name,
                    fmt::format("{} \u00b7 its sound", s.detail.value_or("NDI")));
        c.added_as = channel_for(view, s.source);
        out.push_back(std::move(c));
      }
      break;
    case AddKind::Video:
      for (const auto& s : lists.video.sources) {
        Candidate c(s.source, source_icon(s.kind), s.name,
                    s.detail ? *s.detail : std::string(source_kind_word(s.kind)));
        // `used_by` is a row id, and the part after its last dot is the name to show.
        if (s.used_by) c.added_as = after_dot(*s.used_by);
        out.push_back(std::move(c));
      }
      // The clip row is never marked as added, so further clips can be added after the first.
      out.emplace_back("clip", Kind::Screen, "Clip\u2026", "a video file, played on the beat");
      break;
    case AddKind::MidiIn:
      for (const auto& p : lists.midi_inputs) {
        // `device` is the name the hub keeps the port by, `port` the port's own.
        Candidate c(p.device, Kind::Midi, p.port, fmt::format("MIDI \u00b7 {}", p.device));
        // A port the hub added counts as added even if it is open as well; one that is open
        // without having been added belongs to the config and is blocked.
        if (p.added)
          c.added_as = p.device;
        else if (p.open)
          c.unavailable = "opened by the config";
        out.push_back(std::move(c));
      }
      break;
    case AddKind::OscIn:
      out.emplace_back("typed", Kind::Osc, "OSC on a port of its own", "this computer \u00b7 UDP");
      break;
    case AddKind::Gamepad:
      for (const auto& p : lists.pads) {
        Candidate c(p.name, Kind::Gamepad, p.controller, fmt::format("gamepad \u00b7 {}", p.name));
        if (p.added)
          c.added_as = p.name;
        else if (p.open)
          c.unavailable = "read by the config";
        out.push_back(std::move(c));
      }
      break;
    case AddKind::RecordedTake:
      // Walked from the back, so the last take in the view's list becomes the first row.
      for (auto it = view.take_list.rbegin(); it != view.take_list.rend(); ++it) {
        const auto ms = it->duration_ms;
        // The length is minutes and two-digit seconds, rounded down: 61'500 ms gives 61'500 /
        // 60'000 = 1 and 61 % 60 = 1, so "1:01". Hours are not split off, and a take of 75 minutes
        // reads "75:00".
        out.emplace_back(it->name, Kind::Replay, it->custom_name.value_or(view::short_take(it->name)),
                         fmt::format("{}:{:02} \u00b7 {}", ms / 60000, ms / 1000 % 60,
                                     it->signals_only ? "signals only" : "audio and signals"));
      }
      break;
    case AddKind::AudioOut:
      for (const auto& d : lists.outputs) {
        const auto dest = dest_on_device(view, d.name);
        std::string detail = dest         ? "Main plays here"
                             : d.default_ ? "the default output"
                             : d.inputs   ? "has inputs too"
                                          : "output";
        Candidate c(d.name, output_icon(d.name), d.name, std::move(detail));
        c.added_as = dest;
        out.push_back(std::move(c));
      }
      break;
    case AddKind::OscOut:
      out.emplace_back("typed", Kind::Osc, "Type an address", "host:port");
      break;
    case AddKind::NetworkOut:
      out.emplace_back("typed", Kind::Network, "Type an address", "host");
      break;
    case AddKind::MidiOut: {
      Candidate own(fmt::format("virtual:{}", kZelmorOut), Kind::Midi, std::string(kZelmorOut),
                    "virtual: zelmor makes it, other apps see it");
      // Both the virtual flag and the port name must match, so a hardware port of the same name
      // does not mark this row as added.
      for (const auto& d : view.dests)
        if (d.target.midi && d.target.midi->virtual_ && d.target.midi->port == kZelmorOut) {
          own.added_as = d.name;
          break;
        }
      out.push_back(std::move(own));
      for (const auto& p : lists.midi_outputs) {
        if (p.virtual_) continue;
        using S = zelmor_api::state::MidiOutputState;
        // The "port:" prefix keeps hardware ids apart from the "virtual:" one above, even for
        // equal names. A port that a destination uses shows neither the earlier failure nor
        // "missing": the destination comes first in both tests.
        Candidate c(fmt::format("port:{}", p.name), Kind::Midi, p.name,
                    !p.dest && p.state == S::failed ? "hardware \u00b7 failed last time" : "hardware");
        if (p.dest)
          c.added_as = *p.dest;
        else if (p.state == S::missing)
          c.unavailable = "missing";
        out.push_back(std::move(c));
      }
      break;
    }
    case AddKind::VideoOut:
      // These rows set neither `added_as` nor `unavailable`, so a mix stays on offer even while
      // another output shows it.
      out.emplace_back(
          "\u00b7new", Kind::Screen, "New video output",
          fmt::format("with a new video mix of its name \u00b7 sent as NDI (zelmor {})", video_output));
      for (const auto& m : view.video_mixes)
        out.emplace_back(fmt::format("\u00b7mix:{}", m.name), Kind::Mix, fmt::format("Showing {}", m.name),
                         fmt::format("a new video output of the mix\u2019s {}", mix_words(m)));
      break;
    case AddKind::Lights:
      break;
  }
  return out;
}

}  // namespace zelmor::gui::add::list
