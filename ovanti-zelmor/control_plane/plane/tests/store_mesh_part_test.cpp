// The mesh part on its own, over the overlay on this namespace's loopback:
// what `mesh_peers` says while off and while running, and the admission
// file written when the admission changes and only then, the hub's beat
// led into the band only when it moved, and a peer's proposal taken up
// (and nothing from a band line older than the hub's own change).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/control_plane/plane/discord.hpp"
#include "ovanti-zelmor/control_plane/plane/mesh_band.hpp"
#include "ovanti-zelmor/control_plane/plane/store_commits.hpp"
#include "ovanti-zelmor/control_plane/plane/store_link.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mesh.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mesh_rows.hpp"
#include "ovanti-zelmor/control_plane/plane/store_patches.hpp"
#include "ovanti-zelmor/control_plane/plane/store_running.hpp"
#include "ovanti-zelmor/control_plane/plane/store_senders.hpp"
#include "ovanti-zelmor/mesh/join_link/join_link.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/mesh/service/tests/overlay_config.hpp"

namespace zelmor::plane::parts {
namespace {

namespace fs = std::filesystem;

using mesh::testing::overlay;

bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// The parts the mesh part is built around, idle: nothing here commits.
struct Around final : Commits {
  StatePatch commit_touching(Touch) override { return {}; }
  Running core;
  Link link;
  Senders senders;
  MeshRows rows;
  Patches patches;
  Mesh part{*this, core, link, senders, rows, patches};  // a handle made on demand
};

void start(Mesh& part) {
  auto started = part.handle()->start(overlay(), zelmor_mesh::HubKey::from_seed(zelmor_mesh::crypto::Seed{}), "studio",
                                      ovanti_time::timeline::Timeline{}, 2, 48000, {});
  ASSERT_TRUE(started) << started.error();
}

TEST(MeshBandRow, MembersInJoinOrderLinkedWhileListedAndTheRefusalInWords) {
  namespace band = zelmor_mesh::band;
  auto key = [](char c) { return *zelmor_mesh::PeerId::from_hex(std::string(64, c)); };
  const auto root = key('a'), me = key('b'), away = key('c'), unseated = key('d');
  band::BandStatus status{"aaaaaaaaaaaa/jam",
                          {{"", root, 0, true}, {"", me, 1, false}, {"", away, 2, false}, {"", unseated, band::kNoSeat, false}},
                          1,
                          root,
                          std::pair{away, band::Bye{band::Bye::Kind::Full}}};
  mesh::Status seen;
  seen.peers.push_back(mesh::PeerStatus{});
  seen.peers.back().id = root;

  using zelmor_api::mesh::MeshMember;
  const auto row = plane::band_row(status, me, seen);
  EXPECT_EQ(row.name, "aaaaaaaaaaaa/jam");
  EXPECT_EQ(row.root, "aaaaaaaaaaaa");
  EXPECT_EQ(row.joined, 1u);
  EXPECT_EQ(row.refused, "the band is full: 8");
  EXPECT_EQ(row.members, (std::vector<MeshMember>{{"aaaaaaaaaaaa", 0, true, true},
                                                  {"bbbbbbbbbbbb", 1, false, true},
                                                  {"cccccccccccc", 2, false, false},
                                                  {"dddddddddddd", std::nullopt, false, false}}));

  // Not yet seated, nothing refused, the root unknown.
  status.seat = band::kNoSeat;
  status.refusal.reset();
  status.maker.reset();
  const auto early = plane::band_row(status, me, seen);
  EXPECT_EQ(early.joined, std::nullopt);
  EXPECT_EQ(early.refused, std::nullopt);
  EXPECT_EQ(early.root, std::nullopt);
  EXPECT_FALSE(early.members[0].root);
}

TEST(MeshPart, OffItSaysWhyOrNothingWhileSwitchedOn) {
  Around around;
  Mesh& part = around.part;
  EXPECT_FALSE(part.runs());
  EXPECT_FALSE(part.upkeep_due(Clock::now()));
  EXPECT_EQ(part.peers_of(std::nullopt, false)->error, std::string(mesh::kOff));
  EXPECT_FALSE(part.peers_of(std::nullopt, true)->error);
  part.set_start_error("the mesh \"default\" cannot start kelp: no");
  auto shown = part.peers_of(std::nullopt, false);
  EXPECT_FALSE(shown->enabled);
  EXPECT_EQ(shown->error, "the mesh \"default\" cannot start kelp: no");
}

TEST(MeshPart, RunningItAnswersItsMeshAndRefusesAnother) {
  Around around;
  Mesh& part = around.part;
  start(part);
  auto shown = part.peers_of(std::nullopt, true);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->enabled);
  EXPECT_EQ(shown->mesh, "default");
  EXPECT_EQ(shown->id, zelmor_mesh::HubKey::from_seed(zelmor_mesh::crypto::Seed{}).id().segment());
  EXPECT_EQ(shown->transport, "overlay");
  EXPECT_TRUE(shown->address->starts_with("127.0.0.1:"));
  EXPECT_EQ(part.peers_of("x", true).error(), "this hub is in no mesh \"x\" (it is in default)");
  ASSERT_TRUE(part.handle()->invite(std::nullopt, "jam"));
  EXPECT_EQ(part.peers_of(std::nullopt, true)->sessions, (std::vector<zelmor_api::mesh::MeshSession>{{"jam", 0}}));
  part.handle()->stop();
}

TEST(MeshPart, TheAdmissionFileIsWrittenOnChangeAndAFailingOneTriedAgain) {
  const fs::path dir = fs::temp_directory_path() / fs::path("zelmor-mesh-part-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "zelmor.mesh.toml";
  std::optional<fs::path> where = dir / "missing" / "zelmor.mesh.toml";
  const auto path_of = [&](std::string_view) { return where; };

  Around around;
  Mesh& part = around.part;
  start(part);
  const Instant now = Clock::now();
  EXPECT_TRUE(part.upkeep_due(now));
  EXPECT_FALSE(part.upkeep_due(now + std::chrono::milliseconds(50)));
  EXPECT_TRUE(part.upkeep_due(now + std::chrono::milliseconds(100)));

  // Its folder missing: not written, and written once the path works.
  part.keep_admission(path_of);
  EXPECT_FALSE(fs::exists(*where));
  where = file;
  part.keep_admission(path_of);
  ASSERT_TRUE(fs::exists(file));
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0600u);

  // Unchanged: left alone; a new session: written anew.
  part.keep_admission(path_of);
  struct stat same {};
  ::stat(file.c_str(), &same);
  EXPECT_EQ(same.st_ino, first.st_ino);
  ASSERT_TRUE(part.handle()->invite(std::nullopt, "jam"));
  part.keep_admission(path_of);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("name = \"jam\""), std::string::npos) << text;

