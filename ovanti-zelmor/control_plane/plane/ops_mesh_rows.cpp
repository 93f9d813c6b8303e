// The peers' audio streams as input rows of the state, kept in step with
// the meshes' statuses every 250 ms, and the audio side of `mesh_peers`.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mesh_rows.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {

namespace {

namespace st = zelmor_api::state;
// The step is counted from the pass that ran, not from a fixed clock, so a pass that comes late
// also moves the next one.
constexpr auto kRows = std::chrono::milliseconds(250);

// The code point at `at` of UTF-8 text and its length; a stray byte reads
// as itself.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t at) {
  // The lead byte's high bits give the length and the rest of it starts the value. For the bytes
  // C2 B7, n is 2, C2 & 1F is 2, and (2 << 6) | 37 hex makes B7, the middle dot that hub_base
  // looks for.
  const auto b = static_cast<unsigned char>(s[at]);
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as one byte, so neither the loop below nor
  // the caller's substr runs past the end.
  if (n == 1 || at + n > s.size()) return {b, 1};
  char32_t c = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto next = static_cast<unsigned char>(s[at + i]);
    // With a length of 1 the caller goes on at the very next byte, so a broken sequence does not
    // swallow the character after it.
    if ((next >> 6) != 0x2) return {b, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, n};
}

// Covers the Unicode blanks and line separators as well as the ASCII ones, so a no-break space in
// a peer's name is replaced too.
bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Blanks, "/" and "·" each become "-": what is left is a hub name.
std::string hub_base(std::string_view name) {
  std::string out;
  // Walks by code point so that a multi-byte letter is copied whole. Each replaced character gives
  // its own dash and runs are not joined: "Ann / Mic" becomes "Ann---Mic". An empty name stays
  // empty, which mesh_candidates handles.
  for (std::size_t at = 0; at < name.size();) {
    const auto [c, n] = code_point(name, at);
    if (white(c) || c == U'/' || c == 0xB7)
      out += '-';
    else
      out.append(name.substr(at, n));
    at += n;
  }
  return out;
}

MeshEdge edge_of(const mesh::PeerStatus& peer) { return peer.returns ? MeshEdge::return_ : MeshEdge::follow; }

std::string_view edge_words(MeshEdge edge) { return edge == MeshEdge::follow ? "Follow" : "Return"; }

}  // namespace

// ---- the rows' hubs ----

MeshHub::MeshHub(const MeshRow& row, channels::AudioFormat format)
    : name_(row.hub), peer_(row.peer.segment()), detail_(row.detail), format_(format), edge_(row.edge) {}

st::InputSource MeshHub::source() const { return st::InputSource(st::input_source::Mesh{peer_, edge_}); }

// Every mesh hub has this one channel, named "audio"; mesh_detail and put_rows build their channel
// ids on that name, so the three must change together.
std::vector<channels::Spec> MeshHub::channels() const { return {channels::Spec::make("audio", detail_, format_)}; }

// The path is written from the origin onward: segments a and b on the mesh "jam" give "mesh a via
// b (jam)". An empty path on the default mesh gives just "mesh".
std::string mesh_detail_of(std::string_view mesh, const std::vector<zelmor_mesh::PeerId>& provenance) {
  std::string out = "mesh";
  for (std::size_t i = 0; i < provenance.size(); ++i) out += (i == 0 ? " " : " via ") + provenance[i].segment();
  if (mesh != "default") out += fmt::format(" ({})", mesh);
  return out;
}

