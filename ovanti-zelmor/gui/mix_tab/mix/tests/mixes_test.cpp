/*
 * Checks the text and lookup helpers behind the mix rows without drawing anything. Each test fills
 * plain view structs by hand, calls a helper and compares the strings, flags or rename targets it
 * returns. The usage test passes the result of users on to remove_question, so the wording is
 * checked on the same lookup that counts the uses. Several expectations depend on the order of the
 * entries in the input lists, so reordering a fixture can change the answer.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/mixes.hpp"

#include "ovanti-zelmor/gui/mix_tab/mix/menu.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace zelmor::gui::mix {
namespace {

namespace shaders = zelmor_api::shaders;
using Texts = std::vector<std::string>;

// Fills gains with the ids local·c0, local·c1 and so on; the default of zero leaves the list
// empty, which is enough where a test needs only the name.
view::MixRow mix_row(std::string name, std::size_t channels = 0) {
  view::MixRow m;
  m.name = std::move(name);
  for (std::size_t i = 0; i < channels; ++i) m.gains.push_back({"local\u00b7c" + std::to_string(i)});
  return m;
}

TEST(Mixes, DetailCountsChannelsAndSaysLive) {
  EXPECT_EQ(detail(mix_row("a")), "0 channels");
  EXPECT_EQ(detail(mix_row("a", 1)), "1 channel");
  auto live = mix_row("a", 2);
  live.timing = zelmor_api::monitor::MixTiming::live;
  EXPECT_EQ(detail(live), "2 channels \u00b7 live");
}

TEST(Mixes, UsersAndTheRemoveQuestion) {
  view::View v;
  // The two outputs use the mix in different ways, a through its mixes list and b through its
  // monitor mix, and both must be found. The result keeps the order of v.dests, so pa comes before
  // booth.
  view::DestRow a, b, other;
  a.name = "pa";
  a.mixes = {{"Band"}, {"Band"}};
  b.name = "booth";
  b.mix = zelmor_api::monitor::MonitorMix::make("Band");
  other.name = "lights";
  v.dests = {a, other, b};
  shaders::VideoMix heard, deaf;
  heard.name = "wall";
  heard.audio = "Band";
  shaders::ShaderSlot look;
  // Each parameter that reads the level counts by itself: one slot with three of them gives 3
  // level drives, while the video mix that holds the slot is listed once.
  for (int i = 0; i < 3; ++i) look.params.push_back({"p", std::nullopt, shaders::param_source::Level{"Band"}});
  heard.shaders = {look};
  deaf.name = "side";
  v.video_mixes = {heard, deaf};
  zelmor_api::plugins::PluginSlot on_mix, on_channel;
  on_mix.name = "verb";
  on_mix.mix = "Band";
  on_channel.name = "comp";
  on_channel.channel = "Band";
  v.plugins = {on_channel, on_mix};
  const Users u = users(v, "Band");
  EXPECT_EQ(u.outputs, (Texts{"pa", "booth"})) << "an output naming the mix twice is listed once";
  EXPECT_EQ(u.video_mixes, Texts{"wall"});
  EXPECT_EQ(u.plugins, Texts{"verb"}) << "a slot on a channel called like the mix is no user";
  EXPECT_EQ(u.level_drives, 3u);
  EXPECT_TRUE(u.any());
  EXPECT_FALSE(users(v, "Nobody").any());

  // The sentences come in a fixed order (outputs, video mixes, level drives, plugins), and a kind
  // without users adds none. The verb agrees with the number: two outputs "stop", one "stops".
  const auto [question, details] = remove_question("Band", u);
  EXPECT_EQ(question, "Band is in use. Remove it?");
  EXPECT_EQ(details,
            "pa and booth stop playing it. Video mix wall hears silence. 3 level drives read silence. verb is unloaded.");
  Users one;
  one.outputs = {"pa"};
  one.level_drives = 1;
  one.plugins = {"a", "b"};
  EXPECT_EQ(remove_question("X", one).second, "pa stops playing it. 1 level drive reads silence. a and b are unloaded.");
  EXPECT_EQ(remove_question("X", Users{}).second, "");

  EXPECT_EQ(and_list(Texts{"a"}), "a");
  EXPECT_EQ(and_list(Texts{"a", "b"}), "a and b");
  EXPECT_EQ(and_list(Texts{"a", "b", "c"}), "a, b and c");
}

TEST(Mixes, MissingMixesInOrderWithTheirFlagsAndChoices) {
  view::View v;
  shaders::VideoMix here;
  here.name = "here";
  v.video_mixes = {here};
  v.mix_rows = {mix_row("main"), mix_row("here"), mix_row("Band")};
  // stage leads because its dest entry comes first, although its video_mix entry stands after
  // late's. here drops out since a video mix of that name exists, and only-dest since the vibe
  // wants it only as a dest.
  v.vibe.missing = {{"dest", "stage"}, {"channel", "late"}, {"video_mix", "late"}, {"video_mix", "here"},
                    {"video_mix", "stage"}, {"dest", "only-dest"}};
  // Names from the mappings follow those from the vibe. late is already listed, so it gains its
  // second flag instead of a second row; both is named as either kind and sets the last two flags
  // in one row.
  v.mappings.missing = {{"mix", "drums"}, {"video_mix", "late"}, {"dest", "plain"}, {"video_mix", "both"},
                        {"mix", "both"}};
  const auto rows = missing_mixes(v);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (MissingMix{"stage", true, false, false})) << "an earlier entry of another kind counts for order";
  EXPECT_EQ(rows[1], (MissingMix{"late", true, true, false}));
  EXPECT_EQ(rows[2], (MissingMix{"drums", false, false, true}));
  EXPECT_EQ(rows[3], (MissingMix{"plain", false, false, false}));
  EXPECT_EQ(rows[4], (MissingMix{"both", false, true, true}));

  // The video flags offer the video mixes and the audio flag offers the mix rows. With both, video
  // names come first and a repeated name appears once: here, then main and Band.
  EXPECT_EQ(rows[1].choices(v), Texts{"here"});
  EXPECT_EQ(rows[2].choices(v), (Texts{"main", "here", "Band"}));
  EXPECT_EQ(rows[3].choices(v), Texts{});
  EXPECT_EQ(rows[4].choices(v), (Texts{"here", "main", "Band"}));

  EXPECT_EQ(rows[0].waits(), "missing: the vibe\u2019s shaders wait for this video mix");
  EXPECT_EQ(rows[1].waits(), "missing: shaders and mappings wait for it");
  EXPECT_EQ(rows[2].waits(), "missing: mappings name this audio mix");
  EXPECT_EQ(rows[3].waits(), "missing: mappings name this audio mix");
  EXPECT_EQ(rows[4].waits(), "missing: mappings name it (video and audio)");
  EXPECT_EQ((MissingMix{"x", false, true, false}).waits(), "missing: mappings name this video mix");
  EXPECT_EQ((MissingMix{"x", true, false, true}).waits(), "missing: shaders and mappings wait for it");
  EXPECT_TRUE(missing_mixes(view::View{}).empty());
}

TEST(Mixes, FreeMixNameSkipsAudioMixesOnly) {
  view::View v;
  v.mix_rows = {mix_row("main"), mix_row("replays")};
  EXPECT_EQ(free_mix_name(v), "Mix 1");
  v.mix_rows = {mix_row("main"), mix_row("Mix 1"), mix_row("Mix 3")};
  shaders::VideoMix named;
  // A video mix called Mix 2 does not take the number: with Mix 1 and Mix 3 in use among the audio
  // mixes, the gap at 2 is filled first.
  named.name = "Mix 2";
  v.video_mixes = {named};
  EXPECT_EQ(free_mix_name(v), "Mix 2");
  v.mix_rows.push_back(mix_row("replays"));
  // main and replays are not counted as the user's own, so four rows leave two.
  const auto mine = user_mixes(v);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]->name, "Mix 1");
}

TEST(RowMenu, ItemsTopToBottomAsTheRowAllows) {
  using Labels = std::vector<std::string_view>;
  const auto labels = [](const Menu& m) {
    Labels out;
    for (const auto& item : items(m)) out.push_back(item.label);
    return out;
  };
  EXPECT_EQ(labels(Menu{}), Labels{});
  EXPECT_TRUE(Menu{}.empty());
  Menu input;
  // The labels name what a pick would do, not the present state: a muted row offers Unmute and a
  // disabled one Enable.
  input.muted = true;
  input.enabled = false;
  input.rename = true;
  input.reset = true;
  input.deletes = "Mic";
  EXPECT_EQ(labels(input), (Labels{"Unmute", "Enable", "Rename", "Reset input settings", "Delete"}));
  EXPECT_EQ(items(input).back().picked, Picked::remove);
  EXPECT_EQ(items(input).back().tip, "Delete Mic");
  // An output row has its own mute button: the menu starts with the switch.
  // A refused deletion is greyed, picks nothing and says why.
  Menu output;
  output.enabled = true;
  output.refused = "main's master chain stays: remove its plugins instead";
  EXPECT_EQ(labels(output), (Labels{"Disable", "Delete"}));
  const Item refused = items(output).back();
  EXPECT_EQ(std::tuple(refused.enabled, refused.picked, refused.tip),
            std::tuple(false, Picked::nothing, *output.refused));
}

TEST(Renaming, RowsThatOfferIt) {
  view::ChannelRow row;
  row.id = "local\u00b7mic";
  const auto renamed = input_renaming(row);
  ASSERT_TRUE(renamed);
  // The target keeps the whole id, while the text to edit is only the part after the "local·"
  // prefix.
  EXPECT_EQ(renamed->first, rename::Target{rename::target::Input{"local\u00b7mic"}});
  EXPECT_EQ(renamed->second, "mic");
  row.not_renamable = "a device names it";
  EXPECT_FALSE(input_renaming(row));

  outputs::OutputRow out;
  out.name = "pa";
  EXPECT_FALSE(output_renaming(out)) << "the placeholder and the master row keep their names";
  out.dest = view::DestRow{};
  out.dest->name = "pa";
  EXPECT_EQ(output_renaming(out)->first, rename::Target{rename::target::Destination{"pa"}});
  out.dest->announced = true;
  EXPECT_FALSE(output_renaming(out));
  out.dest.reset();
  // The target takes the row's own name, pa, and not the wall given to VideoOut.
  out.video = outputs::VideoOut{"wall"};
  EXPECT_EQ(output_renaming(out)->first, rename::Target{rename::target::Video{"pa"}});
}

}  // namespace
}  // namespace zelmor::gui::mix
