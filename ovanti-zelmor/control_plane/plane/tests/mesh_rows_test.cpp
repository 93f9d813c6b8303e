// The peers' audio streams as input rows, from stand-in statuses: how the
// rows are named and described, that they keep their names, commit only on
// a change and leave with their peer, what `mesh_peers` says of a peer's
// audio, and the refusals a peer's channel meets.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_hub.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;
using zelmor_mesh::PeerId;
using zelmor_mesh::stream::StreamDesc;

// One byte repeated makes the texts below easy to foresee: 0xa1 reads "a1a1a1a1a1a1" in a row's
// detail and "a1a1" as a name's suffix.
PeerId key(std::uint8_t b) {
  PeerId k;
  k.bytes.fill(b);
  return k;
}

// The peer sends one audio stream, number 0, with itself as the origin. `returns` decides the
// row's edge: true gives `MeshEdge::return_`, false `MeshEdge::follow`.
mesh::PeerStatus peer(std::uint8_t b, std::string name, bool returns = true) {
  mesh::PeerStatus p;
  p.id = key(b);
  p.name = std::move(name);
  p.returns = returns;
  p.streams.push_back(StreamDesc::audio(0, zelmor_mesh::audio::kL16, 48000, 2, p.id, "program"));
  p.input = 0;
  return p;
}

mesh::Status status(std::vector<mesh::PeerStatus> peers, std::string mesh = "default") {
  mesh::Status s;
  s.name = std::move(mesh);
  s.peers = std::move(peers);
  return s;
}

// Keeps the order of the rows, so a comparison with a list checks the order as well as the names.
std::vector<std::string> hubs_of(const std::vector<MeshRow>& rows) {
  std::vector<std::string> out;
  for (const MeshRow& r : rows) out.push_back(r.hub);
  return out;
}

TEST(MeshRows, NamesFollowThePeersAndTheirStreams) {
  mesh::PeerStatus band = peer(0xc1, "band");
  // A stream it passes on from another hub, and a stream of signals.
  StreamDesc drums = StreamDesc::audio(3, zelmor_mesh::audio::kL16, 48000, 2, key(0xd1), "drums");
  // The origin stays 0xd1 while the path holds the band's id, which is where "via c1c1c1c1c1c1" in
  // the detail comes from.
  drums.path.push_back(band.id);
  band.streams.push_back(drums);
  // This one must give no row: the statuses hold ten streams, and nine names are expected.
  band.streams.push_back(StreamDesc::signals(4, band.id, "knobs"));
  // Tom's literal is split after \xA0 because the "b" that follows would otherwise be read as
  // another hex digit of the escape.
  const std::vector<mesh::Status> statuses{
      status({peer(0xa1, "anna"), peer(0xb1, "anna", false), peer(0xe1, "local"), peer(0xe2, "replay-2"),
              peer(0xe3, " Tom\xC2\xA0" "b/x\xC2\xB7y"), peer(0xe4, ""), band}),
      status({peer(0xa1, "anna")}, "studio")};
  const auto none = [](std::string_view) { return false; };
  const std::vector<MeshRow> rows = mesh_candidates(statuses, {}, none);
  // The first "anna" takes the plain name, and the later ones add four digits of their id.
  // "local", "replay-2" and the empty name give way to "mesh-" and twelve digits. In Tom's name
  // the space, the no-break space, the slash and the middle dot each become "-". The passed-on
  // stream is called by its own name, "drums", not by the band's.
  EXPECT_EQ(hubs_of(rows), (std::vector<std::string>{"anna", "anna-b1b1", "mesh-e1e1e1e1e1e1", "mesh-e2e2e2e2e2e2",
                                                     "-Tom-b-x-y", "mesh-e4e4e4e4e4e4", "band", "drums",
                                                     "anna-a1a1"}));
  EXPECT_EQ(rows[0].detail, "mesh a1a1a1a1a1a1");
  EXPECT_EQ(rows[0].edge, MeshEdge::return_);
  EXPECT_EQ(rows[1].edge, MeshEdge::follow);
  EXPECT_EQ(rows[7].detail, "mesh d1d1d1d1d1d1 via c1c1c1c1c1c1");
  // The number is the one the stream was described with, not its place in the band's list, which
  // is 1.
  EXPECT_EQ(rows[7].stream, 3);
  // The mesh's name is added for "studio"; rows of "default" show none.
  EXPECT_EQ(rows[8].detail, "mesh a1a1a1a1a1a1 (studio)");

  // Names in the namespace are passed over; the last resort is not checked.
  const auto anna_taken = [](std::string_view n) { return n.starts_with("anna"); };
  // The predicate refuses both "anna" and "anna-a1a1", so the name is built from the peer, the
  // mesh, the short id and the stream number.
  EXPECT_EQ(hubs_of(mesh_candidates({status({peer(0xa1, "anna")})}, {}, anna_taken)),
            (std::vector<std::string>{"anna-default-a1a1-0"}));
  // A stream that stays keeps its name, whatever its peer is called now.
  std::vector<MeshRow> kept = mesh_candidates({status({peer(0xa1, "ann")})}, {rows[0]}, anna_taken);
  // The predicate would refuse "anna" to a new row; handing in the earlier row is what lets the
  // name stand.
  EXPECT_EQ(hubs_of(kept), (std::vector<std::string>{"anna"}));
}