// Builds the wanted rows in the order of the statuses, peers and streams, which matters because
// rows_from compares lists position by position. A hub name is looked for in three steps: the one
// the stream's row has now, the one kept for it from before, then a new one.
std::vector<MeshRow> mesh_candidates(const std::vector<mesh::Status>& statuses, const std::vector<MeshRow>& current,
                                     const std::function<bool(std::string_view)>& taken, const KeptNames& kept_names) {
  std::vector<MeshRow> out;
  const auto free = [&](const std::string& name) {
    return !taken(name) && std::ranges::none_of(out, [&](const MeshRow& r) { return r.hub == name; });
  };
  // The streams heard now, to tell a name kept for one of them from a name
  // kept for a bandmate that is not linked.
  std::vector<StreamKey> heard;
  // The keys have the same form as those of kept_names (mesh, peer in hex, stream id), so an owner
  // found there can be looked up here directly.
  for (const mesh::Status& status : statuses)
    for (const mesh::PeerStatus& peer : status.peers)
      for (const zelmor_mesh::stream::StreamDesc& stream : peer.streams)
        if (stream.kind == zelmor_mesh::stream::kAudio) heard.emplace_back(status.name, peer.id.to_hex(), stream.id);
  // The other stream a name is kept for, if any.
  const auto owner = [&](const StreamKey& me, const std::string& name) -> const StreamKey* {
    // A name kept for the asking stream itself does not count, or a stream could be locked out of
    // its own name.
    for (const auto& [stream, hub] : kept_names)
      if (hub == name && stream != me) return &stream;
    return nullptr;
  };
  for (const mesh::Status& status : statuses) {
    for (const mesh::PeerStatus& peer : status.peers) {
      for (const zelmor_mesh::stream::StreamDesc& stream : peer.streams) {
        if (stream.kind != zelmor_mesh::stream::kAudio) continue;
        MeshRow row;
        row.mesh = status.name;
        row.peer = peer.id;
        row.stream = stream.id;
        row.detail = mesh_detail_of(status.name, stream.path);
        row.edge = edge_of(peer);
        const auto kept = std::ranges::find_if(current, [&](const MeshRow& r) {
          return r.mesh == row.mesh && r.peer == row.peer && r.stream == row.stream;
        });
        // Taken over without asking free(): the caller counts the names of all present inputs as
        // taken, and this row's own hub can be among them. The detail and edge are still the fresh
        // ones set above.
        if (kept != current.end()) {
          row.hub = kept->hub;
          out.push_back(std::move(row));
          continue;
        }
        const StreamKey me(row.mesh, peer.id.to_hex(), row.stream);
        // A stream that was gone gets its old name back, unless another input or a row earlier in
        // this pass has it by now.
        if (const auto was = kept_names.find(me); was != kept_names.end() && free(was->second)) {
          row.hub = was->second;
          out.push_back(std::move(row));
          continue;
        }
        // A stream is the peer's own when its path holds that peer and nobody else. It is then
        // named after the peer, while a passed-on stream is named after itself. An empty path does
        // not count as own, though the peer still stands in as its origin.
        const bool own = stream.path.size() == 1 && stream.path.front() == peer.id;
        const std::string origin = (stream.path.empty() ? peer.id : stream.path.front()).segment();
        const std::string peer_id = peer.id.segment();
        std::string base = hub_base(own ? peer.name : stream.name);
        // The local hub's name and the replay hubs' names have a meaning of their own in channel
        // ids, so a peer or stream called that gets a name made from its origin.
        if (base.empty() || base == st::LOCAL_HUB || st::is_replay_hub(base)) base = "mesh-" + origin;
        // From plainest to most exact. With base "Ann", an origin starting "ab12", a peer starting
        // "ef34" and stream 7 these are "Ann", "Ann-ab12" and "Ann-ef34-7".
        const std::array<std::string, 3> names{base, fmt::format("{}-{}", base, origin.substr(0, 4)),
                                               fmt::format("{}-{}-{}", base, peer_id.substr(0, 4), stream.id)};
        // A new name must be unused now and also not kept for another stream, so that a bandmate
        // who links again finds the old name waiting.
        const auto first =
            std::ranges::find_if(names, [&](const std::string& name) { return free(name) && !owner(me, name); });
        row.hub = first != names.end()
                      ? *first
                      : fmt::format("{}-{}-{}-{}", base, status.name, peer_id.substr(0, 4), stream.id);
        // Both fields are for the log lines in put_rows: the name that was wanted and, if the
        // stream it is kept for is not heard now, the first 12 hex digits of that stream's peer.
        if (row.hub != base) {
          row.taken = base;
          const StreamKey* other = owner(me, base);
          if (other != nullptr && std::ranges::find(heard, *other) == heard.end())
            row.away = std::get<1>(*other).substr(0, 12);
        }
        out.push_back(std::move(row));
      }
    }
  }
  return out;
}

std::string mesh_detail(const st::HubState& state, std::string_view hub) {
  const auto [input, channel] = state.channel(st::channel_id(hub, "audio"));
  return channel != nullptr ? channel->source : std::string();
}

