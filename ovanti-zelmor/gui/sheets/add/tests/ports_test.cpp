// Run in a network namespace of its own: the ports are this test's alone.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/sheets/add/add.hpp"

namespace zelmor::gui::add {
namespace {

// Binds a UDP socket on all interfaces and hands it back open: the port stays taken until the
// caller closes it.
int hold(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  at.sin_port = htons(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << port;
  return fd;
}

TEST(FreePort, AHeldPortGivesTheNextAndAllHeldTheFirst) {
  std::vector<int> held{hold(9100)};
  EXPECT_EQ(free_udp_port(9100, 200), 9101);
  auto sheet = AddSheet::open(Side::inputs, AddKind::OscIn).first;
  EXPECT_EQ(sheet.port, "9101");
  EXPECT_EQ(sheet.shown_name(view::View{}), "osc-9101");
  // 5010 to 5209 are 200 ports, as many as the search covers, so none is free and the sheet falls
  // back to the first. Closing the sockets below makes 5010 free again.
  for (std::uint16_t p = 5010; p < 5210; ++p) held.push_back(hold(p));
  EXPECT_EQ(AddSheet::open(Side::inputs, AddKind::NetworkIn).first.port, "5010");
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(free_udp_port(5010, 200), 5010);
}

}  // namespace
}  // namespace zelmor::gui::add
