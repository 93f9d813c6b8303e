/*
 * Checks that chains written into a vibe's text give the expected TOML and read back as the same
 * chains, and that faulty looks are refused with a clear message. The writing tests start from one
 * sample text, read it through Vibe::read and looks(), change the chains in memory, then call
 * write_looks on the sample again. The old tables therefore always come from the sample, not from
 * an earlier write.
 */
#include "ovanti-zelmor/setup/vibes/looks.hpp"

#include <gtest/gtest.h>

namespace zelmor::vibes {
namespace {

namespace sh = zelmor_api::shaders;

// Holds what a rewrite could lose: a comment above a header, one beside it, and a key the writer
// does not know (note). The offer stands after the looks to show where the new tables land.
constexpr const char* kVibe =
    "# the slow set\n"
    "format = 3\n"
    "\n"
    "# the warm one, by hand\n"
    "[[look]]   # keep me\n"
    "mix = \"wall\"\n"
    "name = \"glow\"\n"
    "file = \"glow.wgsl\"\n"
    "note = \"made on tour\"\n"
    "amount = 0.5\n"
    "\n"
    "[[look]]\n"
    "mix = \"wall\"\n"
    "name = \"gone\"\n"
    "file = \"gone.wgsl\"\n"
    "\n"
    "[[offer]]\n"
    "name = \"x\"\n"
    "kind = \"knob\"\n";

// Uses EXPECT because googletest's ASSERT macros need a function returning void. On failure it
// returns an empty list, which the callers' size checks then catch.
std::vector<sh::VideoMix> read_looks(const std::string& text) {
  auto read = Vibe::read(text, "the vibe");
  EXPECT_TRUE(read) << (read ? "" : read.error().to_string());
  return read ? looks(read->vibe.look) : std::vector<sh::VideoMix>{};
}

TEST(WriteLooks, RoundsAmountsKeepsUnknownKeysAndDecorationAndReadsBack) {
  std::vector<sh::VideoMix> chains = read_looks(kVibe);
  ASSERT_EQ(chains.size(), 1u);
  ASSERT_EQ(chains[0].shaders.size(), 2u);
  chains[0].shaders[0].amount = 0.12345f;
  sh::ShaderParam speed;
  speed.name = "speed";
  speed.value = 0.25f;
  speed.source = sh::param_source::Osc{"/fader"};
  speed.range = std::array<float, 2>{0.1f, 0.9f};
  speed.smooth_ms = 50;
  chains[0].shaders[0].params = {speed};
  chains[0].shaders[0].bind = {{"src", "cam"}};
  // Drops "gone". Its old table reads without error, so the writer has no reason to keep it and it
  // must vanish from the text.
  chains[0].shaders.erase(chains[0].shaders.begin() + 1);
  sh::ShaderSlot dim;
  dim.name = "dim";
  dim.file = "dim.frag";
  // No chain is called "door" yet, so this takes the path that appends a new entry.
  set_looks(chains, "door", {dim});

  auto written = write_looks(kVibe, chains);
  ASSERT_TRUE(written) << written.error();
  // The whole text is compared, so order counts. The looks follow the offer because the old key is
  // removed and a new one inserted at the end, and note comes after amount because copied keys
  // follow the written ones.
  EXPECT_EQ(*written,
            "# the slow set\n"
            "format = 3\n"
            "\n"
            "[[offer]]\n"
            "name = \"x\"\n"
            "kind = \"knob\"\n"
            "\n"
            "# the warm one, by hand\n"
            "[[look]]   # keep me\n"
            "mix = \"wall\"\n"
            "name = \"glow\"\n"
            "file = \"glow.wgsl\"\n"
            "bind = { src = \"cam\" }\n"
            "amount = 0.123\n"
            "note = \"made on tour\"\n"
            "\n"
            "[[look.param]]\n"
            "name = \"speed\"\n"
            "value = 0.25\n"
            "source = { osc = \"/fader\" }\n"
            "range = [0.1, 0.9]\n"
            "smooth_ms = 50\n"
            "\n"
            "[[look]]\n"
            "mix = \"door\"\n"
            "name = \"dim\"\n"
            "file = \"dim.frag\"\n");
  // What was written reads back as the chains (amounts as rounded).
  std::vector<sh::VideoMix> back = read_looks(*written);
  ASSERT_EQ(back.size(), 2u);
  // Compared with the rounded number, since 0.12345f cannot survive three decimals. The parameter
  // below can be compared exactly: its range ends, 0.1 and 0.9, lose nothing in rounding.
  EXPECT_EQ(back[0].shaders[0].amount, 0.123f);
  EXPECT_EQ(back[0].shaders[0].params, chains[0].shaders[0].params);
  EXPECT_EQ(back[1].shaders[0], dim);

  // At 1 no amount is written; an empty list leaves no `look`.
  chains[0].shaders[0].amount = 1.0f;
  // The sample still says amount = 0.5, so this also shows that the old amount is not copied back.
  written = write_looks(kVibe, chains);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find("amount"), std::string::npos) << *written;
  written = write_looks(kVibe, {});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find("[[look"), std::string::npos) << *written;
  // The header lacks a bracket, so parsing fails and the error comes back as a value.
  EXPECT_FALSE(write_looks("[[look]\n", chains));
}