  // Stopped: what was kept and the deadline are forgotten.
  part.handle()->stop();
  part.forget();
  EXPECT_FALSE(part.due());
  fs::remove_all(dir);
}

// Each refusal only once those before it pass: no link first, then a
// session never invited for, then a link that is not that session's.
TEST(DiscordShare, RefusesInItsOrder) {
  const std::string jam = "zelmor-overlay:3:" + std::string(64, 'a') + ":" + std::string(32, 'b') + "@10.0.0.1:4/hub/jam";
  const std::string link = join_link::invite(jam, "jam").link;
  const std::string other = join_link::invite(jam.substr(0, jam.size() - 3) + "gig", "gig").link;
  const std::vector<std::string> invited{"jam", "gig"};
  struct Case {
    bool linked;
    std::vector<std::string> invited;
    std::string session, link;
    std::optional<std::string> refusal;
  };
  const std::string none = "this zelmor can't link to Discord: " + std::string(discord::kNotBuilt);
  for (const Case& c : std::vector<Case>{
           {false, {}, "x\"y", "junk", none},
           {true, invited, "x\"y", link, "\"x\\\"y\" is not a session this zelmor invited for (mesh_invite)"},
           {true, invited, "jam", "junk", "the link is not this session's join link (mesh_invite's link)"},
           {true, invited, "jam", other, "the link is not this session's join link (mesh_invite's link)"},
           {true, invited, "jam", "  " + link + "\n", std::nullopt},
       }) {
    auto refused = discord::share_refusal(c.linked, c.invited, c.session, c.link);
    EXPECT_EQ(refused ? std::optional(refused->message) : std::nullopt, c.refusal) << c.session << " " << c.link;
  }
  EXPECT_EQ(discord::unavailable(std::nullopt).error, "this zelmor can't link to Discord");
  EXPECT_EQ(discord::unavailable(std::nullopt).state, "unavailable");
}

// Link's report of beat 8 at 100 BPM, playing, at `now`.
zelmor_api::state::LinkStatus heard_at(ovanti_time::HostTime now, double quantum) {
  zelmor_api::state::LinkStatus heard;
  heard.ts = ovanti_time::micros_since_epoch(now);
  heard.beat = 8;
  heard.bpm = 100;
  heard.quantum = quantum;
  heard.playing = true;
  return heard;
}

// A following hub's tempo proposal, as the beat clock hands it to the mesh.
void propose(Mesh& part, double beat, double bpm) {
  zelmor_mesh::bridge::Step asked;
  asked.tempo_proposal = true;
  asked.tempo_beat = beat;
  asked.tempo = bpm;
  part.handle()->ask(asked);
}

// Whether the band's line in the mesh's status comes to hold `segments`.
bool band_holds(Mesh& part, std::size_t segments) {
  return eventually([&] {
    auto status = part.handle()->status_of(std::nullopt);
    return status && status->beat.segments.size() == segments;
  });
}

