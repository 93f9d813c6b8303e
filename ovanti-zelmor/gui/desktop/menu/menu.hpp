// The status menu's model: rows with their edits and sub-rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "zelmor-api/monitor/devices.hpp"

namespace zelmor::gui::menu {

enum class Check : std::uint8_t { none, off, on };

// One row of the status menu; a submenu when it has rows of its own.
struct Row {
  std::string text;
  // The edit it sends when chosen; the item is enabled when present.
  std::optional<op::Op> op;
  std::vector<Row> rows;
  // The modifier and a key: "Ctrl+Q".
  std::optional<std::string_view> shortcut;
  // A separator follows the row.
  bool separator = false;
  Check check = Check::none;
  bool operator==(const Row&) const = default;
};

struct Menu {
  std::vector<Row> rows;
  // Every row, depth first: each row, then its sub-rows in order.
  std::vector<const Row*> flat() const;
  bool operator==(const Menu&) const = default;
};

// Whole copies of the rows, in the order given, kept beside the native menu
// so that a chosen item's position finds its row.
std::vector<Row> menu_entries(std::vector<const Row*> flat);

// One channel row of the view with its live summary.
struct Channel {
  const view::ChannelRow* row = nullptr;
  reading::ChannelLive live;
};

// A channel's words in the menu: "local·drums: 12 messages a second",
// "local·mic: −18 dB, clipped", "local·mic: silent".
std::string channel_words(const Channel& channel);

// The status item's menu: the last failed choice, the channels with their
// live words, the output devices (the one playing "main" checked), then
// show, settings and quit.
Menu menu(const view::View& view, const std::vector<zelmor_api::monitor::OutputDevice>& devices,
          const std::optional<std::string>& error, const std::vector<Channel>& channels, std::uint64_t now);

}  // namespace zelmor::gui::menu
