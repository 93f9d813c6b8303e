/*
 * Turns the start-up records of files that were moved aside, repaired, run without an entry or
 * found to hold unread keys into rows of text, and shows them in a card over a dimmed window.
 * Notice::follow opens the card from a new view, and Notice::ui then rebuilds the rows from the
 * view on each frame it is open, sizes the card from their heights, draws them and answers the
 * clicks. The card changes no file itself: a click on a row's link only adds an edit to the
 * caller's pending list, and OK only clears the open flag.
 */
#include "ovanti-zelmor/gui/main_page/page/set_aside.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/main_page/page/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::page {

namespace set_aside {

// The path with the home folder written as "~", for display only. With HOME "/home/ann/",
// "/home/ann/a.json" gives "~/a.json". Without HOME, or outside it, the path comes back as it was.
std::string shorter(std::string_view path) {
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr) return std::string(path);
  std::string_view home = home_env;
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // A home of "/" would match any absolute path and shorten nothing useful, so it is passed over
  // like an empty one.
  if (home.empty() || home == "/" || path.substr(0, home.size()) != home) return std::string(path);
  const std::string_view rest = path.substr(home.size());
  // The match must end at a folder boundary: with home "/home/ann", "/home/annex/a.json" also
  // starts with it, but leaves "ex/a.json" and stays whole.
  if (!rest.empty() && rest.front() != '/') return std::string(path);
  return "~" + std::string(rest);
}

std::vector<std::string> dropped_lines(const SetAside& record) {
  // A dropped row may span lines of the file: each shows on its own.
  std::vector<std::string> lines;
  for (const auto& row : record.dropped) {
    std::string_view rest = row;
    while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    // Takes the text before each newline and leaves what follows the last one for the line after
    // the loop: "a\nb\n" is trimmed to "a\nb", then gives "a" here and "b" below.
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
      lines.emplace_back(rest.substr(0, end));
    lines.emplace_back(rest);
  }
  // At most eight lines come out, which bounds the row's height: eight stay as they are, while
  // nine become the first seven and an ellipsis.
  if (lines.size() <= 8) return lines;
  lines.resize(7);
  lines.emplace_back("…");
  return lines;
}

// The file was not moved, so its own path also stands as the place the row's link and second line
// point to. The keys are joined as "a, b".
Row ignored_row(const Ignored& record) {
  std::string keys;
  for (const auto& key : record.keys) keys += (keys.empty() ? "" : ", ") + key;
  return {
      record.path,
      record.path,
      keys,
      "Nothing to do: they are from another version, a typo, or live in another file. Take them out by hand "
      "to quiet this",
      {},
      false,
      true,
      false};
}

Row set_aside_row(const SetAside& record) {
  return {record.path,           record.moved_to, record.why, record.fix,
          dropped_lines(record), record.repaired, false,      record.left_out()};
}

// The title and intro for the whole card, chosen by which sorts of record are present. A file
// moved aside outweighs the others: one moved and one repaired file give the "started with
// defaults" title, with the repair added to the intro.
Words words(const std::vector<SetAside>& set_aside) {
  if (set_aside.empty())
    return {"zelmor ignored keys it doesn't read",
            "These files hold keys zelmor doesn't read: it runs without them, and left them in each file:"};
  const auto any = [&](auto which) { return std::any_of(set_aside.begin(), set_aside.end(), which); };
  const bool any_repaired = any([](const SetAside& r) { return r.repaired; });
  const bool any_left_out = any([](const SetAside& r) { return r.left_out(); });
  // A record counts as moved only when it is neither repaired nor left out; one that is both
  // counts for both flags above.
  const bool any_moved = any([](const SetAside& r) { return !r.repaired && !r.left_out(); });
  if (!any_moved && !any_left_out)
    return {"zelmor repaired its files as it started",
            "These files held a row twice: zelmor kept the first, took out the rest, and kept each file as it was "
            "beside it:"};
  if (!any_moved)
    return {"zelmor left out what it couldn't read",
            any_repaired
                ? "These files held an entry zelmor couldn't read, which it runs the rest of the file "
                  "without, or a row twice and were repaired; each is where it was:"
                : "These files hold an entry zelmor couldn't read: it runs the rest of each file without "
                  "it, and left the file as it is:"};
  if (!any_repaired && !any_left_out)
    return {"zelmor started with defaults",
            "These files couldn't be read, so they were set aside, untouched, under a new name:"};
  return {"zelmor started with defaults",
          fmt::format("These files were set aside, untouched, under a new name{}{}:",
                      any_left_out ? ", ran without an entry they held that couldn't be read" : "",
                      any_repaired ? ", or held a row twice and were repaired" : "")};
}

