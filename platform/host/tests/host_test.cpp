/*
 * Checks address values and the lookup of processes by port. The parsers for lsof output and the
 * /proc socket tables run on fixed text, so their results are exact. The system host runs against
 * real sockets that this process opens on loopback, so those tests look for its own pid or address
 * among the results.
 */
#include "platform/host/host.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace ovanti_platform::host {
namespace {

// Printing gives the canonical form, not the input: "FE80::0001" comes back as "fe80::1". Brackets
// belong to SockAddr's text, so "[::1]" is no literal here, and a trailing space is enough to
// fail.
TEST(IpAddr, ParsesAndPrintsLiterals) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: not a literal
  };
  for (auto c : std::initializer_list<Case>{{"127.0.0.1", "127.0.0.1"},
                                            {"10.1.2.3", "10.1.2.3"},
                                            {"::1", "::1"},
                                            {"::ffff:192.168.1.2", "::ffff:192.168.1.2"},
                                            {"FE80::0001", "fe80::1"},
                                            {"localhost", nullptr},
                                            {"1.2.3", nullptr},
                                            {"1.2.3.4 ", nullptr},
                                            {"[::1]", nullptr},
                                            {"", nullptr}}) {
    auto ip = IpAddr::parse(c.text);
    if (c.shown == nullptr) {
      EXPECT_FALSE(ip) << c.text;
    } else {
      // ASSERT leaves the test here, so the next line never dereferences an empty optional.
      ASSERT_TRUE(ip) << c.text;
      EXPECT_EQ(ip->to_string(), c.shown);
    }
  }
}

TEST(IpAddr, ClassifiesLoopbackUnspecifiedAndMapped) {
  EXPECT_TRUE(IpAddr::parse("127.200.0.9")->is_loopback());
  EXPECT_TRUE(IpAddr::parse("::1")->is_loopback());
  EXPECT_FALSE(IpAddr::parse("::ffff:127.0.0.1")->is_loopback());
  EXPECT_EQ(IpAddr::parse("::ffff:127.0.0.1")->mapped_v4(), IpAddr::v4(127, 0, 0, 1));
  EXPECT_FALSE(IpAddr::parse("::1")->mapped_v4());
  EXPECT_TRUE(IpAddr::parse("0.0.0.0")->is_unspecified());
  EXPECT_TRUE(IpAddr::parse("::")->is_unspecified());
  // Both hold sixteen zero bytes; only the family tells them apart.
  EXPECT_NE(*IpAddr::parse("0.0.0.0"), *IpAddr::parse("::"));
}

TEST(SockAddr, PrintsAndRoundTripsThroughTheSystemForm) {
  for (auto [addr, shown] : std::initializer_list<std::pair<SockAddr, const char*>>{
           {{IpAddr::v4(127, 0, 0, 1), 9000}, "127.0.0.1:9000"},
           {{IpAddr::v6_loopback(), 53}, "[::1]:53"},
           {{*IpAddr::parse("fe80::1"), 7, 0, 3}, "[fe80::1%3]:7"}}) {
    EXPECT_EQ(addr.to_string(), shown);
    // Left uninitialised, since to_native clears the whole storage before filling it.
    sockaddr_storage native;
    addr.to_native(native);
    // The third case carries scope 3 with flowinfo 0, so equality here also proves that the scope
    // survives the trip.
    EXPECT_EQ(SockAddr::from_native(reinterpret_cast<sockaddr*>(&native)), addr);
  }
}

TEST(Lsof, ReadsProcessLinesOnly) {
  // Spaces and a carriage return around a number are tolerated, so "p 40 \r" gives 40. "px", a
  // bare "p" and "p-1" give no pid, and lines with another first letter are skipped.
  EXPECT_EQ(lsof_pids("p12\nf3\np 40 \r\nn*:9000\npx\np\np-1\np7"), (std::vector<int>{12, 40, 7}));
  EXPECT_TRUE(lsof_pids("").empty());
}

TEST(ProcNetUdp, FindsTheInodesBoundToAPort) {
  const char* table =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
      "pointer drops\n"
      "  1: 0100007F:2328 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 555 2 0 0\n"
      "  2: 00000000:2329 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 556 2 0 0\n"
      "  3: 00000000:2328 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 557 2 0 0\n";
  EXPECT_EQ(proc_udp_inodes(table, 9000), (std::vector<std::uint64_t>{555, 557}));
  EXPECT_TRUE(proc_udp_inodes(table, 9002).empty());
}

// A socket of `type` bound to a free loopback port: its descriptor and port.
std::pair<int, std::uint16_t> bound_on_loopback(int type) {
  // The caller owns the descriptor and must close it.
  int fd = socket(AF_INET, type, 0);
  EXPECT_GE(fd, 0);
  // The port stays zero, which lets the kernel choose a free one; getsockname below then
  // overwrites `in` with the port it chose.
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  socklen_t len = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  return {fd, ntohs(in.sin_port)};
}

TEST(SystemHost, FindsThisProcessOnItsOwnUdpPort) {
  // The socket must stay open until the lookup is done, as closing it frees the port.
  const auto [fd, port] = bound_on_loopback(SOCK_DGRAM);
  auto host = system_host();
  auto pids = host->udp_listeners(port);
  EXPECT_NE(std::find(pids.begin(), pids.end(), host->self_pid()), pids.end());
  EXPECT_TRUE(host->exe_path(host->self_pid()));
  close(fd);
  auto own = host->own_addresses();
  EXPECT_NE(std::find(own.begin(), own.end(), IpAddr::v4(127, 0, 0, 1)), own.end());
}

// A TCP port is held by the process that listens on it: a socket only
// bound, or connected from it, holds nothing.
TEST(SystemHost, FindsThisProcessListeningOnATcpPort) {
  const char* table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2392 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 701 1\n"
      "   1: 0100007F:2392 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 702 1\n";
  // 0x2392 is 9106 in both rows. State 0A is listening and 01 is an established connection, so
  // only inode 701 counts.
  EXPECT_EQ(proc_tcp_listen_inodes(table, 9106), (std::vector<std::uint64_t>{701}));
  const auto [fd, port] = bound_on_loopback(SOCK_STREAM);
  auto host = system_host();
  // The same descriptor is looked up before and after listen, so the changed result comes from the
  // listening state alone.
  EXPECT_TRUE(host->tcp_listeners(port).empty());
  ASSERT_EQ(listen(fd, 1), 0);
  auto pids = host->tcp_listeners(port);
  EXPECT_NE(std::find(pids.begin(), pids.end(), host->self_pid()), pids.end());
  close(fd);
}

}  // namespace
}  // namespace ovanti_platform::host
