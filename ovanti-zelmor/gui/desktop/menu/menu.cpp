/*
 * Builds the status menu as plain data out of a view, the device list, an optional error and the
 * channels' live readings. The menu is appended from top to bottom, and a group ends by setting
 * the separator flag on whichever row was added last. The channel wording and the check for where
 * main plays are separate helpers that only read their input. Flattening the tree and then copying
 * the flat rows gives two lists in the same order, so one index names the same row in both.
 */
#include "ovanti-zelmor/gui/desktop/menu/menu.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"

namespace zelmor::gui::menu {

namespace {
// The pointers lead into the vectors being walked, so they hold only while those rows are neither
// changed nor destroyed.
void walk(const std::vector<Row>& rows, std::vector<const Row*>& out) {
  for (const auto& row : rows) {
    out.push_back(&row);
    walk(row.rows, out);
  }
}
}  // namespace

std::vector<const Row*> Menu::flat() const {
  std::vector<const Row*> out;
  walk(rows, out);
  return out;
}

std::vector<Row> menu_entries(std::vector<const Row*> flat) {
  std::vector<Row> out;
  out.reserve(flat.size());
  for (const Row* row : flat) out.push_back(*row);
  return out;
}

// The row pointer is followed unchecked, so it must not be null. A disabled channel is "off"
// whatever its readings, and a message channel is worded by its rate without looking at the meter.
std::string channel_words(const Channel& channel) {
  const view::ChannelRow& row = *channel.row;
  const reading::ChannelLive& live = channel.live;
  if (row.disabled) return fmt::format("{}: off", row.id);
  if (live.message) {
    // From 1.5 up the rounded figure is at least 2, so the plural fits: 12.4 prints as 12.
    if (live.rate >= 1.5f) return fmt::format("{}: {:.0f} messages a second", row.id, live.rate);
    if (live.rate >= 0.5f) return fmt::format("{}: 1 message a second", row.id);
    if (live.rate > 0) return fmt::format("{}: under a message a second", row.id);
    return fmt::format("{}: quiet", row.id);
  }
  const float peak = live.meter.second;
  // Written as a negation so that a NaN peak also counts as silent, and the logarithm only sees
  // positive values.
  if (!(peak > 0)) return fmt::format("{}: silent", row.id);
  // U+2212, the minus sign the meters' labels use.
  const long db = std::lround(20.0 * std::log10(static_cast<double>(peak)));
  // A peak of 0.125 gives about -18.06, rounded to -18; the number is negated to 18 and the
  // typographic minus put in front.
  const std::string level = db < 0 ? fmt::format("\u2212{} dB", -db) : fmt::format("{} dB", db);
  return fmt::format("{}: {}{}", row.id, level, live.clipped ? ", clipped" : "");
}

namespace {

Row plain(std::string text, std::optional<op::Op> op = std::nullopt) {
  Row row;
  row.text = std::move(text);
  row.op = std::move(op);
  return row;
}

// The device an output that plays the main mix is on.
bool plays_main(const view::View& view, const std::string& device) {
  // The device, the playing status and the main mix must all be found on one and the same
  // destination.
  return std::any_of(view.dests.begin(), view.dests.end(), [&](const view::DestRow& dest) {
    return dest.output && dest.output->device == device &&
           dest.output->status == zelmor_api::monitor::OutputStatus::playing &&
           std::any_of(dest.mixes.begin(), dest.mixes.end(), [](const auto& m) { return m.mix == "main"; });
  });
}

}  // namespace

Menu menu(const view::View& view, const std::vector<zelmor_api::monitor::OutputDevice>& devices,
          const std::optional<std::string>& error, const std::vector<Channel>& channels, std::uint64_t /*now*/) {
  Menu out;
  if (error) {
    out.rows.push_back(plain(*error));
    out.rows.back().separator = true;
  }
  for (const Channel& channel : channels) out.rows.push_back(plain(channel_words(channel)));
  if (channels.empty()) out.rows.push_back(plain("No channels yet"));
  // There is a last row even without an error or channels, because the "No channels yet" line was
  // then just added.
  out.rows.back().separator = true;
  if (!devices.empty()) {
    Row outputs = plain("Output devices");
    for (const auto& device : devices) {
      Row row = plain(device.name);
      // Choosing a device moves main onto it; the one it plays on is only checked.
      const bool playing = plays_main(view, device.name);
      row.check = playing ? Check::on : Check::off;
      if (!playing) row.op = outputs::main_on(view, device.name);
      outputs.rows.push_back(std::move(row));
    }
    outputs.separator = true;
    out.rows.push_back(std::move(outputs));
  }
  out.rows.push_back(plain("Show zelmor", op::ShowWindow{}));
  out.rows.push_back(plain("Routing\u2026", op::ShowRouting{}));
  out.rows.push_back(plain("Settings\u2026", op::ShowSettings{}));
  out.rows.back().shortcut = "Ctrl+,";
  out.rows.back().separator = true;
  out.rows.push_back(plain("Quit zelmor", op::Quit{}));
  out.rows.back().shortcut = "Ctrl+Q";
  return out;
}

}  // namespace zelmor::gui::menu
