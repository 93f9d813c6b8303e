/*
 * Flattens a hub's state and its snapshots into the rows and flags of a View. Each channel,
 * destination and mix becomes a row of its own, built by lookups in the hub by name or id. A new
 * projection starts from the hub again, so with_meshes and name_apps, which rewrite channel rows
 * in place, have to run after each one. The result holds no pointers into the mesh list:
 * with_meshes uses them while it works and moves the list into the view last.
 */
#include "ovanti-zelmor/gui/model/view/view.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::view {

namespace {

// The text after the last " · ", or none when there is none.
std::optional<std::string_view> after_part_dot(std::string_view text) {
  // The result is a view into text, so text must outlive it. "camera:0 · Front" gives "Front".
  const auto at = text.rfind(kPartDot);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + kPartDot.size());
}

// The text after the last "·" of an id, the whole id without one.
std::string_view after_id_dot(std::string_view id) {
  // This dot has no spaces around it, unlike the one between a source's parts: "local·mic" gives
  // "mic".
  const auto at = id.rfind(state::ID_DOT);
  return at == std::string_view::npos ? id : id.substr(at + state::ID_DOT.size());
}

// True for a value that is present and finite; an empty optional gives false.
bool finite_or_absent(const std::optional<float>& value) { return value && std::isfinite(*value); }

// Returns the first mix of that name, internal ones included, or null. The pointer leads into hub
// and is good while its mixes stay unchanged.
const state::Mix* mix_named(const state::HubState& hub, std::string_view name) {
  for (const auto& mix : hub.mixes)
    if (mix.name == name) return &mix;
  return nullptr;
}

// Input supplies what the channel does not know itself: whether it is a replay, a mesh peer's or
// local. A mesh row gets the peer's id and direction here; with_meshes fills in the rest.
ChannelRow channel_row(const state::HubState& hub, const state::Input& input, const state::Channel& channel) {
  ChannelRow row;
  row.id = channel.id;
  row.key = channel.key;
  row.offset_ms = channel.offset_ms;
  row.not_removable = channel.not_removable;
  row.not_renamable = channel.not_renamable;
  row.missing = channel.missing;
  row.resettable = channel.resettable;
  row.paused = channel.paused;
  row.disabled = channel.disabled;
  row.unplugged = channel.unplugged;
  row.live_mute_set = channel.live_mute.has_value();

  const auto* replay = std::get_if<state::input_source::Replay>(&input.source);
  const auto* peer = std::get_if<state::input_source::Mesh>(&input.source);
  if (replay) row.replay = input.name;
  row.not_mesh = peer == nullptr;

  // Kinds other than audio and video leave row.kind at its default, and an unknown kind leaves the
  // status empty too.
  std::optional<std::string> kind_status;
  const auto* audio = std::get_if<state::AudioKind>(&channel.kind);
  const auto* video = std::get_if<state::VideoKind>(&channel.kind);
  if (audio) {
    row.kind = RowKind::audio;
    row.tap_mute = audio->tap_mute;
    row.route = audio->route;
    row.one_mix = audio->one_mix;
    row.app = audio->app;
    row.net = audio->net;
    row.read_short = audio->read_short;
    row.read_skipped = audio->read_skipped;
    row.read_again = audio->read_again;
    row.apart = audio->apart;
    row.heard_nothing = audio->heard_nothing;
    // A live mute that is present wins even when it is false, so value_or is used here and not an
    // or of the two.
    row.muted = channel.live_mute.value_or(audio->mute);
    kind_status = audio->status;
  } else if (video) {
    row.kind = RowKind::video;
    kind_status = video->status;
  } else if (const auto* osc = std::get_if<state::OscKind>(&channel.kind)) {
    kind_status = osc->status;
  }

  // The state of the take goes before the channel's own status, which shows only when the replay
  // is neither preparing nor failed.
  if (replay && replay->state == state::ReplayState::preparing) {
    row.status = "preparing";
  } else if (replay && replay->state == state::ReplayState::failed) {
    row.status = "failed: " + replay->error.value_or("not started");
  } else {
    row.status = std::move(kind_status);
  }

  const std::string short_text{after_part_dot(channel.source).value_or(channel.name)};
  if (replay) {
    row.source = channel.id;
  } else if (video && video->label) {
    row.source = short_text + std::string(kPartDot) + *video->label;
  } else {
    row.source = channel.source.empty() ? channel.name : channel.source;
  }
  if (video) {
    // The values are matched by position, so they must keep the order of VideoRow's fields.
    row.video = VideoRow{video->length_s, video->clip,       short_text,  video->label, video->permission,
                         video->want,     video->format,     video->own,  video->source_kind, video->state};
  }

  if (audio) {
    std::optional<float> gain;
    if (const auto* main = mix_named(hub, "main")) {
      for (const auto& entry : main->gains)
        if (entry.channel == channel.id) {
          gain = entry.gain;
          break;
        }
    }
    // The kind's gain is a fallback for a channel that main does not list, and counts only when
    // finite; otherwise the gain is 1. With 0.25 in main and 0.5 in the kind the row gets 0.25.
    if (!gain && finite_or_absent(audio->main_gain)) gain = audio->main_gain;
    row.main_gain = gain.value_or(1.0f);
  }

  for (const auto& mix : hub.mixes) {
    if (mix.internal) continue;
    if (std::ranges::any_of(mix.gains, [&](const state::MixGain& g) { return g.channel == row.id; }))
      row.mixes.push_back(mix.name);
  }
  row.local_device = input.name == "local" && !row.app;
  if (peer) {
    MeshRow mesh_row;
    mesh_row.peer = peer->peer;
    mesh_row.edge = peer->edge == mesh::MeshEdge::return_;
    row.mesh = std::move(mesh_row);
  }
  return row;
}

