/*
 * Draws the Video tab: the chosen output's live picture on black, the sentence that stands in for
 * it, the guide box for problems, and the header pickers for output and window. What is shown is
 * derived anew from the view on each call; the tab keeps only the chosen name and the rects of
 * what was drawn. Choosing an output changes the tab directly, while window changes and the guide
 * go out as operations in the frame's `pending`. The drawing functions need a current ImGui
 * window, and the two list functions an open popup around them.
 */
#include "ovanti-zelmor/gui/video/video_tab/video_tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/onboarding/guide_card/guide_card.hpp"
#include "ovanti-zelmor/gui/show/layer_bar/layer_bar.hpp"
#include "ovanti-zelmor/gui/video/output/window.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "zelmor-api/shaders/outputs.hpp"

namespace zelmor::gui::video_tab {

namespace {

using kit::Rect;
using kit::Type;

ImVec2 vec(kit::Point p) { return {p.x, p.y}; }
ImU32 colour(kit::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Shared by the heading, the rows and the note below them, so that both lists come out equally
// wide when they share a popup.
constexpr float kListWidth = 236;

// The list's heading: the screen icon and the words in capitals.
void heading(std::string_view words, const kit::Palette& p) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kListWidth, 22));
  ImDrawList* d = ImGui::GetWindowDrawList();
  kit::kind::icon(d, kit::kind::Kind::Screen, p.ink_muted, {at.x + 14, at.y + 11}, 14);
  kit::typeface::text(d, {0, 1}, Type::Caption, words, {at.x + 28, at.y + 11}, p.ink_muted);
}

// The live picture fitted into `r` on black. The black is laid only where
// the picture leaves `r` bare: a software rasteriser fills every pixel it
// is given, and a picture as large as the page would cost it twice.
Rect picture_on_black(ImDrawList* d, thumbs::Thumbs& thumbs, const std::optional<std::string>& live, Rect r) {
  // The picture has to be painted first, since only its answer tells which parts stay bare, yet
  // the black belongs beneath it. Channel 0 is merged under channel 1, which turns the order
  // round. ImGui does not nest splits on one draw list, so neither the caller nor `paint_output`
  // may have one open here.
  d->ChannelsSplit(2);
  d->ChannelsSetCurrent(1);
  const Rect shown = live ? thumbs.paint_output(*live, r) : r;
  d->ChannelsSetCurrent(0);
  const ImU32 black = IM_COL32(0, 0, 0, 255);
  // `paint_output` answers the whole of `r` when it has no picture, and so does the case without a
  // live output; the page is then filled black.
  if (shown == r) {
    d->AddRectFilled(vec(r.min), vec(r.max), black);
  } else {
    // The upper and lower bars take the full width and the side bars only the picture's height, so
    // no corner is filled twice. A 4:3 picture in 1200 × 600 is 800 wide: the first two bars have
    // no height and the sides cover 0 to 200 and 1000 to 1200.
    d->AddRectFilled(vec(r.min), {r.max.x, shown.min.y}, black);
    d->AddRectFilled({r.min.x, shown.max.y}, vec(r.max), black);
    d->AddRectFilled({r.min.x, shown.min.y}, {shown.min.x, shown.max.y}, black);
    d->AddRectFilled({shown.max.x, shown.min.y}, {r.max.x, shown.max.y}, black);
  }
  d->ChannelsMerge();
  return shown;
}

}  // namespace

// An inside-out rect that contains no point, for what is not drawn. Infinities compare equal to
// themselves, so it can be tested with ==, which NaN would not allow.
Rect nothing() {
  constexpr float inf = std::numeric_limits<float>::infinity();
  return {{inf, inf}, {-inf, -inf}};
}

// The pointer leads into `view.video_outputs` and is good only as long as that vector is
// unchanged. A chosen name that is gone falls back to the first output without clearing `chosen`,
// so the choice holds again if the name returns.
const VideoOutput* VideoTab::shown(const view::View& view) const {
  if (view.video_outputs.empty()) return nullptr;
  if (chosen)
    for (const auto& o : view.video_outputs)
      if (o.name == *chosen) return &o;
  return &view.video_outputs.front();
}

