// The Discord page of the Settings card: links this hub to the user's
// Discord account with a one-time code, shows as whom it is linked, unlinks
// it, and asks before linking with a code a linking link brought. It never
// calls the hub: it emits edits, and the answers come back to `answered`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/fetch/fetch.hpp"
#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/widgets/card/card.hpp"
#include "zelmor-api/discord/discord.hpp"

namespace zelmor::gui::discord {

using kit::Rect;
using zelmor_api::discord::DiscordLink;

struct Page {
  // Input time (s) of the last status request.
  std::optional<double> asked_at;
  std::string code;
  std::optional<DiscordLink> link;
  // The message of the last failed link or unlink.
  std::optional<std::string> error;
  Rect code_rect = card::nowhere, link_rect = card::nowhere, unlink_rect = card::nowhere;
  // The ask dialog's buttons this frame, Cancel first, and whether drawn.
  std::array<std::pair<Rect, bool>, 2> ask_button_rects{};
  bool ask_open = false;
  std::optional<double> repaint_s;

  // Draws the page in `area` and appends its edits; the time comes from
  // the toolkit.
  void ui(Rect area, const card::Theme& theme, std::vector<op::Op>& ops);
  // The answer of a link (`after_link`) or an unlink request.
  void answered(fetch::Outcome<DiscordLink> answer, bool after_link);
  // The card closed: a dialog open goes, with its code.
  void closed();
};

}  // namespace zelmor::gui::discord