DestRow dest_row(const state::HubState& hub, const std::vector<state::DestinationStatus>& statuses,
                 const state::Destination& dest) {
  DestRow row;
  row.name = dest.name;
  const state::DestinationStatus* status = nullptr;
  for (const auto& s : statuses)
    if (s.name == dest.name) {
      status = &s;
      break;
    }
  // A missing destination is a warning whatever its status says, so the status found above is not
  // used for it.
  if (dest.missing) {
    row.words = "missing on this machine";
    row.state = "warn";
    row.detail = "the routing names " + dest.name + ": missing on this machine";
  } else {
    row.words = shown(dest.target);
    row.state = status ? status->state : "pending";
    row.detail = status ? status->detail : "";
  }
  row.mix = monitor::MonitorMix::make(dest.mix.value_or("main"));
  row.mixes = dest.mixes;
  // An empty list gets one entry at 0 for the mix the row plays, so row.mixes is never empty.
  if (row.mixes.empty()) row.mixes.push_back(monitor::OutputMix{dest.mix.value_or("main"), 0.0f});
  const auto is_live = [&](std::string_view name) {
    const auto* mix = mix_named(hub, name);
    return mix && mix->timing == monitor::MixTiming::live;
  };
  // Liveness is judged on dest.mixes and not on row.mixes, which may hold the entry just made up.
  // All listed mixes must be live, and a name the hub does not have is not live. A destination
  // that names no mix is not live even when main is.
  if (!dest.mixes.empty()) {
    row.live = std::ranges::all_of(dest.mixes, [&](const monitor::OutputMix& m) { return is_live(m.mix); });
  } else {
    row.live = dest.mix && is_live(*dest.mix);
  }
  row.send = dest.send;
  row.target = dest.target;
  row.filter = dest.filter;
  row.device_delay = dest.timing.device_delay;
  row.mode = dest.timing.mode;
  row.modes = dest.modes;
  row.output = dest.output;
  row.not_removable = dest.not_removable;
  row.not_renamable = dest.not_renamable;
  row.announced = dest.announced;
  row.paused = dest.paused;
  row.missing = dest.missing;
  row.disabled = dest.disabled;
  row.unplugged = dest.unplugged;
  row.raw = dest.timing.mode == state::TimingMode::raw;
  return row;
}

