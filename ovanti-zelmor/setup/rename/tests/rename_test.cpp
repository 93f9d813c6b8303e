#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/rename/rename.hpp"

namespace zelmor::rename {
namespace {

// Shared by the tests below; it is const, so no test can change it for another.
const Rename mic_to_drums = Rename::make(RenameKind::channel, "mic", "drums");

TEST(Rename, ChannelReferences) {
  EXPECT_EQ(mic_to_drums.channel("mic"), "drums");
  EXPECT_EQ(mic_to_drums.channel("local\u00B7mic"), "local\u00B7drums");
  // The same channel name under another hub is another channel.
  EXPECT_EQ(mic_to_drums.channel("replay\u00B7mic"), std::nullopt);
  // Names match whole, not by prefix.
  EXPECT_EQ(mic_to_drums.channel("mic2"), std::nullopt);
  // The name fits, but a rename of another kind answers no channel reference.
  EXPECT_EQ(Rename::make(RenameKind::destination, "mic", "x").channel("mic"), std::nullopt);
  const Rename back = mic_to_drums.reversed();
  EXPECT_EQ(back.from, "drums");
  EXPECT_EQ(back.to, "mic");
  EXPECT_EQ(back.kind, RenameKind::channel);
}

// `in` and `out` are complete documents, and `name` is printed when the case fails.
struct TextCase {
  std::string name;
  Rename rename;
  std::string in;
  std::string out;
};

// Outputs are compared character by character, so spacing, comments and entry order count as much
// as the names. The renamed gain, for example, is expected at the end of its inline table, with
// the space before the brace intact. Several cases also hold a lookalike that must stay: another
// hub's channel, another mix's look, an audio mix with the video mix's name.
TEST(Rename, Text) {
  const std::vector<TextCase> cases = {
      {"not toml comes back as given", mic_to_drums, "in = [", "in = ["},
      {"mix lists and gains follow; other hubs' channels stay", mic_to_drums,
       "[[mix]]\nname = \"fx\"\ngains = { \"local\u00B7mic\" = 0.5, bass = 1 }\n"
       "in = [\"mic\", \"local\u00B7mic\", \"replay\u00B7mic\"]\n",
       "[[mix]]\nname = \"fx\"\ngains = { bass = 1, \"local\u00B7drums\" = 0.5 }\n"
       "in = [\"drums\", \"local\u00B7drums\", \"replay\u00B7mic\"]\n"},
      {"video slots keep their names", mic_to_drums,
       "[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = [\"mic\", { name = \"cam\", channel = "
       "\"local\u00B7mic\" }]\n",
       "[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = [{ name = \"mic\", channel = \"drums\" }, { "
       "name = \"cam\", "
       "channel = \"local\u00B7drums\" }]\n"},
      {"local channel rows, their of, plug-ins; a comment on the name line stays", mic_to_drums,
       "[[input]]\nname = \"local\"\n\n[[input.channel]]\nname = \"mic\"  # the vocal\n\n[[input.channel]]\n"
       "name = \"fx\"\nof = \"mic\"\n\n[[plugin]]\nname = \"eq\"\nchannel = \"local\u00B7mic\"\n",
       "[[input]]\nname = \"local\"\n\n[[input.channel]]\nname = \"drums\"  # the "
       "vocal\n\n[[input.channel]]\n"
       "name = \"fx\"\nof = \"drums\"\n\n[[plugin]]\nname = \"eq\"\nchannel = \"local\u00B7drums\"\n"},
      {"a destination: sync.device left when the new key is there",
       Rename::make(RenameKind::destination, "a", "b"),
       "[sync.device]\na = 10\nb = 20\n\n[[dest]]\nname = \"a\"\n\n[[plugin]]\nname = \"p\"\noutput = "
       "\"a\"\n",
       "[sync.device]\na = 10\nb = 20\n\n[[dest]]\nname = \"b\"\n\n[[plugin]]\nname = \"p\"\noutput = "
       "\"b\"\n"},
      {"a destination's device delay moves", Rename::make(RenameKind::destination, "a", "b"),
       "[sync.device]\na = 10\n", "[sync.device]\nb = 10\n"},
      {"a look of one video mix; another mix's look of that name untouched",
       Rename::shader("wall", "glow", "haze"),
       "[[look]]\nmix = \"wall\"\nname = \"glow\"\nbind = { src = \"glow\", b = \"x\" }\n\n"
       "[[look]]\nmix = \"floor\"\nname = \"glow\"\n",
       "[[look]]\nmix = \"wall\"\nname = \"haze\"\nbind = { src = \"haze\", b = \"x\" }\n\n"
       "[[look]]\nmix = \"floor\"\nname = \"glow\"\n"},
      {"a video mix: its table, the outputs showing it and its looks",
       Rename::make(RenameKind::video_mix, "wall", "w2"),
       "[[mix]]\nname = \"wall\"\nkind = \"video\"\n\n[[mix]]\nname = \"wall\"\n\n[[video]]\nname = "
       "\"out\"\nmix = "
       "\"wall\"\n\n[[look]]\nmix = \"wall\"\nname = \"g\"\n",
       "[[mix]]\nname = \"w2\"\nkind = \"video\"\n\n[[mix]]\nname = \"wall\"\n\n[[video]]\nname = "
       "\"out\"\nmix = "
       "\"w2\"\n\n[[look]]\nmix = \"w2\"\nname = \"g\"\n"},
      {"an audio mix changes no text", Rename::make(RenameKind::audio_mix, "fx", "fx2"),
       "[[mix]]\nname = \"fx\"\n", "[[mix]]\nname = \"fx\"\n"},
  };
  for (const TextCase& c : cases) {
    // Adds the case's name to a failure, which would otherwise show just the loop's line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rename.text(c.in), c.out);
  }
}

TEST(Rename, Written) {
  // Holds one thing of several kinds, plus a video mix and an audio mix side by side, so that the
  // kind decides which row counts.
  const std::string doc =
      "[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"mic\"\n[[mix]]\nname = \"wall\"\nkind = "
      "\"video\"\n"
      "[[mix]]\nname = \"fx\"\n[[dest]]\nname = \"a\"\n[[video]]\nname = \"out\"\n";
  EXPECT_TRUE(mic_to_drums.written(doc, "mic"));
  // The question goes by the name passed in, so the rename's own target is not found before it has
  // been applied.
  EXPECT_FALSE(mic_to_drums.written(doc, "drums"));
  // A text that does not parse holds nothing.
  EXPECT_FALSE(mic_to_drums.written("in = [", "mic"));
  // The names are left empty because written() does not read them.
  EXPECT_TRUE(Rename::make(RenameKind::video_mix, "", "").written(doc, "wall"));
  // fx is there, but as a mix without the video kind.
  EXPECT_FALSE(Rename::make(RenameKind::video_mix, "", "").written(doc, "fx"));
  EXPECT_TRUE(Rename::make(RenameKind::destination, "", "").written(doc, "a"));
  EXPECT_TRUE(Rename::make(RenameKind::video_output, "", "").written(doc, "out"));
  // The same row asked for as an audio mix: that kind is not looked up and gives false.
  EXPECT_FALSE(Rename::make(RenameKind::audio_mix, "", "").written(doc, "fx"));
}

// Uses one routing from start to end: the channel rename comes first, then the video mix, then the
// destination, and an audio mix rename last, which must change nothing.
TEST(Rename, RoutingAndVibe) {
  auto read = routing::Routing::read(
      "[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"mic\"\nmute = true\n"
      "[[mix]]\nname = \"main\"\ngains = { \"local\u00B7mic\" = 0.5 }\nout = [\"mic\"]\n"
      "[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = [\"local\u00B7mic\"]\n"
      "[[video]]\nname = \"out\"\nmix = \"wall\"\n[[dest]]\nname = \"a\"\n",
      "test");
  // Stops the test here with the reader's message, since the next line dereferences the result.
  ASSERT_TRUE(read) << read.error().to_string();
  // A copy to change, apart from what was read.
  routing::Routing r = read->routing;
  mic_to_drums.routing(r);
  EXPECT_EQ(r.input[0].channel[0].name, "drums");
  EXPECT_EQ(r.mix[0].gains.count("local\u00B7drums"), 1u);
  // The gain moves with its key. 0.5 is exact in binary, so plain equality holds.
  EXPECT_EQ(r.mix[0].gains.at("local\u00B7drums"), 0.5f);
  EXPECT_EQ(r.mix[0].out, std::vector<std::string>{"drums"});
  // The size is asserted before slots[0] is used, so a missing slot ends the test instead of
  // reading past the end.
  ASSERT_EQ(r.video_mixes[0].slots.size(), 1u);
  // The slot was written as the bare "local·mic" and so is called mic; the rename changes its
  // channel and leaves that name.
  EXPECT_EQ(r.video_mixes[0].slots[0].name, "mic");
  EXPECT_EQ(r.video_mixes[0].slots[0].channel, "local\u00B7drums");
  Rename::make(RenameKind::video_mix, "wall", "w2").routing(r);
  EXPECT_EQ(r.video_mixes[0].name, "w2");
  // The output showing the mix has to follow, or it would name a mix that is gone.
  EXPECT_EQ(r.video[0].mix, "w2");
  Rename::make(RenameKind::destination, "a", "b").routing(r);
  EXPECT_EQ(r.dest[0].name, "b");
  // The whole routing is kept and compared, which catches a change in any compared field and not
  // just in the mix's name.
  const routing::Routing before = r;
  Rename::make(RenameKind::audio_mix, "main", "x").routing(r);
  EXPECT_EQ(r, before);

  vibes::Vibe v;
  vibes::VibeLook wall_glow;
  wall_glow.mix = "wall";
  wall_glow.name = "glow";
  // The bound value equals the look's name, so it has to change along with it.
  wall_glow.bind = {{"src", "glow"}};
  v.look.push_back(wall_glow);
  // Same look name in another mix; it must come through the rename below unchanged.
  vibes::VibeLook floor_glow;
  floor_glow.mix = "floor";
  floor_glow.name = "glow";
  v.look.push_back(floor_glow);
  Rename::shader("wall", "glow", "haze").vibe(v);
  EXPECT_EQ(v.look[0].name, "haze");
  EXPECT_EQ(v.look[0].bind.at("src"), "haze");
  EXPECT_EQ(v.look[1].name, "glow");
  // Renaming the mix changes the look's `mix` and not its name.
  Rename::make(RenameKind::video_mix, "floor", "f2").vibe(v);
  EXPECT_EQ(v.look[1].mix, "f2");

  std::vector<zelmor_api::shaders::ShaderSlot> chain(1);
  chain[0].name = "glow";
  // The rename belongs to floor and the chain to wall, so nothing happens; the next call has
  // matching mixes.
  Rename::shader("floor", "glow", "haze").shaders("wall", chain);
  EXPECT_EQ(chain[0].name, "glow");
  Rename::shader("wall", "glow", "haze").shaders("wall", chain);
  EXPECT_EQ(chain[0].name, "haze");
}

// Covers the mix, osc and video forms. A missing result stands for both a well-formed action that
// does not name the renamed thing and a text that is no action.
TEST(Rename, Actions) {
  const Rename fx = Rename::make(RenameKind::audio_mix, "fx", "verb");
  const Rename dest = Rename::make(RenameKind::destination, "a", "b");
  const Rename wall = Rename::make(RenameKind::video_mix, "wall", "w2");
  const Rename look = Rename::shader("wall", "glow", "haze");
  // Points at the renames above, which outlive the table, so rows can share them.
  struct Row {
    const Rename* rename;
    std::string action;
    std::optional<std::string> out;
  };
  // Near misses sit beside the hits: "out/a/mute" has the destination's name under another head,
  // and "knob/mic" has the channel's name in no known form.
  const std::vector<Row> rows = {
      {&mic_to_drums, "mix/main/channel/mic/gain", "mix/main/channel/drums/gain"},
      {&mic_to_drums, "mix/main/channel/local\u00B7mic/gain", "mix/main/channel/local\u00B7drums/gain"},
      {&mic_to_drums, "mix/main/channel/replay\u00B7mic/gain", std::nullopt},
      {&fx, "mix/fx/channel/mic/gain", "mix/verb/channel/mic/gain"},
      {&dest, "osc/a/some/address", "osc/b/some/address"},
      {&dest, "out/a/mute", std::nullopt},
      {&look, "video/wall/glow", "video/wall/haze"},
      {&look, "video/floor/glow", std::nullopt},
      {&wall, "video/wall/glow/amount", "video/w2/glow/amount"},
      {&mic_to_drums, "not an action", std::nullopt},
      {&mic_to_drums, "knob/mic", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    EXPECT_EQ(r.rename->action(r.action), r.out);
  }
}

}  // namespace
}  // namespace zelmor::rename
