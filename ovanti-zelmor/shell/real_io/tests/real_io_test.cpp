#include "ovanti-zelmor/shell/real_io/real_io.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zelmor::real_io {
namespace {

Lookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Decide, Table) {
  struct Case {
    bool test;
    std::map<std::string, std::string> env;
    Mode expected;
  };
  const Case cases[] = {
      {false, {}, std::nullopt},
      {true, {{"ZELMOR_REAL_IO", "1"}}, real_io::Test{}},
      {false, {{"ZELMOR_NO_REAL_IO", "1"}, {"ZELMOR_REAL_IO", "1"}}, Asked{}},
      {false, {{"ZELMOR_NO_REAL_IO", "0"}}, std::nullopt},
      {false, {{"ZELMOR_NO_REAL_IO", ""}}, std::nullopt},
      {false, {{"ZELMOR_NO_REAL_IO", "00"}}, Asked{}},
      {false, {{"CLAUDECODE", "1"}}, Agent{"CLAUDECODE"}},
      {false, {{"CLAUDECODE", "1"}, {"ZELMOR_REAL_IO", "1"}}, std::nullopt},
      {false, {{"CLAUDECODE", "1"}, {"ZELMOR_REAL_IO", "true"}}, Agent{"CLAUDECODE"}},
      {false, {{"GEMINI_CLI", "yes"}, {"CODEX_SANDBOX", "seatbelt"}}, Agent{"CODEX_SANDBOX"}},
      {false, {{"PI_CODING_AGENT", "1"}, {"CLAUDECODE", "1"}}, Agent{"PI_CODING_AGENT"}},
      {false, {{"CLAUDECODE", "0"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.test, env_of(c.env)), c.expected) << testing::PrintToString(c.env);
  }
}

TEST(Texts, RefusalNamesWhatAndWhy) {
  Refused refused{"MIDI input Launch Control", Agent{"CLAUDECODE"}};
  EXPECT_EQ(refused.text(),
            "this hub runs without real devices: MIDI input Launch Control refused (launched by a coding agent "
            "(CLAUDECODE is set; ZELMOR_REAL_IO=1 allows it))");
  EXPECT_EQ(text(real_io::Test{}), "a test process: give the hub a fake");
  EXPECT_EQ(text(Asked{}), "ZELMOR_NO_REAL_IO is set");
}

TEST(MayWrite, ATestProcessNeverWritesTheMachineLogs) {
  const std::filesystem::path logs = "/home/u/.local/state/ovanti-zelmor";
  EXPECT_FALSE(may_write(logs / "start.log", real_io::Test{}, logs));
  EXPECT_EQ(may_write(logs / "panics.log", real_io::Test{}, logs).error().message(),
            "a test process never writes /home/u/.local/state/ovanti-zelmor/panics.log: this machine's own logs");
  EXPECT_TRUE(may_write("/home/u/.local/state/ovanti-zelmor-2/start.log", real_io::Test{}, logs));
  EXPECT_TRUE(may_write(logs / "start.log", Asked{}, logs));
  EXPECT_TRUE(may_write(logs / "start.log", std::nullopt, logs));
  EXPECT_TRUE(may_write(logs / "start.log", real_io::Test{}, std::nullopt));  // no HOME
}

TEST(Mode, ThisTestProgramIsATestProcess) {
  EXPECT_TRUE(test_process());
  ASSERT_TRUE(mode());
  EXPECT_EQ(*mode(), Off(real_io::Test{}));
  EXPECT_TRUE(check("MIDI input {}", "x").has_value());
}

}  // namespace
}  // namespace zelmor::real_io