MixRow mix_row(const state::Mix& mix) {
  MixRow row;
  row.name = mix.name;
  for (const auto& g : mix.gains) row.gains.push_back({g.channel, g.gain, g.mute});
  // Counts entries as the mix lists them, also for channels that have no row.
  row.gain_count = row.gains.size();
  row.timing = mix.timing;
  return row;
}

bool takes_all_but_this(const state::HubState& hub) {
  for (const auto& input : hub.inputs)
    for (const auto& channel : input.channels) {
      // A source without a dot is its own last part, so a bare "all-except:this" matches too.
      const std::string_view last = after_part_dot(channel.source).value_or(channel.source);
      if (last == "all-except:this") return true;
    }
  return false;
}

}  // namespace

View View::project(const state::HubState& hub, const Snapshots& snapshots) {
  View view;
  for (const auto& input : hub.inputs) {
    for (const auto& channel : input.channels)
      if (!channel.absent) view.channels.push_back(channel_row(hub, input, channel));
    // This hangs on the input and not on its channels, so a replay is listed once even if all its
    // channels are absent.
    if (const auto* replay = std::get_if<state::input_source::Replay>(&input.source))
      view.replays.emplace_back(input.name, replay->take);
  }
  for (const auto& dest : hub.destinations) view.dests.push_back(dest_row(hub, snapshots.dests, dest));
  view.link = snapshots.link;
  view.recording = hub.recording;
  view.take_list = hub.take_list;

  view.messages_tab = false;
  view.replay_video = true;
  view.mcp_on = hub.api.mcp;
  view.record_video = hub.record.video;
  view.video_cap = hub.record.video_cap;
  view.ndi_max_fps = hub.ndi_max_fps.fps;
  view.buffer_frames = hub.buffer_frames.frames;
  view.mesh_enabled = hub.mesh_enabled;
  view.alignment_ms = hub.alignment_ms;

  view.mcp = snapshots.mcp;
  // The OSCQuery state borrows McpStatus, filled by position: enabled, endpoint, error.
  view.oscquery = state::McpStatus{hub.oscquery.enabled, hub.oscquery.endpoint, hub.oscquery.error};

  view.plugins = hub.plugins;
  view.compensation = hub.compensation;
  for (const auto& mix : hub.mixes) {
    if (mix.internal) continue;
    view.limiters.emplace_back(mix.name, mix.limiter);
    view.mix_rows.push_back(mix_row(mix));
  }
  view.audio_rate = hub.audio_rate;
  view.folders = hub.folders;
  view.follow_source = hub.beat_follow.source;
  view.follow_proposes = hub.beat_follow.proposes;

  // Main goes in before the loop, so it comes first and is there even for a hub without inputs.
  view.follow_sources.emplace_back("main", "main");
  for (const auto& input : hub.inputs) {
    if (state::is_replay_hub(input.name)) continue;
    for (const auto& channel : input.channels) {
      // A missing channel has a row but cannot be followed; an absent one has neither.
      if (!std::holds_alternative<state::AudioKind>(channel.kind) || channel.missing || channel.absent) continue;
      view.follow_sources.emplace_back(channel.id, input.name == "local" ? channel.name : channel.id);
    }
  }
  view.changed_on_disk = hub.changed_on_disk;
  view.soloed = hub.soloed;
  view.set_aside = hub.set_aside;
  view.ignored = hub.ignored;
  // The vibe and the mappings are kept twice, here and inside view.layers, so code that changes
  // one copy must mind the other.
  view.vibe = hub.layers.vibe;
  view.all_but_this = takes_all_but_this(hub);
  view.mappings = hub.layers.mappings;
  view.layers = hub.layers;
  view.video_mixes = hub.video_mixes;
  // The clipboard holds something only once a look stack was copied.
  if (hub.clipboard.stack) view.clipboard = hub.clipboard;
  view.video_outputs = hub.video;
  return view;
}