// An output that is off gives no name, so its picture is never asked for; one without a mix still
// does.
std::optional<std::string> VideoTab::live_output(const view::View& view) const {
  const VideoOutput* o = shown(view);
  if (o == nullptr || o->disabled) return std::nullopt;
  return o->name;
}

// Nothing means a picture can be expected. The order matters: an output that is off says so even
// if its mix is missing too, and the mix must be found before its inputs are looked at. Shaders
// alone count as a source, so a mix with no inputs but one shader gives no sentence.
std::optional<std::string> message(const VideoTab& tab, const view::View& view) {
  const VideoOutput* o = tab.shown(view);
  if (o == nullptr) return "No video output yet: add a video out in Outputs (Mix tab) to see its picture here.";
  if (o->disabled) return "This output is off: switch it on in its inspector (Mix tab, Outputs) to see its picture.";
  const auto* mix = zelmor_api::shaders::mix_of(*o, view.video_mixes);
  if (mix == nullptr) return "This output shows no video mix: pick one in its inspector (Mix tab, Outputs).";
  if (mix->inputs.empty() && mix->shaders.empty())
    return "Nothing feeds this mix yet: give it inputs in its inspector (Mix tab, Mixes).";
  return std::nullopt;
}

std::string window_says(const VideoOutput& output, const view::View& view) {
  const auto choices = output::window_choices(output, view);
  // An away display is answered from the name stored in the output, such as "+2", before the
  // choices are searched for a label.
  if (choices.current == output::kAway) return output.display.value_or("");
  for (const auto& c : choices.choices)
    if (c.id == choices.current) return c.label;
  return {};
}

std::string window_tip(const VideoOutput& output, const view::View& view) {
  const auto choices = output::window_choices(output, view);
  if (choices.current == output::kOff)
    return fmt::format("{}'s window: off. Pick a display to show its picture there full screen (a projector)",
                       output.name);
  if (choices.current == output::kAway)
    return fmt::format("{} isn't connected: the window opens when it is back, or pick another.",
                       output.display.value_or(""));
  return fmt::format("{}'s window: full screen on {}", output.name, window_says(output, view));
}

// The order of drawing is the order of layers: picture, then sentence, then guide box. The rects
// are stored in the tab for whoever needs to find these parts after the frame.
void body(VideoTab& tab, thumbs::Thumbs& thumbs, const frame::Frame& f) {
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const Rect r = f.rect;
  tab.picture = picture_on_black(d, thumbs, tab.live_output(f.view), r);
  kit::marks::record("video-picture", tab.picture);

  // A picture that could not be read back keeps the last one; the tab says so.
  std::optional<std::string> said = message(tab, f.view);
  // Trouble with reading the picture is asked for only when the view itself explains nothing, so a
  // missing mix is named before a failed read.
  if (!said)
    if (const auto live = tab.live_output(f.view))
      if (const auto why = thumbs.trouble(*live)) said = "The picture holds still: " + *why + ".";
  if (said) {
    // Leaves 32 on either side, but never wraps narrower than 80, even on a tiny page.
    const float width = std::max(r.width() - 64, 80.0F);
    const auto rows = kit::typeface::wrap_words(Type::Body, *said, width);
    const float line = kit::typeface::height(Type::Body);
    // Centres the block as a whole: three rows of 20 begin 30 above the middle.
    float y = r.centre().y - line * static_cast<float>(rows.size()) / 2;
    for (const auto& row : rows) {
      kit::typeface::text(d, {1, 0}, Type::Body, row, {r.centre().x, y}, p.ink_muted);
      y += line;
    }
  }

  // Cleared before the early return, so that a frame without problems does not keep the rects of
  // an earlier box.
  tab.guide_box = nothing();
  tab.guide_button = nothing();
  const auto problems = guide_card::problems(f.view);
  if (problems.empty()) return;
  std::string joined;
  for (const auto& [kind, text] : problems) joined += (joined.empty() ? "" : " · ") + text;
  const float button_w = kit::typeface::width(Type::Body, "Show me how") + 20;
  // The 48 are the margins around text and button. On a page 400 wide the box is capped at 368; a
  // button of 100 then leaves the text 368 - 8 - 100 - 24 = 236, and `fit` is given that limit.
  const float w = std::min(kit::typeface::width(Type::Strong, joined) + button_w + 48, r.width() - 32);
  // The box reaches 21 below this line, which leaves 16 clear at the bottom of the page.
  const float cy = r.max.y - 37;
  const Rect box{{r.centre().x - w / 2, cy - 21}, {r.centre().x + w / 2, cy + 21}};
  d->AddRectFilled(vec(box.min), vec(box.max), colour(p.ground_raised), 10);
  d->AddRect(vec(box.min), vec(box.max), colour(p.danger_line), 10, 0, 1);
  const Rect button{{box.max.x - 8 - button_w, cy - 13}, {box.max.x - 8, cy + 13}};
  kit::paint::fit(d, {0, 1}, joined, Type::Strong, {box.min.x + 16, cy}, button.min.x - box.min.x - 24, p.danger);
  // The hit test comes before the paint because the button's look depends on this frame's hover
  // and press.
  const auto h = layer_bar::hit("video-tab-guide", button);
  kit::button::paint(d, button, kit::ButtonKind::Outline, "Show me how", false, h.hovered, h.pressed, p);
  tab.guide_box = box;
  tab.guide_button = button;
  // The box joins the texts of all problems, but the guide opens on the first one.
  if (h.clicked)
    f.pending.emplace_back(op::OpenGuide{guide_card::problem_ask(problems.front().first)});
}

