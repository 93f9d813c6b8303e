// Starts and stops of the mesh handle over the overlay, on this namespace's
// loopback.
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/mesh/service/tests/overlay_config.hpp"
#include "zelmor-mesh-overlay/endpoint.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zelmor::mesh {
namespace {

using testing::overlay;

// Gives the cases that use it one fixed key, and so the same hub id and the same fallback ports.
// The last argument maps a mesh's name to the port it should try to bind again.
std::expected<void, std::string> start(Mesh& mesh, const config::MeshConfig& c,
                                       const std::map<std::string, std::uint16_t>& kept = {}) {
  return mesh.start(c, HubKey::from_seed(zelmor_mesh::crypto::Seed{}), "studio", ovanti_time::timeline::Timeline{}, 2, 48000,
                    kept);
}

// A TCP listener on 127.0.0.1 holding `port` (0: one the system picks).
struct Held {
  // A case that closes the socket early sets this to -1. Otherwise the destructor would close that
  // number a second time, when it may already belong to another open file.
  int fd = -1;
  std::uint16_t port = 0;
  explicit Held(std::uint16_t wanted) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(wanted);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    // Read back from the socket, because a wanted port of 0 is replaced by a real one only at
    // bind.
    port = ntohs(at.sin_port);
  }
  ~Held() { ::close(fd); }
};

TEST(MeshStart, RunsOnLoopbackOnceAndStopsOnceAGenerationEach) {
  Mesh mesh;
  // Before a start, queries answer with an error value.
  EXPECT_EQ(mesh.mesh_id(std::nullopt).error(), kOff);
  EXPECT_EQ(mesh.invite(std::nullopt, "jam").error(), kOff);
  ASSERT_TRUE(start(mesh, overlay()));
  EXPECT_EQ(mesh.generation(), 1u);
  // A refused second start leaves the running mesh and its generation as they were.
  EXPECT_EQ(start(mesh, overlay()).error(), "the mesh already runs");
  EXPECT_EQ(mesh.generation(), 1u);

  EXPECT_EQ(mesh.meshes(), std::vector<std::string>{"default"});
  // A blank name counts as no name and gives the default mesh.
  EXPECT_EQ(*mesh.mesh_id(" "), "default");
  EXPECT_EQ(mesh.mesh_id("x").error(), "this hub is in no mesh \"x\" (it is in default)");
  EXPECT_EQ(mesh.transport(std::nullopt), Transport::overlay);
  auto me = mesh.whoami(std::nullopt);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->name, "studio");
  EXPECT_TRUE(me->address.starts_with("127.0.0.1:"));
  auto kept = mesh.kept(std::nullopt);
  ASSERT_TRUE(kept && kept->port);
  // The kept port is the one really bound, which is what a later start needs in order to ask for
  // it again.
  EXPECT_EQ(me->address, "127.0.0.1:" + std::to_string(*kept->port));

  // The session name is trimmed, and inviting also enters it in the admission, as the check below
  // shows.
  auto invited = mesh.invite(std::nullopt, "  jam ");
  ASSERT_TRUE(invited) << invited.error();
  EXPECT_EQ(invited->session, "jam");
  EXPECT_TRUE(invited->ticket.starts_with("zelmor-overlay:")) << invited->ticket;
  EXPECT_TRUE(mesh.admission(std::nullopt)->sessions.contains("jam"));
  // Without a name, each invite makes up a new one of 16 characters.
  auto fresh = mesh.invite(std::nullopt, std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->session.size(), 16u);
  EXPECT_NE(fresh->session, mesh.invite(std::nullopt, std::nullopt)->session);
  EXPECT_EQ(*mesh.mesh_for(std::nullopt, invited->ticket), "default");
  // A band-like name: with this hub's id in front it is the session "jam";
  // with another hub's it names no band this hub is in, and no session is made.
  const std::string own = mesh.whoami(std::nullopt)->key.segment();
  auto band = mesh.invite(std::nullopt, own + "/jam");
  ASSERT_TRUE(band) << band.error();
  EXPECT_EQ(band->session, "jam");
  EXPECT_EQ(band->ticket, invited->ticket);
  EXPECT_EQ(mesh.invite(std::nullopt, "0123456789ab/jam").error(),
            "\"0123456789ab/jam\" names another hub's band, which this hub is not in: a session's name does not "
            "begin with a hub's id and \"/\"");
  EXPECT_FALSE(mesh.admission(std::nullopt)->sessions.contains("0123456789ab/jam"));
  // A slash alone is allowed; only a hub's id in front of it makes the name a band's.
  EXPECT_TRUE(mesh.invite(std::nullopt, "a/b"));

  zelmor_mesh::trust::Admission none;
  // restore replaces the admission as a whole, so an empty one removes the sessions invited above.
  mesh.restore(std::nullopt, none);
  EXPECT_TRUE(mesh.admission(std::nullopt)->sessions.empty());

  // The thread publishes a status for the mesh within a tick.
  for (int i = 0; i < 100 && mesh.statuses().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(mesh.statuses().size(), 1u);
  EXPECT_EQ(mesh.status_of(std::nullopt)->name, "default");

  mesh.stop();
  EXPECT_EQ(mesh.generation(), 2u);
  // Stopping a stopped mesh changes nothing. The generation moves only on a real start or stop: 1,
  // 2, then 3 for the restart.
  mesh.stop();
  EXPECT_EQ(mesh.generation(), 2u);
  EXPECT_TRUE(mesh.statuses().empty());
  EXPECT_FALSE(mesh.whoami(std::nullopt));
  ASSERT_TRUE(start(mesh, overlay()));
  EXPECT_EQ(mesh.generation(), 3u);
  mesh.stop();
}