// Counts the peer has no entry for stay as stream_row left them, and optional measurements are
// copied only when present, so an unknown value is not shown as a zero.
void fill_peer_audio(zelmor_api::mesh::MeshPeer& row, const mesh::PeerStatus& peer) {
  for (const zelmor_mesh::stream::StreamDesc& desc : peer.streams) {
    zelmor_api::mesh::MeshStream shown = mesh::stream_row(desc);
    if (auto late = peer.late.find(desc.id); late != peer.late.end()) shown.late = late->second;
    if (auto concealed = peer.concealed.find(desc.id); concealed != peer.concealed.end())
      shown.concealed = concealed->second;
    if (peer.input && desc.id == *peer.input) row.codec = shown.codec;
    row.streams.push_back(std::move(shown));
  }
  if (peer.lag) row.lag_ms = std::chrono::duration<double, std::milli>(*peer.lag).count();
  // Two levels of optional: the outer one and the one inside it must both hold a value before
  // there is a codec to name.
  if (peer.asks && *peer.asks) row.asks = config::codec_name(**peer.asks);
  row.sent = config::codec_name(peer.codec);
  if (peer.sent_bps) row.sent_kbps = *peer.sent_bps / 1000;
  if (peer.report) row.reported = zelmor_api::mesh::MeshReport{peer.report->units, peer.report->lost, peer.report->late};
  row.carries = peer.carries;
  row.net = peer.net;
}

// ---- the part ----

