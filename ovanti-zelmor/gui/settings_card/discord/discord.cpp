/*
 * Draws the Discord page anew each frame from the last known link and appends what the user asks
 * for as edits. The caller carries them out and hands the outcome to the answer method, which
 * replaces the link or keeps an error for the next frame to show. The link's state picks what is
 * drawn: a waiting line, a refusal, the account with Unlink, or the code field with Link. The
 * field and the ask dialog share one code, so whatever drops it in one empties the other.
 */
#include "ovanti-zelmor/gui/settings_card/discord/discord.hpp"

#include <imgui.h>

#include "ovanti-base/text.hpp"

#include <fmt/format.h>

#include "ovanti-zelmor/gui/desktop/join/join.hpp"
#include "ovanti-zelmor/gui/widgets/card/draw.hpp"

namespace zelmor::gui::discord {

namespace {

namespace draw = card::draw;
using kit::Type;

// A code of nothing but blanks comes out empty, which the Link button takes as nothing to send.
std::string trimmed(std::string_view text) { return std::string(ovanti_base::text::trim_white_space(text)); }

// An absent name and an empty one both give the fallback.
std::string named(const std::optional<std::string>& member, std::string_view otherwise) {
  return member && !member->empty() ? *member : std::string(otherwise);
}

}  // namespace

// A failure leaves the link and the code as they were, so the user can correct the code and try
// again. A success clears the old error, and empties the code only after a link, since an unlink
// did not use it.
void Page::answered(fetch::Outcome<DiscordLink> answer, bool after_link) {
  if (auto* failed = std::get_if<std::string>(&answer)) {
    error = std::move(*failed);
    return;
  }
  if (after_link) code.clear();
  error.reset();
  link = std::get<DiscordLink>(std::move(answer));
}

void Page::closed() {
  // With no dialog open the code was typed by the user, and it outlives the closing of the card.
  if (!ask_open) return;
  ask_open = false;
  code.clear();
}

void Page::ui(Rect area, const card::Theme& theme, std::vector<op::Op>& ops) {
  const float x0 = area.min.x, y0 = area.min.y, x1 = area.max.x, w = area.width();
  const auto& c = theme.slots;
  const double now = ImGui::GetTime();
  // The first frame asks at once. After a request at 5.0 the next one goes with the first frame at
  // 6.0 or later.
  if (!asked_at || now >= *asked_at + 1.0) {
    asked_at = now;
    ops.emplace_back(op::DiscordStatus{});
  }
  // Asks for another frame in a second, so that the status request goes on while there is no
  // input.
  repaint_s = 1.0;
  // The rectangles keep their old values; the flag alone tells whether a button was drawn this
  // frame.
  for (auto& button : ask_button_rects) button.second = false;

  // Until the first status answer arrives the dialog stays pending, as its words and its buttons
  // depend on the link's state.
  if (link && ask_open) {
    if (link->state == "unavailable") {
      ask_open = false;
      code.clear();
    } else {
      const bool linked = link->state == "linked";
      const std::string member = named(link->member, "an account");
      const std::string body =
          linked ? fmt::format("It is linked as {} already. Link again unlinks {} and links this zelmor to the "
                               "account that clicked Link zelmor, with the code {}.",
                               member, member, code)
                 : fmt::format("With the code {} from /zelmor link: Share to Discord then posts your jam’s link "
                               "as you, and Stelva DMs you once it is linked.",
                               code);
      const std::array<std::string_view, 2> labels{"Cancel", linked ? "Link again" : "Link"};
      const join::Dialog asked =
          join::dialog("discord-link-ask", "Link this zelmor to your Discord account?", body, labels);
      for (std::size_t i = 0; i < asked.buttons.size() && i < 2; ++i) ask_button_rects[i] = {asked.buttons[i], true};
      if (asked.clicked) {
        ask_open = false;
        // Button 0 is Cancel, the first label; the other one links.
        if (asked.button == 0) {
          code.clear();
        } else {
          error.reset();
          // Counts as a status request, so the next one waits a full second after the link was
          // asked for.
          asked_at = now;
          // Edits are appended in order, so the old link is given up before the new one is
          // requested.
          if (linked) ops.emplace_back(op::DiscordUnlink{});
          ops.emplace_back(op::DiscordLink{trimmed(code)});
        }
      }
    }
  }

  draw::text({0, 1}, Type::Body, "Discord", {x0 + 18, y0 + 63}, c[4]);
  draw::fitted("link this zelmor to your Discord account, so Share to Discord posts your jam’s link as you · "
               "nothing is sent until you press it",
               Type::Small, {x0 + 18, y0 + 84.6F}, w - 36, c[5]);
  // Reset before the branches below, so a control that is not drawn in this state leaves no
  // rectangle behind to be clicked.
  code_rect = link_rect = unlink_rect = card::nowhere;

  if (!link) {
    draw::text({0, 1}, Type::Caption, "asking…", {x0 + 18, y0 + 108}, c[5]);
  } else if (link->state == "unavailable") {
    draw::fitted(link->error ? *link->error : "this zelmor can’t link to Discord", Type::Small,
                 {x0 + 18, y0 + 108}, w - 36, c[4]);
  } else if (link->state == "linked") {
    draw::text({0, 1}, Type::Body, fmt::format("Linked as {}", named(link->member, "your account")),
               {x0 + 18, y0 + 108}, c[4]);
    // Server and device may each be absent; the keyring part is added regardless, so the joined
    // line is not empty.
    std::vector<std::string> parts;
    if (link->server) parts.push_back(fmt::format("linked on {}", *link->server));
    // Shows the first eight characters: 0123456789 becomes 01234567…, and a shorter name appears
    // in full before the dots.
    if (link->device) parts.push_back(fmt::format("device {}…", link->device->substr(0, 8)));
    parts.emplace_back("its key is in this computer’s keyring");
    draw::fitted(fmt::format("{}", fmt::join(parts, " · ")), Type::Small, {x0 + 18, y0 + 127.8F}, w - 144, c[5]);
    draw::fitted("Unlink forgets the key here and tells Stelva · /devices in Discord lists and unlinks what you "
                 "linked",
                 Type::Small, {x0 + 18, y0 + 156.6F}, w - 36, c[5]);
    unlink_rect = {{x1 - 108, y0 + 97}, {x1 - 18, y0 + 119}};
    if (card::outline_button(unlink_rect, "Unlink", "settings-discord-unlink", Type::Small, theme)) {
      error.reset();
      ops.emplace_back(op::DiscordUnlink{});
    }
  } else {
    const bool linking = link->state == "linking";
    draw::text({0, 1}, Type::Body, "Code", {x0 + 18, y0 + 108}, c[4]);
    code_rect = {{x0 + 108, y0 + 96}, {x1 - 126, y0 + 120}};
    const bool left = card::field(code_rect, "settings-discord-code", code,
                                  "the code /zelmor link shows, like B5TZ-3HJW-6CNE", false, theme);
    // Losing focus alone does not submit, or a click elsewhere would send a half-typed code; it
    // has to happen with Enter.
    const bool submitted_by_enter = left && card::entered();
    link_rect = {{x1 - 108, y0 + 97}, {x1 - 18, y0 + 119}};
    const bool clicked =
        card::outline_button(link_rect, linking ? "Linking…" : "Link", "settings-discord-link", Type::Small, theme);
    // Any code but blanks goes: the hub's refusal of a mistyped one shows
    // below as "not linked: …".
    if ((clicked || submitted_by_enter) && !linking && !trimmed(code).empty()) {
      // The last failure goes as soon as a new try starts. The code stays in the field until the
      // answer comes.
      error.reset();
      asked_at = now;
      ops.emplace_back(op::DiscordLink{trimmed(code)});
    }
    draw::fitted("In the zelmor Discord server, type /zelmor link: it shows you a code, valid 10 minutes, once. "
                 "Paste it here.",
                 Type::Small, {x0 + 18, y0 + 129.6F}, w - 126, c[5]);
    draw::fitted("Never give the code to anyone: whoever pastes it can post as you. Stelva DMs you when a zelmor "
                 "is linked.",
                 Type::Small, {x0 + 18, y0 + 144}, w - 126, c[5]);
    const Rect status_at{{x0 + 18, y0 + 165.6F}, {x0 + 18, y0 + 165.6F}};
    if (linking) {
      draw::fitted("linking: asking Stelva…", Type::Small, status_at.min, w - 126, c[5]);
    } else if (error || link->error) {
      // The message of the user's own last request goes before the one the status carries.
      draw::fitted(fmt::format("not linked: {}", error ? *error : *link->error), Type::Small, status_at.min, w - 126,
                   c[4]);
    } else {
      draw::fitted("not linked", Type::Small, status_at.min, w - 126, c[5]);
    }
  }
}

}  // namespace zelmor::gui::discord
