// The store's core parts on their own: the committed state with its patch
// ring and the pages' queue, the request's context, and the machine files'
// marks, the machine files' written texts, and the present kept.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_context.hpp"
#include "ovanti-zelmor/control_plane/plane/store_files.hpp"
#include "ovanti-zelmor/control_plane/plane/store_marks.hpp"
#include "ovanti-zelmor/control_plane/plane/store_patches.hpp"
#include "ovanti-zelmor/control_plane/plane/store_present.hpp"

namespace zelmor::plane::store_core_parts_test {
namespace {

using zelmor_api::state::HubState;
using zelmor_api::state::PathValue;

std::vector<PathValue> one_change(int i) {
  return {PathValue{"mixes/main", ovanti_serial::json(i)}};
}

TEST(PatchesPart, RecordsNumberTheStateAndFeedThePagesOnce) {
  parts::Patches patches;
  HubState first;
  first.rev = 7;  // whatever the projection carried, the first state is revision 0
  patches.start(first);
  EXPECT_EQ(patches.rev(), 0U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(patches.record(HubState{}, one_change(i)).rev, static_cast<std::uint64_t>(i + 1));
  EXPECT_EQ(patches.state().rev, 3U);
  EXPECT_EQ(patches.take_pages().size(), 3U);
  EXPECT_TRUE(patches.take_pages().empty());
}

TEST(PatchesPart, SinceAnswersFromTheRingOrAsksForAReset) {
  parts::Patches patches;
  patches.start(HubState{});
  for (std::size_t i = 0; i < parts::Patches::kRing + 5; ++i) patches.record(HubState{}, one_change(static_cast<int>(i)));
  const std::uint64_t now = patches.rev();
  struct Case {
    std::optional<std::uint64_t> cursor;
    bool reset;
    std::size_t patches;
  };
  for (const Case& c : {Case{std::nullopt, false, 0}, Case{now, false, 0}, Case{now + 1, true, 0},
                        Case{now - 2, false, 2}, Case{now - parts::Patches::kRing, false, parts::Patches::kRing},
                        Case{now - parts::Patches::kRing - 1, true, 0}, Case{0, true, 0}}) {
    const auto changes = patches.since(c.cursor);
    EXPECT_EQ(changes.cursor, now);
    EXPECT_EQ(changes.resync, c.reset) << c.cursor.value_or(-1);
    ASSERT_EQ(changes.patches.size(), c.patches) << c.cursor.value_or(-1);
    if (c.patches > 0) {
      EXPECT_EQ(changes.patches.front().rev, *c.cursor + 1);
      EXPECT_EQ(changes.patches.back().rev, now);
    }
  }
}

TEST(ContextPart, ClocksStandIn) {
  parts::Context context;
  EXPECT_EQ(context.author(), zelmor_api::history::Author::hub);
  context.set_hub_clock([] { return std::uint64_t{42}; });
  EXPECT_EQ(context.hub_now(), 42U);
  const Instant at = Clock::now() + std::chrono::hours(1);
  context.set_clock([at] { return at; });
  EXPECT_EQ(context.now(), at);
}

TEST(MachineMarksPart, ArmedFilesGatherAndAFailedWriteWaitsForItsBackOff) {
  parts::MachineMarks marks;
  const Instant t0 = Clock::now();
  marks.arm({false, true, false}, t0);
  marks.arm({true, false, false}, t0 + std::chrono::milliseconds(500));
  EXPECT_TRUE(marks.armed(0));
  EXPECT_TRUE(marks.armed(1));
  EXPECT_FALSE(marks.armed(2));
  EXPECT_EQ(marks.due(), t0 + std::chrono::milliseconds(500));

  ASSERT_TRUE(marks.may_write(t0));
  marks.failed(2, "outputs file default not saved: disk full");
  marks.retry_after(t0);
  EXPECT_EQ(marks.failure(2), "outputs file default not saved: disk full");
  EXPECT_FALSE(marks.failure(1)) << "each file says only its own failure";
  ASSERT_TRUE(marks.due());
  const Instant retry = *marks.due();
  EXPECT_GT(retry, t0);
  // Too early: the due stays on the back-off's next try.
  marks.set_due(t0);
  EXPECT_FALSE(marks.may_write(t0));
  EXPECT_EQ(marks.due(), retry);
  EXPECT_TRUE(marks.may_write(retry));

  marks.all_written();
  EXPECT_FALSE(marks.due());
  EXPECT_FALSE(marks.failure(2));
  // The armed files are the writer's to lower, file by file.
  EXPECT_FALSE(marks.none_armed());
  for (std::size_t file = 0; file < 3; ++file) marks.set_armed(file, false);
  EXPECT_TRUE(marks.none_armed());
}

TEST(AutosaveDuePart, EditsThatKeepComingAreWrittenWithinTheBoundOfTheFirst) {
  AutosaveDue due;
  const Instant t0 = Clock::now();
  for (int i = 0; i < 40; ++i) due.set(t0 + i * std::chrono::milliseconds(50) + kAutosaveDelay);
  EXPECT_EQ(due.at(), t0 + kAutosaveBound) << "edits every 50 ms never push the write past the bound";
  due.set(std::nullopt);
  EXPECT_FALSE(due.at());
  // Written: the next edit waits the delay after itself again.
  const Instant t1 = t0 + std::chrono::seconds(5);
  due.set(t1 + kAutosaveDelay);
  EXPECT_EQ(due.at(), t1 + kAutosaveDelay);
  // A failed write waits for its back-off, not for the bound already past.
  due.retry_at(t1 + std::chrono::seconds(4));
  EXPECT_EQ(due.at(), t1 + std::chrono::seconds(4));
  due.set(t1 + std::chrono::seconds(5));
  EXPECT_EQ(due.at(), t1 + std::chrono::seconds(4));
}

// The settings rendered onto a text: its first line says the value, the
// rest is kept; value 3 adds a line no later rendering takes out, so that
// the text a rendering gives depends on what the file held.
parts::Files::Render render_value(const std::string& value) {
  return [value](std::string_view text) -> std::expected<std::string, std::string> {
    std::string rest(text.substr(std::min(text.size(), text.find('\n') + 1)));
    if (value == "3" && rest.find("three\n") == std::string::npos) rest += "three\n";
    return "v=" + value + "\n" + rest;
  };
}

TEST(FilesPart, SettingsThatComeBackGiveBackTheTextWrittenForThem) {
  parts::Files files;
  files.written(1) = Written::read("v=1\nkeep\n");
  const std::string two = *files.save_text(1, "v=1\nkeep\n", render_value("2"));
  EXPECT_EQ(two, "v=2\nkeep\n");
  const std::string three = *files.save_text(1, two, render_value("3"));
  EXPECT_EQ(three, "v=3\nkeep\nthree\n");
  // Rendered afresh, the line value 3 added would stay.
  EXPECT_EQ(*files.save_text(1, three, render_value("2")), two);

  // A text edited by hand starts the record over and is kept.
  EXPECT_EQ(*files.save_text(1, "v=2\nmine\n", render_value("2")), "v=2\nmine\n");
  const std::string mine_three = *files.save_text(1, "v=2\nmine\n", render_value("3"));
  EXPECT_EQ(*files.save_text(1, mine_three, render_value("2")), "v=2\nmine\n");
  EXPECT_EQ(files.base(1), "v=2\nmine\n");
  EXPECT_EQ(files.base(7), files.base(2));  // a part beyond the files reads the last one
}

TEST(FilesPart, AFailedRenderingAnswersWhyAndALaterTextStartsAfresh) {
  parts::Files files;
  files.written(0) = Written::read("broken");
  auto render = [](std::string_view text) -> std::expected<std::string, std::string> {
    if (text == "broken") return std::unexpected(std::string("does not parse"));
    return std::string(text) + "!";
  };
  auto failed = files.save_text(0, "broken", render);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "does not parse");
  EXPECT_EQ(*files.save_text(0, "fixed", render), "fixed!");
  EXPECT_EQ(files.written(0).base, "fixed");
  EXPECT_EQ(files.written(0).last, "fixed!");
}

TEST(PresentLookPart, KeepsOnlyAChangeAndLooksOncePerPeriod) {
  parts::PresentLook present;
  Present open;
  open.midi_open = {"Keys"};
  EXPECT_TRUE(present.keep(open));
  EXPECT_FALSE(present.keep(open));  // the same present commits nothing
  EXPECT_EQ(present.kept().midi_open, open.midi_open);

  const Instant t0{};
  EXPECT_TRUE(present.due(t0, std::chrono::seconds(1)));
  EXPECT_FALSE(present.due(t0 + std::chrono::milliseconds(999), std::chrono::seconds(1)));
  EXPECT_TRUE(present.due(t0 + std::chrono::seconds(1), std::chrono::seconds(1)));
  EXPECT_FALSE(present.due(t0 + std::chrono::milliseconds(1500), std::chrono::seconds(1)));
}

}  // namespace
}  // namespace zelmor::plane::store_core_parts_test