// Two bandmates called "bo" whose links go and come back in either order:
// each comes back as the row it was, and a name kept for one not linked now
// goes to no other stream.
TEST(MeshRows, ABandmateKeepsItsNameWhileItsLinkIsDown) {
  const std::string b = key(0xb1).to_hex(), c = key(0xc1).to_hex();
  // A kept name is found by mesh, peer id in hex and stream number, never by what the peer calls
  // itself. That is why 0xc1, now "cy", still comes back as "bo-c1c1".
  const KeptNames kept{{{"default", b, 0}, "bo"}, {{"default", c, 0}, "bo-c1c1"}};
  const auto none = [](std::string_view) { return false; };
  const auto bo_taken = [](std::string_view n) { return n == "bo"; };
  struct Case {
    const char* what;
    std::vector<mesh::PeerStatus> peers;
    std::function<bool(std::string_view)> taken;
    std::vector<std::string> hubs;
    // The peer whose kept name stood in the way while it was not linked. The newcomer 0xd1 wants
    // "bo", which is held for 0xb1, so it becomes "bo-d1d1" and `away` names 0xb1. With 0xb1
    // linked too, the name is the same but `away` is empty.
    std::string away;  // of the first row
  };
  const std::vector<Case> cases{
      {"the second back first", {peer(0xc1, "bo")}, none, {"bo-c1c1"}, ""},
      {"both back, the second first", {peer(0xc1, "bo"), peer(0xb1, "bo")}, none, {"bo-c1c1", "bo"}, ""},
      {"a new namesake", {peer(0xd1, "bo")}, none, {"bo-d1d1"}, "b1b1b1b1b1b1"},
      {"a new namesake beside the first", {peer(0xd1, "bo"), peer(0xb1, "bo")}, none, {"bo-d1d1", "bo"}, ""},
      {"its name an input's now", {peer(0xb1, "bo")}, bo_taken, {"bo-b1b1"}, ""},
      {"renamed while away", {peer(0xc1, "cy")}, none, {"bo-c1c1"}, ""},
  };
  for (const Case& k : cases) {
    // No earlier rows are passed, so a name can survive only through `kept`.
    const std::vector<MeshRow> rows = mesh_candidates({status(k.peers)}, {}, k.taken, kept);
    EXPECT_EQ(hubs_of(rows), k.hubs) << k.what;
    EXPECT_EQ(rows.at(0).away, k.away) << k.what;
  }
}

struct Hub {
  std::unique_ptr<Store> store = setup_hub::store_for(setup_hub::hub_config());
  // Must stay declared after `store`: members are initialised in that order, and this one
  // dereferences the pointer.
  Store& s = *store;

  // Points into the store's present state, so look the input up again after a commit instead of
  // holding on to the pointer. Null when there is none of that name.
  const st::Input* input(std::string_view name) const {
    for (const st::Input& i : s.state().inputs)
      if (i.name == name) return &i;
    return nullptr;
  }
  // An accepted call gives "(done)", so a missing refusal shows up as a plain text mismatch.
  std::string refused(std::expected<StatePatch, ApiError> answer) const {
    return answer ? std::string("(done)") : answer.error().message;
  }
};

