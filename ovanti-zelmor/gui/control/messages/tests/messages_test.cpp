/*
 * Checks the message store at its bounds, the words for times and counts, the filter, the column
 * widths and the cutting of long addresses. `at` builds the frames, and `expect_sound` is run
 * after ingests to test the rules that tie `seen`, `recent` and `index` together. Only the `Tail`
 * fixture sets up ImGui, because measuring text needs loaded fonts; the other cases work on plain
 * data.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/control/messages/messages.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"

namespace zelmor::gui::messages {
namespace {

OscFrame at(std::string address, std::uint64_t t, float value = 0, std::uint32_t source = 0) {
  OscFrame f;
  f.address = std::move(address);
  f.t_us = t;
  f.value = value;
  f.key.value = source;
  return f;
}

// Equal sizes together with a correct lookup for each address leave no room for a stale index
// entry. A failed `ASSERT` ends only this function, and the calling test goes on.
void expect_sound(const Messages& m) {
  ASSERT_LE(m.recent.size(), Messages::kRecent);
  ASSERT_LE(m.seen.size(), Messages::kSeen);
  ASSERT_EQ(m.index.size(), m.seen.size());
  for (std::size_t i = 0; i < m.seen.size(); ++i) {
    EXPECT_EQ(m.index.at(m.seen[i].address), i);
    if (i > 0) {
      // Strictly less rules out a repeated address as well as a wrong order.
      EXPECT_LT(m.seen[i - 1].address, m.seen[i].address);
    }
  }
}

TEST(Messages, ABatchReachesSeenWholeAndRecentKeepsItsLastHundred) {
  Messages m;
  std::vector<OscFrame> batch;
  // Each of the 50 addresses comes five times, at times 1000 to 1249. The last hundred start at i
  // = 150, hence time 1150, and the final frame is "/fader/49" with 249 * 0.5 = 124.5.
  for (int i = 0; i < 250; ++i) batch.push_back(at(fmt::format("/fader/{}", i % 50), 1000 + i, i * 0.5F));
  m.ingest(batch);
  expect_sound(m);
  EXPECT_EQ(m.seen.size(), 50U);
  EXPECT_EQ(m.newest, 1249U);
  for (const auto& s : m.seen) EXPECT_EQ(s.count, 5U);
  ASSERT_EQ(m.recent.size(), 100U);
  EXPECT_EQ(m.recent.front().at, 1150U);
  EXPECT_EQ(m.recent.back().address, "/fader/49");
  EXPECT_EQ(m.recent.back().value_text, "124.500");
  // The recent texts are ready after the ingest, but those of `seen` need this call first.
  m.write_texts();
  EXPECT_EQ(m.seen[m.index.at("/fader/49")].value_text, "124.500");
  EXPECT_EQ(m.seen[0].count_text, "5");
  // Two addresses that differ only in case are two rows.
  m.ingest(std::vector{at("/Osc/y", 2000), at("/osc/x", 2001)});
  expect_sound(m);
  EXPECT_EQ(m.seen.size(), 52U);
}

TEST(Messages, TheAddressPastTheBoundEvictsTheLeastRecentlyHeard) {
  Messages m;
  std::vector<OscFrame> batch;
  // Four padded digits make the address order the same as the time order, so "/a/0000" is both the
  // first and the oldest entry.
  for (std::size_t i = 0; i < Messages::kSeen; ++i) batch.push_back(at(fmt::format("/a/{:04}", i), 10 + i));
  m.ingest(batch);
  // The oldest is heard again: the next stalest goes instead.
  m.ingest(std::vector{at("/a/0000", 100000)});
  // The store is full and "/z" is new. With "/a/0000" refreshed, "/a/0001" at time 11 is the
  // stalest and makes room.
  m.ingest(std::vector{at("/z", 100001)});
  expect_sound(m);
  EXPECT_EQ(m.seen.size(), Messages::kSeen);
  EXPECT_FALSE(m.index.contains("/a/0001"));
  EXPECT_TRUE(m.index.contains("/a/0000"));
  m.ingest(std::vector{at("/a/0001", 100002)});
  // A count of 1 shows that an evicted address starts over when it returns, with nothing carried
  // across.
  EXPECT_EQ(m.seen[m.index.at("/a/0001")].count, 1U);
  // Addresses of any length or bytes never grow it past the bound.
  batch.clear();
  for (int i = 0; i < 300; ++i)
    batch.push_back(at(std::string(5000 + i, static_cast<char>('\x80' + i % 64)), 200000 + i));
  // The 300 addresses differ in length, so each is a new entry and forces an eviction within the
  // same batch. Their bytes, 0x80 to 0xBF, are UTF-8 continuation bytes without a lead.
  m.ingest(batch);
  expect_sound(m);
}

TEST(Messages, CountTextsAreWrittenOnlyForWhatChanged) {
  Messages m;
  m.ingest(std::vector{at("/x", 1)});
  // The count is set by hand to reach the switch to millions without ten million frames; differing
  // from `written` is enough to have the text made again.
  m.seen[0].count = 9'999'999;
  m.write_texts();
  EXPECT_EQ(m.seen[0].count_text, "9999999");
  m.seen[0].count = 10'000'000;
  m.write_texts();
  EXPECT_EQ(m.seen[0].count_text, "10.0M");
  EXPECT_EQ(m.seen[0].written, 10'000'000U);
}

TEST(Words, ClockAndAgeAtTheirBounds) {
  // One microsecond short of the hour still reads 59:59.999, as the divisions cut off and never
  // round up.
  const std::vector<std::pair<std::uint64_t, std::string>> clock = {{7'250'000, "0:07.250"},
                                                                    {720'000'000, "12:00.000"},
                                                                    {3'599'999'999, "59:59.999"},
                                                                    {3'600'000'000, "1:00:00.000"},
                                                                    {3'723'004'000, "1:02:03.004"}};
  for (const auto& [t, words] : clock) EXPECT_EQ(clock_words(t), words);
  // Each unit is tried at its last microsecond and at the first of the next.
  const std::vector<std::pair<std::uint64_t, std::string>> ages = {{0, "now"},
                                                                   {999'999, "now"},
                                                                   {1'000'000, "1 s ago"},
                                                                   {59'999'999, "59 s ago"},
                                                                   {60'000'000, "1 min ago"},
                                                                   {3'599'999'999, "59 min ago"},
                                                                   {3'600'000'000, "1 h ago"}};
  for (const auto& [age, words] : ages) EXPECT_EQ(ago(age), words);
}

TEST(Filter, MatchesAddressOrInputWithoutRegardToAsciiCase) {
  EXPECT_EQ(needle("  OSC "), "osc");
  EXPECT_EQ(needle("   "), "");
  // The "É" case must fail: only ASCII letters are compared without regard to case.
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> cases = {
      {"", "/anything", "", true},
      {"osc", "/osc/x", "", true},
      {"osc", "/Osc/y", "", true},
      {"osc", "/midi/1", "", false},
      {"launch", "/midi/1", "Launchpad", true},
      {"É", "/é", "", false},
      {"/x", "/x", "", true}};
  for (const auto& [n, address, input, want] : cases)
    EXPECT_EQ(matches(needle(n), address, input), want) << n;
}

TEST(ColsMake, FixedColumnsLeaveTheRestAtLeastForty) {
  const std::array<Cols::Spec, 3> specs{{{"a", 76, false}, {"b", 0, false}, {"c", 0.25F, true}}};
  auto cols = Cols::make(specs, 400).cols;
  EXPECT_FLOAT_EQ(cols[1].x, 76);
  EXPECT_FLOAT_EQ(cols[1].width, 224);
  EXPECT_FLOAT_EQ(cols[2].x, 300);
  EXPECT_FLOAT_EQ(cols[2].width, 100);
  // At 80 the fixed 76 and the quarter of 20 already exceed the width, so the middle column gets
  // its floor of 40.
  cols = Cols::make(specs, 80).cols;
  EXPECT_FLOAT_EQ(cols[1].width, 40);
}

class Tail : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    // Without a file name ImGui neither reads nor writes its settings file, so runs don't affect
    // one another.
    ImGui::GetIO().IniFilename = nullptr;
    kit::install(kit::typeface::definitions(true), kit::Palette{});
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels makes ImGui build the font atlas; the pixels themselves are not used.
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  }
  void TearDown() override {
    kit::forget(context_);
    ImGui::DestroyContext(context_);
  }
  ImGuiContext* context_ = nullptr;
};

TEST_F(Tail, KeepsTheEndOfWhatDoesNotFit) {
  const std::string address = "/a/very/long/address/that/goes/on/and/on/to/fader/7";
  EXPECT_EQ(tail_text("/short", 300, kit::Type::Mono), "/short");
  const std::string cut = tail_text(address, 100, kit::Type::Mono);
  EXPECT_TRUE(cut.starts_with("…"));
  EXPECT_TRUE(address.ends_with(cut.substr(std::string("…").size())));
  EXPECT_LE(kit::typeface::width(kit::Type::Mono, cut), 100);
  // One character more would not fit.
  const std::size_t kept = cut.size() - std::string("…").size();
  // The address is plain ASCII, so one byte more is one character more.
  EXPECT_GT(kit::typeface::width(kit::Type::Mono, "…" + address.substr(address.size() - kept - 1)), 100);
  // Odd bytes and a width for nothing but the ellipsis.
  EXPECT_EQ(tail_text(address, 1, kit::Type::Mono), "…");
  // A valid two-byte character, a lone 0xFF, a stray continuation byte and a three-byte character
  // come before the long run.
  const std::string odd = "/\xC3\xA9\xFF\x80/\xE2\x82\xAC" + std::string(200, 'x');
  EXPECT_TRUE(tail_text(odd, 60, kit::Type::Mono).starts_with("…"));
}

}  // namespace
}  // namespace zelmor::gui::messages