// Fills each mesh row from the list, then keeps the list. An empty list changes nothing, so meshes
// from an earlier call stay. All of home, peer, stream and first point into list, which must
// therefore not move before the loop is done.
void View::with_meshes(std::vector<mesh::MeshPeers> list) {
  if (list.empty()) return;
  const mesh::MeshPeers& first = list.front();
  const auto peer_named = [&](std::string_view id) -> const mesh::MeshPeer* {
    for (const auto& m : list)
      for (const auto& p : m.peers)
        if (p.id == id) return &p;
    return nullptr;
  };
  for (auto& row : channels) {
    if (!row.mesh) continue;
    MeshRow& out = *row.mesh;
    const std::string_view part = after_id_dot(row.id);
    const mesh::MeshPeers* home = nullptr;
    const mesh::MeshPeer* peer = nullptr;
    const mesh::MeshStream* stream = nullptr;
    // The first stream whose input is the row's last id part wins, in list order. Each break
    // leaves one loop, so the outer two test stream to stop as well; going on could replace the
    // match with a later one.
    for (const auto& m : list) {
      for (const auto& p : m.peers) {
        for (const auto& s : p.streams)
          if (s.input && *s.input == part) {
            home = &m, peer = &p, stream = &s;
            break;
          }
        if (stream) break;
      }
      if (stream) break;
    }
    // Takes the first peer that matches and sets home with it, so delays and the mesh name come
    // from that peer's mesh. The return leaves both loops at once.
    const auto find_peer = [&](auto&& matches) {
      for (const auto& m : list)
        for (const auto& p : m.peers)
          if (matches(p)) {
            home = &m, peer = &p;
            return;
          }
    };
    // Input goes before id: a row p1·gtr belongs to a peer whose input is gtr even when that peer
    // is not p1.
    if (!peer) find_peer([&](const mesh::MeshPeer& p) { return p.input && *p.input == part; });
    if (!peer) find_peer([&](const mesh::MeshPeer& p) { return p.id == out.peer; });
    if (!home) home = &first;

    // Without a peer these fields are emptied, so a peer that has gone leaves no old figures
    // behind.
    out.peer_name = peer ? std::optional(peer->name) : std::nullopt;
    out.lag_ms = peer ? peer->lag_ms : std::nullopt;
    out.rtt_ms = peer ? peer->rtt_ms : std::nullopt;
    out.path = peer ? peer->path : std::nullopt;
    out.sent = peer ? peer->sent : std::nullopt;
    out.sent_kbps = peer ? peer->sent_kbps : std::nullopt;
    out.delay_ms = home->delay_ms;
    out.program_delay_ms = home->program_delay_ms;
    out.mesh_name = home->mesh.empty() ? std::string(mesh::DEFAULT_MESH) : home->mesh;
    // The first mesh's own list of names is used for all rows; when it is empty the row's mesh
    // stands alone.
    out.mesh_names = first.meshes.empty() ? std::vector<std::string>{out.mesh_name} : first.meshes;
    out.stream_id = stream ? stream->id : 0;
    out.late = stream ? stream->late : 0;
    out.concealed = stream ? stream->concealed : 0;
    if (stream && !stream->codec.empty()) {
      out.codec = stream->codec;
    } else {
      out.codec = peer ? peer->codec : std::nullopt;
    }
    // A path of two or more ids means the stream reached the peer from someone else.
    const bool relayed = stream && stream->provenance.size() >= 2;
    // The peer's figures describe its own link and would be wrong for a relayed stream. The reset
    // also drops what channel_row took from the audio kind.
    if (peer && peer->net && !relayed) {
      row.net = peer->net;
    } else {
      row.net.reset();
    }
    out.hops.clear();
    if (relayed) {
      for (std::size_t i = 0; i < stream->provenance.size(); ++i) {
        const std::string& hop = stream->provenance[i];
        // The origin goes by the stream's name when it has one. Later hops use the name of a
        // listed peer, or the bare id: {"p0", "p1"} can read "Ann's mic", "Ann".
        if (i == 0 && !stream->name.empty()) {
          out.hops.push_back(stream->name);
        } else if (const auto* named = peer_named(hop)) {
          out.hops.push_back(named->name);
        } else {
          out.hops.push_back(hop);
        }
      }
    } else if (out.peer_name) {
      out.hops.push_back(*out.peer_name);
    }
    out.passed_on.clear();
    if (stream) {
      for (const auto& m : list) {
        if (m.mesh == home->mesh) continue;
        std::vector<std::string> onward = stream->provenance;
        // Another mesh carries the stream on if it publishes one with the same path plus that
        // mesh's own id: {"p0", "p1"} must appear there as {"p0", "p1", "me2"}. The whole path has
        // to match, in order.
        onward.push_back(m.id);
        if (std::ranges::any_of(m.published, [&](const mesh::MeshStream& s) { return s.provenance == onward; }))
          out.passed_on.push_back(m.mesh);
      }
    }
  }
  // The first mesh is copied before the move, which leaves nothing to read in list.
  mesh = list.front();
  meshes = std::move(list);
}

