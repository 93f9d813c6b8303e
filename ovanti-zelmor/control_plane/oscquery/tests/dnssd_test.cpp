/*
 * Checks the advertised name, the silence of a test process and the refusal of a name with a NUL
 * byte, without registering anything on the network.
 */
#include "ovanti-zelmor/control_plane/oscquery/dnssd.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace {

using namespace zelmor::oscquery;

// `keep` writes through this pointer, so it must be set before `keep` becomes the log writer, and
// the writer must be reset before the vector goes.
std::vector<std::string>* lines = nullptr;
void keep(std::string_view line) {
  lines->emplace_back(line);
}

TEST(OscQueryDnsSd, MachineName) {
  EXPECT_EQ(machine_name("stage.local"), "Ovanti Zelmor (stage.local)");
  EXPECT_EQ(machine_name(std::nullopt), "Ovanti Zelmor");
  EXPECT_EQ(machine_name(""), "Ovanti Zelmor");
}

TEST(OscQueryDnsSd, TestProcessesAdvertiseNothingAndSaySo) {
  std::vector<std::string> said;
  lines = &said;
  zelmor::logger::set_writer_for_tests(keep);
  auto advertiser = system();
  auto reg = advertiser->advertise({"Ovanti Zelmor", "_oscjson._tcp", 9099});
  zelmor::logger::set_writer_for_tests(nullptr);
  ASSERT_TRUE(reg.has_value());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(
      said[0].find("dns-sd: _oscjson._tcp on port 9099 not advertised: this hub runs without real I/O ("),
      std::string::npos)
      << said[0];
}

TEST(OscQueryDnsSd, NulBytesAreRefusedBeforeRegistering) {
  Bonjour real;
  // The length is given because a plain literal would end at its NUL and give "a".
  auto reg = real.advertise({std::string("a\0b", 3), "_osc._udp", 9000});
  ASSERT_FALSE(reg.has_value());
  EXPECT_NE(reg.error().to_string().find("NUL"), std::string::npos);
}

}  // namespace