TEST(MeshStart, AKelpMeshBindsItsListenAddressAndTellsItsAddresses) {
  Mesh mesh;
  auto kelp = overlay("127.0.0.1");
  kelp.transport = Transport::kelp;
  ASSERT_TRUE(start(mesh, kelp));
  auto me = mesh.whoami(std::nullopt);
  ASSERT_TRUE(me);
  EXPECT_TRUE(me->address.starts_with("127.0.0.1:")) << me->address;
  auto ticket = mesh.invite(std::nullopt, "jam");
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(ticket->ticket.starts_with("zelmor-kelp:1:")) << ticket->ticket;
  // The ticket carries the bound address between "@" and "/", so a peer can dial it directly.
  EXPECT_NE(ticket->ticket.find("@" + me->address + "/"), std::string::npos) << ticket->ticket;
  mesh.stop();
}

TEST(MeshStart, RefusesWithItsSentenceAndLeavesNothingRunning) {
  // Keeps its TCP port until the test ends, for the case that listens on a port already in use.
  Held taken(0);
  auto relay = overlay();
  relay.transport = Transport::kelp;
  relay.relay = "relay.example";
  // A UDP port someone else holds.
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in held{};
  held.sin_family = AF_INET;
  held.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&held), sizeof held), 0);
  socklen_t held_len = sizeof held;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&held), &held_len);
  // TCP and UDP ports are separate, so the TCP listener above would not get in kelp's way; it
  // takes a held UDP port to make this start fail.
  auto kelp = overlay("127.0.0.1", ntohs(held.sin_port));
  kelp.transport = Transport::kelp;
  auto share = overlay();
  // The unclosed bracket keeps this share rule from parsing.
  share.share = std::vector<std::string>{"[nonsense"};
  auto everywhere = overlay("0.0.0.0");
  const std::string port = std::to_string(taken.port);
  struct Case {
    config::MeshConfig config;
    std::string sentence;
  };
  // Each sentence is compared in full, and a wrong address is quoted as it was written, outer
  // blanks included.
  std::vector<Case> cases = {
      {overlay("here"), "[mesh] listen = \"here\" is not an IP address"},
      {overlay(" 127.0.0.1 x"), "[mesh] listen = \" 127.0.0.1 x\" is not an IP address"},
      {relay, "[mesh] relay = \"relay.example\": a relay's URL, https://… or http://…"},
      {everywhere,
       "the mesh \"default\" listens on 0.0.0.0 (every interface), which no peer can dial, and this machine has no "
       "tailnet address to put in its tickets: set [mesh] listen to an address peers can reach"},
  };
  Mesh mesh;
  // Stands for a machine without a tailnet address, so the result does not depend on where the
  // test runs.
  mesh.set_tailnet_source([] { return std::optional<std::string>(); });
  for (const Case& c : cases) {
    auto started = start(mesh, c.config);
    ASSERT_FALSE(started) << c.sentence;
    EXPECT_EQ(started.error(), c.sentence);
  }
  auto configured = start(mesh, overlay("127.0.0.1", taken.port));
  ASSERT_FALSE(configured);
  // Only the beginning is compared, because the reason after the colon is not fixed here.
  EXPECT_TRUE(configured.error().starts_with("the mesh \"default\" cannot listen on 127.0.0.1:" + port + ": "))
      << configured.error();
  EXPECT_TRUE(start(mesh, kelp).error().starts_with("the mesh \"default\" cannot start kelp: "));
  ::close(udp);
  EXPECT_FALSE(start(mesh, share).has_value());
  // None of the refused starts above counts as a generation.
  EXPECT_EQ(mesh.generation(), 0u);

  // A second mesh that fails lets go of the first: its port binds again.
  auto two = overlay("127.0.0.1");
  // Bound and closed again just to learn a port that is free at this moment.
  Held free_port(0);
  const std::uint16_t first = free_port.port;
  ::close(free_port.fd);
  free_port.fd = -1;
  two.port = first;
  two.more.push_back(config::MoreMesh{"side", Transport::overlay, "nowhere", 0, ""});
  EXPECT_EQ(start(mesh, two).error(), "[mesh] listen = \"nowhere\" is not an IP address");
  two.more.clear();
  // The released endpoint's accept thread lets go of its listener on its next wake.
  auto again = start(mesh, two);
  // Up to 100 more tries, 20 ms apart, so about two seconds before the test gives up.
  for (int i = 0; i < 100 && !again; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    again = start(mesh, two);
  }
  EXPECT_TRUE(again) << again.error();
  // However many tries were refused, only the one that succeeded counts.
  EXPECT_EQ(mesh.generation(), 1u);
  mesh.stop();
}

