/*
 * Checks the menu model without a native menu: the flattening and copying of rows, the wording of
 * a channel, and the whole menu built from a view. The first test builds a nested tree by hand,
 * the second runs a table of readings, and the third fills a view with destinations and devices
 * and inspects the rows and edits that come out. Rows are addressed by position there, so adding
 * or moving a menu row shifts the indices the checks use.
 */
#include "ovanti-zelmor/gui/desktop/menu/menu.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::menu {
namespace {

// The sub-rows come before the edit in the parameters, so a leaf with an edit passes an empty list
// first.
Row row(std::string text, std::vector<Row> rows = {}, std::optional<op::Op> op = std::nullopt) {
  Row r;
  r.text = std::move(text);
  r.rows = std::move(rows);
  r.op = std::move(op);
  return r;
}

// The tree is three levels deep at "Mute", so that a walk by levels would give another order than
// the expected one: "Wall" would then come before "Mute".
TEST(Menu, FlatIsDepthFirstAndEntriesCopyEachRowWhole) {
  Menu menu;
  menu.rows = {row("Show", {}, op::ShowWindow{}),
               row("Outputs", {row("Phones", {row("Mute", {}, op::SetMixMute{"main", "x", true})}), row("Wall")}),
               row("Quit", {}, op::Quit{})};
  // These marks are set on rows at different depths, so the copies are checked for more than their
  // text.
  menu.rows[0].shortcut = "\u2318O";
  menu.rows[1].separator = true;
  menu.rows[1].rows[1].check = Check::on;
  const auto flat = menu.flat();
  std::vector<std::string> texts;
  for (const Row* r : flat) texts.push_back(r->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Show", "Outputs", "Phones", "Mute", "Wall", "Quit"}));

  // The entries are compared with the pointers in flat, which stay valid because the local menu is
  // not changed after it was flattened.
  const auto entries = menu_entries(flat);
  ASSERT_EQ(entries.size(), 6u);
  // Row's defaulted equality compares the text, edit, sub-rows, shortcut, separator and check,
  // sub-rows included at every depth.
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], *flat[i]) << i;
  EXPECT_EQ(entries[1].rows.size(), 2u) << "a submenu's entry holds copies of its rows";
  // This follows Outputs, Phones, Mute inside the copy, two levels below the entry.
  EXPECT_EQ(entries[1].rows[0].rows[0].op, (op::Op{op::SetMixMute{"main", "x", true}}));
  EXPECT_EQ(entries[0].shortcut, "\u2318O");
  EXPECT_EQ(entries[4].check, Check::on);
  EXPECT_FALSE(entries[2].op) << "a row without an edit does nothing";
  EXPECT_TRUE(Menu{}.flat().empty());
}

view::ChannelRow channel_row(std::string id, view::RowKind kind) {
  view::ChannelRow row;
  row.id = std::move(id);
  row.kind = kind;
  return row;
}

// Each case is traced through channel_words by its expected text, with one case for each of its
// outcomes apart from the positive levels.
TEST(Menu, ChannelWordsSayTheLevelTheRateOrTheQuiet) {
  struct Case {
    view::RowKind kind;
    bool message;
    std::pair<float, float> meter;
    float rate;
    bool clipped;
    bool disabled;
    std::string words;
  };
  using K = view::RowKind;
  // The first case also pins which half of the meter counts: 0.125 gives −18 dB, where 0.05 would
  // give −26 dB. The message cases with a meter of 1 show that the meter is ignored for them, and
  // the last case that disabled wins over a full level.
  const Case cases[] = {
      {K::audio, false, {0.05f, 0.125f}, 0, false, false, "local·mic: −18 dB"},
      {K::audio, false, {0.5f, 1.0f}, 0, true, false, "local·mic: 0 dB, clipped"},
      {K::audio, false, {0, 0}, 0, false, false, "local·mic: silent"},
      {K::signals, true, {0.2f, 1}, 12.4f, false, false, "local·mic: 12 messages a second"},
      {K::signals, true, {0.2f, 1}, 0.9f, false, false, "local·mic: 1 message a second"},
      {K::signals, true, {0.2f, 1}, 0.2f, false, false, "local·mic: under a message a second"},
      {K::signals, true, {0, 0}, 0, false, false, "local·mic: quiet"},
      {K::audio, false, {0.5f, 1.0f}, 0, false, true, "local·mic: off"},
  };
  for (const Case& c : cases) {
    view::ChannelRow row = channel_row("local·mic", c.kind);
    row.disabled = c.disabled;
    reading::ChannelLive live;
    live.message = c.message;
    live.meter = c.meter;
    live.rate = c.rate;
    live.clipped = c.clipped;
    // The channel only points at the local row, which outlives the call.
    EXPECT_EQ(channel_words({&row, live}), c.words);
  }
}

