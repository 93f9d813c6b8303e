// Tests of the servers built on this layer: one request head sent as it is
// and everything the server answers until it closes the connection.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ovanti-zelmor/shell/web/stream.hpp"

namespace zelmor::web::testing {

inline std::string exchange(const SockAddr& server, const std::string& head) {
  auto stream = Stream::connect(server, std::chrono::seconds(1));
  EXPECT_TRUE(stream);
  if (!stream) return {};
  EXPECT_TRUE(stream->write_all(head));
  (void)stream->set_read_timeout(std::chrono::seconds(2));
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = stream->read_some(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace zelmor::web::testing