namespace parts {

// The first call is due at once, as no time is set yet. A call at 1300 ms makes the next one due
// at 1550 ms, so missed steps are not made up for in a burst.
bool MeshRows::due(Instant now) {
  if (at_ && now < *at_) return false;
  at_ = now + kRows;
  return true;
}

// True when the name is kept for a stream that has no row at present. It reads the kept names as
// well as the rows, since the rows alone cannot tell an absent bandmate from an unknown hub.
bool MeshRows::away(std::string_view hub) const {
  return std::ranges::any_of(names_, [&](const auto& kept) {
    const auto& [stream, name] = kept;
    return name == hub && std::ranges::none_of(rows_, [&](const MeshRow& r) {
             return StreamKey(r.mesh, r.peer.to_hex(), r.stream) == stream;
           });
  });
}

std::optional<std::string> MeshRows::rename_refused(const st::Input& hub, const st::Channel& channel) const {
  if (!channel.missing || !away(hub.name)) return std::nullopt;
  return "a bandmate's channel, not linked now: it comes back with its link";
}

// The peer is matched by its segment form here, not by the hex form used in the stream keys,
// because that is what the caller's peer ids are compared in.
std::optional<std::string> MeshRows::input_of(std::string_view mesh, std::string_view peer_id,
                                              std::uint16_t stream) const {
  for (const MeshRow& r : rows_)
    if (r.mesh == mesh && r.stream == stream && r.peer.segment() == peer_id) return r.hub;
  return std::nullopt;
}

void MeshRows::name_inputs(zelmor_api::mesh::MeshPeers& peers) const {
  for (zelmor_api::mesh::MeshPeer& peer : peers.peers) {
    for (zelmor_api::mesh::MeshStream& stream : peer.streams) {
      stream.input = input_of(peers.mesh, peer.id, stream.id);
      // Its own stream: the one that came from that peer alone.
      if (!peer.input && stream.kind == "audio" && stream.provenance == std::vector<std::string>{peer.id})
        peer.input = stream.input;
    }
  }
}

// ---- the mesh part's side ----

namespace {

// Replaces the mesh hubs by `rows` in the running core.
void put_rows(MeshRows& part, Running& core, std::vector<MeshRow> rows) {
  // Remembered before any hub is tried, so rows_from can see that this list was already attempted
  // even if some of its rows are refused below.
  part.set_asked(rows);
  std::vector<router::MeshInput> before = std::move(core.edit_sync().router.mesh_inputs);
  core.edit_sync().router.mesh_inputs.clear();
  // The mutes are saved while the old inputs are still at hand; the loop below reads them back by
  // mesh, peer and stream.
  for (const router::MeshInput& was : before) part.keep_mute(was.first, was.second, was.number, was.mute);
  const std::vector<MeshRow> old_rows = part.take();
  // All old hubs go before any new one is added, so a row that keeps its name does not meet its
  // own old hub.
  for (const MeshRow& old : old_rows) (void)core.edit_hubs().remove(old.hub);

  const channels::AudioFormat format{
      core.setup().sample_rate, static_cast<std::uint16_t>(std::max<unsigned>(core.setup().channels, 1))};
  for (MeshRow& row : rows) {
    if (auto added = core.edit_hubs().add(std::make_unique<MeshHub>(row, format)); !added) {
      logger::warn(logs::mesh, "mesh: no row for {}: {}", row.hub, added.error().message());
      continue;
    }
    // The key can be looked up only once the hub has been added, and the router's input needs it
    // to know which ring to read.
    const auto ring = core.hubs().key_of(st::channel_id(row.hub, "audio"));
    if (!ring) continue;
    row.ring = *ring;
    // Said once for each stream that became an input or changed its name
    // or edge, not again each time the rows are put back.
    const bool said = std::ranges::any_of(old_rows, [&](const MeshRow& was) {
      return was.mesh == row.mesh && was.peer == row.peer && was.stream == row.stream && was.hub == row.hub &&
             was.edge == row.edge;
    });
    if (!said && row.taken.empty())
      logger::info(logs::mesh, "mesh {}: {}'s stream {} is input {} ({})", row.mesh, row.peer.segment(), row.stream,
                   row.hub, edge_words(row.edge));
    else if (!said && !row.away.empty())
      logger::info(logs::mesh, "mesh {}: {}'s stream {} is input {} ({}): {} is kept for {}, a bandmate not linked now",
                   row.mesh, row.peer.segment(), row.stream, row.hub, edge_words(row.edge), row.taken, row.away);
    else if (!said)
      logger::info(logs::mesh, "mesh {}: {}'s stream {} is input {} ({}): {} is another input's name here",
                   row.mesh, row.peer.segment(), row.stream, row.hub, edge_words(row.edge), row.taken);
    router::MeshInput in{row.hub, row.mesh, row.peer.to_hex(), row.stream, row.ring, false};
    // A row that stays, or comes back, keeps the mute it was given.
    in.mute = part.muted(in.first, in.second, in.number);
    core.edit_sync().router.mesh_inputs.push_back(std::move(in));
    // The name is noted before the row is moved into the part on the next line.
    part.keep_name(row);
    part.add(std::move(row));
  }
}

}  // namespace

void Mesh::rows_from(const std::vector<mesh::Status>& statuses) {
  std::vector<std::string> names;
  for (const st::Input& input : core_.hubs().inputs()) names.push_back(input.name);
  const auto taken = [&](std::string_view name) { return std::ranges::find(names, name) != names.end(); };
  std::vector<MeshRow> next = mesh_candidates(statuses, rows_.rows(), taken, rows_.names());

  // The rows as the state shows them now.
  const st::HubState& state = patches_.state();
  // Detail and edge are read back from the state rather than from the part's own rows, so a
  // difference between the two also leads to the rows being put again.
  std::vector<MeshRow> shown = rows_.rows();
  for (MeshRow& row : shown) {
    row.detail = mesh_detail(state, row.hub);
    row.edge = MeshEdge::return_;
    for (const st::Input& input : state.inputs)
      if (const auto* m = std::get_if<st::input_source::Mesh>(&input.source);
          m != nullptr && input.name == row.hub)
        row.edge = m->edge;
  }
  const auto same = [](const std::vector<MeshRow>& a, const std::vector<MeshRow>& b) {
    return std::ranges::equal(a, b, [](const MeshRow& x, const MeshRow& y) { return x.same(y); });
  };
  // A row the namespace refused stays out until the list changes.
  if (same(next, shown) || same(next, rows_.asked())) return;
  // Committed with the sync state.
  put_rows(rows_, core_, std::move(next));
  commits_.commit_touching(Touch::sync);
}

// Hubs, router inputs and the part's rows are emptied together, as each refers to the same
// streams. Nothing is committed here.
void Mesh::drop_rows() {
  for (const MeshRow& old : rows_.take()) (void)core_.edit_hubs().remove(old.hub);
  core_.edit_sync().router.mesh_inputs.clear();
  rows_.forget();
}

void Mesh::let_go(const std::optional<std::string>& mesh, const zelmor_mesh::PeerId& peer) {
  // A mesh that cannot be resolved has no names to release, so nothing is changed or committed.
  const auto id = handle()->mesh_id(mesh);
  if (!id) return;
  rows_.let_go(*id, peer.to_hex());
  // A row of the user's mixes that waited for it now says it is missing.
  commits_.commit_touching(Touch::nothing);
}

}  // namespace parts
}  // namespace zelmor::plane