// The three devices cover the ways main can relate to a device: it plays there, another mix plays
// there, or main is set there but its output failed.
TEST(Menu, HoldsTheErrorTheChannelsTheDevicesAndTheWindowsRows) {
  view::View view;
  view.channels = {channel_row("local·drums", view::RowKind::signals),
                   channel_row("local·mic", view::RowKind::audio)};
  // "Phones" plays main; "Wall" has an output that plays another mix, and
  // "Desk" one that plays main but has stopped.
  auto dest = [](std::string device, std::string mix, zelmor_api::monitor::OutputStatus status) {
    // The device is copied into the name and the target before it is moved into the output, and
    // the mix likewise is used before its move.
    view::DestRow row;
    row.name = device + "-out";
    row.target.audio_out = device;
    row.mix = zelmor_api::monitor::MonitorMix::make(mix);
    row.output = zelmor_api::monitor::MonitorOutput{};
    row.output->device = std::move(device);
    row.output->status = status;
    row.mixes = {{std::move(mix), 0}};
    return row;
  };
  using zelmor_api::monitor::OutputStatus;
  view.dests = {dest("Wall", "stage", OutputStatus::playing), dest("Phones", "main", OutputStatus::playing),
                dest("Desk", "main", OutputStatus::failed)};
  std::vector<zelmor_api::monitor::OutputDevice> devices(3);
  devices[0].name = "Phones";
  devices[1].name = "Wall";
  devices[2].name = "Desk";
  // Only the second channel is handed over, so "local·drums" must not appear in the menu although
  // the view holds it: the channel rows come from this argument and not from the view.
  const std::vector<Channel> channels = {{&view.channels[1], {}}};

  const Menu made = menu(view, devices, std::string("the hub has stopped"), channels, 0);
  std::vector<std::string> texts;
  for (const Row* r : made.flat()) texts.push_back(r->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"the hub has stopped", "local·mic: silent", "Output devices", "Phones",
                                             "Wall", "Desk", "Show zelmor", "Routing…", "Settings…",
                                             "Quit zelmor"}));
  const auto& rows = made.rows;
  EXPECT_TRUE(rows[0].separator && !rows[0].op) << "the error is a line of its own";
  EXPECT_TRUE(rows[1].separator) << "the channels end in a separator";
  ASSERT_EQ(rows[2].rows.size(), 3u);
  EXPECT_EQ(rows[2].rows[0].check, Check::on);
  EXPECT_EQ(rows[2].rows[1].check, Check::off);
  EXPECT_EQ(rows[2].rows[2].check, Check::off);
  // Choosing another device moves the first output that plays main onto
  // it; the device main plays on already takes no edit.
  EXPECT_FALSE(rows[2].rows[0].op);
  ASSERT_TRUE(rows[2].rows[1].op);
  // Although "Wall-out" already exists on the chosen device, the edit is expected to name the
  // output that plays main.
  const auto* moved = op::get_if<op::UpdateDestination>(&*rows[2].rows[1].op);
  // A fatal check, since the lines after it follow the pointer.
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->name, "Phones-out");
  ASSERT_TRUE(moved->edit.target && moved->edit.target->audio_out);
  EXPECT_EQ(*moved->edit.target->audio_out, "Wall");
  EXPECT_EQ(rows[3].op, (op::Op{op::ShowWindow{}}));
  EXPECT_EQ(rows[4].op, (op::Op{op::ShowRouting{}}));
  EXPECT_EQ(rows[5].op, (op::Op{op::ShowSettings{}}));
  EXPECT_EQ(rows[5].shortcut, "Ctrl+,");
  EXPECT_EQ(rows[6].op, (op::Op{op::Quit{}}));
  EXPECT_EQ(rows[6].shortcut, "Ctrl+Q");

  // Without an error, channels or devices: a line says there are no
  // channels, and no devices' submenu stands.
  const Menu bare = menu(view, {}, std::nullopt, {}, 0);
  // The five rows are the line about channels, the three that open windows, and quit. The view
  // still holds channels and destinations, but neither adds a row by itself.
  ASSERT_EQ(bare.rows.size(), 5u);
  EXPECT_EQ(bare.rows[0].text, "No channels yet");
  EXPECT_TRUE(bare.rows[0].separator);
  EXPECT_EQ(bare.rows[1].text, "Show zelmor");

  // With no output on a device, choosing one adds an output for main there.
  const Menu fresh = menu(view::View{}, devices, std::nullopt, {}, 0);
  // Without an error, the line about channels is row 0 and the devices' submenu moves up to row 1.
  ASSERT_EQ(fresh.rows[1].rows.size(), 3u);
  ASSERT_TRUE(fresh.rows[1].rows[2].op);
  const auto* added = op::get_if<op::AddDestination>(&*fresh.rows[1].rows[2].op);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->target.audio_out, "Desk");
}

}  // namespace
}  // namespace zelmor::gui::menu