// The picture alone, without sentence, guide or pickers. Their rects and rows are emptied, since
// those left from an earlier `body` or `pickers` would point at things no longer drawn.
void projector(VideoTab& tab, thumbs::Thumbs& thumbs, const frame::Frame& f) {
  tab.picture = picture_on_black(ImGui::GetWindowDrawList(), thumbs, tab.live_output(f.view), f.rect);
  tab.output_button = tab.window_button = tab.guide_box = tab.guide_button = nothing();
  tab.output_rows.clear();
  tab.window_rows.clear();
  kit::marks::record("video-picture", tab.picture);
  const ImVec2 mouse = ImGui::GetMousePos();
  // ImGui puts the cursor back to the arrow on each new frame, so hiding it has to be repeated for
  // as long as the mouse is over the picture.
  if (mouse.x >= f.rect.min.x && mouse.x < f.rect.max.x && mouse.y >= f.rect.min.y && mouse.y < f.rect.max.y)
    ImGui::SetMouseCursor(ImGuiMouseCursor_None);
}

// Draws the button and opens its popup, but not the list. The popup's id is "header" plus the
// label, and the caller must pass the same string to `popup_below` under the same ImGui id stack,
// or the click opens nothing.
Picker picker(ImDrawList* d, Rect rect, std::string_view label, float chevron_inset, const kit::Palette& p) {
  const std::string id = fmt::format("header{}", label);
  const bool open = ImGui::IsPopupOpen(id.c_str());
  const auto h = layer_bar::hit(label, rect);
  d->AddRectFilled(vec(rect.min), vec(rect.max), colour(open || h.hovered ? p.faint : p.ground_raised), 8);
  d->AddRect(vec(rect.min), vec(rect.max), colour(p.hairline), 8, 0, 1);
  kit::paint::dropdown_chevron(d, open, {1.3F, p.ink_muted}, {rect.max.x - chevron_inset - 4, rect.centre().y});
  if (h.clicked) ImGui::OpenPopup(id.c_str());
  Picker out;
  out.response.rect = rect;
  out.response.clicked = h.clicked;
  out.response.hovered = h.hovered;
  out.response.pressed = h.pressed;
  // `open` was read before the click was handled, so the click is added to make the answer true in
  // the frame that opens the popup.
  out.open = open || h.clicked;
  return out;
}

