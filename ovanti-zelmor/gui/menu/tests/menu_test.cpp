/*
 * Builds a three-level menu by hand, flattens it, and checks both the order of the rows and that
 * each copied entry equals the row it came from.
 */
#include "ovanti-zelmor/gui/menu/menu.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::menu {
namespace {

Row row(std::string text, std::vector<Row> rows = {}, std::optional<op::Op> op = std::nullopt) {
  Row r;
  r.text = std::move(text);
  r.rows = std::move(rows);
  r.op = std::move(op);
  return r;
}

TEST(Menu, FlatIsDepthFirstAndEntriesCopyEachRowWhole) {
  Menu menu;
  menu.rows = {row("Show", {}, op::ShowWindow{}),
               row("Outputs", {row("Phones", {row("Mute", {}, op::SetMixMute{"main", "x", true})}), row("Wall")}),
               row("Quit", {}, op::Quit{})};
  menu.rows[0].shortcut = "\u2318O";
  menu.rows[1].separator = true;
  menu.rows[1].rows[1].check = Check::on;
  // Three top-level rows give six: Outputs is followed by Phones, then by Phones' own child Mute,
  // and Wall comes after that.
  const auto flat = menu.flat();
  std::vector<std::string> texts;
  for (const Row* r : flat) texts.push_back(r->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Show", "Outputs", "Phones", "Mute", "Wall", "Quit"}));

  const auto entries = menu_entries(flat);
  ASSERT_EQ(entries.size(), 6u);
  // flat still points into menu here, so menu must stay alive and unchanged up to this loop.
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], *flat[i]) << i;
  EXPECT_EQ(entries[1].rows.size(), 2u) << "a submenu's entry holds copies of its rows";
  EXPECT_EQ(entries[1].rows[0].rows[0].op, (op::Op{op::SetMixMute{"main", "x", true}}));
  EXPECT_EQ(entries[0].shortcut, "\u2318O");
  // Entry 4 is Wall, set above as rows[1].rows[1].
  EXPECT_EQ(entries[4].check, Check::on);
  EXPECT_FALSE(entries[2].op) << "a row without an edit does nothing";
  EXPECT_TRUE(Menu{}.flat().empty());
}

}  // namespace
}  // namespace zelmor::gui::menu
