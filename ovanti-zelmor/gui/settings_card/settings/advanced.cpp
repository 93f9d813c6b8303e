// The Advanced page: its Hub and Folders sections and their words; the
// Webhooks section is the webhooks page's own.
#include <imgui.h>

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/settings_card/settings/settings.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::settings {

namespace {

using kit::Point;
using kit::Type;


// Both views point at string literals, which last for the whole run, so a row owns no text.
struct FolderRow {
  std::string_view label;
  std::string_view description;
};
// A row's index is its identity: folder_of(), folder_op() and the folder arrays in Settings all
// use the same number. A row added or moved here needs the same change in both switches, or it
// shows and sets another folder.
constexpr std::array<FolderRow, 3> folder_rows{{
    {"Vibes folder", "one folder per vibe · read when zelmor starts"},
    {"Routing folder", "one folder per routing, its plugins’ states beside it · read when zelmor starts"},
    {"Shader library", "shader files every vibe’s + Add shader offers, linked or copied · in use at once"},
}};

// Returns a reference into the view, good only as long as the view is. Row 2 and anything above it
// fall to the shader library.
const za::folders::Folder& folder_of(const view::View& view, std::size_t row) {
  switch (row) {
    case 0: return view.folders.vibes;
    case 1: return view.folders.routing;
    default: return view.folders.shaders;
  }
}

// An absent path is a request of its own: the Default button and an emptied field both send it to
// give up the chosen folder.
op::Op folder_op(std::size_t row, std::optional<std::string> path) {
  switch (row) {
    case 0: return op::SetVibesFolder{std::move(path)};
    case 1: return op::SetRoutingFolder{std::move(path)};
    default: return op::SetShaderLibrary{std::move(path)};
  }
}

// Either flag is enough. The words and the switch both ask here, so they can't disagree about
// whether it is on.
bool mcp_enabled(const view::View& view) { return view.mcp_on || view.mcp.on; }

}  // namespace

// An endpoint wins over an error, and a plain "on" is left for when the view holds neither.
std::string mcp_words(const view::View& view) {
  if (!mcp_enabled(view)) return "off · no agent can reach this hub";
  if (view.mcp.endpoint) return fmt::format("on · {}", *view.mcp.endpoint);
  if (view.mcp.error) return fmt::format("on, but not serving: {}", *view.mcp.error);
  return "on";
}

// Same order as mcp_words(), but the result also carries a warning flag, set only when it is on
// and an error stands in place of an endpoint.
Words oscquery_words(const za::state::McpStatus& q) {
  if (!q.on) return {"off · on by itself once you add an OSC input or output", false};
  if (q.endpoint) return {fmt::format("on · OSCQuery at {}", *q.endpoint), false};
  if (q.error) return {fmt::format("on, but not serving: {}", *q.error), true};
  return {"on", false};
}

// A pending rate is named before the running one, so the line shows that the saved choice is not
// yet what runs.
std::string rate_words(const view::View& view) {
  const auto& rate = view.audio_rate;
  if (auto pending = rate.pending_words()) return fmt::format("saved: {}", *pending);
  return fmt::format("running at {}", za::rates::khz(rate.running));
}

// Builds the line from the parts that exist, so an absent one leaves no stray separator. A device
// with no name, rate, resampling or error and the uses "a" and "b" reads "rate not known · a, b".
// Resampling or an error makes the line a warning; an unknown rate alone does not.
Words device_rate_words(const za::rates::DeviceRate& device, std::uint32_t running) {
  std::vector<std::string> parts;
  if (!device.device.empty()) parts.push_back(device.device);
  parts.push_back(device.rate ? za::rates::khz(*device.rate) : "rate not known");
  const auto resampled = device.resampled(running);
  if (resampled) parts.push_back(*resampled);
  if (device.error) parts.push_back(fmt::format("left as is: {}", *device.error));
  // The uses are joined with commas into one part first, so that " · " still separates only the
  // kinds of facts.
  if (!device.uses.empty()) parts.push_back(fmt::format("{}", fmt::join(device.uses, ", ")));
  return {fmt::format("{}", fmt::join(parts, " · ")), resampled.has_value() || device.error.has_value()};
}

// The first case that holds wins: an override hides a pending change, and a pending change hides
// the path in use. Only those two are warnings, since in both the folder may not be the one the
// user last chose here.
Words folder_words(const za::folders::Folder& folder) {
  if (folder.overridden) return {*folder.overridden, true};
  if (auto pending = folder.pending_words()) return {fmt::format("saved: {} (now {})", *pending, folder.path), true};
  if (folder.path.empty()) return {"none: this hub has no folder for it", false};
  if (!folder.set) return {fmt::format("in use: {} (the default)", folder.path), false};
  return {fmt::format("in use: {}", folder.path), false};
}

// Turns typed text into the path for folder_op(). Blank text becomes an absent path, meaning the
// default. With home "/home/a", "~/vibes" becomes "/home/a/vibes"; with home "/", it becomes
// "/vibes", as no second slash is added. Without a home the tilde stays as typed, and so does a
// form like "~b/x" in either case.
std::optional<std::string> folder_path(std::string_view typed, const std::optional<std::string>& home) {
  const std::string_view text = ovanti_base::text::trim_white_space(typed);
  if (text.empty()) return std::nullopt;
  if (text == "~") return home ? *home : std::string("~");
  if (text.starts_with("~/") && home) {
    std::string joined = *home;
    if (!joined.ends_with('/')) joined += '/';
    return joined + std::string(text.substr(2));
  }
  return std::string(text);
}

// SetBeatFollow carries both the source and the propose flag, so each choice fills in the current
// value of the half it does not change. The source rows keep the flag, and the last row keeps the
// source and flips the flag. That is why two rows can stand chosen at once.
std::vector<FollowChoice> follow_choices(const view::View& view) {
  const std::optional<bool> same = view.follow_proposes;
  std::vector<FollowChoice> choices;
  choices.push_back({op::SetBeatFollow{std::nullopt, same}, "Off", !view.follow_source});
  for (const auto& [id, label] : view.follow_sources)
    choices.push_back({op::SetBeatFollow{id, same}, fmt::format("Follow {}", label), view.follow_source == id});
  choices.push_back({op::SetBeatFollow{view.follow_source, !view.follow_proposes},
                     "Propose it into a Link session zelmor joined", view.follow_proposes});
  return choices;
}

// Draws and reads the controls in one pass: a click appends an op, and what is shown changes only
// when a later view says so. The left column runs from x0 + 18 to x0 + 342, and the right one
// starts at x0 + 378.
void hub_section(Settings& s, Rect card, const view::View& view, const Theme& theme, std::vector<op::Op>& ops) {
  const float x0 = card.min.x, y0 = card.min.y, x1 = card.max.x;
  const auto& c = theme.slots;
  const float right = x0 + 378;
  // MCP for agents.
  draw::text({0, 1}, Type::Body, "MCP for agents", {x0 + 18, y0 + 72}, c[4]);
  const bool mcp = mcp_enabled(view);
  // Both are laid out only while there is an endpoint, so they are cleared first; otherwise last
  // frame's places would outlive the button.
  s.rects.copy = s.rects.address = nowhere;
  if (mcp && view.mcp.endpoint) {
    const Rect on = draw::text({0, 1}, Type::Small, "on · ", {x0 + 18, y0 + 93.6F}, c[5]);
    s.rects.copy = draw::centred({x0 + 315, y0 + 97.6F}, 54, 20);
    // The address takes what lies between the end of "on · " and 8 short of the Copy button, so a
    // long one is fitted rather than drawn under the button.
    s.rects.address = {{on.max.x, y0 + 84.6F}, {s.rects.copy.min.x - 8, y0 + 102.6F}};
    draw::fitted(*view.mcp.endpoint, Type::Small, {on.max.x, y0 + 93.6F}, s.rects.address.width(), c[4]);
    // The text is only left in s.clipboard here. The label stays "Copied" until the settings
    // close, when body() or ui() clears the flag.
    if (outline_button(s.rects.copy, s.copied ? "Copied" : "Copy", "settings-copy", Type::Small, theme)) {
      s.clipboard = *view.mcp.endpoint;
      s.copied = true;
    }
  } else {
    draw::text({0, 1}, Type::Small, mcp_words(view), {x0 + 18, y0 + 93.6F}, c[5]);
  }
  s.rects.mcp = draw::centred({x0 + 315, y0 + 72}, 45, 22);
  paint_switch(s.rects.mcp, mcp, theme);
  // Asks for the opposite of what the switch shows, so with either flag set a click sends off.
  if (draw::sense("settings-mcp", s.rects.mcp)) ops.emplace_back(op::SetMcp{!mcp});
  // OSCQuery.
  draw::fitted("Let apps like TouchDesigner find zelmor", Type::Body, {x0 + 18, y0 + 122.4F}, 270, c[4]);
  const Words query = oscquery_words(view.oscquery);
  draw::fitted(query.text, Type::Small, {x0 + 18, y0 + 144}, 324, theme.ink(query.warning));
  s.rects.oscquery = draw::centred({x0 + 315, y0 + 122.4F}, 45, 22);
  paint_switch(s.rects.oscquery, view.oscquery.on, theme);
  if (draw::sense("settings-oscquery", s.rects.oscquery)) ops.emplace_back(op::SetOscQuery{!view.oscquery.on});
  // Sample rate.
  const std::uint32_t running = view.audio_rate.running;
  draw::text({0, 1}, Type::Body, "Sample rate", {x0 + 18, y0 + 189}, c[4]);
  draw::fitted("the mix, and every capture and output in it", Type::Small, {x0 + 18, y0 + 210.6F}, 324, c[5]);
  // pill_row() appends, so without this the list would grow by a row of pills every frame.
  s.rects.rates.clear();
  std::vector<std::pair<std::uint32_t, std::string>> rates;
  for (const std::uint32_t rate : {44100U, 48000U, 88200U, 96000U}) rates.emplace_back(rate, za::rates::khz_number(rate));
  // The saved rate is the one marked, not the running one, so a fresh choice shows as chosen even
  // while the hub still runs at the old rate.
  const auto picked = pill_row(x0 + 18, y0 + 234, 54, rates, view.audio_rate.saved, "settings-rate", s.rects.rates, theme);
  // A click on the saved rate sends nothing. Any other sends the new rate first and then asks for
  // the device list again, in that order.
  if (picked && *picked != view.audio_rate.saved) {
    ops.emplace_back(op::SetSampleRate{*picked});
    ops.emplace_back(op::ListDeviceRates{});
  }
  // back() needs at least one pill rect, so this must follow pill_row(). The 6 added here is taken
  // off again below, which leaves the unit 8 to the right of the last pill.
  const float x = s.rects.rates.back().second.max.x + 6;
  draw::text({0, 1}, Type::Small, "kHz", {x - 6 + 8, y0 + 234}, c[5]);
  draw::fitted(rate_words(view), Type::Small, {x0 + 18, y0 + 259.2F}, 324,
               theme.ink(view.audio_rate.saved != running));
  s.rects.set_rates = nowhere;
  // A device whose rate is not known does not count. With 48000 running, a device at 44100 brings
  // up the button, while one at 48000 beside an unknown one does not. The button then offers the
  // running rate, not the saved one.
  const bool differs = std::any_of(s.rates.devices.begin(), s.rates.devices.end(),
                                   [&](const auto& d) { return d.rate && *d.rate != running; });
  if (differs) {
    s.rects.set_rates = {{x0 + 18, y0 + 271.6F}, {x0 + 153, y0 + 293.6F}};
    if (outline_button(s.rects.set_rates, fmt::format("Set devices to {}", za::rates::khz(running)),
                       "settings-set-rates", Type::Small, theme))
      ops.emplace_back(op::SetDeviceRates{running});
    // The button is 135 wide and the gap 8, so the remaining 181 ends at x0 + 342 with the rest of
    // the column.
    draw::fitted("for every app on this computer", Type::Small, {x0 + 153 + 8, y0 + 282.6F}, 324 - 135 - 8, c[5]);
  }
  // Music's beat.
  draw::text({0, 1}, Type::Body, "Music's beat", {right, y0 + 72}, c[4]);
  s.rects.follow = {{x1 - 121.5F, y0 + 61}, {x1 - 22.5F, y0 + 83}};
  const bool open_menu = draw::sense("settings-follow", s.rects.follow);
  draw::outline(s.rects.follow, s.rects.follow.height() / 2, 1.35F, c[4]);
  // Of the 99 wide box, 12 is kept free on the left and 22 on the right, where the chevron sits 14
  // from the edge.
  draw::fitted(view::follow_words(view), Type::Small, {s.rects.follow.min.x + 12, s.rects.follow.centre().y},
               s.rects.follow.width() - 34, c[4]);
  kit::paint::dropdown_chevron(ImGui::GetWindowDrawList(), false, {1.35F, c[4]},
                               {s.rects.follow.max.x - 14, s.rects.follow.centre().y});
  if (open_menu) ImGui::OpenPopup("settings-follow-menu");
  // Filled again only while the menu is open, so a closed menu has no rows.
  s.rects.follow_rows.clear();
  ImGui::SetNextWindowPos({s.rects.follow.min.x, s.rects.follow.max.y + 2});
  if (ImGui::BeginPopup("settings-follow-menu")) {
    const auto choices = follow_choices(view);
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const auto& choice = choices[i];
      // The index keeps the ids apart, as two sources may have the same label and ImGui would take
      // their rows for one.
      ImGui::PushID(static_cast<int>(i));
      const bool picked = ImGui::Selectable(choice.label.c_str(), choice.chosen);
      // ImGui reports the rect of the last item, so it has to be read before anything else is
      // drawn.
      const Rect row{{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                     {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
      ImGui::PopID();
      s.rects.follow_rows.emplace_back(choice.label, row);
      kit::marks::mark(fmt::format("settings-follow:{}", i), row);
      if (picked) {
        ops.push_back(choice.op);
        ImGui::CloseCurrentPopup();
      }
    }
    // ImGui wants this call only when BeginPopup returned true, hence its place inside the block.
    ImGui::EndPopup();
  }
  // Devices zelmor uses.
  draw::text({0, 1}, Type::Body, "Devices zelmor uses", {right, y0 + 189}, c[4]);
  // On the 792 wide card this gives 396, which from x0 + 378 ends 18 short of the right edge.
  const float width = x1 - (x0 + 360) - 36;
  const auto& devices = s.rates.devices;
  if (devices.empty()) {
    draw::fitted("none listed: this hub plays on no device of this computer", Type::Small, {right, y0 + 210.6F},
                 width, c[5]);
  }
  // Four lines fit, 18 apart. With six devices the fifth line reads "+2 more".
  for (std::size_t i = 0; i < devices.size() && i < 4; ++i) {
    const Words words = device_rate_words(devices[i], running);
    draw::fitted(words.text, Type::Small, {right, y0 + 210.6F + 18 * static_cast<float>(i)}, width,
                 theme.ink(words.warning));
  }
  if (devices.size() > 4)
    draw::text({0, 1}, Type::Caption, fmt::format("+{} more", devices.size() - 4), {right, y0 + 210.6F + 18 * 4},
               c[5]);
}

void folders_section(Settings& s, Rect card, const view::View& view, const Theme& theme, std::vector<op::Op>& ops) {
  const float x0 = card.min.x, y0 = card.min.y, x1 = card.max.x, y1 = card.max.y, w = card.width();
  const auto& c = theme.slots;
  const char* home_env = std::getenv("HOME");
  // A missing HOME has to stay absent: building a string from a null pointer is undefined.
  const std::optional<std::string> home = home_env != nullptr ? std::optional<std::string>(home_env) : std::nullopt;
  for (std::size_t i = 0; i < folder_rows.size(); ++i) {
    // The rows start at 63 below the top and are 73.8 apart: 63, 136.8 and 210.6. The last status
    // line then lies at 261, above the packs at 284.4.
    const float y = y0 + 36 * (1.75F + 2.05F * static_cast<float>(i));
    const auto& folder = folder_of(view, i);
    // editing() and field() must get the same id, or a text being typed would not be recognised
    // and could be overwritten.
    const std::string id = fmt::format("settings-folder:{}", i);
    // What the hub holds fills an idle field when it changed since last
    // copied: a text typed and left without Enter stays until then.
    const std::string value = folder.set ? *folder.set : folder.default_;
    if (!draw::editing(id) && s.folder_copied[i] != value) {
      s.folder_texts[i] = value;
      s.folder_copied[i] = value;
    }
    const Rect label = draw::text({0, 1}, Type::Body, folder_rows[i].label, {x0 + 18, y}, c[4]);
    draw::fitted(folder_rows[i].description, Type::Small, {label.max.x + 10, y}, x1 - 18 - label.max.x - 10, c[5]);
    s.rects.folders[i] = {{x0 + 18, y + 28.8F - 12}, {x1 - 107, y + 28.8F + 12}};
    // Only Enter sends the path; leaving the field keeps the text but changes no folder.
    if (field(s.rects.folders[i], id, s.folder_texts[i], folder.default_, false, theme) && card::entered())
      ops.push_back(folder_op(i, folder_path(s.folder_texts[i], home)));
    s.rects.folder_defaults[i] = {{x1 - 99, y + 28.8F - 11}, {x1 - 18, y + 28.8F + 11}};
    if (outline_button(s.rects.folder_defaults[i], "Default", fmt::format("settings-folder-default-{}", i),
                       Type::Small, theme))
      ops.push_back(folder_op(i, std::nullopt));
    const Words words = folder_words(folder);
    draw::fitted(words.text, Type::Small, {x0 + 18, y + 50.4F}, w - 36, theme.ink(words.warning));
  }
  s.packs.ui({{x0 + 18, y0 + 284.4F}, {x1 - 18, y1 - 41.4F}}, theme, ops);
  // One line of space serves both, and the folder's message goes before the packs' error. Its
  // width stops 18 short of the Done button that body() draws in the same corner.
  const Line& foot = s.folder ? s.folder : s.packs.error;
  if (foot) draw::fitted(*foot, Type::Small, {x0 + 18, y1 - 27}, w - 126, c[4]);
}

}  // namespace zelmor::gui::settings
