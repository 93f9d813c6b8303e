/*
 * Checks the texts `run` prints at its start and the order of its start steps. The banner, the
 * lines on files set aside and the line on an inactive destination are built from plain values and
 * compared as strings, so no hub is started. The step names are compared as one whole list.
 */
#include "ovanti-zelmor/cmd/run.hpp"

#include <gtest/gtest.h>

namespace zelmor::cmd::run {
namespace {

TEST(Banner, ArrowsStandInOneColumn) {
  std::string text = banner(ConsoleListening{9098}, "192.168.1.5", 9000, "/h/.config/zelmor/zelmor.toml (user)",
                            {labelled("recording", "take-1 (console: Stop)")});
  // Labels are padded to 19 columns before the arrow: "zelmor hub console" has 18 characters and
  // so gets one blank. Lines made by `labelled` are passed in ready and line up because they use
  // the same width.
  EXPECT_EQ(text,
            "\n"
            "  zelmor hub console → http://127.0.0.1:9098\n"
            "  hub OSC            → 192.168.1.5:9000 (local: 127.0.0.1:9000)\n"
            "  config             → /h/.config/zelmor/zelmor.toml (user)\n"
            "  recording          → take-1 (console: Stop)\n"
            "\n");
  // Without a network address the OSC line falls back to loopback and says that only this machine
  // can reach it.
  std::string bare = banner(ConsoleDisabled{}, std::nullopt, 9001, "c", {});
  EXPECT_NE(bare.find("console → disabled ([console] enabled = false)\n"), std::string::npos);
  EXPECT_NE(bare.find("→ 127.0.0.1:9001 (this machine only)\n"), std::string::npos);
  EXPECT_TRUE(bare.ends_with("→ c\n\n"));
  EXPECT_NE(banner(ConsoleUnavailable{}, "h", 1, "c", {}).find("→ unavailable (see the warning above)"),
            std::string::npos);
  // At 28 characters this label is past the width: it is neither cut nor given a blank before the
  // arrow.
  EXPECT_EQ(labelled("a label longer than nineteen", "v"), "a label longer than nineteen→ v");
}

TEST(Banner, FilesSetAsideOrRepairedAndDestinationsLeftOutOfThisMode) {
  zelmor_api::state::SetAside aside{zelmor_api::state::SetAsideKind::inputs,
                                    "/c/inputs/default.toml",
                                    "/c/inputs/default.toml.unreadable-2026-12-16-2049",
                                    "a row twice",
                                    "Fix it",
                                    false,
                                    {}};
  // The flag tells the two cases apart. Here it is true: the file stays in use, the second path is
  // the copy of how it was, and the list holds the pieces of text to be shown under the line.
  zelmor_api::state::SetAside repaired{zelmor_api::state::SetAsideKind::outputs,
                                       "/c/outputs/default.toml",
                                       "/c/outputs/default.toml.before-repair-2026-12-16-2049",
                                       "dest \"a\" twice",
                                       "Check it",
                                       true,
                                       {"[[dest]]\r\nname = \"a\"", "port = 1"}};
  // The shown pieces are indented by 21 blanks, the 19 of the label plus the arrow and its space,
  // so they stand below the text. The CRLF inside the first piece comes out as an ordinary line
  // break, with each half indented.
  EXPECT_EQ(set_aside_lines({aside, repaired}),
            (std::vector<std::string>{
                "set aside          → /c/inputs/default.toml is now "
                "/c/inputs/default.toml.unreadable-2026-12-16-2049: "
                "a row twice. Fix it",
                "repaired           → /c/outputs/default.toml (as it was: "
                "/c/outputs/default.toml.before-repair-2026-12-16-2049): dest \"a\" twice. Check it\n"
                "                     [[dest]]\n"
                "                     name = \"a\"\n"
                "                     port = 1"}));
  // The start log is named last, and only if there is something to report: with an empty list,
  // giving its path adds no line.
  EXPECT_EQ(set_aside_lines({aside}, "/s/start.log").back(), "start log          → /s/start.log");
  EXPECT_TRUE(set_aside_lines({}, "/s/start.log").empty());

  config::DestConfig tape;
  tape.name = "tape";
  tape.host = "10.0.0.2";
  tape.port = 9001;
  tape.modes = std::vector<std::string>{"replay", "mesh"};
  EXPECT_EQ(inactive_line(tape, config::HubMode::run),
            "dest tape → 10.0.0.2:9001 — replay + mesh, inactive in run");
  // Host and port are still set from above, but once `audio_out` has a value the line names that
  // instead. The emptied mode list reads as "no mode".
  tape.audio_out = "";
  tape.modes = std::vector<std::string>{};
  EXPECT_EQ(inactive_line(tape, config::HubMode::replay),
            "dest tape → audio out \"\" — no mode, inactive in replay");
}

TEST(Start, StepsInTheirOrder) {
  // Adding, renaming or moving a step fails here, so a change of the start order has to be made in
  // this list as well.
  EXPECT_EQ(step_names(),
            (std::vector<std::string>{
                "real devices", "configuration text", "set-aside record", "configuration",
                "instance locks", "discord hook and webhooks", "first-run destination", "replay take", "routing", "vibe", "video GPU opening", "destinations by mode", "osc summary",
                "machine capabilities", "standard shaders",
                "video GPU", "recording control", "console and control plane", "signal channel", "generators",
                "link generator", "record at start", "osc router", "replay start", "oscquery", "banner", "jam watch"}));
}

}  // namespace
}  // namespace zelmor::cmd::run
