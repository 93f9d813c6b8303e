// The picker's modal: search, format tabs, the recent and all plug-ins, the
// ones that failed to load, Rescan.
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/draw.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/effects.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::plugins {

namespace {

using kit::Rect;
using kit::Type;
namespace tf = kit::typeface;
namespace d = draw;

using draw::kLeftCentre;
using draw::kRightCentre;
using draw::kLeftBottom;
using draw::kLeftTop;

// The picker's names for the palette.
struct Colours {
  // Held by value and built again on each show_picker call, so a changed palette shows at the next
  // frame.
  kit::Rgba ground, card, line, text_strong, text, text_muted, alert;
  explicit Colours(const kit::Palette& p)
      : ground(p.ground), card(p.faint), line(p.hairline), text_strong(p.ink_bright), text(p.ink),
        text_muted(p.ink_muted), alert(p.danger) {}
};

void section(std::string_view title, const Colours& c) {
  const Rect r = d::claim(d::room(), 24);
  tf::text(d::painter(), kLeftCentre, Type::Caption, title, {r.min.x + 12, r.centre().y}, c.text_muted);
}

std::string_view word(PluginFormat f) { return f == PluginFormat::clap ? "CLAP" : "VST3"; }

// Draws one row and returns a copy of its build on the frame it is clicked. The copy matters
// because the entry only borrows its builds from the picker's shelf.
std::optional<PluginInfo> row(const Picker& picker, const Entry& e, const kit::Palette& p, const Colours& c) {
  const PluginInfo* loads = e.chosen(picker.tab);
  const Rect r = d::claim(d::room(), 54);
  // Rows from Picker::listed have a build under the current tab, so this exit is for an entry that
  // was not filtered by it.
  if (loads == nullptr) return std::nullopt;
  ImGui::PushID(loads->path.c_str());
  const auto hit = d::sense("row", r, fmt::format("fx:pick:{}", loads->id));
  ImGui::PopID();
  ImDrawList* painter = d::painter();
  if (hit.hovered) ink::fill(painter, r, c.card, 8);
  const float cy = r.centre().y;
  float right = r.max.x - 12;
  float left = r.max.x - 22 + 16;
  // Badges are laid from the right edge inwards, VST3 first, so CLAP stands to its left. The lit
  // one is the build this row loads: with both installed that is CLAP under All and VST3 under the
  // VST3 tab.
  for (const PluginInfo* build : {e.vst3, e.clap}) {
    if (build == nullptr) continue;
    const Rect b = d::badge(word(build->format), right, cy, build->path == loads->path, p);
    right = b.min.x - 6;
    left = b.min.x;
  }
  // The text starts 12 points in and stops 16 before the leftmost badge. In a row from 0 to 448
  // with that badge at 350, it gets 350 - 16 - 12 = 322 points before it is cut.
  const float width = left - 16 - (r.min.x + 12);
  d::cut(kLeftBottom, Type::Body, e.title, {r.min.x + 12, cy - 1}, width, c.text_strong);
  d::cut(kLeftTop, Type::Small, e.vendor, {r.min.x + 12, cy + 1}, width, c.text_muted);
  if (hit.clicked) return *loads;
  return std::nullopt;
}

// As tall as a normal row so the list keeps its rhythm, but it senses no click and so can never be
// chosen.
void failed_row(const picker::Failed& f, const Colours& c) {
  const Rect r = d::claim(d::room(), 54);
  // ImGui answers for the last item submitted, so this has to follow the claim directly.
  const bool hovered = ImGui::IsItemHovered();
  const float cy = r.centre().y;
  d::cut(kLeftBottom, Type::Body, f.name, {r.min.x + 12, cy - 1}, r.width() - 24, c.text);
  d::cut(kLeftTop, Type::Small, "Failed to load last time \u00b7 skipped until it changes or you Rescan",
         {r.min.x + 12, cy + 1}, r.width() - 24, c.alert);
  if (hovered && !f.reason.empty()) kit::whole_tip(f.reason);
}

// The list body: what a click chose, if anything.
std::optional<PluginInfo> body(Picker& picker, const std::vector<Entry>& entries,
                               const std::vector<std::string>& failures, const kit::Palette& p, const Colours& c) {
  // Trimmed as Picker::listed does it, so both agree on when there is no search: typing only
  // blanks still gives the Recent and All effects sections.
  const std::string query = lower(ovanti_base::text::trim_white_space(picker.search));
  const auto listed = picker.listed(entries);
  std::optional<PluginInfo> chosen;
  const auto take = [&](const Entry& e) {
    // Assigned only when a row was clicked, so the rows drawn after it don't wipe the choice.
    if (auto picked = row(picker, e, p, c)) chosen = std::move(picked);
  };
  // An empty catalogue asks for an install; a catalogue that the tab or the search filters down to
  // nothing, such as VST3 plug-ins alone under the CLAP tab, says that nothing matches.
  if (listed.empty())
    d::hint(entries.empty() ? "None found. Install a CLAP or VST3 plugin, or set ZELMOR_PLUGIN_PATH, then Rescan."
                            : "Nothing matches.",
            c.text_muted);
  if (!query.empty()) {
    if (!listed.empty()) section("Found", c);
    for (const Entry* e : listed) take(*e);
  } else {
    bool any = false;
    for (const auto& k : picker.recent) {
      // Looked up among the listed entries, so a recent pick that is no longer installed, or has
      // no build under this tab, is passed over. The heading waits for the first pick that is
      // found.
      const auto e = std::find_if(listed.begin(), listed.end(), [&](const Entry* x) { return x->key() == k; });
      if (e == listed.end()) continue;
      if (!any) section("Recent", c);
      any = true;
      take(**e);
    }
    if (any) d::advance(10);
    if (!listed.empty()) {
      section("All effects", c);
      // Recent picks already have their row above and are left out here.
      for (const Entry* e : listed)
        if (std::find(picker.recent.begin(), picker.recent.end(), e->key()) == picker.recent.end()) take(*e);
    }
  }
  // Failures show under each tab and are searched by name alone: "verb" finds "/x/Verb.clap: why",
  // while "clap" does not, as the extension has been removed.
  for (const auto& text : failures) {
    const auto f = picker::failed(text);
    if (query.empty() || lower(f.name).find(query) != std::string::npos) failed_row(f, c);
  }
  // Counts folded entries, so a plug-in with both builds is one. The closing hint appears only on
  // the unfiltered list with one to three entries; an empty catalogue has its own hint above.
  const std::size_t n = entries.size();
  if (query.empty() && picker.tab == Tab::all && n >= 1 && n <= 3) {
    d::advance(10);
    d::hint(fmt::format("{} found. Install more CLAP or VST3 plugins (or set ZELMOR_PLUGIN_PATH), then Rescan.",
                        n == 1 ? std::string("That is the one plugin") : fmt::format("Those are the {} plugins", n)),
            c.text_muted);
  }
  return chosen;
}

std::optional<PluginInfo> show_picker(Picker& picker, Rect rect, const std::vector<PluginInfo>& catalogue,
                                      const std::vector<std::string>& failures, const kit::Palette& p,
                                      std::vector<op::Op>& ops) {
  const Colours c(p);
  // Taken before the child window begins, so this is the outer window's draw list, and what is
  // painted on it lies beneath what the child draws.
  ImDrawList* painter = ImGui::GetWindowDrawList();
  ink::fill(painter, rect, c.ground, 14);
  painter->AddRect(ink::v(rect.grown(0.5f, 0.5f).min), ink::v(rect.grown(0.5f, 0.5f).max), ink::col(c.line), 14);
  const Rect inner = rect.grown(-16, -16);
  ImGui::SetCursorScreenPos(ink::v(inner.min));
  ImGui::BeginChild("plugin-picker", ImVec2(inner.width(), inner.height()), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  // Without vertical spacing, the claimed heights and the advance calls alone decide where things
  // land.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  // Stays valid for the whole frame: nothing below rebuilds the shelf, and recording a choice
  // touches only the recent list. The count in the search hint covers both formats whatever the
  // tab.
  const auto& entries = picker.entries_of(catalogue);
  const std::size_t n = entries.size();

  // Search.
  const Rect field = d::claim(inner.width(), 32);
  ink::fill(painter, field, c.card, 8);
  const std::string hint = fmt::format("Search {}", n == 1 ? std::string("1 plugin") : fmt::format("{} plugins", n));
  kit::LineEdit how;
  how.ink = c.text_strong;
  if (picker.search.empty())
    tf::text(painter, kLeftCentre, Type::Body, hint, {field.min.x + 10, field.centre().y}, c.text_muted);
  kit::line_edit("##fx-search", field.grown(-10, 0), picker.search, how);
  kit::marks::mark("fx-search", field);
  d::advance(10);

  // Format tabs.
  const Rect tabs = d::claim(inner.width(), 32);
  const std::array<std::pair<Tab, std::string_view>, 3> items{{{Tab::all, "All"}, {Tab::clap, "CLAP"},
                                                               {Tab::vst3, "VST3"}}};
  const float w = tabs.width() / 3;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& [value, label] = items[i];
    // Neighbouring segments share an edge: at a width of 448 the second runs from about 149.3 to
    // 298.7.
    const Rect seg{{tabs.min.x + w * static_cast<float>(i), tabs.min.y},
                   {tabs.min.x + w * static_cast<float>(i + 1), tabs.max.y}};
    const auto h = d::sense(fmt::format("fx-tab-{}", label), seg, fmt::format("fx-tabs:{}", label));
    kit::button::paint(painter, seg, kit::ButtonKind::Segment, label, picker.tab == value, h.hovered, h.active, p);
    // The list is drawn further down, so a clicked tab already filters it in this frame.
    if (h.clicked && picker.tab != value) picker.tab = value;
  }
  d::advance(12);

  // List, then the footer under it.
  const float list_bottom = inner.max.y - 44;
  const float top = ImGui::GetCursorScreenPos().y;
  std::optional<PluginInfo> chosen;
  // ImGui reads a zero or negative child size as "the space that remains", so a window too short
  // for a list has to skip the child altogether.
  if (list_bottom > top) {
    ImGui::BeginChild("fx-list", ImVec2(inner.width(), list_bottom - top), false, ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    chosen = body(picker, entries, failures, p, c);
    ImGui::PopStyleVar();
    ImGui::EndChild();
  }
  const float foot = (list_bottom + inner.max.y) / 2;
  ink::line(painter, {inner.min.x - 4, list_bottom}, {inner.max.x + 4, list_bottom}, c.line, 1);
  const Rect rescan{{inner.max.x - 64, foot - 12}, {inner.max.x, foot + 12}};
  const auto r = d::sense("fx-rescan", rescan, "fx:rescan");
  tf::text(painter, kRightCentre, Type::Body, "Rescan", {rescan.max.x, foot}, r.hovered ? c.text_strong : c.text);
  // Only queues the scan; this frame goes on with the catalogue and failures it was given.
  if (r.clicked) ops.emplace_back(op::PluginScan{true});
  const float note_w = rescan.min.x - 16 - inner.min.x;
  // The width left beside Rescan falls to zero or below once the inside is 80 points wide or less,
  // hence the floor of 8.
  const auto lines = tf::wrap_words(Type::Small, "When both are installed, CLAP is used. The lit badge is the one that loads.",
                                    std::max(note_w, 8.0f));
  // Half of the 17-point line pitch for each line centres the note: two lines start 17 points
  // above the middle of the footer.
  float y = foot - 8.5f * static_cast<float>(lines.size());
  for (const auto& l : lines) {
    tf::text(painter, kLeftTop, Type::Small, l, {inner.min.x, y}, c.text_muted);
    y += 17;
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  if (chosen) {
    picker.used(*chosen);
    // Cleared so that the next opening starts from the full list.
    picker.search.clear();
  }
  return chosen;
}

}  // namespace

PickerChoice modal(Picker& picker, const std::vector<PluginInfo>& catalogue, const std::vector<std::string>& failures,
                   const kit::Palette& palette, std::vector<op::Op>& ops) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const Rect screen{{vp->WorkPos.x, vp->WorkPos.y}, {vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y}};
  // Leaves at least 20 points free on each side, up to 480 by 620. A 1280 by 720 work area gives
  // the full size, placed at 400, 50.
  const float w = std::min(screen.width() - 40, 480.0f), h = std::min(screen.height() - 40, 620.0f);
  const kit::Point at{screen.centre().x - w / 2, screen.centre().y - h / 2};
  PickerChoice answer;
  // Escape counts once per press, without key repeat. A row chosen in the same frame overrides
  // this answer further down.
  if (kit::paint::scrim("plugin-picker-scrim", screen) ||
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
    answer.choice = Choice::closed;
  ImGui::SetNextWindowPos(ink::v(at));
  // ImGui takes a size of zero as a request to fit the content, so a tiny screen still asks for
  // one point.
  ImGui::SetNextWindowSize(ImVec2(std::max(w, 1.0f), std::max(h, 1.0f)));
  // Needed only while Begin reads it; popped straight after, so the windows inside keep their
  // usual padding.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("plugin-picker", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  // The content is inset by 16 points on each side, so at 32 or less nothing is left to draw.
  // Begin still needs its End, which is why only the content is skipped.
  if (w > 32 && h > 32) {
    if (auto chosen = show_picker(picker, {at, {at.x + w, at.y + h}}, catalogue, failures, palette, ops)) {
      answer.choice = Choice::chosen;
      answer.plugin = std::move(chosen);
    }
  }
  ImGui::End();
  return answer;
}

}  // namespace zelmor::gui::plugins
