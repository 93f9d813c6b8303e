// The peers' audio as input rows: every audio stream a peer sends this hub
// is a hub of the namespace of its own with one channel "audio", named here
// and kept while the stream lasts. The rows are session state: nothing of
// them is saved. Defined in ops_mesh_rows.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/setup/channels/channels.hpp"
#include "zelmor-api/mesh/peers.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-mesh/lib.hpp"

namespace zelmor::mesh {
struct Status;
struct PeerStatus;
}  // namespace zelmor::mesh

namespace zelmor::plane {

using zelmor_api::mesh::MeshEdge;

// One peer stream heard here: the hub that stands for it, the stream's
// identity, the ring key of its "audio" channel (0 until attached), its
// description text and which way the beat goes between the two hubs.
struct MeshRow {
  std::string hub;
  std::string mesh;
  zelmor_mesh::PeerId peer;
  std::uint16_t stream = 0;
  std::uint32_t ring = 0;
  std::string detail;
  MeshEdge edge = MeshEdge::return_;
  // The name the stream asked for when another row or input held it, and
  // the id of the bandmate it is kept for when that one is not linked now.
  std::string taken;
  std::string away;
  // The ring key is the namespace's, not the stream's: left out.
  bool same(const MeshRow& other) const {
    return hub == other.hub && mesh == other.mesh && peer == other.peer && stream == other.stream &&
           detail == other.detail && edge == other.edge;
  }
};

// A mesh row as a hub of the namespace.
class MeshHub final : public channels::Hub {
 public:
  MeshHub(const MeshRow& row, channels::AudioFormat format);
  std::string name() const override { return name_; }
  zelmor_api::state::InputSource source() const override;
  std::vector<channels::Spec> channels() const override;
  ovanti_base::Result<void> attach(std::string_view, const channels::KeyedRows&, channels::Context&) override {
    return {};
  }

 private:
  std::string name_;
  std::string peer_;
  std::string detail_;
  channels::AudioFormat format_;
  MeshEdge edge_;
};

// "mesh", the ids the stream came through (origin first), and the mesh
// unless it is the first one.
std::string mesh_detail_of(std::string_view mesh, const std::vector<zelmor_mesh::PeerId>& provenance);

// A stream by its mesh, its peer's key in hex and its number.
using StreamKey = std::tuple<std::string, std::string, std::uint16_t>;
// The hub name each stream had here, kept while the meshes run.
using KeptNames = std::map<StreamKey, std::string>;

// The rows the statuses call for, in their order: a stream that keeps its
// mesh, peer and number keeps its hub name from `current`, and one that
// comes back its name from `kept` while that is free; a new one takes the
// first free name (`taken`: a hub name already in the namespace), never
// one kept for another stream.
std::vector<MeshRow> mesh_candidates(const std::vector<mesh::Status>& statuses, const std::vector<MeshRow>& current,
                                     const std::function<bool(std::string_view)>& taken,
                                     const KeptNames& kept = {});

// The description of the `<hub>·audio` channel in `state`; empty without one.
std::string mesh_detail(const zelmor_api::state::HubState& state, std::string_view hub);

// A peer's audio as `mesh_peers` shows it (without the rows' hub names).
void fill_peer_audio(zelmor_api::mesh::MeshPeer& row, const mesh::PeerStatus& peer);

namespace parts {

// The rows in order, the rows step's deadline and the last list handed to
// the namespace (so that a refused name is not tried again every step).
class MeshRows {
 public:
  // Whether the rows step is due at `now`, its next deadline set when it is.
  bool due(Instant now);
  const std::vector<MeshRow>& rows() const { return rows_; }
  std::vector<MeshRow> take() { return std::exchange(rows_, {}); }
  void add(MeshRow row) { rows_.push_back(std::move(row)); }
  const std::vector<MeshRow>& asked() const { return asked_; }
  void set_asked(std::vector<MeshRow> rows) { asked_ = std::move(rows); }
  // The meshes stopped: the next start's first step is due at once, and
  // the streams' mutes are forgotten; their names are kept.
  void forget() {
    at_.reset();
    asked_.clear();
    mutes_.clear();
  }
  // Each stream's hub name, kept while the hub runs (the Mesh switch going
  // off and on included): a bandmate whose link went and came back is the
  // same row here, with the settings the user made for it, whoever of the
  // same name came back first.
  const KeptNames& names() const { return names_; }
  void keep_name(const MeshRow& row) {
    names_.insert_or_assign(StreamKey(row.mesh, row.peer.to_hex(), row.stream), row.hub);
  }
  // A bandmate barred or forgotten on `mesh` (its key in hex) is no longer
  // one: the names and mutes kept for its streams go.
  void let_go(std::string_view mesh, std::string_view peer) {
    const auto of = [&](const StreamKey& key) { return std::get<0>(key) == mesh && std::get<1>(key) == peer; };
    std::erase_if(names_, [&](const auto& kept) { return of(kept.first); });
    std::erase_if(mutes_, [&](const auto& kept) { return of(kept.first); });
  }
  // Whether `hub` is the name of a bandmate's stream not heard now.
  bool away(std::string_view hub) const;
  // Why a channel the routing names may not be renamed while it is such a
  // bandmate's (none for any other channel).
  std::optional<std::string> rename_refused(const zelmor_api::state::Input& hub,
                                            const zelmor_api::state::Channel& channel) const;
  // A stream's mute here (its mesh, the peer's key in hex, the stream),
  // kept while the meshes run: a stream whose link went and came back is
  // heard as the user left it; one never heard before is unmuted.
  void keep_mute(const std::string& mesh, const std::string& peer, std::uint16_t stream, bool mute) {
    mutes_.insert_or_assign(StreamKey(mesh, peer, stream), mute);
  }
  bool muted(const std::string& mesh, const std::string& peer, std::uint16_t stream) const {
    const auto found = mutes_.find(StreamKey(mesh, peer, stream));
    return found != mutes_.end() && found->second;
  }
  // The hub name of the row of that mesh, peer and stream.
  std::optional<std::string> input_of(std::string_view mesh, std::string_view peer_id, std::uint16_t stream) const;
  // Each peer's and stream's `input` in a `mesh_peers` answer.
  void name_inputs(zelmor_api::mesh::MeshPeers& peers) const;

 private:
  std::vector<MeshRow> rows_;
  std::vector<MeshRow> asked_;
  std::optional<Instant> at_;
  KeptNames names_;
  std::map<StreamKey, bool> mutes_;
};

}  // namespace parts
}  // namespace zelmor::plane
