/*
 * Runs video_row and the display lookup it relies on through tables of cases. Three helpers build
 * an output, a view with two mixes and two displays, and an NDI status; the output and the
 * statuses share the name "wall", since video_row pairs them by it. The separate tests cover
 * disabled outputs, windows without a stored display, and the accepted spellings of a display
 * choice.
 */
#include "ovanti-zelmor/gui/outputs/rows.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/video_window/resolve.hpp"

namespace zelmor::gui::outputs {
namespace {

namespace shaders = zelmor_api::shaders;

// The arguments are the fields that decide a row's places and words. `disabled` isn't among them,
// so a test that needs it sets it afterwards.
shaders::VideoOutput output(std::optional<std::string> mix, std::optional<std::string> ndi, bool window,
                            std::optional<std::string> display = std::nullopt) {
  shaders::VideoOutput o;
  o.name = "wall";
  o.mix = std::move(mix);
  o.ndi = std::move(ndi);
  o.window = window;
  o.display = std::move(display);
  return o;
}

// Leaves video_outputs and output_status empty for each test to fill. Without a listed output,
// video_row falls back to the one it is passed.
view::View with_mixes() {
  view::View v;
  shaders::VideoMix main;
  main.name = "main";
  // One channel of this machine and one from elsewhere, so that the expected inputs, "cam,
  // band·screen", show both the shortened and the full form.
  main.inputs = {{"a", "local\u00b7cam"}, {"b", "band\u00b7screen"}};
  shaders::VideoMix empty;
  empty.name = "empty";
  v.video_mixes = {main, empty};
  v.display_names = {"Built-in", "Side"};
  return v;
}

// `name` is the NDI name the status speaks for, not the output's. Passing something other than the
// output's NDI name gives a status that video_row must skip.
shaders::VideoOutputStatus status(std::string name, std::optional<std::string> error = std::nullopt) {
  shaders::VideoOutputStatus s;
  s.output = "wall";
  s.name = std::move(name);
  s.error = std::move(error);
  return s;
}

// Covers the combinations of mix, NDI and window for enabled outputs, comparing the words, the
// structured places and the flags of each row.
TEST(VideoRow, MixesPlacesAndWords) {
  // Two cases differ just in whether NDI is on beside a missing display. Alone, the window makes
  // the row not_present and its message replaces the line; with a working NDI the row is not_away
  // and lists both places, yet still isn't reaching. The choice " 1 " shows that spaces around a
  // number are ignored and that it counts from zero, giving "Side".
  const struct {
    const char* what;
    shaders::VideoOutput o;
    std::vector<shaders::VideoOutputStatus> statuses;
    std::string inputs, words;
    std::vector<VideoTo> to;
    bool reaching;
    Away away;
    std::optional<std::string> trouble;
  } cases[] = {
      {"no mix, nowhere", output(std::nullopt, std::nullopt, false), {}, "no mix", "no mix \u00b7 nowhere yet", {},
       false, Away::not_away, std::nullopt},
      {"a mix of local and far channels", output("main", std::nullopt, true), {}, "cam, band\u00b7screen",
       "main \u00b7 Built-in", {Window{"Built-in"}}, true, Away::not_away, std::nullopt},
      {"a mix without slots", output("empty", std::nullopt, false), {}, "no inputs", "empty \u00b7 nowhere yet", {},
       false, Away::not_away, std::nullopt},
      {"a mix that is gone", output("gone", std::nullopt, false), {}, "gone: missing",
       "gone: missing \u00b7 nowhere yet", {}, false, Away::not_away, std::nullopt},
      {"NDI not listed yet", output("main", "Wall", false), {status("Other")}, "cam, band\u00b7screen",
       "main \u00b7 NDI Wall", {Ndi{}}, false, Away::not_away, std::nullopt},
      {"NDI listed", output("main", "Wall", false), {status("Wall")}, "cam, band\u00b7screen", "main \u00b7 NDI Wall",
       {Ndi{}}, true, Away::not_away, std::nullopt},
      {"NDI failing", output("main", "Wall", false), {status("Wall", "no network")}, "cam, band\u00b7screen",
       "main \u00b7 NDI Wall", {Ndi{}}, false, Away::not_away, "no network"},
      {"a window on a display not connected", output("main", std::nullopt, true, "Projector"), {},
       "cam, band\u00b7screen", "Projector isn't connected", {Window{"Projector"}}, false, Away::not_present,
       std::nullopt},
      {"NDI and a window not connected", output("main", "Wall", true, "+5"), {status("Wall")},
       "cam, band\u00b7screen", "main \u00b7 NDI Wall \u00b7 display 5 isn't connected", {Ndi{}, Window{"+5"}},
       false, Away::not_away, std::nullopt},
      {"a window by number", output("main", std::nullopt, true, " 1 "), {}, "cam, band\u00b7screen",
       "main \u00b7 Side", {Window{"Side"}}, true, Away::not_away, std::nullopt},
  };
  for (const auto& c : cases) {
    view::View v = with_mixes();
    // Statuses are stored in pairs with the output's name, and it is that first element which
    // video_row compares.
    for (const auto& s : c.statuses) v.output_status.emplace_back("wall", s);
    // The output is listed in the view as well as passed in, so the mix lookup goes through the
    // listed copy.
    v.video_outputs = {c.o};
    const OutputRow row = video_row(v, c.o);
    // Names the case in any failure below, since the checks share the same lines for all cases.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(row.name, "wall");
    EXPECT_EQ(row.words, c.words);
    // An assert rather than an expect, because the next lines dereference row.video.
    ASSERT_TRUE(row.video);
    EXPECT_EQ(row.video->inputs, c.inputs);
    EXPECT_EQ(row.video->to, c.to);
    EXPECT_EQ(row.reaching, c.reaching);
    EXPECT_EQ(row.away, c.away);
    EXPECT_EQ(row.trouble, c.trouble);
    // `dest` is for rows of destinations; a video output must leave it empty.
    EXPECT_FALSE(row.dest);
    EXPECT_EQ(row.kind, OutputKind::video_output);
  }
}

TEST(VideoRow, ADisabledOutputIsAwayWithoutTrouble) {
  view::View v = with_mixes();
  auto o = output("main", "Wall", false);
  o.disabled = true;
  // An NDI error is present on purpose: it would become the row's trouble if the output were
  // enabled, so the last check shows that being disabled hides it.
  v.output_status.emplace_back("wall", status("Wall", "no network"));
  const OutputRow row = video_row(v, o);
  EXPECT_EQ(row.words, "Disabled");
  EXPECT_EQ(row.away, Away::disabled);
  EXPECT_EQ(row.trouble, std::nullopt);
}

// An unset display always resolves: to "the main display" while no names are known, and to the
// first name once there are some. The window therefore counts as reaching in both cases.
TEST(VideoRow, AWindowWithoutAChoiceOpensOnTheFirstOrTheMainDisplay) {
  view::View v;
  const auto o = output(std::nullopt, std::nullopt, true);
  EXPECT_EQ(video_row(v, o).words, "no mix \u00b7 the main display");
  EXPECT_TRUE(video_row(v, o).reaching);
  v.display_names = {"Built-in"};
  EXPECT_EQ(video_row(v, o).video->to, (std::vector<VideoTo>{Window{"Built-in"}}));
}

// Tests the lookup directly, as the index and the exact error texts are used by the picker and the
// row words.
TEST(Resolve, ChoicesByNumberAndByName) {
  const std::vector<std::string> two{"Built-in", "Side"};
  using Answer = std::expected<std::pair<std::size_t, std::string>, std::string>;
  // Numbers count from zero, with or without a plus, so "2" is out of range for two displays.
  // Blanks and tabs around a choice are dropped, and names must match in case: "Side" is found,
  // "side" is not. The 23-digit choice is too large for a 64-bit index, and its error has the
  // wording for a name, without "display" in front. With no names, both "0" and an unset choice
  // give "the main display".
  const struct {
    std::optional<std::string> choice;
    std::vector<std::string> displays;
    Answer answer;
  } cases[] = {
      {std::nullopt, two, std::pair{std::size_t{0}, std::string("Built-in")}},
      {std::nullopt, {}, std::pair{std::size_t{0}, std::string("the main display")}},
      {"+1", two, std::pair{std::size_t{1}, std::string("Side")}},
      {" Side\t", two, std::pair{std::size_t{1}, std::string("Side")}},
      {"0", {}, std::pair{std::size_t{0}, std::string("the main display")}},
      {"2", two, std::unexpected(std::string("display 2 isn't connected"))},
      {"99999999999999999999999", two, std::unexpected(std::string("99999999999999999999999 isn't connected"))},
      {"side", two, std::unexpected(std::string("side isn't connected"))},
  };
  // Compares the whole expected value, so a case fails on a wrong index, name or message. The
  // choice is printed to tell which case it was.
  for (const auto& c : cases) EXPECT_EQ(video_window::resolve(c.choice, c.displays), c.answer) << c.choice.value_or("none");
}

}  // namespace
}  // namespace zelmor::gui::outputs