TEST(MeshRows, RowsComeIntoTheStateStayPutAndLeaveWithTheirPeer) {
  Hub h;
  h.s.mesh().rows_from({status({peer(0xa1, "anna"), peer(0xb1, "bo", false)})});
  const st::Input* anna = h.input("anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->source, st::InputSource(st::input_source::Mesh{"a1a1a1a1a1a1", MeshEdge::return_}));
  ASSERT_EQ(anna->channels.size(), 1u);
  EXPECT_EQ(anna->channels[0].id, "anna\u00B7audio");
  EXPECT_EQ(anna->channels[0].source, "mesh a1a1a1a1a1a1");
  EXPECT_EQ(mesh_detail(h.s.state(), "anna"), "mesh a1a1a1a1a1a1");
  EXPECT_EQ(mesh_detail(h.s.state(), "nobody"), "");
  ASSERT_NE(h.input("bo"), nullptr);
  EXPECT_EQ(std::get<st::input_source::Mesh>(h.input("bo")->source).edge, MeshEdge::follow);
  const std::vector<router::MeshInput>& heard = h.s.core().sync().router.mesh_inputs;
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].hub, "anna");
  EXPECT_EQ(heard[0].first, "default");
  EXPECT_EQ(heard[0].second, key(0xa1).to_hex());
  EXPECT_EQ(heard[0].number, 0);
  // The router's input and the state's channel must carry the same key, or the row shown would not
  // be the one heard.
  EXPECT_EQ(heard[0].ring, anna->channels[0].key.value);
  EXPECT_FALSE(heard[0].mute);

  // The same peers again, anna renamed: no commit, the name kept.
  const std::uint64_t rev = h.s.state().rev;
  h.s.mesh().rows_from({status({peer(0xa1, "anna k"), peer(0xb1, "bo", false)})});
  EXPECT_EQ(h.s.state().rev, rev);
  EXPECT_NE(h.input("anna"), nullptr);

  // Muted, it stays muted while its row stays; bo goes in one commit.
  ASSERT_TRUE(h.s.update_input_now({.input = "anna\u00B7audio", .mute = true}));
  EXPECT_TRUE(h.s.core().sync().router.mesh_inputs[0].mute);
  // Read after the mute's own commit, so that the one step expected below counts bo's leaving
  // alone.
  const std::uint64_t muted = h.s.state().rev;
  h.s.mesh().rows_from({status({peer(0xa1, "anna")})});
  EXPECT_EQ(h.s.state().rev, muted + 1);
  EXPECT_EQ(h.input("bo"), nullptr);
  ASSERT_EQ(h.s.core().sync().router.mesh_inputs.size(), 1u);
  EXPECT_TRUE(h.s.core().sync().router.mesh_inputs[0].mute);
  EXPECT_TRUE(std::get<st::AudioKind>(h.input("anna")->channels[0].kind).mute);

  // The meshes stopping: every row leaves.
  h.s.mesh().drop_rows();
  // `rows_from` is followed by no commit in these tests; `drop_rows` gets an explicit one here
  // before the state is read.
  h.s.commit_touching(Touch::sync);
  EXPECT_EQ(h.input("anna"), nullptr);
  EXPECT_TRUE(h.s.core().sync().router.mesh_inputs.empty());
}

TEST(MeshRows, APeersChannelIsRefusedWhatOnlyItsLinkDecides) {
  Hub h;
  h.s.mesh().rows_from({status({peer(0xa1, "anna")})});
  const std::string id = "anna\u00B7audio";
  EXPECT_EQ(h.refused(h.s.enable_input(id, false)), id + " is another zelmor: leave it (mesh_leave) to stop hearing it");
  EXPECT_EQ(h.refused(h.s.rename_input(id, "bob")), id + " can't be renamed: another zelmor's: it names it");
  EXPECT_EQ(h.refused(h.s.remove_input(id)), id + " can't be removed: another zelmor's: it goes when its link does");
  // The state carries the same reason that the refusal gives.
  EXPECT_EQ(h.input("anna")->channels[0].not_removable, "another zelmor's: it goes when its link does");
  EXPECT_EQ(h.refused(h.s.update_input_now({.input = id, .offset_ms = 20})),
            id + " is another zelmor's audio: only its mute changes here");
}

