// Mesh and probe records: what each writes, what each reader takes and
// refuses, and figures that are not finite made finite where they enter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zelmor-api/mesh/status.hpp"
#include "zelmor-api/probe/probe.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::mesh {
namespace {

using testing::Case;
using testing::round_trip;

// Which fields a record needs, which it fills in and which it leaves out when empty differ from
// type to type, so each rule has its own row.
TEST(MeshJson, StatusPeersAndStreams) {
  // An absent `mesh` is written as an empty string, while an empty `transport` isn't written at
  // all. An empty `net` object still counts as present and comes back with all its figures at
  // zero, whereas a null `rtt_ms` disappears. A stream's `late` and `concealed` are dropped at
  // zero, but its `provenance` is needed even when empty. The limits are tried one past the end:
  // 65536 for a u16 id and 256 for a u8 channel count.
  const Case cases[] = {
      {round_trip<MeshPeers>,
       R"({"enabled":false,"error":"off","id":"a1b2c3d4e5f6","name":"h","delay_ms":0,"program_delay_ms":0,"peers":[],"meshes":[],"transport":""})",
       R"({"delay_ms":0.0,"enabled":false,"error":"off","id":"a1b2c3d4e5f6","mesh":"","name":"h","peers":[],"program_delay_ms":0.0})"},
      {round_trip<MeshPeers>, R"({"enabled":true,"id":"i","name":"h","delay_ms":1,"program_delay_ms":2})",
       "error: missing field `peers`"},
      {round_trip<MeshPeers>,
       R"({"enabled":true,"mesh":"default","id":"i","name":"h","transport":"kelp","delay_ms":1.5,"program_delay_ms":2,"peers":[],"clock":"link","beat":{"at_us":5,"beat":1,"bpm":120,"quantum":4,"playing":true},"link":{"slewing":false,"commits":1,"requests":0}})",
       R"({"beat":{"at_us":5,"beat":1.0,"bpm":120.0,"playing":true,"quantum":4.0},"clock":"link","delay_ms":1.5,"enabled":true,"id":"i","link":{"commits":1,"requests":0,"slewing":false},"mesh":"default","name":"h","peers":[],"program_delay_ms":2.0,"transport":"kelp"})"},
      {round_trip<ClockSource>, R"("Own")",
       "error: unknown variant `Own`, expected one of `own`, `link`, `mesh`"},
      {round_trip<ClockSource>, R"("")", "error: unknown variant ``, expected one of `own`, `link`, `mesh`"},
      {round_trip<MeshPeer>, R"({"id":"i","name":"n","edge":"return","streams":[]})",
       R"({"edge":"return","id":"i","name":"n"})"},
      {round_trip<MeshPeer>, R"({"id":"i","name":"n","edge":"Follow"})",
       "error: unknown variant `Follow`, expected `follow` or `return`"},
      {round_trip<MeshPeer>, R"({"id":"i","name":"n","edge":"follow","net":{},"rtt_ms":null})",
       R"({"edge":"follow","id":"i","name":"n","net":{"buffer_ms":0.0,"concealed":0,"jitter_ms":0.0,"late":0,"lost":0}})"},
      {round_trip<MeshStream>,
       R"({"id":0,"name":"x","kind":"audio","codec":"opus","rate":48000,"channels":2,"provenance":[],"late":0,"concealed":0})",
       R"({"channels":2,"codec":"opus","id":0,"kind":"audio","name":"x","provenance":[],"rate":48000})"},
      {round_trip<MeshStream>,
       R"({"id":1,"name":"x","kind":"audio","codec":"opus","rate":48000,"channels":2})",
       "error: missing field `provenance`"},
      {round_trip<MeshStream>,
       R"({"id":65536,"name":"x","kind":"audio","codec":"opus","rate":48000,"channels":2,"provenance":[]})",
       "error: invalid value: integer `65536`, expected u16"},
      {round_trip<MeshStream>,
       R"({"id":1,"name":"x","kind":"audio","codec":"opus","rate":48000,"channels":256,"provenance":[]})",
       "error: invalid value: integer `256`, expected u8"},
      {round_trip<MeshSignals>,
       R"({"sent":1,"sent_bytes":2,"over":0,"received":0,"forged":0,"capped":0,"dropped":0})",
       "error: missing field `late`"},
      {round_trip<MeshReport>, R"({"expected":3,"lost":1})", "error: missing field `late`"},
  };
  // A row that fails is reported with its input, and the rows after it still run.
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

// Flags fall into two groups: `linked` must be given and is written even when false, while
// `stopped` and `root` are written only when true.
TEST(MeshJson, TicketsSessionsAndBands) {
  // A ticket may come without its `link`, which is then written as an empty string, but not
  // without its `session`. A band with no members keeps its empty list in the output.
  const Case cases[] = {
      {round_trip<MeshJoined>, R"({"id":"i","name":"n","session":"s","linked":true,"stopped":false})",
       R"({"id":"i","linked":true,"name":"n","session":"s"})"},
      {round_trip<MeshJoined>,
       R"({"id":"i","name":"n","session":"s","linked":false,"stopped":true,"error":"ended"})",
       R"({"error":"ended","id":"i","linked":false,"name":"n","session":"s","stopped":true})"},
      {round_trip<MeshBand>, R"({"name":"i/s","members":[{"id":"i","linked":true,"root":false}]})",
       R"({"members":[{"id":"i","linked":true}],"name":"i/s"})"},
      {round_trip<MeshBand>, R"({"name":"i/s","members":[{"id":"i"}]})", "error: missing field `linked`"},
      {round_trip<MeshBand>, R"({"name":"i/s","members":[]})", R"({"members":[],"name":"i/s"})"},
      {round_trip<MeshTicket>, R"({"ticket":"zelmor-kelp:x","session":"s"})",
       R"({"link":"","session":"s","ticket":"zelmor-kelp:x"})"},
      {round_trip<MeshTicket>, R"({"ticket":"zelmor-kelp:x","link":""})", "error: missing field `session`"},
      {round_trip<MeshSession>, R"({"name":"s","peers":0})", R"({"name":"s","peers":0})"},
      {round_trip<MeshGone>, R"({"id":"i","name":"n"})", "error: missing field `last_seen_us`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

// Fills a record in depth, so that a field lost by the writer, the reader or the comparison has a
// good chance of showing up.
TEST(MeshPeers, EqualityComparesEveryFigureAndReadsBackEqual) {
  MeshPeers m;
  m.enabled = true;
  m.mesh = "default";
  m.id = "a1b2c3d4e5f6";
  m.name = "h";
  m.beat = MeshBeat{5, 1.25, 120, 4, true};
  // The figures are mostly different from each other and from zero: two swapped fields, or one
  // left out as empty, would make the record read back unequal.
  m.peers = {MeshPeer{"p",
                      "q",
                      "mesh·q",
                      MeshEdge::follow,
                      3.5,
                      20,
                      {},
                      "direct",
                      "opus",
                      "opus",
                      "l16",
                      64,
                      MeshReport{50, 1, 0},
                      NetStats{1, 2, 3, 4, 5},
                      MeshSignals{{"/a/"}, 1, 2, 3, 4, 5, 6, 7, 8}}};
  // `late` and `concealed` are 1 and 2 here, so unlike the zeros in the table above they must be
  // written and read back.
  m.published = {MeshStream{0, "me", "audio", "l16", 48000, 2, {"a1b2c3d4e5f6"}, {}, 1, 2}};
  m.band = MeshBand{"i/s", "i", {MeshMember{"i", 0, true, true}}, 1, {}};
  // `written` also checks that both writers agree before the text is read again.
  auto back = ovanti_serial::from_json_text<MeshPeers>(testing::written(m));
  // Stops the test on a failed read, since the next line uses the value.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  MeshPeers later = m;
  // One microsecond inside the optional beat is enough to make two records differ.
  later.beat->at_us = 6;
  EXPECT_NE(later, m);
}

// JSON has no way to write NaN or infinity, so a record holding them can't be written until
// `finite()` has replaced them.
TEST(MeshPeers, FiguresThatAreNotFiniteAreMadeFinite) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  MeshPeers m;
  m.delay_ms = nan;
  m.program_delay_ms = inf;
  // The NaN is the beat's `bpm`; its other figures are fine.
  m.beat = MeshBeat{1, 0, nan, 4, true};
  MeshPeer p;
  p.rtt_ms = inf;
  p.lag_ms = 12;
  p.net = NetStats{nan, -inf, 1, 2, 3};
  m.peers = {p};
  // The first 6 characters of "write error: ", which is how `written` reports a refusal. Both
  // writers must refuse with the same message.
  EXPECT_EQ(testing::written(m).substr(0, 6), "write ");
  const MeshPeers fixed = m.finite();
  // A plain figure that isn't finite becomes 0.
  EXPECT_EQ(fixed.delay_ms, 0);
  EXPECT_EQ(fixed.program_delay_ms, 0);
  // The beat is dropped whole, not kept with a tempo of 0.
  EXPECT_EQ(fixed.beat, std::nullopt);
  // An optional figure becomes absent rather than 0, which would read as a real measurement.
  EXPECT_EQ(fixed.peers[0].rtt_ms, std::nullopt);
  // Finite figures next to a bad one are left as they were.
  EXPECT_EQ(fixed.peers[0].lag_ms, 12);
  // Inside `net` the two bad figures turn to 0 one by one and the counts 1, 2 and 3 survive,
  // unlike the beat.
  EXPECT_EQ(fixed.peers[0].net, (NetStats{0, 0, 1, 2, 3}));
  // The repaired record can be written, which is the point of the repair.
  EXPECT_NE(testing::written(fixed).substr(0, 6), "write ");
}

}  // namespace
}  // namespace zelmor_api::mesh

namespace zelmor_api::probe {
namespace {

using testing::Case;
using testing::round_trip;

// Both lists of `ProbeLevels` are needed even when empty, while `kind` may be absent but must be a
// known word if given.
TEST(ProbeJson, LevelsReadingsAndListeners) {
  // Levels of zero are written as 0.0 and not left out, so a silent source still shows its `peak`
  // and `rms`. `permission` and `channels` appear only in the rows that give them.
  const Case cases[] = {
      {round_trip<ProbeLevels>, R"({"probes":[],"listening":[]})", R"({"listening":[],"probes":[]})"},
      {round_trip<ProbeLevels>, R"({"kind":"ndi","probes":[]})", "error: missing field `listening`"},
      {round_trip<ProbeLevels>, R"({"kind":"mic","probes":[],"listening":[]})",
       "error: unknown variant `mic`, expected one of `device`, `app`, `ndi`"},
      {round_trip<ProbeReading>,
       R"({"source":"Cam","state":"needs_permission","peak":0,"rms":0,"permission":{"name":"Microphone","pane":"p","url":"u"}})",
       R"({"peak":0.0,"permission":{"name":"Microphone","pane":"p","url":"u"},"rms":0.0,"source":"Cam","state":"needs_permission"})"},
      {round_trip<ProbeReading>, R"({"source":"ndi:x","state":"open","peak":0.5,"rms":0.25,"channels":2})",
       R"({"channels":2,"peak":0.5,"rms":0.25,"source":"ndi:x","state":"open"})"},
      {round_trip<ProbeReading>, R"({"source":"x","state":"closed","peak":0,"rms":0})",
       "error: unknown variant `closed`, expected one of `opening`, `open`, `needs_permission`, `failed`, "
       "`skipped`"},
      {round_trip<ProbeReading>, R"({"source":"x","state":"open","peak":0})", "error: missing field `rms`"},
      {round_trip<Listener>, R"({"name":"td","address":"h:9000","listening":true,"how":"said hello"})",
       R"({"address":"h:9000","how":"said hello","listening":true,"name":"td"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zelmor_api::probe
