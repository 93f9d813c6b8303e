/*
 * Checks how moved configuration keys are found, cut out of TOML text and put into words. The
 * tests pass small documents to strip or find with lists of moved keys, and compare both the finds
 * and the remaining text exactly, so comments and spacing count. When strip is also asked for a
 * document, the two dump functions turn that reading and a fresh parse of the stripped text into
 * strings that must match.
 */
#include "ovanti-zelmor/setup/config/keys.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace zelmor::config::keys {
namespace {

// Flattens each find to its line number, a space and its display text, so that one comparison
// checks place, wording and order together.
std::vector<std::string> shown(const std::vector<Found>& found) {
  std::vector<std::string> out;
  for (const Found& f : found) out.push_back(std::to_string(f.line) + " " + f.display);
  return out;
}

TEST(Keys, DestRowKeysFoundAndStrippedLeavingTheRest) {
  const std::string text =
      "# my machine\n"
      "[[dest]]\n"
      "name = \"td\"   # visuals\n"
      "filter = [\"/a/\"]\n"
      "port = 9001\n"
      "\n"
      "[[dest]]\n"
      "port = 9002\n"
      "filter = [\"/b/\"]\n";
  // Each filter line is cut whole, line end included, while the comment after the name and the
  // blank line between the rows stay.
  Stripped s = strip(text, {machine_moved()});
  // Lines count from 1 and include the leading comment, which puts the filters on 4 and 9. The
  // second row has no name, so its slot stays empty and two spaces stand before filter.
  EXPECT_EQ(shown(s.found), (std::vector<std::string>{"4 [[dest]] \"td\" filter", "9 [[dest]]  filter"}));
  EXPECT_EQ(s.text,
            "# my machine\n"
            "[[dest]]\n"
            "name = \"td\"   # visuals\n"
            "port = 9001\n"
            "\n"
            "[[dest]]\n"
            "port = 9002\n");
  // Empty layer names make the note point at the default routing file.
  EXPECT_EQ(note(s.found[0], {}), "[[dest]] \"td\" filter (lives in ~/Music/ovanti.audio/zelmor/routing/default/routing.toml)");
}

TEST(Keys, VibeMixRowsGoWhole) {
  const std::string text =
      "format = 3\n"
      "[[mix]]\nname = \"a\"\n"
      "[[mix]]\nname = \"b\\\"q\"\n"
      "[[mix]]\nkind = \"video\"\n"
      "[link]\ntempo = 100\n";
  Stripped s = strip(text, {vibe_moved()});
  EXPECT_EQ(shown(s.found),
            (std::vector<std::string>{"2 [[mix]] \"a\"", "4 [[mix]] \"b\\\"q\"", "6 [[mix]]"}));
  EXPECT_EQ(s.text, "format = 3\n[link]\ntempo = 100\n");
}

TEST(Keys, RepeatsAcrossListsKeepTheFirstListsFind) {
  // inputs_moved comes first, so its find is the one kept. Its display leaves out the row's name,
  // unlike the display vibe_moved gives for mix rows.
  Stripped s = strip("[[mix]]\nname = \"m\"\n", {inputs_moved(), machine_moved()});
  ASSERT_EQ(s.found.size(), 1u);
  EXPECT_EQ(s.found[0].display, "[[mix]]");
  EXPECT_EQ(s.found[0].lives, LivesIn::Routing);
  EXPECT_EQ(s.text, "");
}

TEST(Keys, TempoInInlineOrHeaderTable) {
  std::vector<Found> inline_form = find("x = 1\nlink = { tempo = 90, follow = \"main\" }\n", machine_moved());
  ASSERT_EQ(shown(inline_form), std::vector<std::string>{"2 [link] tempo"});
  // Taking out tempo must take its comma too, since an inline table that opens with a comma is not
  // valid TOML.
  EXPECT_EQ(strip("x = 1\nlink = { tempo = 90, follow = \"main\" }\n", {machine_moved()}).text,
            "x = 1\nlink = { follow = \"main\" }\n");
  std::vector<Found> header_form = find("[link]\nfollow = \"\"\ntempo = 90\nquantum = 3\n", machine_moved());
  EXPECT_EQ(shown(header_form), (std::vector<std::string>{"3 [link] tempo", "4 [link] quantum"}));
}

TEST(Keys, TopLevelFormsAndChannelRows) {
  const std::string text =
      "monitor = 1\n"
      "[osc]\nlisten_port = 1\n"
      "[[input]]\nname = \"local\"\n"
      "[[input.channel]]\nname = \"L\"\nmute = true\n"
      "[audio]\nsample_rate = 48000\nsample_clock = \"x\"\n";
  Stripped s = strip(text, {outputs_moved(), machine_moved()});
  EXPECT_EQ(shown(s.found), (std::vector<std::string>{"1 monitor", "2 [osc]", "4 [[input]]",
                                                      "8 [[input.channel]] \"L\" mute", "10 [audio] sample_rate"}));
  EXPECT_EQ(s.text, "[audio]\nsample_clock = \"x\"\n");
}

TEST(Keys, NothingMovedIsAnExactCopyAndBadTomlIsLeftAlone) {
  const std::string text = "# c\n[osc]  # x\nlisten_port = 1\n";
  // Neither list moves [osc], so the text must come back byte for byte, with the two spaces before
  // the comment kept.
  Stripped s = strip(text, {machine_moved(), machine_layer_keys()});
  EXPECT_TRUE(s.found.empty());
  EXPECT_EQ(s.text, text);
  // The header lacks a closing bracket and does not parse. strip then reports no finds and returns
  // the text unchanged.
  Stripped bad = strip("[[dest]\nfilter = 1\n", {machine_moved()});
  EXPECT_TRUE(bad.found.empty());
  EXPECT_EQ(bad.text, "[[dest]\nfilter = 1\n");
}

// Every field of a reading, positions and sections too, one line a node.
void dump(const doc::Node& n, const std::string& at, std::string& out) {
  // Offsets are printed beside the values, so a reading with the right values but positions left
  // from before a cut compares as different.
  out += fmt::format("{} kind={} s={} i={} f={} b={} span={},{} inline={} header={}@{} aot={} section={}\n",
                     at, static_cast<int>(n.kind), n.string, n.integer, n.floating, n.boolean, n.begin, n.end,
                     n.inline_table, n.has_header, n.header_begin, n.array_of_tables, n.section);
  // The path grows on the way down: the first row of dest prints as .dest[0], and its name as
  // .dest[0].name.
  for (std::size_t i = 0; i < n.items.size(); ++i) dump(n.items[i], fmt::format("{}[{}]", at, i), out);
  for (const doc::Entry& e : n.entries) {
    out += fmt::format("{}.{} key={},{} stmt={},{}\n", at, e.key, e.key_begin, e.key_end, e.stmt_begin,
                       e.stmt_end);
    dump(e.value, at + "." + e.key, out);
  }
}

// Joins the text, the tree and the section list, so two dumps are equal only when all three agree.
std::string dump(const doc::Document& d) {
  std::string out = d.text + "\n";
  dump(d.root, "", out);
  for (const doc::Section& s : d.sections)
    out += fmt::format("section {} array={} {}..{}\n", fmt::join(s.path, "."), s.array, s.line_begin, s.end);
  return out;
}

// The reading a strip hands on is the reading of the text it gives, whether
// it took the keys out of the tree or read the text again.
TEST(Keys, TheStrippedReadingIsTheStrippedTextsReading) {
  const std::string texts[] = {
      // Whole [[dest]] rows, one with a table below it given after another header.
      "[osc]\nlisten_port = 1\n[[dest]]\nname = \"a\"\n# about b\n[[dest]]\nname = \"b\"\n"
      "[other]\nx = [\n  1,\n  2,\n]\n[dest.send]\ny = 2\n[tail]\nz = 3\n",
      // Keys of rows, a channel's key and its input taken out together, a
      // table's key, a key of the root.
      "mix = 1\n[[dest]]\nname = \"td\"\nfilter = [\"/a/\"]\nport = 9\n[[input]]\nname = \"in\"\n"
      "[[input.channel]]\nname = \"L\"\nmute = true\n[ui]\nscene = \"s\"\nother = 1\n[link]\ntempo = 90\n",
      // Read again: a key of an inline table, a table of dotted keys, CRLF lines.
      "link = { tempo = 90, follow = \"main\" }\n[osc]\nlisten_port = 1\n",
      "link.tempo = 90\n[osc]\nlisten_port = 1\n",
      "[[dest]]\r\nname = \"a\"\r\nfilter = 1\r\n[osc]\r\nlisten_port = 1\r\n",
  };
  for (const std::string& text : texts) {
    // The third argument asks for a parsed document beside the text.
    Stripped s = strip(text, {machine_moved(), machine_layer_keys()}, true);
    // A text with no finds would be compared uncut and prove nothing about cutting, so each one
    // must yield at least one.
    ASSERT_FALSE(s.found.empty()) << text;
    ASSERT_TRUE(s.document) << text;
    auto again = doc::Document::parse(s.text);
    ASSERT_TRUE(again) << s.text;
    EXPECT_EQ(dump(*s.document), dump(*again)) << text;
  }
}

TEST(Keys, KeysOfAnInlineRowAndOfARowInsideItAllLeave) {
  const std::string text =
      "input = [ { name = \"local\", filter = [\"/a\"], channel = [ { name = \"x\", prefix = \"/p\" } ] } "
      "]\n";
  Stripped s = strip(text, {routing_moved()});
  // The two finds are the input's filter and the prefix of the channel nested in it. Both rows
  // stay, each with its name.
  EXPECT_EQ(s.found.size(), 2u);
  EXPECT_EQ(s.text, "input = [ { name = \"local\", channel = [ { name = \"x\" } ] } ]\n");
  Stripped in_place = strip(text, {routing_moved()}, true);
  ASSERT_TRUE(in_place.document);
  auto again = doc::Document::parse(in_place.text);
  ASSERT_TRUE(again) << in_place.text;
  EXPECT_EQ(dump(*in_place.document), dump(*again)) << in_place.text;
  // get returns null for an absent key, so these two checks confirm the removal in the parsed tree
  // and not only in the text.
  EXPECT_EQ(again->root.get("input")->items[0].get("filter"), nullptr);
  EXPECT_EQ(again->root.get("input")->items[0].get("channel")->items[0].get("prefix"), nullptr);
}

TEST(Keys, PathsAndListing) {
  EXPECT_EQ(path(LivesIn::Inputs, {}), "~/.config/zelmor/inputs/default.toml");
  EXPECT_EQ(path(LivesIn::Vibe, {}), "~/Music/ovanti.audio/zelmor/vibes/default/vibe.toml");
  LayerNames names{"show", "studio", "pa", "live"};
  // Outputs uses the third name, pa, and mappings the fourth, live. The routing path stays at
  // default even with names given, and <input> stands in the mappings path literally.
  EXPECT_EQ(path(LivesIn::Outputs, names), "~/.config/zelmor/outputs/pa.toml");
  EXPECT_EQ(path(LivesIn::Routing, names), "~/Music/ovanti.audio/zelmor/routing/default/routing.toml");
  EXPECT_EQ(path(LivesIn::Mappings, names), "~/.config/zelmor/mappings/live/<input>.toml");
  std::vector<Found> found = find("[ui]\nscene = \"x\"\n", machine_moved());
  EXPECT_EQ(listing(found, {}),
            "  line 2: [ui] scene → zelmor.toml (as [layers] vibe = \"<name>\", the vibe the hub starts in)\n");
  EXPECT_EQ(listing({}, {}), "");
}

}  // namespace
}  // namespace zelmor::config::keys
