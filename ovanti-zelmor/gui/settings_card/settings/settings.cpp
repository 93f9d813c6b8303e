/*
 * Draws the settings card anew each frame from the view and turns clicks into ops, which ui()
 * hands back to its caller in the order they were made. ui() clears the passing state while the
 * card is closed, asks for the device lists once per opening and then has body() draw the pills,
 * the chosen page and Done. What must last between frames lives in Settings, along with the rects
 * of the controls and the delay until the next repaint. Apart from that, the word and pick helpers
 * work from their arguments alone, so the same view gives the same text and the same requests.
 */
#include "ovanti-zelmor/gui/settings_card/settings/settings.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ovanti-zelmor/gui/onboarding/guide_card/guide_card.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "platform/desktop/open.hpp"

namespace zelmor::gui::settings {

namespace {

using kit::Point;
using kit::Type;
using za::setup::PermissionKind;

// The grid unit that placement() snaps to: the card's 792 by 432 is 22 by 12 of these.
constexpr float cell = 36;

// The cells of a length: a NaN or a negative length counts none.
std::int32_t cells(float length) {
  // The small addition forgives rounding: 71.995 counts as two cells and not one.
  const float n = std::floor((length + 0.01F) / cell);
  // Written as a negation because every ordered comparison with a NaN is false; "n <= 0" would let
  // it through to the cast.
  if (!(n > 0)) return 0;
  // Casting a float beyond the integer's range is undefined, so huge and infinite lengths are
  // capped first.
  if (n >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(n);
}

// The part of a source after its last " · ".
std::string_view last_part(std::string_view source) {
  // "a · ndi:b" gives "ndi:b", and a source without the separator comes back whole. The length is
  // taken from the literal because the dot is more than one byte in UTF-8. The result points into
  // the source and must not outlive it.
  const auto at = source.rfind(" · ");
  return at == std::string_view::npos ? source : source.substr(at + std::string_view(" · ").size());
}

// The earlier of two repaint delays, either absent.
void sooner(std::optional<double>& into, std::optional<double> asked) {
  // An absent request leaves the delay as it was, so a part that needs no repaint can't cancel
  // another's: 2.0 and 0.5 give 0.5, and 2.0 and nothing stay 2.0.
  if (asked) into = into ? std::min(*into, *asked) : *asked;
}

// Pills carry plain numbers. body() casts a picked one back to Page, so the page lists may hold
// only values made here.
std::uint32_t value_of(Page page) { return static_cast<std::uint32_t>(page); }
using Items = std::vector<std::pair<std::uint32_t, std::string>>;
// "Advanced" has the value of the Hub page, which makes Hub the section that opens first.
const Items page_pills{{value_of(Page::general), "General"},
                       {value_of(Page::setup), "Setup"},
                       {value_of(Page::discord), "Discord"},
                       {value_of(Page::hub), "Advanced"}};
// The sections are pages themselves, so a picked section goes straight into s.page.
const Items section_pills{{value_of(Page::hub), "Hub"}, {value_of(Page::folders), "Folders"},
                          {value_of(Page::webhooks), "Webhooks"}};

// The left column holds login and audio devices, the right one messages, NDI rate and buffer.
// Nothing is kept here but rects: the switches and marked pills follow the view.
void general(Settings& s, Rect card, const view::View& view, const Theme& theme, std::vector<op::Op>& ops) {
  const float x0 = card.min.x, y0 = card.min.y, x1 = card.max.x;
  const auto& c = theme.slots;
  // Launch at login.
  const bool unavailable = view.login.state == view::LoginStatus::State::other;
  draw::text({0, 1}, Type::Body, "Launch at login", {x0 + 18, y0 + 63}, unavailable ? c[5] : c[4]);
  // Waiting for approval counts as on, so a click in that state asks to turn it off again.
  const bool on = view.login.state == view::LoginStatus::State::on ||
                  view.login.state == view::LoginStatus::State::needs_approval;
  s.rects.login = draw::centred({x0 + 315, y0 + 63}, 45, 22);
  paint_switch(s.rects.login, on, theme);
  if (draw::sense("settings-login", s.rects.login) && !unavailable) ops.emplace_back(op::SetLaunchAtLogin{!on});
  const Words login = login_words(view.login);
  draw::fitted(login.text, Type::Small, {x0 + 18, y0 + 84.6F}, 324, login.warning ? c[4] : c[5]);
  float y = y0 + 117;
  s.rects.login_open = nowhere;
  if (view.login.state == view::LoginStatus::State::needs_approval) {
    s.rects.login_open = {{x0 + 18, y0 + 91.6F}, {x0 + 172, y0 + 113.6F}};
    if (outline_button(s.rects.login_open, "Open autostart folder", "settings-login-open", Type::Small, theme))
      ops.emplace_back(op::OpenLoginItems{});
    // Moves the audio block down by 27, as the button above reaches to 113.6 and would touch a
    // label centred at 117.
    y = y0 + 144;
  }
  // Audio devices: this machine has no loopback driver to install, so the
  // row says what it offers instead, and a driver's state only where one
  // was found.
  draw::text({0, 1}, Type::Body, "Audio devices", {x0 + 18, y}, c[4]);
  draw::fitted("none to install: zelmor hears apps and devices through PipeWire", Type::Small,
               {x0 + 18, y + 21.6F}, 324, c[5]);
  using Driver = view::AudioDriverStatus::State;
  // Busy is tested by itself so that an install under way shows even while the driver still counts
  // as missing.
  if (view.virtual_audio.busy ||
      (view.virtual_audio.state != Driver::unknown && view.virtual_audio.state != Driver::missing)) {
    const Words audio = audio_words(view.virtual_audio);
    draw::fitted(audio.text, Type::Small, {x0 + 18, y + 39.6F}, 324, audio.warning ? c[4] : c[5]);
  }
  // Messages tab.
  const float right = x0 + 378;
  draw::text({0, 1}, Type::Body, "Messages tab", {right, y0 + 63}, c[4]);
  draw::text({0, 1}, Type::Caption, "every control message coming in", {right, y0 + 84.6F}, c[5]);
  s.rects.messages = draw::centred({x1 - 45, y0 + 63}, 45, 22);
  paint_switch(s.rects.messages, view.messages_tab, theme);
  if (draw::sense("settings-messages", s.rects.messages)) ops.emplace_back(op::SetMessagesTab{!view.messages_tab});
  // NDI frame rate.
  draw::text({0, 1}, Type::Body, "NDI frame rate", {right, y0 + 117}, c[4]);
  draw::text({0, 1}, Type::Caption, "the most an NDI output sends a second", {right, y0 + 138.6F}, c[5]);
  s.rects.ndi_rates.clear();
  Items rates;
  // The zero stands last and gets the label "Off" from fps_label().
  for (const std::uint32_t rate : {24U, 25U, 30U, 50U, 60U, 0U}) rates.emplace_back(rate, fps_label(rate));
  if (auto rate = pill_row(right, y0 + 165.6F, 39.6F, rates, view.ndi_max_fps, "settings-ndi-rate",
                           s.rects.ndi_rates, theme))
    if (auto picked = ndi_rate_pick(view.ndi_max_fps, *rate)) ops.push_back(std::move(*picked));
  // Audio buffer.
  draw::text({0, 1}, Type::Body, "Audio buffer", {right, y0 + 198}, c[4]);
  draw::text({0, 1}, Type::Caption, "larger: less CPU, more latency", {right, y0 + 219.6F}, c[5]);
  s.rects.buffers.clear();
  Items frames;
  for (const std::uint32_t n : {128U, 256U, 512U, 1024U}) frames.emplace_back(n, std::to_string(n));
  const std::uint32_t rate = view.audio_rate.running;
  if (auto n = pill_row(right, y0 + 246.6F, 39.6F, frames, view.buffer_frames, "settings-buffer", s.rects.buffers,
                        theme))
    if (auto picked = buffer_pick(view.buffer_frames, *n)) ops.push_back(std::move(*picked));
  // The times are worked out for the running rate, the same one named beside the pills, and not
  // for a saved rate that is still pending.
  for (const auto& [n, r] : s.rects.buffers)
    draw::text({1, 1}, Type::Small, fmt::format("{:.1f} ms", za::state::BufferFrames{n}.ms_at(rate)),
               {r.centre().x, r.max.y + 9}, c[5]);
  // Relies on the pills having been laid out just above: back() on an empty list is undefined. The
  // unit ends up 8 to the right of the last pill.
  const float x = s.rects.buffers.back().second.max.x + 6;
  draw::text({0, 1}, Type::Small, fmt::format("frames at {}", za::rates::khz(rate)), {x - 6 + 8, y0 + 246.6F}, c[5]);
}

// Lists what the session still needs from the computer. s.permissions and s.ndi are only read
// here; the ops below ask for fresh answers, and the rows follow whatever those two hold.
void setup(Settings& s, Rect card, const view::View& view, double now_s, const Theme& theme,
           std::span<const Words> start_lines, std::vector<op::Op>& ops) {
  const float x0 = card.min.x, y0 = card.min.y, x1 = card.max.x, y1 = card.max.y;
  const float wide = card.width() - 180;
  const auto& c = theme.slots;
  // The first frame after opening asks at once, as no time is recorded yet. The time is stored
  // before the ops go out, so they are sent once per interval and not once per frame.
  if (poll_due(s.setup_asked_at, now_s)) {
    s.setup_asked_at = now_s;
    ops.emplace_back(op::Permissions{});
    ops.emplace_back(op::NdiRuntime{});
  }
  // Polling happens only while frames are drawn, so the page asks for one every two seconds even
  // when nobody touches it.
  s.repaint_s = 2.0;
  s.rects.permissions.clear();
  // The start.
  draw::text({0, 1}, Type::Body, "Your music, moving pictures", {x0 + 18, y0 + 57.6F}, c[4]);
  s.rects.start = {{x1 - 135, y0 + 46.6F}, {x1 - 18, y0 + 68.6F}};
  // Once started, a filled pill takes the button's place, so StartJamming can't be sent again from
  // here.
  if (view.all_but_this) {
    draw::filled_pill(s.rects.start, "Started", theme);
  } else if (outline_button(s.rects.start, "Start jamming", "settings-start-jamming", Type::Small, theme)) {
    ops.emplace_back(op::StartJamming{});
  }
  std::vector<Words> lines(start_lines.begin(), start_lines.end());
  // A permission's error goes under its own row when the page lists it.
  const Needs needs = Needs::of(view);
  const auto listed = [&](const za::setup::PermissionStatus& p) {
    return s.every_permission || needs.wants(p.permission);
  };
  // Decides where the error goes, so that it shows once: in its row when that row is listed, and
  // otherwise among the lines at the top.
  const bool error_in_row =
      s.permission_asked && std::any_of(s.permissions.permissions.begin(), s.permissions.permissions.end(),
                                        [&](const auto& p) { return p.permission == *s.permission_asked && listed(p); });
  if (s.permission_error && !error_in_row) lines.push_back({*s.permission_error, true});
  if (s.start) lines.push_back({*s.start, true});
  // There is room for two lines, so the order of filling is the priority: the caller's lines, then
  // a permission error, then the start message.
  for (std::size_t i = 0; i < std::min<std::size_t>(2, lines.size()); ++i)
    draw::fitted(lines[i].text, Type::Small, {x0 + 18, i == 0 ? y0 + 75.6F : y0 + 90}, wide,
                 lines[i].warning ? c[4] : c[5]);
  // Once jamming, a permission the session lacks is one click from its guide.
  s.rects.start_guide = nowhere;
  if (view.all_but_this) {
    // The guide opens on the first problem in the list. An empty list must be ruled out before
    // front() is read.
    if (const auto problems = guide_card::problems(view); !problems.empty()) {
      s.rects.start_guide = {{x1 - 135, y0 + 72.6F}, {x1 - 18, y0 + 94.6F}};
      if (outline_button(s.rects.start_guide, "Show me how", "settings-start-guide", Type::Small, theme))
        ops.emplace_back(op::OpenGuide{guide_card::problem_ask(problems.front().first)});
    }
  }
  // Every permission, or only the needed ones.
  s.rects.every = {{x1 - 162, y0 + 7}, {x1 - 18, y0 + 29}};
  // The label names what a click leads to, not the present state.
  if (outline_button(s.rects.every, s.every_permission ? "Only what’s needed" : "Every permission",
                     "settings-setup-all", Type::Small, theme))
    s.every_permission = !s.every_permission;
  float y = y0 + 111.6F;
  // The permissions that take effect only after a restart, by name.
  std::vector<std::string> restart;
  // An empty list is taken as no answer yet. The step of 54 leaves its text a full row, so the NDI
  // row does not land on it.
  if (s.permissions.permissions.empty()) {
    draw::text({0, 1}, Type::Caption, "asking this computer…", {x0 + 18, y}, c[5]);
    y += 54;
  }
  for (const auto& p : s.permissions.permissions) {
    if (!listed(p)) continue;
    const Rect name = draw::text({0, 1}, Type::Body, p.name, {x0 + 18, y}, c[4]);
    // A system audio permission can read as granted with no sound server running. It is then
    // treated as not granted, so that the row keeps its explanation and its button.
    const bool silent = no_sound_server(p);
    const bool granted = p.state == "granted" && !silent;
    draw::fitted(permission_row_words(p, view), Type::Small, {name.max.x + 10, y}, x1 - 145 - name.max.x,
                 granted ? c[5] : c[4]);
    draw::fitted(fmt::format("for {}", p.used_for), Type::Small, {x0 + 18, y + 18}, wide, c[5]);
    // The asked permission may be absent; error_in_row comes first because it is true only when
    // there is one to read.
    const bool asked_here = error_in_row && s.permission_error && p.permission == *s.permission_asked;
    if (asked_here) draw::fitted(*s.permission_error, Type::Small, {x0 + 18, y + 32.4F}, wide, c[4]);
    if (!granted) {
      // The error and the usual explanation share one place, and the error takes it.
      if (!asked_here) draw::fitted(p.line, Type::Small, {x0 + 18, y + 32.4F}, wide, c[4]);
      const Rect button{{x1 - 135, y - 11}, {x1 - 18, y + 11}};
      // The kind goes into the button's id, as several rows can show the same label.
      std::string kind = std::string(za::setup::debug(p.permission));
      // Without a prompt or a settings page to open (Linux), the button
      // looks again: what the user did (a group joined, a server started)
      // shows as soon as the system tells it.
      const bool asks = p.prompts || !p.url.empty();
      if (outline_button(button, p.prompts ? "Allow…" : asks ? "Open Settings" : "Check again",
                         "settings-permission-" + kind, Type::Small, theme)) {
        if (asks)
          ops.emplace_back(op::RequestPermission{p.permission});
        else
          ops.emplace_back(op::Permissions{});
      }
      // Only rows with a button are recorded, so a granted permission has no rect.
      s.rects.permissions.emplace_back(p.permission, button);
      // A group joined counts from the next login; a device that is not
      // there needs none.
      if (p.restart && (asks || p.state == "denied")) restart.push_back(p.name);
    }
    y += 54;
  }
  // The NDI runtime.
  if (s.ndi && (s.every_permission || (needs.ndi && s.ndi->state != "installed"))) {
    const Rect name = draw::text({0, 1}, Type::Body, "NDI runtime", {x0 + 18, y}, c[4]);
    const bool missing = s.ndi->state == "missing";
    // A state other than these two reads "unknown" and gets no buttons, since only a missing
    // runtime calls for an install.
    const std::string_view word = s.ndi->state == "installed" ? "installed" : missing ? "missing" : "unknown";
    draw::text({0, 1}, Type::Small, word, {name.max.x + 10, y}, missing ? c[4] : c[5]);
    draw::fitted("for NDI inputs and outputs: video and sound shared with apps on the network", Type::Small,
                 {x0 + 18, y + 18}, wide, c[5]);
    if (missing) {
      draw::fitted("free from NDI, which zelmor may not ship: install NDI Tools, then Check again", Type::Small,
                   {x0 + 18, y + 32.4F}, wide, c[4]);
      // The button is tested before the address because the call also draws it. The other way
      // round it would vanish when there is no address; as it is, the click then does nothing.
      if (outline_button({{x1 - 135, y - 11}, {x1 - 18, y + 11}}, "Get NDI Tools", "settings-ndi-get", Type::Small,
                         theme) &&
          s.ndi->download)
        (void)ovanti_platform::desktop::open_address(*s.ndi->download);
      if (outline_button({{x1 - 135, y + 15}, {x1 - 18, y + 37}}, "Check again", "settings-ndi-check", Type::Small,
                         theme))
        ops.emplace_back(op::NdiRuntime{});
    }
  }
  // Stands at the foot of the card, and the 126 taken off the width keeps it clear of Done. One
  // name gives "takes" and "its group", two give "take" and "their groups".
  if (!restart.empty())
    draw::fitted(fmt::format("{} {} effect at the next login: after joining {}, log in again and reopen zelmor.",
                             fmt::join(restart, " and "), restart.size() == 1 ? "takes" : "take",
                             restart.size() == 1 ? "its group" : "their groups"),
                 Type::Small, {x0 + 18, y1 - 27}, card.width() - 126, c[4]);
}

}  // namespace

// Draws a row of pills in the theme's colours and returns the value clicked in this frame, if any.
// The new rects are added behind those already in the list, so a caller who wants only this row
// clears it first. A click on the chosen pill may come back too, so callers compare.
std::optional<std::uint32_t> pill_row(float x, float y, float w,
                                      const std::vector<std::pair<std::uint32_t, std::string>>& items,
                                      const routing::Current& current, std::string_view id,
                                      std::vector<std::pair<std::uint32_t, Rect>>& rects, const Theme& theme) {
  const auto& c = theme.slots;
  const routing::Colours colours{c[0], c[1], c[3], c[4], c[5]};
  std::vector<std::pair<std::uint32_t, Rect>> marks;
  const auto clicked = routing::pills(ImGui::GetWindowDrawList(), x, y, w, items, current, id, marks, colours);
  rects.insert(rects.end(), marks.begin(), marks.end());
  return clicked;
}

// Pages that share the "Advanced" pill. A new section belongs here, in section_pills and in the
// list of values that body() gives the page pills.
bool advanced(Page page) { return page == Page::hub || page == Page::folders || page == Page::webhooks; }

// Centres the card in whole cells. An area of 1000 by 600 at the origin has 27 by 16 cells, so the
// card starts 2 cells in each way, at 72, 72. An odd remainder leaves the extra cell at the right
// or bottom. An area under 22 by 12 counts as that size, so the card starts at its corner and
// reaches past it.
Rect placement(Rect area) {
  const std::int32_t columns = std::max(cells(area.width()), 22);
  const std::int32_t rows = std::max(cells(area.height()), 12);
  const float left = area.min.x + cell * static_cast<float>((columns - 22) / 2);
  const float top = area.min.y + cell * static_cast<float>((rows - 12) / 2);
  return {{left, top}, {left + 792, top + 432}};
}

// Has to be called while the settings are closed too, since that call does the clearing. The page
// is not cleared here, so the card can open again where it was left.
std::vector<op::Op> ui(Settings& s, Rect area, const view::View& view, double now_s, const Theme& theme,
                       std::span<const Words> start_lines) {
  std::vector<op::Op> ops;
  // Cleared before any page runs, so a delay asked for on one frame does not carry over to the
  // next.
  s.repaint_s.reset();
  if (!s.open) {
    s.copied = false;
    s.asked = false;
    s.permission_error.reset();
    s.permission_asked.reset();
    s.folder.reset();
    s.setup_asked_at.reset();
    s.every_permission = false;
    // Blank copies differ from any path that isn't empty, so at the next opening the fields take
    // the hub's folders again and drop text left without Enter.
    s.folder_copied = {};
    s.clipboard.reset();
    s.discord.closed();
    return ops;
  }
  // The flag is cleared only while closed, so these four requests go out once per opening and not
  // every frame.
  if (!s.asked) {
    s.asked = true;
    ops.emplace_back(op::ListOutputDevices{});
    ops.emplace_back(op::CheckAudioDevices{});
    ops.emplace_back(op::CheckLoginItem{});
    ops.emplace_back(op::ListDeviceRates{});
  }
  const Rect card = placement(area);
  // The lambda holds references to locals and fills ops, so it has to run before this function
  // returns.
  draw::area("settings", card, [&] { body(s, card, view, now_s, theme, start_lines, ops); });
  return ops;
}

// The order counts: the card's ground comes first, the pills may change s.page next, and only then
// is the page drawn, so a click shows its page in the same frame.
void body(Settings& s, Rect card, const view::View& view, double now_s, const Theme& theme,
          std::span<const Words> start_lines, std::vector<op::Op>& ops) {
  const float x0 = card.min.x, y0 = card.min.y;
  draw::claim("settings-card", card);
  draw::card(card, 10, theme);
  draw::text({0, 1}, Type::Heading, "Settings", {x0 + 18, y0 + 18}, theme.slots[4]);
  s.rects.pages.clear();
  std::vector<std::pair<std::uint32_t, Rect>> marks;
  auto keep = [&] {
    for (const auto& [value, r] : marks) s.rects.pages.emplace_back(static_cast<Page>(value), r);
  };
  // "Advanced" stands chosen over each of its sections, and a click on it
  // keeps the section showing.
  const routing::Current page(value_of(s.page), value_of(Page::hub),
                              {value_of(Page::folders), value_of(Page::webhooks)});
  const auto picked = pill_row(x0 + 126, y0 + 18, 81, page_pills, page, "settings-page", marks, theme);
  keep();
  // With Webhooks showing, a click on "Advanced" changes nothing; with General showing, it leads
  // to Hub.
  if (picked && !(static_cast<Page>(*picked) == Page::hub && advanced(s.page))) {
    s.page = static_cast<Page>(*picked);
    s.repaint_s = 0.0;
  }
  // Tested after the page pick, so the section row appears in the very frame that "Advanced" was
  // clicked.
  if (advanced(s.page)) {
    const auto section =
        pill_row(x0 + 18, y0 + 41.4F, 72, section_pills, value_of(s.page), "settings-section", marks, theme);
    keep();
    if (section) {
      s.page = static_cast<Page>(*section);
      s.repaint_s = 0.0;
    }
  }
  switch (s.page) {
    case Page::general: general(s, card, view, theme, ops); break;
    case Page::setup: setup(s, card, view, now_s, theme, start_lines, ops); break;
    case Page::hub: hub_section(s, card, view, theme, ops); break;
    case Page::folders:
      folders_section(s, card, view, theme, ops);
      sooner(s.repaint_s, s.packs.repaint_s);
      break;
    case Page::discord:
      s.discord.ui(card, theme, ops);
      sooner(s.repaint_s, s.discord.repaint_s);
      break;
    case Page::webhooks:
      // A true result asks for the Discord page. The switch has already chosen what to draw, so
      // that page comes with the next frame, which the zero delay asks for at once.
      if (s.webhooks.ui(card, theme)) {
        s.page = Page::discord;
        s.repaint_s = 0.0;
      }
      sooner(s.repaint_s, s.webhooks.repaint_s);
      break;
  }
  s.rects.done = draw::centred({card.max.x - 54, card.max.y - 27}, 72, 22);
  // Key repeat is off, so holding Escape counts as one press.
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  // The button comes first in the test so that it is drawn on the frame Escape is pressed as well.
  if (outline_button(s.rects.done, "Done", "settings-done", Type::Body, theme) || escape) {
    s.open = false;
    s.copied = false;
    // Asks for another frame at once, in which ui() finds the card closed and clears its state.
    // Ops gathered in this frame are still returned.
    s.repaint_s = 0.0;
  }
}

// Flags are only ever raised, so one channel or output that needs something is enough and the
// order of the rows does not matter.
Needs Needs::of(const view::View& view) {
  Needs needs;
  using Kind = za::video::VideoSourceKind;
  for (const auto& row : view.channels) {
    if (row.video) {
      switch (row.video->source_kind) {
        case Kind::camera: needs.camera = true; break;
        case Kind::screen:
        case Kind::window:
        case Kind::app: needs.screen = true; break;
        case Kind::ndi: needs.ndi = true; break;
        default: break;
      }
      // A video row is settled by its source kind alone and must not reach the audio tests below,
      // which could count it as a microphone.
      continue;
    }
    if (row.kind != view::RowKind::audio) continue;
    // A row without a source is judged by its id. The view points into the row, which outlives
    // this pass of the loop.
    const std::string_view source = row.source.empty() ? std::string_view(row.id) : std::string_view(row.source);
    // The order of these tests matters: a tapped app counts as system audio whatever its source
    // says, and an NDI source is caught before the rest falls to the microphone.
    if (row.tap_mute || row.app) {
      needs.system_audio = true;
    } else if (last_part(source).starts_with("ndi:") || source.starts_with("ndi:")) {
      needs.ndi = true;
    } else if (!row.mesh && !row.replay && !row.missing) {
      // What remains is taken as a live input, except for mesh, replay and missing rows, which ask
      // for no microphone.
      needs.microphone = true;
    }
  }
  for (const auto& output : view.video_outputs)
    if (output.ndi) needs.ndi = true;
  return needs;
}

// A kind outside these four is never wanted, so it shows only in the full list.
bool Needs::wants(PermissionKind kind) const {
  switch (kind) {
    case PermissionKind::screen_recording: return screen;
    case PermissionKind::system_audio_recording: return system_audio;
    case PermissionKind::microphone: return microphone;
    case PermissionKind::camera: return camera;
  }
  return false;
}

// A message goes before any state, so a failed change is reported even when the state itself reads
// on or off. It is also the only warning.
Words login_words(const view::LoginStatus& status) {
  using State = view::LoginStatus::State;
  if (status.message) return {fmt::format("failed: {}", *status.message), true};
  switch (status.state) {
    case State::off: return {"off", false};
    case State::on: return {"on · opens when you log in", false};
    case State::needs_approval: return {"needs approval in your desktop's startup applications", false};
    case State::other: return {status.other, false};
  }
  return {status.other, false};
}

// Busy hides the state, because until the install ends the state still describes what was there
// before.
Words audio_words(const view::AudioDriverStatus& status) {
  using State = view::AudioDriverStatus::State;
  if (status.busy) return {"installing · answer the password prompt", false};
  switch (status.state) {
    case State::installed: return {"installed", false};
    case State::outdated: return {"needs update: this app carries a newer driver", false};
    case State::missing: return {"not installed", false};
    case State::failed: return {fmt::format("not installed · failed: {}", status.failed), true};
    // Leaves the switch so that the last line can tell a check under way from one not made yet.
    case State::unknown: break;
  }
  return {status.checking ? "checking…" : "not checked yet", false};
}

std::string fps_label(std::uint32_t fps) { return fps == 0 ? "Off" : std::to_string(fps); }

// Known only by how the permission's line begins. If that wording changes where the line is made,
// this must change with it, or the row would pass for granted.
bool no_sound_server(const za::setup::PermissionStatus& permission) {
  return permission.permission == PermissionKind::system_audio_recording &&
         permission.line.starts_with("no sound server");
}

// The missing server is tested first because the state may still say granted. A granted permission
// shows its own line only when it has one and there is neither a prompt nor an address.
std::string permission_row_words(const za::setup::PermissionStatus& permission, const view::View& view) {
  if (no_sound_server(permission)) return "not running";
  // Linux grants these by no prompt: its line says what stands in its place.
  if (permission.state == "granted")
    return permission.line.empty() || permission.prompts || !permission.url.empty() ? "granted" : permission.line;
  if (permission.state == "denied") return "denied";
  if (permission.state == "not_yet") return "not yet";
  // For a state not named above, system audio borrows the status of the first tapped channel that
  // has one, and otherwise reads "unknown".
  if (permission.permission == PermissionKind::system_audio_recording)
    for (const auto& row : view.channels)
      if (row.status && row.tap_mute) return *row.status;
  return "unknown";
}

// Due at once when never asked. Asked at 10.0, it is due again from 12.0 on, that moment included.
// Both times must come from the same clock.
bool poll_due(std::optional<double> asked_at, double now_s) { return !asked_at || now_s >= *asked_at + 2.0; }

// Clicking the rate already set gives no op, so the hub is not asked to apply what it has.
std::optional<op::Op> ndi_rate_pick(std::uint32_t current, std::uint32_t picked) {
  if (picked == current) return std::nullopt;
  return op::Op(op::SetNdiMaxFps{picked});
}

// Compares with the buffer size in the view, so a second click before the view catches up sends
// the same request again.
std::optional<op::Op> buffer_pick(std::uint32_t current, std::uint32_t picked) {
  if (picked == current) return std::nullopt;
  return op::Op(op::SetBufferFrames{picked});
}

}  // namespace zelmor::gui::settings