MeshGlance MeshGlance::of(const std::vector<mesh::MeshPeers>& list) {
  MeshGlance glance;
  if (list.empty()) return glance;
  std::vector<std::string_view> ids;
  for (const auto& m : list)
    if (m.enabled)
      for (const auto& p : m.peers) ids.push_back(p.id);
  // unique drops only neighbours that are equal, so the ids are sorted first for a peer in two
  // meshes to count once.
  std::ranges::sort(ids);
  glance.peers = static_cast<std::size_t>(std::distance(ids.begin(), std::unique(ids.begin(), ids.end())));
  // These come from the first mesh even if it is disabled, while the count above covers all
  // enabled ones.
  glance.transport = list.front().transport;
  glance.error = list.front().error;
  glance.enabled = list.front().enabled;
  return glance;
}

void View::name_apps(const std::vector<state::AppInfo>& apps) {
  std::vector<inputs::AppInfo> running;
  running.reserve(apps.size());
  // The fields are matched by position, so their order must stay that of inputs::AppInfo.
  for (const auto& app : apps) running.push_back({app.name, app.pid, app.bundle, app.source});
  for (auto& row : channels) {
    // Replays are skipped because their source is an id and not a device or app.
    if (!row.tap_mute || row.replay) continue;
    const std::string_view part = after_id_dot(row.id);
    const auto at = row.source.rfind(kPartDot);
    // "Music · app:org.radio" splits into "Music" and "app:org.radio". Without a dot the whole
    // source is looked up and the id's last part serves as prefix. Both are copies, since
    // row.source is overwritten below.
    const std::string prefix = at == std::string::npos ? std::string(part) : row.source.substr(0, at);
    const std::string rest = at == std::string::npos ? row.source : row.source.substr(at + kPartDot.size());
    const auto parsed = inputs::AudioSource::parse(rest);
    // Anything that does not parse as a tap keeps its text, such as a device name.
    if (!parsed || !std::holds_alternative<inputs::Tap>(*parsed)) continue;
    const auto name = inputs::label(rest, running);
    row.source = name ? prefix + std::string(kPartDot) + *name : prefix;
  }
}

std::string debug(const OutMix& mix) {
  if (const auto* existing = std::get_if<OutMix::Existing>(&mix.choice)) return "Existing(" + ovanti_base::text::quoted(existing->name) + ")";
  // get throws on a wrong alternative, so a third kind of choice would need its own branch before
  // this line.
  const auto& made = std::get<OutMix::New>(mix.choice);
  std::string inputs;
  for (const auto& input : made.inputs) inputs += (inputs.empty() ? "" : ", ") + ovanti_base::text::quoted(input);
  return "New { name: " + ovanti_base::text::quoted(made.name) + ", inputs: [" + inputs + "] }";
}

}  // namespace zelmor::gui::view