std::optional<std::string> outputs_list(VideoTab& tab, const view::View& view, const kit::Palette& p) {
  tab.output_rows.clear();
  heading("Video outputs", p);
  // Compared by address below, so just the one output that `shown` picks is marked, also when it
  // is the fallback.
  const VideoOutput* current = tab.shown(view);
  std::optional<std::string> picked;
  for (const auto& o : view.video_outputs) {
    const auto row = layer_bar::pick_row("video-output-row:" + o.name, o.name, current == &o, p, kListWidth);
    tab.output_rows.emplace_back(o.name, row.rect);
    if (row.clicked) picked = o.name;
  }
  // Closing waits until the loop is done, so that each row is drawn and recorded in the frame of
  // the click. Picking the current output closes the list as well.
  if (picked) ImGui::CloseCurrentPopup();
  return picked;
}

// Answers the operation for the picked window and leaves queuing it to the caller.
std::optional<op::Op> window_list(VideoTab& tab, const VideoOutput& output, const view::View& view,
                                  const kit::Palette& p) {
  tab.window_rows.clear();
  heading(fmt::format("{}'s window", output.name), p);
  const auto choices = output::window_choices(output, view);
  std::optional<op::Op> yielded;
  for (const auto& c : choices.choices) {
    const bool selected = c.id == choices.current;
    const auto row =
        layer_bar::pick_row(fmt::format("video-window-row:{}", c.label), c.label, selected, p, kListWidth);
    tab.window_rows.emplace_back(c.label, row.rect);
    // A click on the row already selected yields nothing and leaves the popup open.
    if (row.clicked && !selected) yielded = output::window_op(output, view, c.id);
  }
  if (choices.current == output::kAway) {
    ImGui::Dummy(ImVec2(kListWidth, 4));
    // The position is taken before the space is reserved, because the text goes straight to the
    // draw list and the `Dummy` is what makes the popup tall enough for it. Rows of 180 starting
    // 28 in leave 28 free on the right of the 236.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const auto rows = kit::typeface::wrap_words(
        Type::Small,
        fmt::format("{} isn't connected: the window opens when it is back, or pick another.",
                    output.display.value_or("")),
        180);
    const float line = kit::typeface::height(Type::Small);
    ImGui::Dummy(ImVec2(kListWidth, line * static_cast<float>(rows.size())));
    float y = at.y;
    for (const auto& row : rows) {
      kit::typeface::text(ImGui::GetWindowDrawList(), {0, 0}, Type::Small, row, {at.x + 28, y}, p.ink_muted);
      y += line;
    }
  }
  if (yielded) ImGui::CloseCurrentPopup();
  return yielded;
}