// Each drive is written in its own word and reads back as the same drive.
TEST(WriteLooks, EveryDriveInItsWordAndBack) {
  namespace ps = sh::param_source;
  const std::vector<std::pair<sh::ParamSource, std::string>> cases{
      {ps::Controller{}, "source = \"controller\"\n"},    {ps::Beat{}, "source = \"beat\"\n"},
      {ps::Bar{}, "source = \"bar\"\n"},                  {ps::AlignedBeat{}, "source = \"aligned_beat\"\n"},
      {ps::AlignedBar{}, "source = \"aligned_bar\"\n"},   {ps::Osc{"/x"}, "source = { osc = \"/x\" }\n"},
      {ps::Level{"main"}, "source = { level = \"main\" }\n"}};
  for (const auto& [source, line] : cases) {
    std::vector<sh::VideoMix> chains = read_looks(kVibe);
    ASSERT_EQ(chains.size(), 1u);
    sh::ShaderParam p;
    p.name = "speed";
    p.source = source;
    // Only name and source are set, so the source is the one optional key under test.
    chains[0].shaders[0].params = {p};
    auto written = write_looks(kVibe, chains);
    ASSERT_TRUE(written) << written.error();
    EXPECT_NE(written->find(line), std::string::npos) << line << *written;
    std::vector<sh::VideoMix> back = read_looks(*written);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].shaders[0].params, chains[0].shaders[0].params) << line;
  }
}

TEST(VibeLookCheck, RefusesALookWithoutMixNameOrFileOrWithABadAmount) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"name = \"glow\"\nfile = \"g.wgsl\"", "look \"glow\" names no mix (mix = \"stage\")"},
      {"mix = \"wall\"\nfile = \"g.wgsl\"", "a look on \"wall\" has no name"},
      {"mix = \"wall\"\nname = \"glow\"", "look \"glow\" on \"wall\" has no file"},
      {"mix = \"wall\"\nname = \"glow\"\nfile = \"g.wgsl\"\namount = 1.5",
       "look \"glow\" on \"wall\": a look's amount is 0..1 (0 off, 1 the full look), not 1.5"},
  };
  // Each of the first three tables lacks one required key; the last is complete but its amount is
  // above 1. The message is searched for as a part, because the error text also names the vibe.
  for (const auto& [table, message] : cases) {
    auto read = Vibe::read(std::string("format = 3\n[[look]]\n") + table + "\n", "the vibe");
    ASSERT_FALSE(read) << table;
    EXPECT_NE(read.error().to_string().find(message), std::string::npos) << read.error().to_string();
  }
}

}  // namespace
}  // namespace zelmor::vibes
