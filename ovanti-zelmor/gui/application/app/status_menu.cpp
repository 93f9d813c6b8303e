// What the status item asks of the window: its menu, the moment before it
// opens, and the rows chosen from it.
#include <algorithm>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::gui::app {

namespace {
constexpr std::string_view status_target = "zelmor_hub::gui::app";
}  // namespace

menu::Menu ZelmorUi::menu(std::uint64_t now) {
  std::vector<menu::Channel> rows;
  if (showing()) {
    const auto live = reading::live(readings_, view_, reading::Grid::of(view_.link), now);
    for (std::size_t i = 0; i < view_.channels.size() && i < live.size(); ++i)
      rows.push_back({&view_.channels[i], live[i]});
  } else {
    // The rings are closed while hidden: the tick's levels stand in, and a
    // channel they do not name yet is listed without a reading (the menu
    // never says there are no channels while the hub has some).
    for (const auto& row : view_.channels) {
      const auto level = std::find_if(levels_.channels.begin(), levels_.channels.end(),
                                      [&](const state::ChannelLevel& l) { return l.channel == row.id; });
      reading::ChannelLive live;
      live.key = row.key;
      live.message = row.kind == view::RowKind::signals;
      if (level == levels_.channels.end()) {
        rows.push_back({&row, live});
        continue;
      }
      live.meter = {level->rms, level->peak};
      live.rate = level->rate.value_or(0);
      live.clipped = level->clipped;
      rows.push_back({&row, live});
    }
  }
  return menu::menu(view_, settings_.output_devices, menu_error_, rows, now);
}

void ZelmorUi::menu_opening() {
  if (auto devices = send(op::ListOutputDevices{}); !devices)
    logger::debug(status_target, "gui: {}", devices.error().message);
  libraries_.list_now(*api_);
  listed();
  fill_libraries();
  if (auto checked = send(op::CheckLoginItem{}); !checked)
    logger::debug(status_target, "gui: {}", checked.error().message);
}

Done ZelmorUi::choose(op::Op op) {
  Done sent = send(std::move(op));
  if (sent) {
    menu_error_.reset();
  } else {
    menu_error_ = sent.error().message;
  }
  return sent;
}

}  // namespace zelmor::gui::app