// Set-aside files come first, then the ignored keys, each in the view's order.
std::vector<Row> rows(const view::View& view) {
  std::vector<Row> out;
  for (const auto& r : view.set_aside) out.push_back(set_aside_row(r));
  for (const auto& r : view.ignored) out.push_back(ignored_row(r));
  return out;
}

// Must agree with the offsets Notice::ui draws at: the dropped lines start 98 below the row's top,
// 16 apart. Two of them make the row 106 + 32 = 138 high.
float row_height(const Row& row) { return 106 + 16 * static_cast<float>(row.dropped.size()); }

}  // namespace set_aside

// Opens the card by itself once at most, so a later view does not bring it back after OK. Ignored
// keys alone do not open it.
void Notice::follow(const view::View& view) {
  if (opened_once || view.set_aside.empty()) return;
  open = opened_once = true;
}

void Notice::ui(const view::View& view, std::vector<op::Op>& pending) {
  // Cleared first, so that a frame that draws no card leaves no old rects behind.
  card = ok = {};
  if (!open || (view.set_aside.empty() && view.ignored.empty())) return;
  using kit::Type;
  const kit::Palette palette = kit::Palette::installed();
  const ImGuiViewport* port = ImGui::GetMainViewport();
  const kit::Rect area{{port->WorkPos.x, port->WorkPos.y},
                       {port->WorkPos.x + port->WorkSize.x, port->WorkPos.y + port->WorkSize.y}};
  const auto rows = set_aside::rows(view);
  float rows_height = 0;
  for (const auto& row : rows) rows_height += set_aside::row_height(row);
  const float w = std::min(640.0f, area.width() - 24);
  // 138 is the 78 from the card's top to the first row plus the 60 kept at the bottom for the
  // button. One row without dropped lines gives 138 + 106 = 244, unless the window is too low.
  const float h = std::min(138 + rows_height, area.height() - 24);
  const kit::Point centre{std::round(area.centre().x), std::round(area.centre().y)};
  card = {{centre.x - w / 2, centre.y - h / 2}, {centre.x + w / 2, centre.y + h / 2}};

  ImGui::SetNextWindowPos(im(area.min));
  ImGui::SetNextWindowSize({area.width(), area.height()});
  // Asked for on each frame, so the card stays in front of the page's other windows.
  ImGui::SetNextWindowFocus();
  // Both styles must be pushed before Begin to take effect on this window; the pop after End takes
  // the two off together.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoScrollWithMouse;
  if (ImGui::Begin("set-aside", nullptr, flags)) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(im(area.min), im(area.max), IM_COL32(0, 0, 0, 115));
    painter->AddRectFilled(im(card.min), im(card.max), u32(palette.surface), 12);
    painter->AddRect(im(card.min), im(card.max), u32(palette.hairline), 12);
    const auto said = set_aside::words(view.set_aside);
    const kit::Anchor top_left{0, 0};
    const float x = card.min.x + 22;
    const float title_y = card.min.y + 22;
    const auto title = kit::typeface::fit(Type::Heading, said.title, w - 44);
    kit::typeface::text(painter, top_left, Type::Heading, title.text, {x, title_y}, palette.ink_bright);
    kit::typeface::text(painter, top_left, Type::Small, said.intro, {x, title_y + 30}, palette.ink);
    float top = title_y + 30 + 26;
    const auto tips_fit = [&](const std::string& text, kit::Point at) {
      kit::typeface::text(painter, top_left, Type::Small, kit::typeface::fit(Type::Small, text, w - 44).text, at,
                          palette.ink_muted);
    };
    // Rows that don't fit are cut here. The button's top is 52 above the card's bottom, so 8 stay
    // free between it and the rows.
    ImGui::PushClipRect(im(card.min), im({card.max.x, card.max.y - 60}), true);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      painter->AddLine(im({card.min.x + 22, top}), im({card.max.x - 22, top}), u32(palette.hairline));
      // The index keeps the ids apart, since the links share one label.
      const std::string link_id = fmt::format("set-aside-finder:{}", i);
      // The file manager's name differs by desktop: the link says where it goes.
      const float link_w = kit::typeface::width(Type::Small, "Show in folder");
      const kit::Rect link{{card.max.x - 22 - link_w, top + 10}, {card.max.x - 22, top + 10 + kit::typeface::height(Type::Small)}};
      const bool pointed = hovered(link);
      kit::typeface::text(painter, top_left, Type::Small, "Show in folder", link.min, pointed ? palette.ink_bright : palette.accent);
      if (sensed(link_id, link)) pending.push_back(op::ShowInFinder{row.second});
      const auto path = kit::typeface::fit(Type::Strong, set_aside::shorter(row.path), link.min.x - 16 - x);
      kit::typeface::text(painter, top_left, Type::Strong, path.text, {x, top + 10}, palette.ink_bright);
      // The order of the tests matters: a record both repaired and left out reads as repaired,
      // here and in the reason below.
      const char* now_word = row.ignored    ? "left in"
                             : row.repaired ? "as it was:"
                             : row.left_out ? "left as it is:"
                                            : "now";
      kit::typeface::text(painter, top_left, Type::Mono, fmt::format("{} {}", now_word, set_aside::file_name(row.second)),
                          {x, top + 30}, palette.ink);
      const char* why_word = row.ignored    ? "Ignored:"
                             : row.repaired ? "Twice:"
                             : row.left_out ? "Left out:"
                                            : "Why:";
      // A long reason is cut at the card's edge rather than drawn past it.
      const auto details =
          kit::typeface::fit(Type::Small, fmt::format("{} {}", why_word, row.details), w - 44);
      kit::typeface::text(painter, top_left, Type::Small, details.text, {x, top + 48}, palette.ink);
      // Full stops at the end are taken off and one is put back, so the sentence ends in a single
      // one whether or not the record's text had it.
      std::string_view explanation = row.explanation;
      while (!explanation.empty() && explanation.back() == '.') explanation.remove_suffix(1);
      tips_fit(fmt::format("{}.", explanation), {x, top + 66});
      for (std::size_t j = 0; j < row.dropped.size(); ++j) {
        const auto line = kit::typeface::fit(Type::Mono, row.dropped[j], w - 44);
        kit::typeface::text(painter, top_left, Type::Mono, line.text, {x, top + 98 + 16 * static_cast<float>(j)},
                            palette.ink_muted);
      }
      top += set_aside::row_height(row);
    }
    ImGui::PopClipRect();
    const float ok_w = kit::typeface::width(Type::Body, "OK") + 32;
    ok = {{card.max.x - 22 - ok_w, card.max.y - 22 - 30}, {card.max.x - 22, card.max.y - 22}};
    painter->AddRectFilled(im(ok.min), im(ok.max), u32(palette.accent), 8);
    kit::typeface::text(painter, {1, 1}, Type::Body, "OK", ok.centre(), palette.ground);
    if (sensed("set-aside-ok", ok)) open = false;
  }
  // End is called even when Begin returned false, as Dear ImGui requires.
  ImGui::End();
  ImGui::PopStyleVar(2);
}


}  // namespace zelmor::gui::page