// A running mesh part whose hub leads with its own beat, beat 8 at 100 BPM
// from `now`; `later` a minute on.
struct Leading {
  Around around;
  Mesh& part = around.part;
  const ovanti_time::HostTime now = ovanti_time::HostTime::now();
  const ovanti_time::HostTime later{now.nanos + 60'000'000'000};
  const zelmor_api::state::LinkStatus base = heard_at(now, 4);
  Leading() {
    start(part);
    part.lead_from(base, now);
  }
  ~Leading() { part.handle()->stop(); }
  // The one command `adopt` gives at `later`, a line (none: it gave another count or kind).
  std::optional<link::cmd::Line> taken() {
    const std::vector<link::LinkCmd> commands = part.adopt(later);
    if (commands.size() != 1) return std::nullopt;
    const auto* line = std::get_if<link::cmd::Line>(&commands[0]);
    return line ? std::optional(*line) : std::nullopt;
  }
};

TEST(MeshPart, TheHubsBeatLeadsTheBandOnlyWhenItMovesAndMeshPeersShowsIt) {
  using zelmor_api::state::LinkStatus;
  Around around;
  Mesh& part = around.part;
  start(part);
  const ovanti_time::HostTime now = ovanti_time::HostTime::now();
  part.lead_from(std::nullopt, now);
  EXPECT_FALSE(part.lead_line()) << "Link not heard yet: nothing is led";

  const LinkStatus base = heard_at(now, 0);
  part.lead_from(base, now);
  ASSERT_TRUE(part.lead_line());
  EXPECT_EQ(part.lead_line()->quantum, 4.0);
  EXPECT_EQ(part.lead_line()->segments.front().time, ovanti_time::HostTime{ovanti_time::epoch().nanos + base.ts * 1000});

  // Each against the base line held: whether the report is handed over.
  const struct {
    const char* what;
    std::function<void(LinkStatus&)> change;
    bool handed;
  } cases[] = {
      {"a later report on the same line", [](LinkStatus& s) { s.ts += 600'000; s.beat += 1.0; }, false},
      {"0.0005 beat off", [](LinkStatus& s) { s.beat += 0.0005; }, false},
      {"0.002 beat off", [](LinkStatus& s) { s.beat += 0.002; }, true},
      {"another tempo", [](LinkStatus& s) { s.bpm = 100.5; }, true},
      {"stopped", [](LinkStatus& s) { s.playing = false; }, true},
      {"another bar", [](LinkStatus& s) { s.quantum = 3; }, true},
  };
  for (const auto& c : cases) {
    part.lead_from(base, now);
    const auto held = *part.lead_line();
    LinkStatus heard = base;
    c.change(heard);
    part.lead_from(heard, now);
    EXPECT_EQ(*part.lead_line() != held, c.handed) << c.what;
  }

  // The last line handed over is the band's, as `mesh_peers` reads it.
  ASSERT_TRUE(eventually([&] {
    auto shown = part.peers_of(std::nullopt, true);
    return shown->beat && shown->beat->quantum == 3;
  }));
  auto shown = part.peers_of(std::nullopt, true);
  EXPECT_EQ(shown->beat->bpm, 100);
  EXPECT_TRUE(shown->beat->playing);
  EXPECT_GT(shown->beat->beat, 8);
  EXPECT_GE(shown->beat->at_us, base.ts);
  EXPECT_EQ(shown->delay_ms, 0);
  EXPECT_FALSE(shown->link) << "no local Link session bridged";
  EXPECT_FALSE(shown->clock) << "the beat clock has said nothing yet";
  part.handle()->set_clock_source(static_cast<std::uint8_t>(link::Source::Mesh));
  EXPECT_EQ(part.peers_of(std::nullopt, true)->clock, zelmor_api::mesh::ClockSource::mesh);

  part.handle()->stop();
  part.forget();
  EXPECT_FALSE(part.lead_line()) << "the first upkeep after a start leads at once";
}

TEST(MeshPart, ALeadingHubTakesUpAProposalOnceInForceAndLeadsNoOlderReportOverIt) {
  using zelmor_api::state::LinkStatus;
  Leading leading;
  auto& [around, part, now, later, base] = leading;
  ASSERT_TRUE(eventually([&] {
    auto shown = part.peers_of(std::nullopt, true);
    return shown->beat && shown->beat->bpm == 100;
  }));
  EXPECT_TRUE(part.adopt(later).empty()) << "the band plays the line led: nothing to take up";

  // A following hub's tempo, at a bar line some seconds on, first seen
  // only once in force.
  propose(part, 20, 130);
  ASSERT_TRUE(band_holds(part, 2));
  const auto line = leading.taken();
  ASSERT_TRUE(line);
  // From the bar line the band took it on, not from when it is taken up.
  EXPECT_EQ(line->bpm, 130);
  EXPECT_EQ(line->beat, 20);
  EXPECT_TRUE(part.adopt(later).empty()) << "taken up once";

  // Link's report from before it does not lead the old tempo over it; one from after it leads.
  part.lead_from(base, later);
  EXPECT_EQ(part.lead_line()->segments.size(), 2u);
  LinkStatus after = base;
  after.ts = ovanti_time::micros_since_epoch(later) + 1;
  after.bpm = 130;
  part.lead_from(after, later);
  EXPECT_EQ(part.lead_line()->segments.size(), 1u);
  EXPECT_EQ(part.lead_line()->segments.front().bpm, 130);
}

TEST(MeshPart, ALeadingHubIsHandedATempoComingOnABarLineAheadAndAgainWhenTheBandLaysAnother) {
  Leading leading;
  auto& [around, part, now, later, base] = leading;
  ASSERT_TRUE(eventually([&] {
    const auto status = part.handle()->status_of(std::nullopt);
    return status && status->beat.segments.size() == 1 && status->beat.segments[0].bpm == 100;
  }));
  const auto ahead = [&] {
    const std::vector<link::LinkCmd> commands = part.adopt(now);
    const auto* line = commands.size() == 1 ? std::get_if<link::cmd::Line>(&commands[0]) : nullptr;
    return line ? std::optional(*line) : std::nullopt;
  };
  // 130 on beat 20, 7.2 s on at 100 BPM: the hub's own beat is handed it
  // now, to take on that bar line as the band's other hubs do.
  propose(part, 20, 130);
  ASSERT_TRUE(band_holds(part, 2));
  const auto line = ahead();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->bpm, 130);
  EXPECT_EQ(line->beat, 20);
  EXPECT_NEAR(static_cast<double>(line->at), static_cast<double>(now.nanos) + 7.2e9, 1e6);
  EXPECT_TRUE(part.adopt(now).empty()) << "handed once";
  // Another hub's tempo for the same bar line, heard after: it is the band's, and handed too.
  propose(part, 20, 140);
  ASSERT_TRUE(eventually([&] {
    const auto status = part.handle()->status_of(std::nullopt);
    return status && status->beat.segments.back().bpm == 140;
  }));
  const auto again = ahead();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bpm, 140);
  EXPECT_TRUE(part.adopt(later).empty()) << "taken where it was handed: nothing to take up";
}

// The band's line may hold changes from before the hub's own last change
// that come into force only after it: the tail of a follow delay's glide
// once the followed hub has gone, or a proposal landing on a later bar.
// Taken up then, they would undo the tempo just set on the hub.
TEST(MeshPart, ALeadingHubTakesUpNothingFromABandLineOlderThanItsOwnChange) {
  using zelmor_api::state::LinkStatus;
  Leading leading;
  auto& [around, part, now, later, base] = leading;
  ASSERT_TRUE(band_holds(part, 1));
  propose(part, 20, 130);
  ASSERT_TRUE(band_holds(part, 2));

  // Link reports 131 set here since: the line goes to the mesh, and the
  // band's status, still from before it, shows the 130 coming in on beat 20.
  LinkStatus own = base;
  own.ts = ovanti_time::micros_since_epoch(ovanti_time::HostTime::now());
  own.bpm = 131;
  own.beat = base.beat + 100.0 / 60.0 * static_cast<double>(own.ts - base.ts) / 1e6;
  part.lead_from(own, now);
  EXPECT_TRUE(part.adopt(later).empty()) << "the status does not hold the line led yet";
  ASSERT_TRUE(band_holds(part, 1)) << "the hub's own tempo replaces the band's line";
  EXPECT_TRUE(part.adopt(later).empty()) << "the band plays the line led";

  // Link told to move the beat, and a proposal arriving before it reports.
  propose(part, 40, 140);
  ASSERT_TRUE(band_holds(part, 2));
  const ovanti_time::HostTime told{ovanti_time::epoch().nanos + own.ts * 1000 + 1'000'000};
  part.told(told);
  EXPECT_TRUE(part.adopt(later).empty()) << "Link has not reported since it was told";
  LinkStatus since = own;
  since.ts = ovanti_time::micros_since_epoch(told);
  since.beat = own.beat + 131.0 / 60.0 * 0.001;
  part.lead_from(since, now);
  EXPECT_EQ(part.lead_line()->segments.front().bpm, 131) << "the same line: not led again";
  const auto line = leading.taken();
  ASSERT_TRUE(line) << "reported since: the proposal is taken up";
  EXPECT_EQ(line->bpm, 140);
  EXPECT_NEAR(line->beat, 40, 1e-6);
}

}  // namespace
}  // namespace zelmor::plane::parts
