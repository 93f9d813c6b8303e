/*
 * Exercises the plug-in panel at two levels. The Picker, Bar and Chain tests call the logic
 * directly on small hand-built catalogues, controllers and slots, while the DrawnChain tests draw
 * the whole block through a headless ImGui, look up where things landed in the JSON of marks, and
 * click there. In both, edits come back as operations in a vector, so a test checks which were
 * asked for and in what order, and clears the vector between steps. State such as the open picker,
 * the A/B side and the armed touch lives in objects that outlast a frame or a call, which is why
 * many tests are sequences whose steps cannot be reordered.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/gui/side_panel/plugins/bar.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/effects.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/picker.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::plugins {
namespace {

namespace fs = std::filesystem;
using zelmor_api::control::ControlLive;
using zelmor_api::control::Response;
using zelmor_api::plugins::PluginParam;
using zelmor_api::plugins::PluginStatus;

PluginInfo plugin(PluginFormat format, std::string id, std::optional<std::string> name,
                  std::optional<std::string> vendor, std::string path) {
  return {format, std::move(id), std::move(name), std::move(vendor), std::move(path)};
}

// The order matters, since tests address builds by index. The first three differ in case and
// format but fold to one key, with two CLAP builds and one VST3. The delay has "acme" in its path
// only, which exposes a search that looks at paths. The last has neither name nor vendor, so its
// title falls back to the id.
std::vector<PluginInfo> catalogue() {
  return {
      plugin(PluginFormat::clap, "acme.reverb", "Reverb", "Acme", "/c/Reverb.clap"),
      plugin(PluginFormat::vst3, "ACME-REVERB", "reverb", "Acme", "/v/Reverb.vst3"),
      plugin(PluginFormat::clap, "acme.reverb.two", "REVERB", "acme", "/c/Reverb2.clap"),
      plugin(PluginFormat::clap, "zz.delay", "Delay", "Zed Works", "/c/acme-delay.clap"),
      plugin(PluginFormat::vst3, "only.vst", std::nullopt, std::nullopt, "/v/only.vst3"),
  };
}

std::vector<std::string> titles(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.title);
  return out;
}
std::vector<std::string> titles(const std::vector<const Entry*>& entries) {
  std::vector<std::string> out;
  for (const auto* e : entries) out.push_back(e->title);
  return out;
}

TEST(Picker, ScannedBuildsFoldIntoOneEntryPerPluginSortedByTitle) {
  // Held in a named local because the entries point into it; the checks on builds below compare
  // addresses, not contents.
  const auto all = catalogue();
  const auto entries = Picker::entries(all);
  // The sort ignores case: by bytes, "only.vst" would come after "Reverb", as lowercase letters
  // follow capitals.
  EXPECT_EQ(titles(entries), (std::vector<std::string>{"Delay", "only.vst", "Reverb"}));
  const Entry& reverb = entries[2];
  // The spelling shown is that of the first build, not of the later "reverb" or "REVERB".
  EXPECT_EQ(reverb.vendor, "Acme");
  // The first CLAP build of the key wins; the second is not listed.
  EXPECT_EQ(reverb.clap, &all[0]);
  EXPECT_EQ(reverb.vst3, &all[1]);
  // With both formats present the "all" tab picks CLAP; an entry with only a VST3 build gives that
  // one, as the last check of this group shows.
  EXPECT_EQ(reverb.chosen(Tab::all), &all[0]);
  EXPECT_EQ(reverb.chosen(Tab::vst3), &all[1]);
  EXPECT_EQ(entries[1].chosen(Tab::all), &all[4]);

  // The literal is split because a hex escape takes in as many hex digits as follow: unsplit, the
  // "ac" of "acme" would become part of the escape. Keys such as "p1\x1fv" need no split, as v is
  // not a hex digit.
  EXPECT_EQ(picker::key("Reverb", "Acme"), "reverb\x1f" "acme");
  EXPECT_EQ(picker::key("only.vst", ""), "only.vst\x1f");
  EXPECT_EQ(entries[1].key(), "only.vst\x1f");
  // Full case mapping, not byte by byte.
  EXPECT_EQ(picker::key("ÉCHO", "ΣΟΦΙΑ"), "écho\x1fσοφια");

  // Kept entries borrow the picker's own copy of the catalogue; a copy of
  // the picker makes its own.
  Picker p;
  // The argument is a temporary that is gone after this statement, so entries pointing into it
  // would dangle in the next one.
  p.entries_of(catalogue());
  EXPECT_EQ(p.entries_of(catalogue())[2].clap->path, "/c/Reverb.clap");
  Picker copy = p;
  // The copy starts with nothing made, so its next call builds from the list it is given: the
  // delay alone yields one title.
  EXPECT_FALSE(copy.shelf.made);
  EXPECT_EQ(titles(copy.entries_of({all[3]})), (std::vector<std::string>{"Delay"}));
}

TEST(Picker, ListedByTabAndBySearchOfTitlesAndVendorsOnly) {
  const auto all = catalogue();
  const auto entries = Picker::entries(all);
  Picker p;
  // An entry has to pass both the tab and the search. "DEL" matches Delay, yet the VST3 tab drops
  // it because it has only a CLAP build. Case and surrounding spaces in the search do not count,
  // so "  ACME " still finds the vendor Acme.
  const struct {
    Tab tab;
    std::string search;
    std::vector<std::string> shown;
  } cases[] = {
      {Tab::all, "", {"Delay", "only.vst", "Reverb"}},
      {Tab::clap, "", {"Delay", "Reverb"}},
      {Tab::vst3, "", {"only.vst", "Reverb"}},
      {Tab::all, "  ACME ", {"Reverb"}},  // the vendor, never the delay's path
      {Tab::all, "zed", {"Delay"}},
      {Tab::all, "acme.reverb", {}},  // never the ids
      {Tab::vst3, "DEL", {}},
  };
  for (const auto& c : cases) {
    p.tab = c.tab;
    p.search = c.search;
    EXPECT_EQ(titles(p.listed(entries)), c.shown) << c.search;
  }
}

TEST(Picker, FailureTextsGiveANameAndAReason) {
  // The name is the last path component without .clap, .vst3 or .component; the match is
  // case-sensitive, so "Big.VST3" keeps its ending, as does ".so". A trailing slash is ignored.
  // The reason is what follows the first colon after the path, so "no entry: at all" stays whole.
  // The hub's leading phrases are dropped, but a text with nothing after them serves as its own
  // name.
  const struct {
    std::string text;
    picker::Failed failed;
  } cases[] = {
      {"/Library/Audio/Plug-Ins/VST3/Space.vst3/: failed to load", {"Space", "failed to load"}},
      {"x/Space.so", {"Space.so", ""}},
      {"/usr/lib/clap/Verb.clap: no entry: at all", {"Verb", "no entry: at all"}},
      {"Comp.component", {"Comp", ""}},
      {"Big.VST3", {"Big.VST3", ""}},
      // As the hub words them.
      {"failed to load plugin: /p/Gone.clap: cannot open shared object file: No such file or directory",
       {"Gone", "cannot open shared object file: No such file or directory"}},
      {"failed to load plugin: not a plug-in this machine can load: /p/late.clap: it is not an ELF shared object",
       {"late", "it is not an ELF shared object"}},
      {"failed to load plugin", {"failed to load plugin", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(picker::failed(c.text), c.failed) << c.text;
}

class RecentPlugins : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time out of each other's directory.
  // This member must stay above the file path, which is initialised from it.
  fs::path root = fs::temp_directory_path() / ("plugins-kept-" + std::to_string(::getpid()));
  fs::path file = root / "plugins.toml";
  void SetUp() override { fs::create_directories(root); }
  void TearDown() override { fs::remove_all(root); }
  std::string text() const {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(RecentPlugins, TheRecentListKeepsThreeNewestFirstAndIsWrittenWhole) {
  {
    std::ofstream out(file);
    // Five entries against a limit of three: p4 and p5 are dropped on reading, since the file is
    // newest first.
    for (int i = 1; i <= 5; ++i) out << "[[recent]]\ntitle = \"p" << i << "\"\nvendor = \"v\"\n";
  }
  Picker p;
  p.keep_at(file);
  EXPECT_EQ(p.recent, (std::vector<std::string>{"p1\x1fv", "p2\x1fv", "p3\x1fv"}));

  // A new pick goes to the front and pushes out the last, here p3.
  p.used(plugin(PluginFormat::clap, "x", "Verb", "Acme", "/x.clap"));
  EXPECT_EQ(p.recent, (std::vector<std::string>{"verb\x1f" "acme", "p1\x1fv", "p2\x1fv"}));
  // "p2" by "V" folds to the key already in the list, so it moves to the front instead of
  // appearing twice, and nothing is pushed out.
  p.used(plugin(PluginFormat::vst3, "y", "p2", "V", "/y.vst3"));
  EXPECT_EQ(p.recent, (std::vector<std::string>{"p2\x1fv", "verb\x1f" "acme", "p1\x1fv"}));
  // The file holds the folded title and vendor, not the spelling that was picked, so reading it
  // back gives the same keys.
  EXPECT_EQ(text(), "[[recent]]\ntitle = \"p2\"\nvendor = \"v\"\n[[recent]]\ntitle = \"verb\"\nvendor = \"acme\"\n"
                    "[[recent]]\ntitle = \"p1\"\nvendor = \"v\"\n");
  // Only plugins.toml may be in the directory: saving must leave no helper file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

  // A file that does not read is an empty list, written whole at the next pick.
  {
    std::ofstream out(file);
    // This parses as TOML but has the wrong shape, a number where a list of tables is expected.
    out << "recent = 3\n";
  }
  Picker again;
  again.keep_at(file);
  EXPECT_TRUE(again.recent.empty());
  // Without a name the id stands in as the title, and the missing vendor is written as an empty
  // string.
  again.used(plugin(PluginFormat::clap, "z", std::nullopt, std::nullopt, "/z.clap"));
  EXPECT_EQ(text(), "[[recent]]\ntitle = \"z\"\nvendor = \"\"\n");

  // Without a file the list works for the run alone.
  Picker loose;
  loose.used(plugin(PluginFormat::clap, "z", std::nullopt, std::nullopt, "/z.clap"));
  EXPECT_EQ(loose.recent.size(), 1u);
}

ControllerInfo xl(std::vector<ControlLive> controls, bool connected = true) {
  ControllerInfo c;
  c.name = "xl";
  c.model = "launch-control-xl";
  c.connected = connected;
  c.controls = std::move(controls);
  return c;
}

// An empty value stands for a control that has not sent a reading yet, which is different from a
// reading of 0.
ControlLive control(std::string path, std::string kind, std::optional<float> value,
                    std::vector<std::string> actions = {}) {
  ControlLive c;
  c.control = std::move(path);
  c.kind = std::move(kind);
  c.value = value;
  c.actions = std::move(actions);
  return c;
}

TEST(Bar, AControlMovedByThreeHundredthsOrGainingAReadingIsLearned) {
  const std::vector<ControllerInfo> before{xl({control("knob/1/1", "knob", 0.10f), control("fader/2", "fader", {}),
                                               control("button/up", "button", {})})};
  const auto snap = bar::snapshot(before);
  // Each case is compared with the same first snapshot, so the moves do not add up from one check
  // to the next.
  const auto moved_to = [&](std::vector<ControlLive> now, bool connected = true) {
    return bar::moved(snap, std::vector<ControllerInfo>{xl(std::move(now), connected)}, "plugin/eq/7");
  };
  // From 0.10, a value of 0.12 has moved by 0.02 and is ignored; 0.13 has moved by 0.03 and is
  // learned.
  EXPECT_FALSE(moved_to({control("knob/1/1", "knob", 0.12f)}));
  const auto knob = moved_to({control("knob/1/1", "knob", 0.13f)});
  ASSERT_TRUE(knob);
  EXPECT_EQ(knob->controller, "xl");
  EXPECT_EQ(knob->row, (MappingRow{"knob/1/1", "plugin/eq/7", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // A first reading counts however small; a button learns to jump.
  EXPECT_EQ(moved_to({control("knob/1/1", "knob", 0.10f), control("fader/2", "fader", 0.001f)})->control, "fader/2");
  EXPECT_EQ(moved_to({control("button/up", "button", 1.0f)})->row.response, Response::jump);
  // The pad is not in the snapshot at all, so even a reading of 0 counts as its first.
  EXPECT_EQ(moved_to({control("pad/1/1", "pad", 0.0f)})->row.response, Response::jump);
  // A large move on a disconnected controller is not learned, and a control without a reading on
  // both sides has not moved.
  EXPECT_FALSE(moved_to({control("knob/1/1", "knob", 0.9f)}, false));
  EXPECT_FALSE(moved_to({control("fader/2", "fader", {})}));
}

TEST(Bar, LearnedRowsReplaceTheirControlsRowAndGoLast) {
  const auto row = [](std::string control, std::string action) {
    return MappingRow{std::move(control), std::move(action), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  };
  const std::vector<MappingRow> rows{row("fader/1", "a"), row("fader/2", "b"), row("fader/3", "c")};
  // The old fader/2 row is removed and the new one appended, not put in its place; the other rows
  // keep their order.
  EXPECT_EQ(bar::learned_rows(rows, row("fader/2", "plugin/eq/1")),
            (std::vector<MappingRow>{row("fader/1", "a"), row("fader/3", "c"), row("fader/2", "plugin/eq/1")}));
  EXPECT_EQ(bar::learned_rows({}, row("fader/9", "x")), (std::vector<MappingRow>{row("fader/9", "x")}));
}

TEST(Bar, MappedControlsAndTheirWords) {
  // What follows the slot name must be a whole 32-bit parameter id. "+7" reads as 7, while "-7",
  // "3/4", the empty text and 4294967296, one above the largest id, are refused. "plugin/eqx/3"
  // belongs to another slot. The controller is disconnected and its mappings still count.
  const std::vector<ControllerInfo> cs{
      xl({control("knob/2/5", "knob", {}, {"plugin/eq/+7", "plugin/eq/-7", "plugin/eqx/3", "plugin/eq/3/4"}),
          control("fader/3", "fader", {}, {"plugin/eq/4294967295", "plugin/eq/4294967296", "plugin/eq/"})},
         false)};
  EXPECT_EQ(bar::mapped("eq", cs),
            (std::vector<bar::Mapped>{{"xl", 7, "knob/2/5"}, {"xl", 4294967295u, "fader/3"}}));
  // Row and column become one running number: knob/2/5 is 8 + 5 = 13, and encoder/1/3/2 is 2 * 4 +
  // 2 = 10. A row of 0 has no number, so the path is shown as it is. A model without a short name
  // of its own goes by the controller's name, here "xl".
  const struct {
    std::string model;
    std::string control;
    std::string words;
  } cases[] = {
      {"launch-control-xl", "knob/2/5", "LCXL K13"},
      {"launch-control-xl", "fader/3", "LCXL F3"},
      {"launch-control-xl", "fader/+3", "LCXL F3"},
      {"launch-control-xl", "button/arm", "LCXL Record arm"},
      {"launch-control-xl", "knob/0/5", "LCXL knob/0/5"},
      {"midi-fighter-twister", "encoder/1/3/2", "Midi Fighter Twister Encoder 10"},
      {"osc", "/td/fader", "xl /td/fader"},
  };
  for (const auto& c : cases) {
    ControllerInfo info = xl({});
    info.model = c.model;
    EXPECT_EQ(bar::control_word(info, c.control), c.words) << c.model << " " << c.control;
  }
}

// Labels are made from ids, so parameter 1 is "p1"; the drawn tests rely on that in the gesture
// name "a p1".
PluginSlot slot(std::string name, std::vector<std::pair<std::uint32_t, double>> values) {
  PluginSlot s;
  s.name = std::move(name);
  s.mix = "main";
  s.plugin = plugin(PluginFormat::clap, "acme.eq", "EQ", "Acme", "/c/eq.clap");
  for (const auto& [id, v] : values) {
    PluginParam p;
    p.id = id;
    p.label = "p" + std::to_string(id);
    p.value = v;
    s.params.push_back(p);
  }
  s.editor = true;
  return s;
}

TEST(Bar, TheFirstSwitchStoresTheSecondBringsItBackAsOneGesture) {
  PluginBar b("eq");
  // The first switch has nothing stored for side B, so it only keeps A's values and changes side.
  EXPECT_TRUE(b.switch_side(slot("eq", {{1, 0.25}, {2, 0.5}})).empty());
  EXPECT_TRUE(b.on_b);
  const auto back = b.switch_side(slot("eq", {{1, 0.75}, {2, 0.5}}));
  // Three operations, not four: parameter 2 is 0.5 on both sides and needs no edit. The switch
  // after this one goes to B, whose stored 0.75 belongs to the parameter that has gone and whose
  // 0.5 is already set, so not even an empty gesture is emitted.
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(op::get<op::GestureBegin>(back[0]).value, "eq A");
  EXPECT_EQ(op::get<op::PluginSetParam>(back[1]), (op::PluginSetParam{"eq", 1, 0.25}));
  EXPECT_EQ(op::get<op::GestureEnd>(back[2]).value, true);
  EXPECT_FALSE(b.on_b);
  // A parameter the plug-in no longer has is skipped.
  EXPECT_TRUE(b.switch_side(slot("eq", {{2, 0.5}})).empty());
}

TEST(Bar, ATouchWhileArmedWaitsAndAMoveLearnsThePair) {
  PluginBar b("eq");
  std::vector<op::Op> ops;
  auto s = slot("eq", {{7, 0.5}});
  s.touched = zelmor_api::plugins::Touched{7, 1};
  std::vector<ControllerInfo> cs{xl({control("fader/3", "fader", 0.2f)})};
  // A touch made before the bar existed, or before it was armed, is not taken.
  b.update(s, cs, 1'000'000, ops);
  // The unarmed update above has already seen touch number 1, so arming now does not make that
  // touch a new one.
  b.armed = true;
  b.update(s, cs, 1'050'000, ops);
  EXPECT_FALSE(b.waiting);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(op::holds<op::ListControllers>(ops[0]));
  // The parameter stays 7; the raised count alone marks a new touch.
  s.touched->n = 2;
  b.update(s, cs, 1'100'000, ops);
  EXPECT_TRUE(b.waiting);
  // The fader goes from 0.2 to 0.6, well past the 0.03 that counts as a move.
  cs[0].controls[0].value = 0.6f;
  ops.clear();
  b.update(s, cs, 1'150'000, ops);
  // Polled again 100 ms on while waiting, then the learned row.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_TRUE(op::holds<op::ListControllers>(ops[0]));
  const auto& learn = op::get<op::LearnMapping>(ops[1]);
  EXPECT_EQ(learn.controller, "xl");
  EXPECT_EQ(learn.row.action, "plugin/eq/7");
  // Learning ends the wait but leaves the bar armed, so the next touch can be paired without
  // arming again.
  EXPECT_FALSE(b.waiting);
  EXPECT_TRUE(b.armed);
  EXPECT_EQ(b.learned, (std::pair<std::string, std::string>{"xl", "fader/3"}));
  ops.clear();
  // Touch number 2 is not taken a second time, and only 50 ms have passed since the last poll, so
  // nothing is emitted.
  b.update(s, cs, 1'200'000, ops);
  EXPECT_TRUE(ops.empty());
}

TEST(Chain, TheChainAtAPointItsDelayAndTheDropTarget) {
  std::vector<PluginSlot> slots{slot("a", {}), slot("b", {}), slot("c", {})};
  // Slot b leaves the mix for a channel, so the chain at "main" is a and c.
  slots[1].mix.reset();
  slots[1].channel = "local\u00b7mic";
  slots[0].latency_ms = 3;
  slots[2].latency_ms = 5;
  // A bypassed slot adds no delay: the total is a's 3 ms, without c's 5.
  slots[2].bypass = true;
  const auto main = chain_at(slots, {std::nullopt, "main", std::nullopt});
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main[1]->name, "c");
  EXPECT_EQ(delay_ms(main), 3u);
  // Rows are 52 px high. A pointer above the top gives the first place, one and a half rows down
  // gives index 1, and nine rows down is held to the last index, 2.
  EXPECT_EQ(drop_at(90, 100, 3), 0u);
  EXPECT_EQ(drop_at(100 + 52 * 1.5f, 100, 3), 1u);
  EXPECT_EQ(drop_at(100 + 52 * 9, 100, 3), 2u);
}

// The block drawn headless with the pointer where a case puts it.
class DrawnChain : public ::testing::Test {
 protected:
  kit::testing::Headless headless{ImVec2(800, 700)};
  view::View view;
  std::vector<PluginInfo> scanned = catalogue();
  std::vector<std::string> failures{"/v/Space.vst3: no factory"};
  std::vector<ControllerInfo> controllers;
  Effects fx;
  std::vector<op::Op> ops;
  std::string marks;
  Chain chain{"Effects", std::nullopt, {std::nullopt, "main", std::nullopt}, "the other inputs"};

  // The readings and tips are made anew for each frame; what carries over is the fixture's own
  // state, such as fx, view and ops. The child window and the rectangle in the frame must describe
  // the same area, (100, 50) to (440, 650). Marks are collected last, inside the frame, and
  // replace those of the frame before.
  void frame(ImVec2 mouse, bool down) {
    std::vector<reading::ChannelLive> readings;
    reading::Readings live;
    kit::Tips tips;
    headless.frame(mouse, down, [&] {
      ImGui::SetCursorScreenPos(ImVec2(100, 50));
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
      ImGui::BeginChild("body", ImVec2(340, 600));
      const frame::Frame f{{{100, 50}, {440, 650}}, view, readings, live, 5'000'000, ops, tips};
      show({fx, scanned, failures, controllers}, f, chain);
      ImGui::EndChild();
      ImGui::PopStyleVar();
      marks = kit::marks::line();
    });
  }
  // ImGui recognises a click from a press in one frame and a release in a later one, so the
  // pointer first hovers, then presses, then lets go. The marks left behind are those of the
  // release frame; tests draw once more to see what the click changed.
  void click(ImVec2 at) {
    frame(at, false);
    frame(at, true);
    frame(at, false);
  }
  std::optional<kit::Rect> mark(std::string_view id) const {
    const auto all = nlohmann::json::parse(marks);
    for (const auto& m : all["inspector-marks"])
      if (m["id"] == id) return kit::Rect{{m["rect"][0], m["rect"][1]}, {m["rect"][2], m["rect"][3]}};
    return std::nullopt;
  }
  // A missing mark is reported with EXPECT because ASSERT cannot be used in a function that
  // returns a value. The point returned then lies outside the block, so the click that follows
  // hits nothing in it.
  ImVec2 at(std::string_view id) const {
    const auto r = mark(id);
    EXPECT_TRUE(r) << id << " in " << marks;
    return r ? ImVec2(r->centre().x, r->centre().y) : ImVec2(-1, -1);
  }
  bool shown(std::string_view text) const {
    const auto all = nlohmann::json::parse(marks);
    for (const auto& t : all["texts"])
      if (t["text"] == text) return true;
    return false;
  }
};

TEST_F(DrawnChain, AddPluginScansOnceOpensThePickerAndAPickLoadsItAtTheChainPoint) {
  frame({0, 0}, false);
  EXPECT_TRUE(shown("None yet. A chain runs top to bottom."));
  click(at("+ Add plugin"));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(op::get<op::PluginScan>(ops[0]).retry, false);
  EXPECT_TRUE(fx.picker_open);
  frame({0, 0}, false);
  // Five scanned builds fold into three entries, and the count is of entries.
  EXPECT_TRUE(shown("Search 3 plugins")) << marks;
  EXPECT_TRUE(shown("Space"));
  ops.clear();
  // The row is marked with the id of the build it would load, here the first CLAP one, so the load
  // below names that build's path.
  click(at("fx:pick:acme.reverb"));
  ASSERT_EQ(ops.size(), 1u) << ::testing::PrintToString(ops.size());
  EXPECT_EQ(op::get<op::PluginLoad>(ops[0]), (op::PluginLoad{chain.point, "/c/Reverb.clap", "acme.reverb"}));
  EXPECT_FALSE(fx.picker_open);
  EXPECT_EQ(fx.picker.recent, (std::vector<std::string>{"reverb\x1f" "acme"}));

  // Escape, pressed as the window's keyboard reports it, closes the picker
  // without a choice.
  fx.open_request = true;
  frame({0, 0}, false);
  ASSERT_TRUE(fx.picker_open);
  ops.clear();
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 256;
  // The key is down for one frame only, then released, so that later frames do not see Escape
  // again.
  io.KeysDown[256] = true;
  frame({0, 0}, false);
  io.KeysDown[256] = false;
  EXPECT_FALSE(fx.picker_open);
  EXPECT_TRUE(ops.empty());

  // An empty catalogue says what to do.
  scanned.clear();
  failures.clear();
  fx.open_request = true;
  frame({0, 0}, false);
  // The first frame takes up the request to open; the texts checked are those of this second one.
  frame({0, 0}, false);
  EXPECT_TRUE(shown("Search 0 plugins"));
  EXPECT_TRUE(shown("None found. Install a CLAP or VST3 plugin, or set ZELMOR_PLUGIN_PATH, then Rescan.")) << marks;
}

TEST_F(DrawnChain, SlotsOnlyTakeTheEditsTheirStateAllows) {
  view.plugins = {slot("a", {{1, 0.5}}), slot("b", {}), slot("c", {})};
  view.plugins[0].editor = false;
  view.plugins[1].status = PluginStatus::failed;
  view.plugins[1].editor = false;
  view.plugins[2].status = PluginStatus::missing;
  frame({0, 0}, false);
  EXPECT_TRUE(shown("Failed \u00b7 dry"));
  EXPECT_TRUE(shown("Not installed \u00b7 settings kept"));
  // The bypass marks of the failed and the missing slot exist, since at() would report them
  // otherwise, but clicking them must emit nothing.
  click(at("fx:b:bypass"));
  click(at("fx:c:bypass"));
  EXPECT_TRUE(ops.empty());
  click(at("fx:a:bypass"));
  click(at("fx:b:retry"));
  click(at("fx:c:remove"));
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(op::get<op::PluginBypass>(ops[0]), (op::PluginBypass{"a", true}));
  EXPECT_EQ(op::get<op::PluginRetry>(ops[1]).slot, "b");
  EXPECT_EQ(op::get<op::PluginUnload>(ops[2]).slot, "c");
  // Only a slot with parameters folds out; a parameter click is one gesture.
  EXPECT_FALSE(mark("fx:b:open"));
  click(at("fx:a:open"));
  frame({0, 0}, false);
  ASSERT_TRUE(mark("fx:a:param:1"));
  ops.clear();
  const auto r = *mark("fx:a:param:1");
  // Eight pixels inside the right end lands near the top of the range. The exact value depends on
  // the bar's width, so the check only asks for more than 0.9.
  click({r.max.x - 8, r.centre().y});
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(op::get<op::GestureBegin>(ops[0]).value, "a p1");
  EXPECT_EQ(op::get<op::PluginSetParam>(ops[1]).slot, "a");
  EXPECT_GT(op::get<op::PluginSetParam>(ops[1]).value, 0.9);
  EXPECT_TRUE(op::holds<op::GestureEnd>(ops[2]));
}

TEST_F(DrawnChain, AGripDropElsewhereMovesTheSlotAndOnItsOwnPlaceNothing) {
  view.plugins = {slot("a", {}), slot("b", {}), slot("c", {})};
  for (auto& s : view.plugins) s.editor = false;
  // The pointer travels in four steps with the button held, as a hand would move it, and is
  // released where the last step ended.
  const auto drag = [&](std::string_view grip, float dy) {
    frame({0, 0}, false);
    const ImVec2 from = at(grip);
    frame(from, false);
    frame(from, true);
    for (int i = 1; i <= 4; ++i) frame({from.x, from.y + dy * static_cast<float>(i) / 4}, true);
    frame({from.x, from.y + dy}, false);
  };
  // 10 px is far less than a 52 px row, so the slot would land where it already is.
  drag("fx:a:grip", 10);
  EXPECT_TRUE(ops.empty());
  // 120 px is more than two rows, which puts the first slot at the last index, 2.
  drag("fx:a:grip", 120);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(op::get<op::PluginMove>(ops[0]), (op::PluginMove{"a", 2}));
  EXPECT_FALSE(fx.dragging);
}

}  // namespace
}  // namespace zelmor::gui::plugins