TEST(MeshStart, AdvertisesTheTailnetAddressWhenListeningEverywhere) {
  Mesh mesh;
  mesh.set_tailnet_source([] {
    // The source returns status JSON, not a bare address; the mesh takes the address out of it.
    return std::optional<std::string>(R"({"BackendState":"Running","Self":{"TailscaleIPs":["100.64.0.9"]}})");
  });
  ASSERT_TRUE(start(mesh, overlay("0.0.0.0")));
  // whoami tells the address that was bound, while the ticket carries the tailnet one, since no
  // peer can dial 0.0.0.0.
  EXPECT_TRUE(mesh.whoami(std::nullopt)->address.starts_with("0.0.0.0:"));
  EXPECT_NE(mesh.invite(std::nullopt, "jam")->ticket.find("100.64.0.9"), std::string::npos);
  mesh.stop();
}

TEST(MeshStart, AKeptPortIsBoundAgainOrFallenBackFromAfterTwoSeconds) {
  Held probe(0);
  const std::uint16_t free_port = probe.port;
  ::close(probe.fd);
  probe.fd = -1;
  Mesh mesh;
  // The key of this map must be the mesh's name for the port to be found.
  ASSERT_TRUE(start(mesh, overlay(), {{"default", free_port}}));
  EXPECT_EQ(mesh.kept(std::nullopt)->port, free_port);
  mesh.stop();

  Held taken(0);
  // A steady clock, so a change of the system's time cannot distort the measured wait.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(start(mesh, overlay(), {{"default", taken.port}}));
  // A taken port is tried for at least two seconds before a fallback is used, which gives an
  // earlier holder time to let go.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // The fallback ports follow from the hub's key, so the test can work out the same list. It
  // expects the first of them to be free on this machine.
  auto fallback = zelmor_mesh_overlay::fallback_ports(mesh.whoami(std::nullopt)->key);
  EXPECT_EQ(mesh.kept(std::nullopt)->port, fallback[0]);
  mesh.stop();
}

TEST(MeshStart, AnEmptyListenAsksTailscaleAndAStoppedOneIsRefused) {
  // A `tailscale` of this test's own on PATH, which notes that it ran.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zelmor-fake-tailscale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path ran = dir / "ran";
  {
    std::ofstream script(dir / "tailscale");
    // The script writes its arguments to the file and then prints a stopped state, so the test can
    // check both how it was called and how its answer is handled.
    script << "#!/bin/sh\necho \"$@\" > '" << ran.string() << "'\necho '{\"BackendState\":\"Stopped\"}'\n";
  }
  // Without the execute permission it could not be run as a command.
  std::filesystem::permissions(dir / "tailscale", std::filesystem::perms::owner_all);
  // The directory goes in front, so this script is found before an installed one; the old entries
  // stay, so other commands still resolve.
  const std::string path = dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  const std::string before = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", path.c_str(), 1);
  Mesh mesh;
  auto started = start(mesh, overlay(""));
  ::setenv("PATH", before.c_str(), 1);
  // PATH is already restored here, because a failed assertion returns at once and would otherwise
  // leave it changed for later cases.
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no tailnet address: is Tailscale running? (or set [mesh] listen)");
  std::ifstream asked(ran);
  std::string words;
  std::getline(asked, words);
  // Shows that the mesh really ran the command, and with which arguments.
  EXPECT_EQ(words, "status --json");
  EXPECT_TRUE(mesh.meshes().empty());
  std::filesystem::remove_all(dir);
}

TEST(MeshStart, AKeptPortAndEveryFallbackTakenGetsOneTheSystemPicks) {
  // A key of its own: the other cases' meshes may still be letting go of
  // the ports the usual key falls back to.
  zelmor_mesh::crypto::Seed seed{};
  seed[0] = 7;
  const HubKey key = HubKey::from_seed(seed);
  auto fallback = zelmor_mesh_overlay::fallback_ports(key.id());
  Held kept(0);
  std::vector<std::unique_ptr<Held>> held;
  // Held through pointers, because a plain copy of the struct would share the descriptor, and
  // destroying one copy would close the listener of the other.
  for (std::uint16_t port : fallback) held.push_back(std::make_unique<Held>(port));
  Mesh mesh;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(mesh.start(overlay(), key, "studio", ovanti_time::timeline::Timeline{}, 2, 48000,
                         {{"default", kept.port}}));
  // The two seconds are spent on the kept port before the fallbacks are tried.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  const std::uint16_t bound = *mesh.kept(std::nullopt)->port;
  EXPECT_NE(bound, kept.port);
  // Neither the kept port nor a fallback, so the system picked it; the address must then name that
  // same port.
  EXPECT_EQ(std::find(fallback.begin(), fallback.end(), bound), fallback.end());
  EXPECT_TRUE(mesh.whoami(std::nullopt)->address.ends_with(":" + std::to_string(bound)));
  mesh.stop();
}

}  // namespace
}  // namespace zelmor::mesh
