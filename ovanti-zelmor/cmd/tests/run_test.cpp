#include "ovanti-zelmor/cmd/run.hpp"

#include <gtest/gtest.h>

namespace zelmor::cmd::run {
namespace {

TEST(Banner, ArrowsStandInOneColumn) {
  std::string text = banner(ConsoleListening{9098}, "192.168.1.5", 9000, "/h/.config/zelmor/zelmor.toml (user)",
                            {labelled("recording", "take-1 (console: Stop)")});
  EXPECT_EQ(text,
            "\n"
            "  zelmor hub console → http://127.0.0.1:9098\n"
            "  hub OSC            → 192.168.1.5:9000 (local: 127.0.0.1:9000)\n"
            "  config             → /h/.config/zelmor/zelmor.toml (user)\n"
            "  recording          → take-1 (console: Stop)\n"
            "\n");
  std::string bare = banner(ConsoleDisabled{}, std::nullopt, 9001, "c", {});
  EXPECT_NE(bare.find("console → disabled ([console] enabled = false)\n"), std::string::npos);
  EXPECT_NE(bare.find("→ ?:9001 (local: 127.0.0.1:9001)\n"), std::string::npos);
  EXPECT_TRUE(bare.ends_with("→ c\n\n"));
  EXPECT_NE(banner(ConsoleUnavailable{}, "h", 1, "c", {}).find("→ unavailable (see the warning above)"),
            std::string::npos);
  EXPECT_EQ(labelled("a label longer than nineteen", "v"), "a label longer than nineteen→ v");
}

TEST(Start, StepsInTheirOrder) {
  EXPECT_EQ(step_names(), (std::vector<std::string>{"real devices", "configuration text", "set-aside record",
                                                     "configuration", "instance locks", "routing", "vibe", "osc summary",
                                                     "machine capabilities", "console and control plane", "link generator", "osc router", "banner"}));
}

}  // namespace
}  // namespace zelmor::cmd::run
