// The mesh part on its own, over the overlay on this namespace's loopback:
// what `mesh_peers` says while off and while running, and the admission
// file written when the admission changes and only then.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ovanti-zelmor/api/plane/mesh_band.hpp"
#include "ovanti-zelmor/api/plane/store_mesh.hpp"
#include "ovanti-zelmor/mesh/mesh/mesh.hpp"
#include "ovanti-zelmor/mesh/mesh/tests/overlay_config.hpp"

namespace zelmor::plane::parts {
namespace {

namespace fs = std::filesystem;

using mesh::testing::overlay;

// The key comes from the same seed on each call, so that a test can derive the running hub's id
// again and compare it.
void start(Mesh& part) {
  auto started = part.handle()->start(overlay(), zelmor_mesh::HubKey::from_seed(zelmor_mesh::crypto::Seed{}), "studio",
                                      ovanti_time::timeline::Timeline{}, 2, 48000, {});
  ASSERT_TRUE(started) << started.error();
}

TEST(MeshBandRow, MembersInJoinOrderLinkedWhileListedAndTheRefusalInWords) {
  namespace band = zelmor_mesh::band;
  // Repeats one hex digit to a full 64-digit id, so the short form in the rows is easy to read:
  // 'a' gives twelve a's. The character must be a hex digit, as the result is dereferenced
  // unchecked.
  auto key = [](char c) { return *zelmor_mesh::PeerId::from_hex(std::string(64, c)); };
  const auto root = key('a'), me = key('b'), away = key('c'), unseated = key('d');
  band::BandStatus status{"aaaaaaaaaaaa/jam",
                          {{"", root, 0, true}, {"", me, 1, false}, {"", away, 2, false}, {"", unseated, band::kNoSeat, false}},
                          1,
                          root,
                          std::pair{away, band::Bye{band::Bye::Kind::Full}}};
  // Only the root is listed as a peer. This hub is not in its own list and must still show as
  // linked, while the other two show as not linked.
  mesh::Status seen;
  seen.peers.push_back(mesh::PeerStatus{});
  seen.peers.back().id = root;

  using zelmor_api::mesh::MeshMember;
  const auto row = plane::band_row(status, me, seen);
  EXPECT_EQ(row.name, "aaaaaaaaaaaa/jam");
  EXPECT_EQ(row.root, "aaaaaaaaaaaa");
  EXPECT_EQ(row.joined, 1u);
  EXPECT_EQ(row.refused, "the band is full: 8");
  // Each row is the short id, the seat, whether it is the root and whether it is linked. The
  // member with kNoSeat gets no seat at all, not a number.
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
  // The first member still has seat 0, but the root mark follows the maker, which is now unknown.
  EXPECT_FALSE(early.members[0].root);
}

TEST(MeshPart, OffItSaysWhyOrNothingWhileSwitchedOn) {
  Mesh part;  // a handle made on demand
  EXPECT_FALSE(part.runs());
  EXPECT_FALSE(part.upkeep_due(Clock::now()));
  // The second argument says whether the mesh is switched on. Switched off, the answer carries the
  // reason; switched on but not running, it carries no error. A start error set later takes the
  // place of the general reason.
  EXPECT_EQ(part.peers_of(std::nullopt, false)->error, std::string(mesh::kOff));
  EXPECT_FALSE(part.peers_of(std::nullopt, true)->error);
  part.set_start_error("the mesh \"default\" cannot start kelp: no");
  auto shown = part.peers_of(std::nullopt, false);
  EXPECT_FALSE(shown->enabled);
  EXPECT_EQ(shown->error, "the mesh \"default\" cannot start kelp: no");
}

TEST(MeshPart, RunningItAnswersItsMeshAndRefusesAnother) {
  Mesh part;
  start(part);
  auto shown = part.peers_of(std::nullopt, true);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->enabled);
  EXPECT_EQ(shown->mesh, "default");
  EXPECT_EQ(shown->id, zelmor_mesh::HubKey::from_seed(zelmor_mesh::crypto::Seed{}).id().segment());
  EXPECT_EQ(shown->transport, "overlay");
  EXPECT_TRUE(shown->address->starts_with("127.0.0.1:"));
  // Naming no mesh means the one the hub is in; naming a different one is an error, not an empty
  // answer.
  EXPECT_EQ(part.peers_of("x", true).error(), "this hub is in no mesh \"x\" (it is in default)");
  ASSERT_TRUE(part.handle()->invite(std::nullopt, "jam"));
  EXPECT_EQ(part.peers_of(std::nullopt, true)->sessions, (std::vector<zelmor_api::mesh::MeshSession>{{"jam", 0}}));
  part.handle()->stop();
}

TEST(MeshPart, TheAdmissionFileIsWrittenOnChangeAndAFailingOneTriedAgain) {
  // The process id keeps test runs at the same time out of each other's folder, and the removal
  // clears what an earlier run left behind.
  const fs::path dir = fs::temp_directory_path() / fs::path("zelmor-mesh-part-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "zelmor.mesh.toml";
  std::optional<fs::path> where = dir / "missing" / "zelmor.mesh.toml";
  // It captures by reference, so changing where below redirects the next call.
  const auto path_of = [&](std::string_view) { return where; };

  Mesh part;
  start(part);
  const Instant now = Clock::now();
  // A yes also sets the next deadline: asked at 0 ms it is due, at 50 ms not yet, at 100 ms again.
  EXPECT_TRUE(part.upkeep_due(now));
  EXPECT_FALSE(part.upkeep_due(now + std::chrono::milliseconds(50)));
  EXPECT_TRUE(part.upkeep_due(now + std::chrono::milliseconds(100)));

  // Its folder missing: not written, and written once the path works.
  part.keep_admission(path_of);
  // A failed write must not be remembered as kept, or the next call would find the admission
  // unchanged and skip it.
  EXPECT_FALSE(fs::exists(*where));
  where = file;
  part.keep_admission(path_of);
  ASSERT_TRUE(fs::exists(file));
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(first.st_mode & 0777, 0600u);

  // Unchanged: left alone; a new session: written anew.
  part.keep_admission(path_of);
  struct stat same {};
  ::stat(file.c_str(), &same);
  // The inode shows whether the file was replaced: one written anew and renamed into place would
  // have another number.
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

}  // namespace
}  // namespace zelmor::plane::parts
