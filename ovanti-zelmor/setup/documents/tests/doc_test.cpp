/*
 * Tests the edit operations on a document, the diff that produces them, the split into vibe and
 * routing halves, and the capture of a plugin slot. Small builders make list items that differ
 * only in what a test needs. `shapes` turns gain operations into short strings for exact
 * comparison, while `apply_all` and `undo_all` run a list of operations forwards and backwards.
 * The diff tests combine these to check both the exact steps and the round trip, first on a fixed
 * table and then on random documents.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/documents/diff.hpp"
#include "ovanti-zelmor/setup/documents/doc.hpp"
#include "ovanti-zelmor/setup/documents/halves.hpp"

namespace zelmor::documents {
namespace {

// Unequal to itself, which the tests use to show that a stored NaN makes its holder unequal to its
// own copy.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

InputChannel channel(std::string name, bool mute = false) {
  InputChannel c = InputChannel::make(std::move(name), inputs::InputKind::osc);
  c.mute = mute;
  return c;
}

DestConfig dest(std::string name) {
  DestConfig d;
  d.name = std::move(name);
  d.host = "127.0.0.1";
  d.port = 9000;
  return d;
}

// The item sits either on a mix or on a channel: without a mix it falls back to the channel
// `local·mic`. Its one parameter has id 1 and counts as settled, and its text is the printed
// value, such as "0.500000" for 0.5.
PluginItem plugin(std::string name, std::optional<std::string> mix, double value) {
  PluginItem p;
  p.name = std::move(name);
  p.point.mix = std::move(mix);
  p.point.channel = p.point.mix ? std::nullopt : std::optional<std::string>("local·mic");
  p.info.id = "gain";
  p.values = {{1, value}};
  p.texts = {{1, std::to_string(value)}};
  p.settled_ids = {1};
  return p;
}

VideoOutput video_output(std::string name, std::optional<std::string> mix = std::nullopt,
                         bool disabled = false) {
  VideoOutput out;
  out.name = std::move(name);
  out.mix = std::move(mix);
  out.disabled = disabled;
  return out;
}

// All gains get the same value, so lists built here differ only in their keys and the order of
// them.
std::vector<Gain> gains(std::initializer_list<std::string> names) {
  std::vector<Gain> out;
  for (const auto& n : names) out.push_back({n, 1.0F});
  return out;
}

std::vector<std::string> keys(const std::vector<Gain>& list) {
  std::vector<std::string> out;
  for (const Gain& g : list) out.push_back(g.channel);
  return out;
}

// The operations' shapes in a compact form: "-1:y" removes y at 1, "+0:y"
// inserts it at 0, "~2:x" changes x at 2.
std::vector<std::string> shapes(const std::vector<DocOp>& ops) {
  std::vector<std::string> out;
  for (const DocOp& op : ops) {
    const auto* g = std::get_if<Edit<Gain>>(&op.op);
    // Operations on other parts show up as "other" rather than being dropped, so an unexpected one
    // fails the comparison.
    if (g == nullptr) {
      out.push_back("other");
      continue;
    }
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, Edit<Gain>::Insert>)
            out.push_back("+" + std::to_string(e.at) + ":" + e.item.channel);
          else if constexpr (std::is_same_v<E, Edit<Gain>::Remove>)
            out.push_back("-" + std::to_string(e.at) + ":" + e.item.channel);
          else
            out.push_back("~" + std::to_string(e.at) + ":" + e.next.channel);
        },
        g->edit);
  }
  return out;
}

// Takes the document by value, so the caller's original stays available for the way back. A
// position counts in the list as the earlier operations left it, so the order matters.
Doc apply_all(Doc doc, const std::vector<DocOp>& ops) {
  for (const DocOp& op : ops) doc.apply(op);
  return doc;
}

// Inverses have to run last to first, because a position is only right in the list that its
// operation produced. For "-1:y", "+0:y" on {x, y}, undoing starts from {y, x}: taking y out at 0
// gives {x}, and putting it back at 1 gives {x, y}.
Doc undo_all(Doc doc, const std::vector<DocOp>& ops) {
  for (auto op = ops.rbegin(); op != ops.rend(); ++op) doc.apply(op->invert());
  return doc;
}

// ---- apply and invert ----

TEST(DocOps, PositionsBeyondTheListAppendOrChangeNothing) {
  std::vector<Gain> list = gains({"a", "b"});
  // Position 9 in a list of two lands at the end, as index 2.
  Edit<Gain>::insert(9, {"z", 1}).apply(list);
  EXPECT_EQ(keys(list), (std::vector<std::string>{"a", "b", "z"}));
  // The list now has three elements, so index 3 is the first one past the end, and neither a
  // removal nor a change there has any effect.
  Edit<Gain>::remove(3, {"a", 1}).apply(list);
  Edit<Gain>::change(3, {"a", 1}, {"q", 1}).apply(list);
  EXPECT_EQ(keys(list), (std::vector<std::string>{"a", "b", "z"}));
  // The element in place is not compared with the payload.
  Edit<Gain>::remove(0, {"not-a", 1}).apply(list);
  EXPECT_EQ(keys(list), (std::vector<std::string>{"b", "z"}));

  Doc doc;
  // Clearing a replay that was not there must not leave an empty entry behind in the map.
  doc.apply({ReplaysOp{"take·mic", std::nullopt, std::nullopt}});
  EXPECT_TRUE(doc.replays.empty());
  doc.apply({VibeTextOp{"a", std::nullopt, "text"}});
  doc.apply({RoutingTextOp{"r", std::nullopt, "routing"}});
  EXPECT_EQ(doc.vibe_texts.at("a"), "text");
  EXPECT_EQ(doc.routing_texts.at("r"), "routing");
}

TEST(DocOps, InvertingTheInverseGivesTheOperationBackForEveryKind) {
  Settings one;
  Settings two;
  two.signal_delay_ms = 30;
  const std::vector<DocOp> ops{
      {Edit<InputChannel>::insert(0, channel("mic"))},
      {Edit<Gain>::change(1, {"a", 0.5F}, {"a", 0.25F})},
      {Edit<DestConfig>::remove(2, dest("stage"))},
      {Edit<PluginItem>::insert(0, plugin("eq", "main", 0.5))},
      {ReplaysOp{"take·mic", std::nullopt, Replayed{"t1", channel("mic"), 1.0F, Route::swap}}},
      {SettingsOp{std::make_shared<const Settings>(one), std::make_shared<const Settings>(two)}},
      {Edit<Saved>::insert(0, Saved{"lcxl", "launch", {}})},
      {VibeTextOp{"v", "old", std::nullopt}},
      {RoutingTextOp{"r", "a", "b"}},
      {Edit<MixLooks>::change(0, MixLooks{"wall", {}}, MixLooks{"wall", {vibes::VibeLook{}}})},
      {Edit<MixSlots>::remove(0, MixSlots{"wall", {}, std::nullopt})},
      {Edit<VideoOutput>::insert(1, video_output("out"))},
  };
  for (const DocOp& op : ops) {
    EXPECT_EQ(op.invert().invert(), op) << op.op.index();
    // An inverse stays in the same alternative of the outer variant: an insertion of a gain turns
    // into another edit of gains, not into a different kind of operation.
    EXPECT_EQ(op.invert().op.index(), op.op.index());
    if (op.op.index() != 8 && op.op.index() != 1) {
      EXPECT_NE(op.invert(), op) << op.op.index();
    }
  }
}

TEST(DocOps, ASettingsOperationReplacesEverySettingTheTextsToo) {
  Doc doc;
  doc.settings.vibe_text = "old vibe";
  doc.settings.routing_text = "old routing";
  // `next` leaves this list empty, so an apply that merged settings instead of replacing them
  // would keep "x" and fail the comparison.
  doc.settings.removed_dests = {"x"};
  Settings next;
  next.vibe_text = "new vibe";
  next.routing_text = "new routing";
  next.sample_rate = 48000;
  next.td_round_trip_ms = 12;
  // The operation holds its own copies of both settings, so overwriting `doc.settings` does not
  // change what it carries.
  doc.apply(
      {SettingsOp{std::make_shared<const Settings>(doc.settings), std::make_shared<const Settings>(next)}});
  EXPECT_EQ(doc.settings, next);
}

TEST(DocOps, PluginItemsCompareWithoutTextsSettledIdsOrStateAndNaNEqualsNothing) {
  PluginItem a = plugin("eq", "main", 0.5);
  PluginItem b = a;
  // The next three lines change fields that equality leaves out. `bypass`, set after them, is one
  // that counts.
  b.texts = {{1, "other"}};
  b.settled_ids.clear();
  b.state = std::make_shared<const PluginState>(PluginState{"bytes", {}});
  EXPECT_EQ(a, b);
  b.bypass = true;
  EXPECT_NE(a, b);

  // Equality compares the gain as a float, so a single NaN is enough to make the whole record
  // differ from itself.
  const Gain nan{"a", kNaN};
  EXPECT_NE(nan, nan);
  const Replayed r{"t", channel("mic"), kNaN, std::nullopt};
  EXPECT_NE(r, r);
}

// ---- diff ----

TEST(Diff, KeyedListsTable) {
  // `ops` lists the expected shapes in the order they are applied, with positions counted in the
  // list as it stands at that step.
  struct Case {
    const char* what;
    std::initializer_list<std::string> before;
    std::initializer_list<std::string> after;
    std::vector<std::string> ops;
  };
  // Removing from the end keeps the remaining positions valid: in {a, b, c, d, e}, taking d at 3
  // first leaves b at 1. The last case walks {a, b, a} through {b, a}, {b, a, a} and {a, a} to {a,
  // a, b}. The repeated key rules out treating an element as already in place just because its key
  // appears on both sides.
  const Case cases[] = {
      {"equal lists", {"a", "b"}, {"a", "b"}, {}},
      {"a swap is a removal and an insertion", {"x", "y"}, {"y", "x"}, {"-1:y", "+0:y"}},
      {"a rename removes the old and inserts the new", {"a", "b"}, {"a", "c"}, {"-1:b", "+1:c"}},
      {"removals go from the end", {"a", "b", "c", "d", "e"}, {"a", "c", "e"}, {"-3:d", "-1:b"}},
      {"an insertion in the middle", {"a", "c"}, {"a", "b", "c"}, {"+1:b"}},
      {"from nothing", {}, {"a", "b"}, {"+0:a", "+1:b"}},
      {"to nothing", {"a", "b"}, {}, {"-1:b", "-0:a"}},
      {"a key held twice is walked, not taken as standing", {"a", "a"}, {"a", "a"}, {"-0:a", "+1:a"}},
      {"a key held twice apart, the other moved past it",
       {"a", "b", "a"},
       {"a", "a", "b"},
       {"-0:a", "+1:a", "-0:b", "+2:b"}},
  };
  for (const Case& c : cases) {
    // Only the gains are filled in, so a diff that touched any other part would show up as
    // "other".
    Doc before;
    Doc after;
    before.gains = gains(c.before);
    after.gains = gains(c.after);
    const auto ops = diff(before, after);
    EXPECT_EQ(shapes(ops), c.ops) << c.what;
    EXPECT_EQ(apply_all(before, ops), after) << c.what;
    EXPECT_EQ(undo_all(after, ops), before) << c.what;
  }
}

TEST(Diff, WhatCountsAsAChange) {
  Doc before;
  before.plugins = {plugin("eq", "main", 0.5)};
  Doc after = before;
  after.plugins[0].texts = {{1, "-6 dB"}};
  after.plugins[0].settled_ids.clear();
  // An empty state object against no state at all still makes no difference.
  after.plugins[0].state = std::make_shared<const PluginState>();
  EXPECT_TRUE(diff(before, after).empty()) << "texts, settled ids and state alone";
  // The key "eq" is on both sides in the same place, so a new value gives one change, not a
  // removal and an insertion.
  after.plugins[0].values = {{1, 0.75}};
  auto ops = diff(before, after);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Edit<PluginItem>::Change>(std::get<Edit<PluginItem>>(ops[0].op).edit));

  // Comparing a document with itself still yields two operations, one for the gain and one for the
  // replay, since both hold a NaN.
  Doc nan;
  nan.gains = {{"a", kNaN}};
  nan.replays["take·mic"] = Replayed{"t", channel("mic"), kNaN, std::nullopt};
  EXPECT_EQ(diff(nan, nan).size(), 2u) << "a NaN gain differs from itself every time";

  // Two settings differ, yet there is one operation, which carries the complete settings of both
  // sides.
  Doc settings = before;
  settings.settings.signal_delay_ms = 10;
  settings.settings.vibe_text = "x";
  ops = diff(before, settings);
  ASSERT_EQ(ops.size(), 1u);
  const auto& s = std::get<SettingsOp>(ops[0].op);
  EXPECT_EQ(*s.old, before.settings);
  EXPECT_EQ(*s.next, settings.settings);

  // The two text maps follow different rules. A vibe text that appears on one side gives an
  // operation with no old text, but a routing text has to be on both sides and differ, as the next
  // comparison shows.
  Doc texts = before;
  texts.vibe_texts["new"] = "vibe";
  texts.routing_texts["new"] = "routing";
  ops = diff(before, texts);
  ASSERT_EQ(ops.size(), 1u) << "a routing text on one side only is no operation";
  EXPECT_EQ(std::get<VibeTextOp>(ops[0].op), (VibeTextOp{"new", std::nullopt, "vibe"}));
  Doc changed = texts;
  changed.routing_texts["new"] = "other";
  ops = diff(texts, changed);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(std::get<RoutingTextOp>(ops[0].op), (RoutingTextOp{"new", "routing", "other"}));
}

// Random pairs of documents over a small key set, so that keys meet: the
// diff turns each into the other, and its inverses in reverse order turn it
// back, in every part but the documented exceptions.
TEST(Diff, ApplyingTheDiffAndItsInversesGoesThereAndBack) {
  // The fixed seed lets the same build repeat a failing round.
  std::mt19937 random(24);
  // Gives 0 to n - 1. The small ranges used below make equal and differing values under the same
  // key both common.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto some = [&](auto make) {
    using T = decltype(make(std::string()));
    std::vector<T> list;
    std::vector<std::string> names{"a", "b", "c", "d", "e", "f"};
    std::shuffle(names.begin(), names.end(), random);
    // Shuffling and then cutting to 0 to 6 names gives lists that vary in order and length,
    // including empty ones, without holding a key twice.
    names.resize(static_cast<std::size_t>(pick(7)));
    for (const auto& n : names) list.push_back(make(n));
    return list;
  };
  const auto doc = [&] {
    Doc d;
    d.inputs = some([&](const std::string& n) { return channel(n, pick(2) == 0); });
    d.gains = some([&](const std::string& n) { return Gain{n, static_cast<float>(pick(3))}; });
    d.dests = some([&](const std::string& n) {
      DestConfig x = dest(n);
      x.port = static_cast<std::uint16_t>(9000 + pick(2));
      return x;
    });
    d.plugins = some([&](const std::string& n) { return plugin(n, pick(2) ? "main" : "mon", pick(2)); });
    d.mappings = some([&](const std::string& n) { return Saved{n, pick(2) ? "x" : "y", {}}; });
    d.looks = some([&](const std::string& n) { return MixLooks{n, {}}; });
    d.slots = some([&](const std::string& n) {
      return MixSlots{n, {}, pick(2) ? std::optional<std::string>("m") : std::nullopt};
    });
    d.video_outputs = some([&](const std::string& n) { return video_output(n, std::nullopt, pick(2) == 0); });
    // The gains made here serve only as a random choice of keys for the map entries.
    for (const Gain& g : some([&](const std::string& n) { return Gain{n, 1}; }))
      d.replays["r·" + g.channel] =
          Replayed{"t", channel(g.channel), static_cast<float>(pick(2)), std::nullopt};
    for (const Gain& g : some([&](const std::string& n) { return Gain{n, 1}; }))
      d.vibe_texts[g.channel] = pick(2) ? "x" : "y";
    // Both documents get this one key. A routing text on one side gives no operation, so a random
    // set of keys here would break the round trip.
    d.routing_texts["running"] = pick(2) ? "x" : "y";
    d.settings.signal_delay_ms = static_cast<std::uint32_t>(pick(2));
    return d;
  };
  for (int round = 0; round < 300; ++round) {
    const Doc b = doc();
    const Doc a = doc();
    // The operations lead from `b` to `a`. Going forward starts at `b` and undoing starts at `a`,
    // so both directions are checked against documents the diff did not build. Equality works as
    // the test because no value here is NaN.
    const auto ops = diff(b, a);
    ASSERT_EQ(apply_all(b, ops), a) << "round " << round;
    ASSERT_EQ(undo_all(a, ops), b) << "round " << round;
  }
}

// ---- halves ----

TEST(Halves, WhatTouchesTheVibe) {
  Doc a;
  a.looks = {MixLooks{"wall", {}}};
  Doc b = a;
  b.looks[0].looks.push_back(vibes::VibeLook{});
  EXPECT_TRUE(vibe_differs(a, b));
  // A new destination belongs to the other half, so it must not count, whereas looks and the vibe
  // text do.
  Doc c = a;
  c.dests = {dest("stage")};
  EXPECT_FALSE(vibe_differs(a, c));
  Doc d = a;
  d.settings.vibe_text = "tempo";
  EXPECT_TRUE(vibe_differs(a, d));
  // The first argument is rewritten from the second. The vibe text was the only difference, so
  // taking it back makes the two documents equal.
  keep_vibe_half(d, a);
  EXPECT_EQ(d, a);
}

TEST(Halves, KeepingTheRoutingHalfTakesTheRoutingFieldsAlone) {
  Doc target;
  target.inputs = {channel("mic", true), channel("gtr", true)};
  // Set only in the target, to show that a matching input takes over the mute but keeps its own
  // offset.
  target.inputs[0].offset_ms = 40;
  DestConfig stage = dest("stage");
  stage.mixes = {{"main", -3}};
  stage.filter = {"/a"};
  target.dests = {stage};
  target.video_outputs = {video_output("wall", "a", true)};
  target.routing_texts = {{"running", "target"}, {"other", "kept"}};
  target.gains = {{"mic", 0.5F}};

  // `source` matches the target by name, except for "gtr", which it lacks. Its host differs so
  // that copying the whole destination instead of the filter would be noticed.
  Doc source;
  source.inputs = {channel("mic", false)};
  DestConfig from = dest("stage");
  from.host = "10.0.0.9";
  from.filter = {"/b"};
  source.dests = {from};
  source.video_outputs = {video_output("wall", "b")};
  source.gains = {{"mic", 1.0F}};

  // The last argument names the one routing text that follows the source. The source has none
  // under "running", so the target's is erased, while "other" is left alone.
  keep_routing_half(target, source, "running");
  EXPECT_FALSE(target.inputs[0].mute);
  EXPECT_EQ(target.inputs[0].offset_ms, 40u);
  EXPECT_TRUE(target.inputs[1].mute) << "no namesake keeps its own";
  EXPECT_EQ(target.dests[0].filter, std::vector<std::string>{"/b"});
  EXPECT_EQ(target.dests[0].host, "127.0.0.1");
  EXPECT_EQ(target.dests[0].mixes, stage.mixes);
  // The mix comes from the source, but the disabled flag stays true although the source's output
  // is enabled.
  EXPECT_EQ(target.video_outputs[0].mix, "b");
  EXPECT_TRUE(target.video_outputs[0].disabled);
  EXPECT_EQ(target.gains, source.gains);
  EXPECT_EQ(target.routing_texts, (std::map<std::string, std::string>{{"other", "kept"}}));
}

TEST(Halves, MainChangeNamesTheFirstChangeToMain) {
  const auto tx_of = [](std::vector<DocOp> ops) {
    HubTx tx;
    tx.ops = std::move(ops);
    return tx;
  };
  Settings plain;
  Settings user = plain;
  // Mutes in a mix other than main, which must not be reported.
  user.crossings.mutes["band"] = {"local·mic"};
  Settings muted = plain;
  // The entry for main is an empty set, so its mere presence has to count as a change.
  muted.crossings.mutes["main"] = {};
  Settings limited = plain;
  limited.crossings.limits["main"] = {true, -1.0F};
  Settings pinned = plain;
  // An empty set is not the same as no set: pinning no channels still changes what main holds.
  pinned.crossings.pinned = std::set<std::string>{};
  const auto settings = [](const Settings& a, const Settings& b) {
    return DocOp{SettingsOp{std::make_shared<const Settings>(a), std::make_shared<const Settings>(b)}};
  };
  const Replayed r1{"t", channel("mic"), 1.0F, std::nullopt};
  // Differs from `r1` in gain alone. Going from one to the other changes main, but a replay
  // appearing with no earlier one is not reported.
  Replayed r2 = r1;
  r2.gain = 0.5F;

  struct Case {
    HubTx tx;
    std::optional<std::string> words;
  };
  // A plugin on a channel gives nothing, the same plugin on main gives its slot. In the third case
  // the destination change is passed over and the gain removal after it is named. The last case
  // runs from `limited` back to `plain`, so dropping the limiter counts as well.
  const Case cases[] = {
      {tx_of({{Edit<PluginItem>::insert(0, plugin("eq", std::nullopt, 0))}}), std::nullopt},
      {tx_of({{Edit<PluginItem>::insert(0, plugin("eq", "main", 0))}}), "plugin slot eq on main's chain"},
      {tx_of(
           {{Edit<DestConfig>::change(0, dest("a"), dest("a"))}, {Edit<Gain>::remove(0, {"local·mic", 1})}}),
       "the gain of local·mic in main"},
      {tx_of({{ReplaysOp{"r·mic", r1, r2}}}), "the gain of r·mic in main"},
      {tx_of({{ReplaysOp{"r·mic", std::nullopt, r2}}}), std::nullopt},
      {tx_of({settings(plain, user)}), std::nullopt},
      {tx_of({settings(plain, pinned)}), "which channels main holds"},
      {tx_of({settings(plain, muted)}), "which channels are muted in main"},
      {tx_of({settings(limited, plain)}), "main's limiter"},
  };
  for (const Case& c : cases) EXPECT_EQ(main_change(c.tx), c.words);
}

TEST(Halves, AReadOutputsFileKeepsTheRunningFormOfWhatItLeftUnchanged) {
  const std::vector<VideoOutput> file{video_output("wall", "a"), video_output("side", "a"),
                                      video_output("new", "a")};
  const std::vector<VideoOutput> running{video_output("side", "b"), video_output("wall", "b")};
  const std::vector<LayerDifference> diffs{
      {"video output", "wall", true}, {"video output", "side", false}, {"destination", "new", true}};
  // The result follows the file's order, not the running one. "wall" is flagged true and takes the
  // running mix "b"; "side" is flagged false and keeps the file's "a". "new" is flagged only as a
  // destination and is not running, so its file form stays.
  const auto landed = land_video_outputs(file, running, diffs);
  ASSERT_EQ(landed.size(), 3u);
  EXPECT_EQ(landed[0].mix, "b");
  EXPECT_EQ(landed[1].mix, "a");
  EXPECT_EQ(landed[2].mix, "a");
}

TEST(Capture, PluginStateComesFromKeptBytesTheHostOrTheSlot) {
  zelmor_api::plugins::PluginSlot slot;
  slot.name = "eq";
  slot.mix = "main";
  slot.params.resize(2);
  slot.params[0].id = 1;
  slot.params[0].value = 0.25;
  slot.params[0].text = "a";
  slot.params[1].id = 2;
  slot.params[1].value = 0.5;
  auto shared = std::make_shared<const PluginState>(PluginState{"now", {}});

  SlotCapture with;
  with.current = shared;
  // Parameter 2 still waits for its text, so it is left out of `settled_ids`, though its value is
  // captured all the same.
  with.text_waiting = [](std::uint32_t id) { return id == 2; };
  PluginItem item = capture_plugin(slot, with);
  EXPECT_EQ(item.values, (std::vector<std::pair<std::uint32_t, double>>{{1, 0.25}, {2, 0.5}}));
  EXPECT_EQ(item.settled_ids, std::vector<std::uint32_t>{1});
  EXPECT_EQ(item.state, shared) << "shared, not copied";

  // Once `save_state` is set it takes precedence over `current`. When it returns nothing, the item
  // has no state rather than falling back to the shared one.
  with.save_state = [] { return std::optional<std::string>(); };
  EXPECT_EQ(capture_plugin(slot, with).state, nullptr) << "a host that fails leaves no state";
  with.save_state = [] { return std::optional<std::string>("saved"); };
  // Freshly saved bytes are stored together with the parameter values captured at the same time.
  EXPECT_EQ(*capture_plugin(slot, with).state, (PluginState{"saved", item.values}));

  // For a missing plugin only the kept bytes count, and no values go with them. `save_state` and
  // `current` are still set here, which shows that neither is used, even when the kept bytes are
  // gone.
  slot.status = zelmor_api::plugins::PluginStatus::missing;
  with.kept_bytes = "kept";
  EXPECT_EQ(*capture_plugin(slot, with).state, (PluginState{"kept", {}}));
  with.kept_bytes.reset();
  EXPECT_EQ(capture_plugin(slot, with).state, nullptr);
}

}  // namespace
}  // namespace zelmor::documents