// Draws the pickers from `x` rightwards, centred on `cy`, and answers their right edge, or nothing
// when there is no output and nothing was drawn.
std::optional<float> pickers(VideoTab& tab, const frame::Frame& f, float x, float cy, Room room) {
  tab.output_button = tab.window_button = nothing();
  const VideoOutput* o = tab.shown(f.view);
  if (o == nullptr) return std::nullopt;
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const bool several = f.view.video_outputs.size() > 1;
  const float name_w = kit::typeface::width(Type::Strong, o->name);
  const std::string says = window_says(*o, f.view);
  const float says_w = kit::typeface::width(Type::Strong, says);
  // A lone name is drawn 10 in from a rect only 4 wider than itself, so it needs the larger gap: a
  // name of 60 ends at 70 and the window button starts at 74.
  const float gap = several ? 6 : 10;
  const auto output_part = [&](float cut) { return std::min(name_w, cut) + (several ? 40 : 4); };
  const float full = output_part(180) + gap + std::min(says_w, 180.0F) + 62;
  const float short_form = output_part(96) + gap + 43;
  const auto fits = [&](float w, float link) { return room.right >= x + w + room.others + link + 16; };
  // Tries the full form, then the short one, then a single button. With several outputs, a name of
  // 60 and words of 50, full is 100 + 6 + 112 = 218 and short 100 + 6 + 43 = 149; from x 100 with
  // no neighbours they need `right` to be at least 334 and 265. Each form is measured with the
  // link width that goes with it.
  const int form = fits(full, room.link_full) ? 0 : fits(short_form, room.link_short) ? 1 : 2;
  const bool away = output::window_choices(*o, f.view).current == output::kAway;
  const std::string tip = window_tip(*o, f.view);
  const std::string output_tip = fmt::format("{}: the video output this tab shows", o->name);

  // The dot tells of a missing display in the forms that have no room for the window's words.
  const auto away_dot = [&](kit::Point icon) {
    if (away) d->AddCircleFilled(ImVec2(icon.x + 6, icon.y - 6), 2.5F, colour(p.idle_ring));
  };
  // The window operation to queue, not to be confused with `tab.chosen`, the name of the output.
  std::optional<op::Op> chosen;

  if (form == 2) {
    const Rect b{{x, cy - 13}, {x + std::min(name_w, 96.0F) + 62, cy + 13}};
    const Picker pk = picker(d, b, "video-pickers", 8, p);
    kit::kind::icon(d, kit::kind::Kind::Screen, p.ink, {b.min.x + 16, cy}, 15);
    away_dot({b.min.x + 16, cy});
    kit::paint::fit(d, {0, 1}, o->name, Type::Strong, {b.min.x + 30, cy}, std::min(name_w, 96.0F), p.ink);
    if (pk.response.hovered) kit::whole_tip(output_tip + " · " + tip);
    // Both rects are the same button here, which is how a reader of the tab can recognise this
    // form.
    tab.output_button = tab.window_button = b;
    if (kit::layers::popup_below("headervideo-pickers", b)) {
      // `o` was taken before the pick, so the window list below still belongs to the old output in
      // this frame; the new one shows from the next.
      if (auto name = outputs_list(tab, f.view, p)) tab.chosen = *name;
      ImGui::Dummy(ImVec2(kListWidth, 4));
      chosen = window_list(tab, *o, f.view, p);
      ImGui::EndPopup();
    }
    if (chosen) f.pending.push_back(*chosen);
    return b.max.x;
  }

  // The cuts of 180 and 96 have to match those used to choose the form, or the buttons would
  // outgrow the room that was checked.
  const float out_w = output_part(form == 0 ? 180 : 96);
  const Rect ob{{x, cy - 13}, {x + out_w, cy + 13}};
  if (several) {
    // The 40 beside the name hold the icon, the chevron and a gap either
    // side of the name, so that a name drawn whole ends clear of the chevron.
    const Picker pk = picker(d, ob, "video-output", 6, p);
    kit::kind::icon(d, kit::kind::Kind::Screen, p.ink, {ob.min.x + 12, cy}, 15);
    kit::paint::fit(d, {0, 1}, o->name, Type::Strong, {ob.min.x + 22, cy}, out_w - 40, p.ink);
    if (pk.response.hovered) kit::whole_tip(output_tip);
    if (kit::layers::popup_below("headervideo-output", ob)) {
      if (auto name = outputs_list(tab, f.view, p)) tab.chosen = *name;
      ImGui::EndPopup();
    }
  } else {
    layer_bar::hit("video-output", ob, output_tip);
    kit::paint::fit(d, {0, 1}, o->name, Type::Strong, {ob.min.x + 10, cy}, out_w - 4, p.ink);
  }
  tab.output_button = ob;

  // The 62 hold the icon before the words and the chevron after them. Without words, 43 is enough:
  // the icon is centred 16 in and the chevron placed at 31.
  const float win_w = form == 0 ? std::min(says_w, 180.0F) + 62 : 43;
  const Rect wb{{ob.max.x + gap, cy - 13}, {ob.max.x + gap + win_w, cy + 13}};
  const Picker pk = picker(d, wb, "video-window", 8, p);
  kit::kind::icon(d, kit::kind::Kind::Screen, p.ink, {wb.min.x + 16, cy}, 15);
  away_dot({wb.min.x + 16, cy});
  if (form == 0) kit::paint::fit(d, {0, 1}, says, Type::Strong, {wb.min.x + 30, cy}, win_w - 54, p.ink);
  if (pk.response.hovered) kit::whole_tip(tip);
  tab.window_button = wb;
  if (kit::layers::popup_below("headervideo-window", wb)) {
    chosen = window_list(tab, *o, f.view, p);
    ImGui::EndPopup();
  }
  // Queued once the popup has ended; at most one window operation leaves a call.
  if (chosen) f.pending.push_back(*chosen);
  return wb.max.x;
}

}  // namespace zelmor::gui::video_tab
