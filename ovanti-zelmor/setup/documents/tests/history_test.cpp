/*
 * Drives a Record through edits, undo, redo and jumps against hosts that keep their documents in
 * memory, and checks the documents that result and the wording of refusals. The edit helper puts a
 * change between two captures of the host, and a move comes back through install_walked, which
 * replaces `now`. Writing to `names` between edits plays the part of a switch, so that an entry
 * can be undone elsewhere than where it was made. A second host counts its renders, which shows
 * when an earlier capture is reused.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/documents/halves.hpp"
#include "ovanti-zelmor/setup/documents/history.hpp"

namespace zelmor::documents {
namespace {

// A store of documents alone: what is captured is `now`; a move puts the
// document walked to in place as it comes.
struct FakeHost : HistoryHost {
  Doc now;
  Running names{"dusk", "stage", "lcxl", "studio", "hall"};
  // Old name to new name, followed for one step only: vibe_alias does not look the result up
  // again.
  std::map<std::string, std::string> vibe_renames;
  std::set<std::string> vibes{"dusk"};
  std::set<std::string> routings{"stage"};
  std::vector<Mode> modes;
  int commits = 0;
  int routing_writes = 0;

  Doc capture(bool, bool) override { return now; }
  Running running() const override { return names; }
  std::string vibe_alias(std::string_view name) const override {
    auto to = vibe_renames.find(std::string(name));
    return to == vibe_renames.end() ? std::string(name) : to->second;
  }
  bool vibe_exists(std::string_view name) const override { return vibes.contains(std::string(name)); }
  bool routing_exists(std::string_view name) const override { return routings.contains(std::string(name)); }
  void write_routings(const Doc&, const Doc&) override { ++routing_writes; }
  std::expected<StatePatch, ApiError> install_walked(Mode mode, Doc to, const Doc& left) override {
    modes.push_back(mode);
    // Must come before the move below, while `to` is still a separate document: the running vibe's
    // half is taken over from `left`, and only then does `to` become `now`.
    if (mode == Mode::other_vibe) keep_vibe_half(to, left);
    now = std::move(to);
    return StatePatch{};
  }
  std::expected<StatePatch, ApiError> install_doc(Doc doc) override {
    now = std::move(doc);
    return StatePatch{};
  }
  StatePatch commit() override {
    ++commits;
    return {};
  }
};

// One recorded edit: `change` runs on the host's documents between the
// captures.
template <class F>
void edit(Record& record, FakeHost& host, std::string label, Author author, F change) {
  // The false says that the edit drops no plug-in, which lets the record start from what the
  // previous edit left instead of rendering anew.
  record.begin_edit(host, std::move(label), author, false);
  change(host.now);
  record.end_edit(host);
}

// Replaces the whole list, so that afterwards gains[0] is the only gain; a document never given
// one has an empty list, where gains[0] must not be read.
void set_gain(Doc& doc, float gain) {
  doc.gains = {{"local·mic", gain}};
}

TEST(History, MovesAcrossBranchesPutTheDocumentsThere) {
  FakeHost host;
  Record record;
  edit(record, host, "one", Author::gui, [](Doc& d) { set_gain(d, 0.1F); });
  edit(record, host, "two", Author::gui, [](Doc& d) { set_gain(d, 0.2F); });
  edit(record, host, "nothing", Author::gui, [](Doc&) {});
  EXPECT_EQ(record.list().entries.size(), 2u) << "an edit that changed nothing leaves no entry";
  // The 2 is no number of steps: two steps back from entry 2 would empty the gains, while 0.1
  // shows that just "two" was undone.
  ASSERT_TRUE(record.undo(host, Author::gui, 2));
  EXPECT_EQ(host.now.gains[0].gain, 0.1F);
  EXPECT_EQ(record.state().redo, "two");
  // Made at entry 1, so it becomes a second branch beside "two", with number 3; at its end there
  // is nothing to redo.
  edit(record, host, "three", Author::ctl, [](Doc& d) { set_gain(d, 0.3F); });
  EXPECT_EQ(record.state().redo, std::nullopt);
  // Goes from 3 back to 1, where the branches part, and forward to 2.
  ASSERT_TRUE(record.go_to(host, Author::gui, 2));
  EXPECT_EQ(host.now.gains[0].gain, 0.2F) << "the other branch stays reachable";
  ASSERT_TRUE(record.go_to(host, Author::gui, 0));
  EXPECT_TRUE(host.now.gains.empty());
  ASSERT_TRUE(record.redo(host, Author::gui, std::nullopt));
  EXPECT_EQ(host.now.gains[0].gain, 0.1F);
  EXPECT_EQ(record.list().at, 1u);
  EXPECT_EQ(record.edits(), 3u);
}

// A host whose captures with texts render the routing's text from the
// gains, counting the renders.
struct RenderingHost : FakeHost {
  int renders = 0;
  Doc capture(bool, bool texts) override {
    Doc doc = now;
    // Without texts the capture must carry none at all, not even those an earlier undo put into
    // `now`.
    doc.routing_texts.clear();
    if (texts) {
      ++renders;
      doc.routing_texts["stage"] = now.gains.empty() ? "" : "gain = " + std::to_string(now.gains[0].gain);
    }
    return doc;
  }
};

TEST(History, AnEditAfterAnEditRendersTheTextsOnce) {
  RenderingHost host;
  Record record;
  edit(record, host, "one", Author::gui, [](Doc& d) { set_gain(d, 0.1F); });
  EXPECT_EQ(host.renders, 2) << "the first edit renders before and after";
  edit(record, host, "two", Author::gui, [](Doc& d) { set_gain(d, 0.2F); });
  EXPECT_EQ(host.renders, 3) << "the next starts from what the first left";

  // Moved outside any edit: the next edit looks again, so that undoing it
  // goes back to the moved document, texts and all.
  set_gain(host.now, 0.7F);
  edit(record, host, "three", Author::gui, [](Doc& d) { set_gain(d, 0.9F); });
  // Three so far plus two: what the host holds no longer matches what "two" left, so the before is
  // rendered as well, as for a first edit.
  EXPECT_EQ(host.renders, 5);
  ASSERT_TRUE(record.undo(host, Author::gui, std::nullopt));
  EXPECT_EQ(host.now.gains[0].gain, 0.7F);
  EXPECT_EQ(host.now.routing_texts["stage"], "gain = " + std::to_string(0.7F));
  ASSERT_TRUE(record.undo(host, Author::gui, std::nullopt));
  EXPECT_EQ(host.now.gains[0].gain, 0.1F);
  EXPECT_EQ(host.now.routing_texts["stage"], "gain = " + std::to_string(0.1F));
}

TEST(History, APlugInsStateReadBetweenEditsIsLookedAtAgain) {
  RenderingHost host;
  host.now.plugins.push_back(PluginItem{.name = "verb"});
  Record record;
  edit(record, host, "one", Author::gui, [](Doc& d) { set_gain(d, 0.1F); });
  // Same values, other state bytes: the documents compare equal, yet the
  // routing's text carries the state, so the next edit renders it anew.
  host.now.plugins[0].state = std::make_shared<const PluginState>(PluginState{"saved", {}});
  edit(record, host, "two", Author::gui, [](Doc& d) { set_gain(d, 0.2F); });
  // Two for "one" and two for "two"; with the plug-in's state untouched it would have been three.
  EXPECT_EQ(host.renders, 4);
  // An edit that may drop a plug-in reads the states afresh, always.
  record.begin_edit(host, "drop", Author::gui, true, std::nullopt);
  record.abandon_edit();
  EXPECT_EQ(host.renders, 5);
}

TEST(History, ARefusedEditPutsBackWhatItChangedAndMakesNoEntry) {
  FakeHost host;
  Record record;
  edit(record, host, "one", Author::gui, [](Doc& d) { set_gain(d, 0.1F); });
  record.begin_edit(host, "two", Author::ctl, false);
  set_gain(host.now, 0.5F);
  // Brings back the document captured by begin_edit, which takes the gain from 0.5 to 0.1, and
  // closes the edit.
  record.refuse_edit(host);
  EXPECT_EQ(host.now.gains[0].gain, 0.1F);
  EXPECT_EQ(record.list().entries.size(), 1u);
  EXPECT_EQ(record.state().undo, "one");
  EXPECT_FALSE(record.open());

  // Inside its author's gesture the refused move leaves the gesture as it is.
  ASSERT_TRUE(record.gesture_begin(host, Author::gui, "drag"));
  set_gain(host.now, 0.2F);
  record.begin_edit(host, "drag", Author::gui, false);
  // Neither goes back to 0.1, where the gesture began, nor closes the gesture; the 0.2 already
  // reached by dragging stays.
  record.refuse_edit(host);
  ASSERT_TRUE(record.open() && record.open()->gesture);
  EXPECT_EQ(host.now.gains[0].gain, 0.2F);
}

TEST(History, EntriesMadeInOtherDocumentsAreRefusedWithTheWayOut) {
  FakeHost host;
  Record record;
  // Made while mapping set "pads" ran.
  host.names.mappings = "pads";
  edit(record, host, "map knob", Author::gui, [](Doc& d) { d.mappings = {Saved{"lcxl", "x", {}}}; });
  host.names.mappings = "lcxl";
  auto refused = record.undo(host, Author::gui, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message,
      "refused: \"map knob\" was made in mapping set \"pads\", and this is \"lcxl\"; switch to it first "
      "(layer_switch {layer: \"mappings\", name: \"pads\"}), then undo it");

  // A look of vibe "dawn", which no longer runs.
  Record looks;
  host.names.vibe = "dawn";
  edit(looks, host, "look", Author::gui, [](Doc& d) { d.looks = {MixLooks{"wall", {vibes::VibeLook{}}}}; });
  host.names.vibe = "dusk";
  // The edit was made under the old name; the refusal has to give the present one, or the switch
  // it proposes would name a vibe that is no longer called that.
  host.vibe_renames["dawn"] = "morning";
  refused = looks.undo(host, Author::gui, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "refused: \"look\" was made in vibe \"morning\", and this is \"dusk\"; switch to it first "
            "(vibe_switch {name: \"morning\"}), then undo it");

  // An edit that left the vibe alone is undone with the running vibe's half kept.
  Record gains;
  host.names.vibe = "dawn";
  edit(gains, host, "gain", Author::gui, [](Doc& d) { set_gain(d, 0.5F); });
  host.names.vibe = "dusk";
  // Gains do not belong to the vibe, so this undo goes through while "dusk" runs, in the mode that
  // leaves the running vibe's half in place.
  ASSERT_TRUE(gains.undo(host, Author::gui, std::nullopt));
  EXPECT_EQ(host.modes.back(), Mode::other_vibe);

  // Made in routing "club", whose folder is gone.
  Record routed;
  host.names.routing = "club";
  edit(routed, host, "route", Author::gui, [](Doc& d) { d.routing_texts["club"] = "a"; });
  edit(routed, host, "route again", Author::gui, [](Doc& d) { d.routing_texts["club"] = "b"; });
  host.names.routing = "stage";
  refused = routed.undo(host, Author::gui, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "refused: \"route again\" was made in routing \"club\", which is not there any more, and this is "
            "\"stage\"; switch to it first, then undo it");
  // With the folder back the undo needs no switch: the text goes to the file of "club" while
  // "stage" keeps running. The refused attempt wrote nothing, or the count below would be higher.
  host.routings.insert("club");
  ASSERT_TRUE(routed.undo(host, Author::gui, std::nullopt));
  EXPECT_EQ(host.routing_writes, 1) << "only the other routing's file is written";
}

TEST(History, AGotoThatMixesRoutingsOrVibesIsRefusedAsAWhole) {
  FakeHost host;
  Record record;
  edit(record, host, "here", Author::gui, [](Doc& d) { set_gain(d, 0.1F); });
  host.names.routing = "club";
  host.routings.insert("club");
  edit(record, host, "there", Author::gui, [](Doc& d) { set_gain(d, 0.2F); });
  // Going to 0 would pass "there", made in the running routing "club", and "here", made in
  // "stage".
  auto refused = record.go_to(host, Author::gui, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "refused: that passes edits made in this routing and in others: undo or redo step by step");
  EXPECT_EQ(record.list().at, 2u) << "nothing moved";
  ASSERT_TRUE(record.undo(host, Author::gui, std::nullopt));
  ASSERT_TRUE(record.undo(host, Author::gui, std::nullopt)) << "one by one is allowed";

  FakeHost vibes;
  Record mixed;
  edit(mixed, vibes, "look here", Author::gui, [](Doc& d) { d.looks = {MixLooks{"wall", {}}}; });
  vibes.names.vibe = "dawn";
  edit(mixed, vibes, "gain there", Author::gui, [](Doc& d) { set_gain(d, 0.2F); });
  vibes.names.vibe = "dusk";
  // With "dusk" running, the first entry holds a look of this vibe and the second was made in
  // "dawn"; install_walked takes a single mode for a walk, which could not suit both.
  refused = mixed.go_to(vibes, Author::gui, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "refused: that passes edits of this vibe and of others: undo or redo step by step");
}

TEST(History, ARefusedReplayRoutePutsTheCursorBack) {
  struct Refusing : FakeHost {
    std::optional<ApiError> replays_refused(const Doc&, const Doc&) override {
      return ApiError::failed("refused: route r·mic swap: no such channel");
    }
  } host;
  Record record;
  edit(record, host, "one", Author::gui, [](Doc& d) { set_gain(d, 0.1F); });
  auto refused = record.undo(host, Author::gui, std::nullopt);
  ASSERT_FALSE(refused);
  // The entry is still the current one and cannot be redone, as if the undo had never been asked
  // for.
  EXPECT_EQ(record.list().at, 1u);
  EXPECT_EQ(record.state().redo, std::nullopt);
  EXPECT_EQ(host.now.gains[0].gain, 0.1F);
}

}  // namespace
}  // namespace zelmor::documents
