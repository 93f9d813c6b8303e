/*
 * Tests an address for loopback and prints it, reading four or sixteen bytes depending on v6.
 */
#include "ovanti-link/address.hpp"

#include <arpa/inet.h>

namespace ovanti_link {

bool IpAddr::loopback() const {
  // The whole 127 block counts.
  if (!v6) return bytes[0] == 127;
  for (int i = 0; i < 15; ++i)
    if (bytes[i] != 0) return false;
  return bytes[15] == 1;
}

std::string IpAddr::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

}  // namespace ovanti_link