TEST(MeshRows, ABandmateBackAfterItsNamesakeIsTheRowItWas) {
  Hub h;
  // Tells which peer stands behind a name, since the names alone would not show two namesakes
  // swapped.
  const auto peer_of = [&](std::string_view hub) {
    const st::Input* in = h.input(hub);
    return in == nullptr ? std::string("(none)") : std::get<st::input_source::Mesh>(in->source).peer;
  };
  h.s.mesh().rows_from({status({peer(0xb1, "bo"), peer(0xc1, "bo")})});
  // An empty list takes both rows away but not the memory of their names.
  h.s.mesh().rows_from({});
  h.s.mesh().rows_from({status({peer(0xc1, "bo")})});
  EXPECT_EQ(peer_of("bo-c1c1"), "c1c1c1c1c1c1");
  // "bo" is free at this point, yet 0xc1 must not move into it.
  EXPECT_EQ(peer_of("bo"), "(none)");
  // The order is now the reverse of the first call, so names given by order would come out
  // swapped.
  h.s.mesh().rows_from({status({peer(0xc1, "bo"), peer(0xb1, "bo")})});
  EXPECT_EQ(peer_of("bo"), "b1b1b1b1b1b1");
  EXPECT_EQ(peer_of("bo-c1c1"), "c1c1c1c1c1c1");
  // The meshes stopping keep the names: the first back takes its own.
  h.s.mesh().drop_rows();
  h.s.mesh().rows_from({status({peer(0xc1, "bo")})});
  EXPECT_EQ(peer_of("bo-c1c1"), "c1c1c1c1c1c1");
  EXPECT_EQ(peer_of("bo"), "(none)");
}

TEST(MeshRows, MeshPeersShowsAPeersAudioAndItsRow) {
  mesh::PeerStatus p = peer(0xa1, "anna");
  p.codec = zelmor_mesh::audio::kL16;
  p.asks = std::optional<std::uint8_t>(zelmor_mesh::audio::kOpus);
  // 12500 microseconds are shown as 12.5 ms.
  p.lag = std::chrono::microseconds(12500);
  p.late[0] = 3;
  p.concealed[0] = 2;
  zelmor_api::mesh::NetStats net;
  net.lost = 7;
  p.net = net;
  p.report = zelmor_mesh::session::Heard{100, 1, 2, 0};
  zelmor_api::mesh::MeshPeer row;
  row.id = p.id.segment();
  fill_peer_audio(row, p);
  EXPECT_EQ(row.codec, "l16");
  // What the peer asks for, Opus, must not be shown as what is sent.
  EXPECT_EQ(row.sent, "l16");
  EXPECT_EQ(row.asks, "opus");
  EXPECT_DOUBLE_EQ(*row.lag_ms, 12.5);
  EXPECT_EQ(row.net->lost, 7u);
  // Only the first three of the four values in `Heard` are compared here.
  EXPECT_EQ(row.reported, (zelmor_api::mesh::MeshReport{100, 1, 2}));
  ASSERT_EQ(row.streams.size(), 1u);
  EXPECT_EQ(row.streams[0].late, 3u);
  EXPECT_EQ(row.streams[0].concealed, 2u);

  Hub h;
  h.s.mesh().rows_from({status({p})});
  zelmor_api::mesh::MeshPeers peers;
  peers.mesh = "default";
  peers.peers.push_back(row);
  parts::MeshRows rows;
  for (const MeshRow& r : h.s.mesh_rows().rows()) rows.add(r);
  rows.name_inputs(peers);
  EXPECT_EQ(peers.peers[0].input, "anna");
  EXPECT_EQ(peers.peers[0].streams[0].input, "anna");
  peers.mesh = "studio";
  // Cleared because the call above filled it in; otherwise the old "anna" would still be there and
  // the check would say nothing about "studio".
  peers.peers[0].input.reset();
  rows.name_inputs(peers);
  EXPECT_FALSE(peers.peers[0].input);
}

}  // namespace
}  // namespace zelmor::plane
