/*
 * Checks the layer bar's words, library rows, tools and widths by calling its functions on views
 * built by hand; no menu is drawn and no input is simulated. The word, library and tool tests run
 * without a GUI context, while those that measure text use a fixture that sets up ImGui and the
 * kit's fonts. Widths are mostly compared with each other or with widths the bar itself reports,
 * so the expectations do not depend on exact glyph sizes.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include "ovanti-zelmor/gui/show/layer_bar/layer_bar.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace lb = zelmor::gui::layer_bar;
namespace layers = zelmor_api::layers;
namespace op = zelmor::gui::op;
using lb::Layer;
using zelmor::gui::view::View;

namespace {

// A context with the kit's fonts, for what measures text.
class Measuring : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    // Without a file name ImGui neither reads nor writes its settings file, so a run leaves
    // nothing on disk.
    ImGui::GetIO().IniFilename = nullptr;
    zelmor::gui::kit::install(zelmor::gui::kit::typeface::definitions(true), zelmor::gui::kit::Palette{});
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Asking for the pixels makes ImGui build the font atlas, which gives the glyphs their widths
    // without any renderer. The pixels themselves are not used.
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  }
  // The kit is told to forget the context while the pointer is still valid, and only then is the
  // context destroyed.
  void TearDown() override {
    zelmor::gui::kit::forget(context_);
    ImGui::DestroyContext(context_);
  }
  ImGuiContext* context_ = nullptr;
};

// A view at 120 BPM in 4/4 whose timeline says beat 10 at time 0.
View timed() {
  View v;
  v.link.bpm = 120;
  v.link.quantum = 4;
  v.link.beat = 10;
  v.link.ts = 0;
  return v;
}

TEST(LayerBarWords, AWaitingSwitchSaysWhenItLands) {
  struct Case {
    std::optional<double> at_beat;
    bool preparing;
    double bpm;
    double quantum;
    const char* words;
  };
  // Beat 10 is in bar 2 (of 4 beats): bar 4 is two bars away.
  const Case cases[] = {
      {16.0, false, 120, 4, "in 2 bars"}, {12.0, false, 120, 4, "next bar"}, {11.0, false, 120, 4, "next bar"},
      {16.0, true, 120, 4, "preparing"},  {std::nullopt, false, 120, 4, "next"},
      // No tempo counts at 120; a quantum below 1 counts as 1 (beat 12 is two bars past beat 10).
      {16.0, false, 0, 4, "in 2 bars"},   {12.0, false, 120, 0.5, "in 2 bars"},
  };
  for (const auto& c : cases) {
    View v = timed();
    v.link.bpm = c.bpm;
    v.link.quantum = c.quantum;
    v.layers.vibe.current = "a";
    v.layers.vibe.pending = layers::PendingSwitch{"b", 0, c.at_beat, c.preparing};
    const auto w = lb::waiting(v, Layer::vibe, 0);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->target, "b");
    EXPECT_EQ(w->words, c.words) << c.at_beat.value_or(-1) << " at " << c.bpm << "/" << c.quantum;
  }
  // A layer with no pending switch gives no value at all, rather than empty words.
  EXPECT_FALSE(lb::waiting(timed(), Layer::vibe, 0));
  // Two seconds later at 120 BPM is four beats on: bar 4 is the next bar.
  View v = timed();
  v.layers.vibe.pending = layers::PendingSwitch{"b", 0, 16.0, false};
  // 2,000,000 µs at 500,000 per beat moves beat 10 to 14, which is in bar 3, so one bar is left
  // before bar 4.
  EXPECT_EQ(lb::waiting(v, Layer::vibe, 2'000'000)->words, "next bar");
}

TEST(LayerBarWords, TheLibraryListsTheRunningDocumentFirstAndWhatEachRowDoes) {
  View v;
  v.layers.routing.current = "default";
  v.layers.routing.dirty = true;
  v.layers.routing.missing = {{"input", "drums"}};
  v.layers.routing.pending = layers::PendingSwitch{"show", 0, 8.0, false};
  // The list names "default" as current but has no file of that name, so its row must come from
  // the layer's state and be put in front of the three files.
  layers::LayerList list{Layer::routing, "/r/", "default", {}};
  list.files.push_back({.name = "show", .locked = true});
  list.files.push_back({.name = "broken", .error = "line 3: not TOML"});
  list.files.push_back({.name = "rehearsal", .dirty = true});
  v.layer_lists.layers.push_back(list);
  const auto choices = lb::layer_choices(v, Layer::routing);
  ASSERT_EQ(choices.size(), 4U);
  EXPECT_EQ(choices[0].name, "default");
  EXPECT_TRUE(choices[0].current);
  EXPECT_TRUE(choices[0].dirty);
  EXPECT_EQ(choices[0].missing, 1U);
  // With a switch waiting, choosing the running document means staying with it, so the row carries
  // the cancel.
  EXPECT_EQ(choices[0].op, op::Op(op::LayerCancel{Layer::routing}));
  EXPECT_TRUE(choices[1].pending);
  EXPECT_TRUE(choices[1].locked);
  // The document already waited for offers no second switch.
  EXPECT_FALSE(choices[1].op);
  EXPECT_EQ(choices[2].problem, "line 3: not TOML");
  EXPECT_FALSE(choices[2].op);
  EXPECT_TRUE(choices[3].dirty);
  // Routing asks for the next bar explicitly. Inputs, below, leave the time unset.
  EXPECT_EQ(choices[3].op, op::Op(op::LayerSwitch{Layer::routing, "rehearsal", layers::SwitchAt::next_bar}));
  // Inputs switch at the hub's default.
  View in;
  in.layers.inputs.current = "a";
  in.layer_lists.layers.push_back({Layer::inputs, std::nullopt, "a", {{.name = "a"}, {.name = "b"}}});
  EXPECT_EQ(lb::layer_choices(in, Layer::inputs)[1].op, op::Op(op::LayerSwitch{Layer::inputs, "b", std::nullopt}));
  // Without a pending switch the running row does nothing.
  EXPECT_FALSE(lb::layer_choices(in, Layer::inputs)[0].op);
}

TEST(LayerBarWords, ToolsNameFreeNamesAndTurnTypedTextIntoEdits) {
  const std::vector<std::string> none;
  // Counting starts at 2 even when the bare name is free.
  EXPECT_EQ(lb::free_name("show", none), "show 2");
  const std::vector<std::string> taken{"show", "show 2"};
  EXPECT_EQ(lb::free_name("show", taken), "show 3");

  View v;
  v.layers.vibe.current = "gold";
  // Vibe names come from this field, not from a layer list. "gold 2" is taken, so the next free
  // name is "gold 3", while a rename starts from the running name unchanged.
  v.vibe_names = {"gold", "gold 2"};
  EXPECT_EQ(lb::tool_name(v, Layer::vibe, lb::Tool::save_as), "gold 3");
  EXPECT_EQ(lb::tool_name(v, Layer::vibe, lb::Tool::rename), "gold");
  struct Case {
    lb::Tool tool;
    const char* typed;
    std::optional<op::Op> op;
  };
  // Typed text is trimmed before it is judged: "  night  " becomes "night", " gold " equals the
  // running name and gives nothing, and blanks alone give nothing. The tab tool never makes an
  // edit, whatever is typed.
  const Case cases[] = {
      {lb::Tool::save_as, "  night  ", op::LayerSaveAs{Layer::vibe, "night"}},
      {lb::Tool::new_from_this, "night", op::LayerNew{Layer::vibe, "night"}},
      {lb::Tool::rename, "night", op::LayerRename{Layer::vibe, "gold", "night"}},
      {lb::Tool::save_as, " gold ", std::nullopt},
      {lb::Tool::rename, " \t ", std::nullopt},
      {lb::Tool::vibes_tab, "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lb::tool_op(v, Layer::vibe, c.tool, c.typed), c.op) << c.typed;

  // Rename and the file manager wait for a document of the user's own; the
  // file manager needs a folder.
  using Tools = std::vector<std::pair<lb::Tool, bool>>;
  // This view leaves the vibe's origin at its default, which counts as shipped, so rename is off.
  // It has no library entry with a folder either, so the file manager tool is absent rather than
  // disabled.
  EXPECT_EQ(lb::layer_tools(v, Layer::vibe),
            (Tools{{lb::Tool::save_as, true}, {lb::Tool::new_from_this, true}, {lb::Tool::rename, false},
                   {lb::Tool::vibes_tab, true}}));
  View files;
  files.layers.inputs = {.current = "show", .origin = layers::LayerOrigin::file};
  files.layers.routing = {.current = "show", .origin = layers::LayerOrigin::file};
  files.layer_lists.layers.push_back({Layer::inputs, "/home/u/inputs//", "show", {}});
  files.layer_lists.layers.push_back({Layer::routing, "/home/u/routing", "show", {}});
  EXPECT_EQ(lb::layer_tools(files, Layer::inputs).back(), std::pair(lb::Tool::show_in_finder, true));
  // Both trailing slashes go before the name is joined on. An inputs document is a ".toml" file,
  // while a routing document is named without a suffix.
  EXPECT_EQ(lb::tool_op(files, Layer::inputs, lb::Tool::show_in_finder, ""),
            op::Op(op::ShowInFinder{"/home/u/inputs/show.toml"}));
  EXPECT_EQ(lb::tool_op(files, Layer::routing, lb::Tool::show_in_finder, ""),
            op::Op(op::ShowInFinder{"/home/u/routing/show"}));
  EXPECT_FALSE(lb::tool_op(v, Layer::vibe, lb::Tool::show_in_finder, ""));
}

TEST_F(Measuring, APreviewSaysWhatChangesAndCountsTheRest) {
  lb::Summary four{{}, 4};
  EXPECT_EQ(four.words(0), "nothing changes · 4 as they are");
  EXPECT_EQ(lb::Summary{}.words(0), "nothing changes");
  lb::Summary six{{"adds drums", "removes bass", "renames keys", "moves pads", "mutes vox", "adds synth"}, 2};
  // Three of six are listed, so 6 - 3 = 3 are counted as more, and the unchanged ones come last.
  EXPECT_EQ(six.words(3), "adds drums · removes bass · renames keys · +3 more · 2 unchanged");
  // The second and third entries keep their default kind, which is unchanged: they are counted,
  // and even the text "keeps bass" is not listed.
  std::vector<layers::LayerChange> changes(3);
  changes[0].what = "adds drums";
  changes[0].change = layers::LayerChangeKind::opened;
  changes[1].what = "keeps bass";
  const auto of = lb::Summary::of(changes);
  EXPECT_EQ(of.lines, std::vector<std::string>{"adds drums"});
  EXPECT_EQ(of.unchanged, 2U);
  // Lines are filled greedily to the width.
  const auto lines = lb::summary_lines(six, 3, 300);
  ASSERT_GE(lines.size(), 1U);
  for (const auto& line : lines) EXPECT_LE(zelmor::gui::kit::typeface::width(zelmor::gui::kit::Type::Small, line), 300);
  // Each piece stands alone, and two join with one blank each side of the
  // dot, measured as they are drawn.
  EXPECT_EQ(lb::summary_lines(six, 3, 1),
            (std::vector<std::string>{"adds drums", "removes bass", "renames keys", "+3 more", "2 unchanged"}));
  // The limit is exactly the width of the first two pieces joined, which shows that a line as wide
  // as the limit still fits.
  const float two = zelmor::gui::kit::typeface::width(zelmor::gui::kit::Type::Small, "adds drums · removes bass");
  const auto fitted = lb::summary_lines(six, 3, two);
  ASSERT_GE(fitted.size(), 2U);
  EXPECT_EQ(fitted[0], "adds drums · removes bass");
  EXPECT_TRUE(fitted[1].starts_with("renames keys")) << fitted[1];
}

TEST_F(Measuring, ChipsShrinkThenFoldAsRoomRunsOut) {
  const auto chip = [](Layer layer, std::string name, bool waits = false) {
    lb::Measured m{std::move(name), std::nullopt, false, layer};
    if (waits) m.waiting = lb::Waiting{"encore", "next bar"};
    return m;
  };
  // The "when" chip keeps its width while it reads "cancel".
  EXPECT_EQ(lb::chip_width("next"), lb::chip_width("cancel"));
  // In form 2 a chip without a switch is an icon and its chevron.
  EXPECT_EQ(lb::pill_width(chip(Layer::inputs, "a long name"), 2, 10), 44);
  auto dirty = chip(Layer::inputs, "x");
  dirty.dirty = true;
  EXPECT_EQ(lb::pill_width(dirty, 2, 10), 56);
  EXPECT_GT(lb::pill_width(chip(Layer::vibe, "a long name"), 2, 10), 44);

  const std::vector<lb::Measured> one{chip(Layer::vibe, "gold")};
  EXPECT_EQ(lb::fold_form(one, 1000, 1000), 0);
  EXPECT_EQ(lb::fold_form(one, 10, 10), 1);  // a single chip never folds
  for (std::size_t n = 2; n <= 5; ++n) {
    std::vector<lb::Measured> chips;
    for (std::size_t i = 0; i < n; ++i) chips.push_back(chip(lb::kLayers[i], "rehearsal"));
    const float full = lb::bar_width(chips, 0);
    const float compact = lb::bar_width(chips, 2);
    // A bar exactly as wide as its room fits. One less in room A rules out the full form, and room
    // B exactly at the compact width then gives form 2.
    EXPECT_EQ(lb::fold_form(chips, full, full), 0) << n;
    EXPECT_EQ(lb::fold_form(chips, full - 1, compact), 2) << n;
    EXPECT_EQ(lb::fold_form(chips, 0, 0), 4) << n;
    const bool vibe = n >= 4;
    // The vibe is the fourth of `kLayers`, so it is present from four chips on. Form 3 needs its
    // pill, a gap of 6 and the folded pill side by side.
    const float fold_room = lb::pill_width(chips[vibe ? 3 : 0], 1, 10) + 6 + lb::folded_width(chips);
    // The room is kept below the compact width, so form 2 can't be chosen. What is left is form 3
    // when a vibe is there and its pair is narrower than the compact bar, and form 4 otherwise.
    EXPECT_EQ(lb::fold_form(chips, 0, std::min(compact - 1, fold_room)), vibe && fold_room < compact ? 3 : 4) << n;
  }
  // The folded pill makes room for the first waiting switch in bar order.
  const std::vector<lb::Measured> waits{chip(Layer::outputs, "a", true), chip(Layer::vibe, "b", true)};
  EXPECT_GT(lb::folded_width(waits), lb::folded_width(one));
}

}  // namespace
