/*
 * Draws the shaders section of the inspector for one mix and, beside it, the floating editor that
 * picks what drives a parameter. show() runs the frame in order: the chain's cards, the depth
 * model's line, the add row with its picker, the reload hint, then polling, learning and the drive
 * editor. The cards come before the editor because they report the height it is anchored to.
 * Clicks and slider edits are queued in `ops` rather than written to the chain, while what is
 * open, dragged, typed or being learned lives in the sh::Shaders that these functions share.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/column/column.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/shaders.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/shaders_ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"

namespace zelmor::gui::inspector::shaders {

namespace sh = gui::shaders;
namespace ps = zelmor_api::shaders::param_source;
namespace tf = kit::typeface;
using kit::Rect;
using kit::Type;

namespace {

constexpr int kEscape = 256;

ImDrawList* canvas() {
  return ImGui::GetWindowDrawList();
}

// The "drive:" prefix keeps the editor's marks apart from the "field:" marks of text boxes and the
// marks of the cards.
void dmark(std::string_view element, Rect r) {
  kit::marks::mark(fmt::format("drive:{}", element), r);
}

// A pill of the editor's rows: on filled with an accent outline, off outlined.
bool choice_pill(std::string_view id, std::string_view mark, Rect r, std::string_view text, bool on,
                 const Ink& c) {
  // The item is claimed before the pill is drawn and nothing after it submits another, so callers
  // may still ask ImGui about this pill as the last item.
  const parts::Sensed s = hit(id, r, true);
  dmark(mark, r);
  if (on)
    pill_text(canvas(), r, text, c.track, true, c.accent, c.text, 11);
  else
    pill_text(canvas(), r, text, c.track, false, c.line, c.text_soft, 11);
  return s.clicked;
}

// A text field over `r`; whether Enter let it go this frame.
bool field(std::string_view id, Rect r, std::string& text, std::string_view hint, const Ink& c, Type type) {
  // ImGui hides a label from "##" on and uses it only as the ID, so the caller's `id` has to be
  // unique within the current ID stack.
  const std::string label = fmt::format("##{}", id);
  ink::fill(canvas(), r, c.card, 8);
  kit::LineEdit how;
  how.type = type;
  how.ink = c.text;
  // LineEdit keeps a bare pointer, and a string_view need not end in a null; this copy has to
  // outlive the line_edit call below.
  const std::string hint_text(hint);
  how.hint = hint_text.c_str();
  how.hint_ink = c.text_faint;
  how.enter_returns = true;
  // Negative growth shrinks the box, so the text sits 12 in from the sides and 7 from top and
  // bottom while the fill and outline use the full `r`. The outline is drawn afterwards because
  // its colour depends on whether the edit is active.
  const kit::Edited edited = kit::line_edit(label.c_str(), r.grown(-12, -7), text, how);
  ink::outline(canvas(), r, edited.active ? c.accent : c.line, 8);
  kit::marks::mark(fmt::format("field:{}", hint), r);
  // Both are needed: leaving the field by a click elsewhere returns false, so the caller commits
  // nothing then.
  return edited.left && edited.enter;
}

// The drive editor's parameter and where its rows draw.
struct Drive {
  // Apart from the plain values at the end, this holds only references and views. drive() builds
  // one on its stack for a single call, so it must not be kept across frames. Passing it as const
  // still lets the rows change `state`, `ops` and `outcome`, which are references.
  std::string_view mix;
  const zelmor_api::shaders::ShaderStatus& look;
  const zelmor_api::shaders::ShaderParamStatus& param;
  const zelmor_api::shaders::ShaderParam& setting;
  std::string_view audio;
  std::span<const zelmor_api::control::ControllerInfo> controllers;
  sh::Shaders& state;
  const kit::Palette& palette;
  std::vector<op::Op>& ops;
  Outcome& outcome;
  const Ink& c;
  ImDrawList* d;
  float L, R;
  // True while state.learn names this very look and parameter; learning for another one leaves it
  // false.
  bool learning;
};

// Only queues the change. `param.source` keeps its old value for the rest of the pass, so the rows
// below are still drawn for the old source.
void set_source(const Drive& k, zelmor_api::shaders::ParamSource source) {
  k.ops.emplace_back(op::SetShaderSource{std::string(k.mix), k.look.name, k.param.name, std::move(source)});
}

// The controller row: the bound control, "Map ›" or "move a control", and "Learn". Whether it took the click.
bool controller_choice(const Drive& k, float ly, bool is_current) {
  // Draws the word at the right edge first, because its measured left side places the "Learn"
  // pill. Learning takes precedence over a bound control's name, and "Map" appears only when
  // neither applies.
  const Ink& c = k.c;
  ImDrawList* d = k.d;
  const float R = k.R;
  sh::Shaders& state = k.state;
  bool own = false;
  Rect word;
  if (k.learning) {
    word = tf::text(d, {2, 1}, Type::Small, "move a control", {R - 22, ly}, c.highlight_text);
  } else if (auto bound = sh::bound_word(k.controllers, k.param.action)) {
    word = tf::text(d, {2, 1}, Type::Mono, *bound, {R - 22, ly}, c.highlight_text);
  } else {
    word = tf::text(d, {2, 1}, Type::Body, "Map \u203a", {R - 22, ly}, c.highlight_text);
    const Rect link = word.grown(4, 4);
    const parts::Sensed ms = hit("drive-map", link, true);
    dmark("map", link);
    tip(ms, "Map a control to it in the mapping editor");
    if (ms.clicked) {
      // Tells source_row that the click is spent, so the row does not queue a source of its own as
      // well.
      own = true;
      // Mapping a control implies the controller source, so a parameter with another source is
      // switched first; one already on it needs no operation.
      if (!is_current) set_source(k, ps::Controller{});
      k.outcome.open_mappings = true;
      k.outcome.mapping_controller = sh::mapping_controller(k.controllers);
    }
  }
  // The 18 is 9 of padding on each side of the word. With "Learn" 30 wide and the word starting at
  // x 200, the pill is 48 wide and runs from 144 to 192.
  const float lw = tf::width(Type::Small, "Learn") + 18;
  const Rect pill{{word.min.x - 8 - lw, ly - 11}, {word.min.x - 8, ly + 11}};
  const parts::Sensed ps_ = hit("drive-learn", pill, true);
  dmark("learn", pill);
  tip(ps_, "Move a control on a controller: it drives this");
  if (k.learning)
    pill_text(d, pill, "Learn", c.highlight, true, c.highlight_text, c.highlight_text, 11);
  else
    pill_text(d, pill, "Learn", c.track, false, ps_.hovered ? c.text_soft : c.line, c.text_soft, 11);
  if (ps_.clicked) {
    own = true;
    // A second click cancels: the target and the snapshot go together, so no snapshot is left
    // without a parameter to learn for.
    if (k.learning) {
      state.learn.reset();
      state.snapshot.reset();
    } else {
      state.learn = std::pair{k.look.name, k.param.name};
      // With no controllers known the snapshot stays empty rather than being taken of an empty
      // list; the fresh list is asked for in either case.
      state.snapshot =
          k.controllers.empty() ? std::nullopt : std::optional(plugins::bar::snapshot(k.controllers));
      state.learned.reset();
      k.ops.emplace_back(op::ListControllers{});
      if (!is_current) set_source(k, ps::Controller{});
    }
  }
  return own;
}

// A level's from, to and smoothing sliders. Whether one took the mouse.
bool level_sliders(const Drive& k, float y) {
  // Each line sets the cursor, draws the slider, asks ImGui about it and only then writes its
  // text. The sliders queue range and smoothing edits through sh::level_op and leave the setting
  // itself untouched.
  const Ink& c = k.c;
  const float L = k.L, R = k.R;
  bool own = false;
  const struct {
    sh::Level which;
    const char* key;
    const char* label;
  } lines[] = {{sh::Level::from, "from", "From"},
               {sh::Level::to, "to", "To"},
               {sh::Level::smooth, "smooth", "Smoothing"}};
  // Midline of the first slider; the others follow 30 apart, at y + 59, y + 89 and y + 119. The
  // first slider's cursor is at y + 47, just under the 44-high strip that source_row makes
  // clickable.
  float sy = y + 59;
  for (const auto& line : lines) {
    tf::text(k.d, {0, 1}, Type::Small, line.label, {L + 46, sy}, c.text_soft);
    ImGui::SetCursorScreenPos(ImVec2(L + 118, sy - 12));
    const parts::Slid slid =
        parts::slider_live(false, fmt::format("drive:level:{}", line.key), c.accent, k.palette,
                           R - 74 - (L + 118), sh::level_position(k.setting, line.which), 0);
    // Both calls ask about the last submitted item, so they have to come before anything else is
    // submitted.
    const bool started = ImGui::IsItemActivated(), stopped = ImGui::IsItemDeactivated();
    if (slid.response.active || slid.response.clicked) own = true;
    std::optional<op::Op> edit;
    float shown_at = sh::level_position(k.setting, line.which);
    // The edit is only queued, so `setting` still holds the old level in this frame. Applying the
    // move to a copy lets the percentage follow the mouse at once.
    if (slid.changed) {
      edit = sh::level_op(k.mix, k.look.name, k.setting, line.which, slid.value);
      const sh::LevelShape moved = sh::level_moved(k.setting, line.which, slid.value);
      sh::ShaderParam next = k.setting;
      next.range = moved.range;
      next.smooth_ms = moved.smooth_ms;
      shown_at = sh::level_position(next, line.which);
    }
    // Called on each frame, with or without an edit, so that it also gets the start and the stop
    // of a drag.
    column::gestured({started, stopped}, {"{} {} level", {k.look.name, k.param.name}}, std::move(edit),
                     k.ops);
    const std::string words = line.which == sh::Level::smooth ? sh::level_words(k.setting).second
                                                              : fmt::format("{:.0f}%", shown_at * 100);
    parts::cut(k.d, {2, 1}, Type::Mono, words, {R - 22, sy}, 50, c.text_faint);
    sy += 30;
  }
  return own;
}

// The level row: a pill for each mix to follow, and the sliders once it is the source. Whether it took the
// click.
bool level_choice(const Drive& k, float y, float ly, bool is_current) {
  // Pills are laid from the right edge leftwards. With `right` at 300 and a pill 50 wide, it
  // covers 250 to 300 and the next one ends at 244, so the first mix in the list is the rightmost.
  bool own = false;
  float right = k.R - 22;
  for (const auto& m : sh::level_mixes(k.audio, k.param.source)) {
    const std::string text = sh::mix_pill(m);
    const float w = tf::width(Type::Small, text) + 16;
    const Rect pill{{right - w, ly - 11}, {right, ly + 11}};
    // Null when the parameter follows something other than a level, hence the check before `mix`
    // is read.
    const auto* level = std::get_if<ps::Level>(&k.param.source);
    const bool on = is_current && level && level->mix == m;
    // A mix may be named like another item of this window; the extra ID level keeps their clicks
    // apart.
    ImGui::PushID("drive-mix");
    if (choice_pill(m, fmt::format("level:{}", m), pill, text, on, k.c) && !on) {
      own = true;
      set_source(k, ps::Level{m});
    }
    ImGui::PopID();
    right = pill.min.x - 6;
  }
  // The sliders must be called whenever the row is current, since the call draws them. Testing
  // `own` first in this condition would make them vanish for the frame in which a pill is clicked.
  if (is_current && level_sliders(k, y)) own = true;
  return own;
}

// The beat or bar row: as heard, or as the music software plays it now. Whether it took the click.
bool when_choice(const Drive& k, sh::Row row, const std::string& key, float ly, bool is_current) {
  // The true case comes first, which puts "Heard" at the right edge and "Now" to its left.
  bool own = false;
  float right = k.R - 22;
  for (const bool heard : {true, false}) {
    const std::string_view text = heard ? "Heard" : "Now";
    const float w = tf::width(Type::Small, text) + 16;
    const Rect pill{{right - w, ly - 11}, {right, ly + 11}};
    const bool on = is_current && sh::when_on(row, heard, k.param.source);
    ImGui::PushID("drive-when");
    // The beat and bar rows both have "heard" and "now" pills, so the row's key is needed to keep
    // their IDs distinct.
    ImGui::PushID(key.c_str());
    const bool clicked = choice_pill(heard ? "heard" : "now",
                                     fmt::format("{}:{}", key, heard ? "heard" : "now"), pill, text, on, k.c);
    // Refers to the pill because choice_pill submits a single item, and that is the last one.
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", heard ? "As heard: lined up with the program\u2019s sound"
                                    : "As the music software plays it now");
    ImGui::PopID();
    ImGui::PopID();
    if (clicked) {
      // The click counts as taken even on a pill that is already on; only a change of choice
      // queues a source.
      own = true;
      if (!on) set_source(k, sh::when_source(row, heard));
    }
    right = pill.min.x - 6;
  }
  return own;
}

// One source's row, its radio mark and what it offers; the row's height.
float source_row(const Drive& k, sh::Row row, sh::Row current, float y) {
  // A row is a clickable strip, a radio mark and, by kind, controls drawn over the strip. `own`
  // collects whether one of those controls took the click, and is settled before the row's own
  // click is judged at the end.
  const Ink& c = k.c;
  ImDrawList* d = k.d;
  const float L = k.L, R = k.R;
  const bool is_current = row == current;
  // The current row can be taller, as its sliders or address field open below the strip. drive()
  // stacks the rows by this returned height, so whatever a row draws has to fit in it.
  const float h = sh::row_height(row, is_current);
  const std::string key(sh::row_key(row));
  // Only the top 44 are clickable as the row, whatever its full height; the hover and current
  // fills cover the whole of it.
  const Rect click{{L + 10, y}, {R - 10, y + 44}};
  ImGui::PushID("drive-choice");
  const parts::Sensed rs = hit(key, click, true);
  // The pills, links and fields drawn over the row later take their own clicks.
  ImGui::SetItemAllowOverlap();
  ImGui::PopID();
  dmark(key, click);
  const Rect whole{{L + 10, y}, {R - 10, y + h}};
  if (is_current)
    ink::fill(d, whole, c.card, 10);
  else if (rs.hovered)
    ink::fill(d, whole, c.inset, 10);
  const float ly = y + 22;
  d->AddCircle(ImVec2(L + 28, ly), 7, ink::col(is_current ? c.accent : c.text_soft), 0, 1.4f);
  if (is_current) d->AddCircleFilled(ImVec2(L + 28, ly), 3.5f, ink::col(c.accent));
  tf::text(d, {0, 1}, Type::Body, sh::row_label(row), {L + 46, ly}, c.text);
  bool own = false;
  switch (row) {
    case sh::Row::fixed:
      // Falls back to the parameter's default when no value has been stored for it.
      tf::text(d, {2, 1}, Type::Mono, sh::value_words(k.param, k.param.value.value_or(k.param.default_)),
               {R - 22, ly}, c.text_faint);
      break;
    case sh::Row::controller:
      own = controller_choice(k, ly, is_current);
      break;
    case sh::Row::level:
      own = level_choice(k, y, ly, is_current);
      break;
    case sh::Row::beat:
    case sh::Row::bar:
      own = when_choice(k, row, key, ly, is_current);
      break;
    case sh::Row::osc:
      if (!is_current) {
        // Shows the address that choosing this row would use, as the same text is handed to
        // sh::row_source below.
        parts::cut(d, {2, 1}, Type::Mono, k.state.osc_text, {R - 22, ly}, 130, c.text_faint);
      } else {
        const Rect box{{L + 46, y + 40}, {R - 22, y + 72}};
        // The source changes only on Enter, and only when osc_entered yields an address; otherwise
        // the typed text stays in the box and nothing is queued.
        if (field("drive-osc", box, k.state.osc_text, "/address", c, Type::Mono))
          if (auto address = sh::osc_entered(k.param.source, k.state.osc_text))
            set_source(k, ps::Osc{std::move(*address)});
      }
      break;
  }
  // Without `own`, a click on a mix pill could queue two sources: the level just picked, then the
  // row's default, with the later one left to win.
  if (rs.clicked && !is_current && !own)
    set_source(k, sh::row_source(row, k.mix, k.param.name, k.audio, k.state.osc_text));
  return h;
}

}  // namespace

// Returns false on the frame the close cross is clicked; the caller then drops state.drive. `rect`
// is in screen coordinates and has to match the window the caller has begun.
bool drive(Rect rect, std::string_view mix, const zelmor_api::shaders::ShaderStatus& look,
           const zelmor_api::shaders::ShaderParamStatus& param,
           const zelmor_api::shaders::ShaderParam& setting, std::string_view audio,
           std::span<const zelmor_api::control::ControllerInfo> controllers, sh::Shaders& state,
           const kit::Palette& palette, std::vector<op::Op>& ops, Outcome& outcome) {
  const Ink c(palette);
  ImDrawList* d = canvas();
  const float L = rect.min.x, R = rect.max.x, T = rect.min.y;

  ink::fill(d, rect, c.base, 14);
  ink::outline(d, rect, c.line, 14);
  tf::text(d, {0, 2}, Type::Heading, sh::words(param.name), {L + 22, T + 30}, c.text);
  // The text starts at L + 22 and may be R - L - 68 wide, so it ends by R - 46, 10 short of the
  // close button at R - 36.
  parts::cut(d, {0, 0}, Type::Small, fmt::format("{} \u00b7 {}", look.title.value_or(look.name), mix),
             {L + 22, T + 32}, R - L - 68, c.text_soft);

  const Rect close{{R - 26 - 10, T + 28 - 10}, {R - 26 + 10, T + 28 + 10}};
  const parts::Sensed cs = hit("drive-close", close, true);
  dmark("close", close);
  {
    const kit::Point m = close.centre();
    const kit::Rgba x = cs.hovered ? c.text : c.text_faint;
    ink::line(d, {m.x - 4, m.y - 4}, {m.x + 4, m.y + 4}, x, 1.3f);
    ink::line(d, {m.x - 4, m.y + 4}, {m.x + 4, m.y - 4}, x, 1.3f);
  }

  // Found once for all rows, so exactly one reading of the source decides which row is current
  // even if a click queues another source midway.
  const sh::Row current = sh::current_row(param.source);
  // An empty state.learn compares unequal to any pair, so no separate check is needed.
  const bool learning = state.learn == std::pair{look.name, param.name};
  // Filled by position: the order has to follow the fields of Drive. Swapping two of the same
  // type, such as L and R, would still compile.
  const Drive k{mix, look,    param, setting, audio, controllers, state,   palette,
                ops, outcome, c,     d,       L,     R,           learning};
  float y = T + 64;
  // Each row adds its own height and a gap of 2. The line below takes the last gap back and adds
  // 8: two rows of 44 bring y from T + 64 to T + 156, and the line lands at T + 162.
  for (const sh::Row row : sh::ROWS) y += source_row(k, row, current, y) + 2;
  const float line_y = y - 2 + 8;
  ink::line(d, {L + 22, line_y}, {R - 22, line_y}, c.trough, 1);
  parts::cut(d, {0, 1}, Type::Small, "Each vibe stores its own value and source.", {L + 22, line_y + 22},
             R - L - 44, c.text_faint);
  return !cs.clicked;
}

namespace {

// The cards in order, with the drop line where a dragged one would land; the open drive's anchor.
std::optional<float> chain_cards(std::string_view mix, const sh::Chain& chain, const Context& ctx,
                                 sh::Shaders& state, const kit::Palette& palette, const Ink& c,
                                 std::vector<op::Op>& ops) {
  ImDrawList* d = canvas();
  // Taken before the first card is drawn, because the cards' grips measure the drop position from
  // the top of the whole chain.
  const float chain_top = ImGui::GetCursorScreenPos().y;
  std::optional<float> anchor;
  bool any_held = false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // No line is drawn above the dragged card itself, since dropping it in its own place moves
    // nothing.
    if (state.drag && state.drop == i && chain[i].slot->name != *state.drag) {
      const parts::Sensed line = parts::claim("", parts::room(), 2, false);
      ink::fill(d, line.rect, c.accent);
      parts::advance(6);
    }
    const CardOutcome card_out = card(mix, i, chain[i], chain_top, chain, ctx, state, palette, ops);
    parts::advance(8);
    // Stays empty when no card shows the driven parameter's row, and drive_editor takes that as a
    // reason to close.
    if (card_out.drive_open) anchor = card_out.anchor_y;
    any_held = any_held || card_out.held;
  }
  // Runs on each frame in which no card is held. That also covers a held shader that has left the
  // chain, whose card is no longer there to report the release.
  if (chain.empty() || !any_held) state.let_go(ops);
  return anchor;
}

// The depth model's line, with "Install" or "Load" when it is not running.
void depth_row(const zelmor_api::shaders::DepthModelStatus& depth, const kit::Palette& palette, const Ink& c,
               std::vector<op::Op>& ops) {
  const parts::Sensed row = parts::claim("", parts::room(), 24, false);
  // The button moves the cursor back into the row, so the place below the row is kept here and
  // restored before the gap is added.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  kit::marks::mark("depth-model", row.rect);
  // A state other than these three gets no button. "Install" and "Load" queue the same operation;
  // only the word differs.
  const std::string_view button = depth.state == "missing" || depth.state == "failed" ? "Install"
                                  : depth.state == "installed"                        ? "Load"
                                                                                      : "";
  // Zero without a button, which gives the text the full width. A 40 wide word reserves 52, and
  // the button starts 4 inside that.
  const float bw = button.empty() ? 0 : tf::width(Type::Body, button) + 12;
  parts::cut(canvas(), {0, 1}, Type::Small, depth.line, {row.rect.min.x, row.rect.centre().y},
             row.rect.width() - bw, depth.state == "failed" ? c.warn : c.text_faint);
  if (!button.empty()) {
    ImGui::SetCursorScreenPos(ImVec2(row.rect.max.x - bw + 4, row.rect.min.y));
    if (parts::quiet_if(button, true, palette)) ops.emplace_back(op::InstallDepthModel{});
  }
  ImGui::SetCursorScreenPos(after);
  parts::advance(8);
}

// "+ Add shader", which opens the picker.
void add_row(bool empty, sh::Shaders& state, const kit::Palette& palette, const Ink& c,
             std::vector<op::Op>& ops) {
  const parts::Sensed row = parts::claim("", parts::room(), 24, false);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ink::v(row.rect.min));
  if (parts::quiet_if("+ Add shader", true, palette)) {
    // The same button opens and closes the picker. Opening asks for a fresh file list and clears
    // the last refusal; closing does neither.
    state.adding = !state.adding;
    if (state.adding) {
      ops.emplace_back(op::ListShaderFiles{});
      state.refused.reset();
    }
  }
  tf::text(canvas(), {2, 1}, Type::Small,
           empty ? "none yet \u00b7 WGSL, GLSL or ISF" : "WGSL, GLSL or ISF file",
           {row.rect.max.x, row.rect.centre().y}, c.text_faint);
  ImGui::SetCursorScreenPos(after);
}

using Pick = std::optional<std::pair<std::string, sh::Adding>>;

// A path typed in, and "Add".
Pick typed_path(std::string_view mix, sh::Shaders& state, const kit::Palette& palette, const Ink& c) {
  Pick pick;
  // The 60 kept free holds the "Add" button, which starts 8 after the field.
  const float w = parts::room() - 60;
  const parts::Sensed row = parts::claim("", parts::room(), 32, false);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::PushID("shader-file");
  // Gives each mix a field ID of its own. The copy into a string supplies the terminating null
  // that a string_view lacks.
  ImGui::PushID(std::string(mix).c_str());
  const bool entered = field("path", {row.rect.min, {row.rect.min.x + w, row.rect.max.y}}, state.path,
                             "shaders/tint.wgsl", c, Type::Mono);
  ImGui::PopID();
  ImGui::PopID();
  ImGui::SetCursorScreenPos(ImVec2(row.rect.min.x + w + 8, row.rect.min.y + 4));
  // Called apart from the condition below, so that the button is still drawn on the frame in which
  // Enter is pressed.
  const bool add = parts::quiet_if("Add", true, palette);
  kit::marks::mark("shader-add", ink::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  ImGui::SetCursorScreenPos(after);
  // When sh::typed yields no file, the pick stays empty, so add_picker leaves both the picker and
  // the typed text in place.
  if (entered || add)
    if (auto file = sh::typed(state.path)) pick = std::pair{std::move(*file), sh::Adding::copy};
  return pick;
}

// The shader libraries: how to take a file from them, then each one's files.
void library_files(sh::Shaders& state, const kit::Palette& palette, const Ink& c, Pick& pick) {
  parts::advance(6);
  // Decides only whether "Copy to edit" is offered; state.how is not changed here when that choice
  // disappears.
  const bool any_read_only =
      std::any_of(state.libraries.begin(), state.libraries.end(), [](const auto& l) { return l.read_only; });
  // The numbers are the values of state.how and also the indices into how_hints, so the three have
  // to stay in step.
  std::vector<parts::Item<std::uint32_t>> hows{{0, "Link"}, {1, "Copy into vibe"}};
  if (any_read_only) hows.push_back({2, "Copy to edit"});
  if (auto h = parts::pills(hows, "shader-library-how", state.how, palette))
    state.how = static_cast<std::uint8_t>(*h);
  parts::advance(4);
  static constexpr std::array<std::string_view, 3> how_hints{
      "Linked: the vibe uses the library\u2019s file and follows its edits.",
      "Copied into this vibe\u2019s shaders folder: the vibe carries its own.",
      "A read-only shader (Standard, a pack\u2019s) is copied into your shader library and linked from "
      "there: "
      "edit the copy."};
  // The clamp keeps the index inside the three hints: a `how` of 5 would read the last one.
  parts::hint(how_hints[std::min<std::size_t>(state.how, 2)], c.text_faint);
  for (const auto& library : state.libraries) {
    parts::advance(6);
    const auto [title, id] = sh::library_title(library);
    parts::hint(title, c.text_faint);
    parts::advance(4);
    std::vector<parts::Item<std::uint32_t>> items;
    // The label is the bare file name while the item's number is its index in library.files, so
    // two files of the same name in different folders can still be told apart.
    for (std::uint32_t i = 0; i < library.files.size(); ++i)
      items.push_back({i, std::string(zelmor_api::shaders::file_name(library.files[i]))});
    if (auto i = parts::pills(items, id, std::nullopt, palette))
      if (!pick)
        pick = std::pair{sh::library_file(library, library.files[*i]),
                         sh::library_mode(state.how, library.read_only)};
  }
}

// The picker: a path, the vibe's own files, the libraries'; the one picked is added.
void add_picker(std::string_view mix, sh::Shaders& state, const kit::Palette& palette, const Ink& c,
                std::vector<op::Op>& ops) {
  parts::advance(6);
  // The sources are tried in the order they are drawn and a pick already made is kept, so the
  // typed path wins over the vibe's files, and those over the libraries. At most one shader is
  // added per frame.
  Pick pick = typed_path(mix, state, palette, c);
  if (!state.files.empty()) {
    parts::advance(6);
    parts::hint("In this vibe\u2019s shaders folder:", c.text_faint);
    parts::advance(4);
    std::vector<parts::Item<std::uint32_t>> items;
    for (std::uint32_t i = 0; i < state.files.size(); ++i) items.push_back({i, state.files[i]});
    if (auto i = parts::pills(items, "shader-file", std::nullopt, palette))
      if (!pick) pick = std::pair{state.files[*i], sh::Adding::copy};
  }
  if (!state.libraries.empty()) library_files(state, palette, c, pick);
  if (pick) {
    // A pick closes the picker and clears the path, so the next opening starts with an empty
    // field.
    ops.push_back(sh::add_op(mix, std::move(pick->first), pick->second));
    state.path.clear();
    state.adding = false;
  }
}

// The drive editor beside the inspector, for the parameter whose card opened it.
void drive_editor(std::string_view mix, const sh::Chain& chain, const Context& ctx,
                  std::optional<float> anchor, sh::Shaders& state, const kit::Palette& palette,
                  std::vector<op::Op>& ops, Outcome& outcome) {
  // Requires state.drive to be set. The two names are references into it, so they must not be read
  // after any of the resets below.
  const auto& [look_name, param_name] = *state.drive;
  const auto at =
      std::find_if(chain.begin(), chain.end(), [&](const auto& l) { return l.slot->name == look_name; });
  // Remains null when the shader has left the chain, has no status yet or no longer has the
  // parameter. The editor is then closed instead of being drawn for something that is gone.
  const zelmor_api::shaders::ShaderParamStatus* param = nullptr;
  if (at != chain.end() && at->status)
    for (const auto& p : at->status->params)
      if (p.name == param_name) param = &p;
  if (param == nullptr || !anchor) {
    state.drive.reset();
    return;
  }
  const auto video_mix = std::find_if(ctx.view.video_mixes.begin(), ctx.view.video_mixes.end(),
                                      [&](const auto& m) { return m.name == mix; });
  // Needed ahead of the window, to place it; it is worked out from the source alone, before any
  // row is drawn.
  const float height = sh::drive_height(param->source);
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  const float top = sh::drive_top(*anchor, height, screen->Pos.y, screen->Pos.y + screen->Size.y);
  // The editor is 300 wide and starts 334 left of the inspector's window, which leaves a gap of 34
  // between them.
  const float left = ImGui::GetWindowPos().x - 334;
  const Rect rect{{left, top}, {left + 300, top + height}};
  const sh::ShaderParam setting = sh::setting_of(at->slot, param_name);
  // Falls back to "main" when the mix is not in the view, has no audio mix set or has an empty
  // one.
  const std::string audio =
      video_mix != ctx.view.video_mixes.end() && video_mix->audio && !video_mix->audio->empty()
          ? *video_mix->audio
          : "main";
  // ImGui applies position and size to the next Begin, so both have to be set before it, on each
  // frame.
  ImGui::SetNextWindowPos(ink::v(rect.min));
  ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
  // Without padding or border the window's area is exactly `rect`, the same rectangle drive()
  // paints its own rounded panel in.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoNav;
  // Starts as true so that a frame in which Begin returns false, and drive() is not called, does
  // not close the editor.
  bool keep = true;
  if (ImGui::Begin("shader-drive", nullptr, flags)) {
    kit::layers::front();
    keep =
        drive(rect, mix, *at->status, *param, setting, audio, ctx.controllers, state, palette, ops, outcome);
  }
  // ImGui requires End after each Begin, even one that returned false, which is why it stands
  // outside the condition.
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (!keep) state.drive.reset();
  // The false turns key repeat off: holding the key down counts once.
  if (ImGui::IsKeyPressed(kEscape, false)) state.drive.reset();
}

}  // namespace

void show(std::string_view mix, const Context& ctx, sh::Shaders& state, const kit::Palette& palette,
          std::vector<op::Op>& ops, Outcome& outcome) {
  const Ink c(palette);
  ImDrawList* d = canvas();
  state.shown = true;
  const sh::Chain chain = sh::chain(ctx.view, mix);

  {
    const parts::Sensed head = parts::claim("", parts::room(), 16, false);
    tf::text(d, {0, 1}, Type::Caption, "Shaders", {head.rect.min.x, head.rect.centre().y}, c.text_faint);
    parts::advance(8);
  }
  // Until a card has been opened or closed by hand, the first one in the chain is kept open, also
  // after a reorder. From then on state.open is left alone, and empty means that all cards are
  // closed.
  if (!state.open_chosen) {
    if (chain.empty())
      state.open.reset();
    else
      state.open = chain.front().slot->name;
  }

  const std::optional<float> anchor = chain_cards(mix, chain, ctx, state, palette, c, ops);

  // A shader without a status cannot say whether it needs depth, so it does not bring up the line.
  const bool needs_depth =
      std::any_of(chain.begin(), chain.end(), [](const auto& l) { return l.status && l.status->depth; });
  if (needs_depth && ctx.view.depth) depth_row(*ctx.view.depth, palette, c, ops);

  add_row(chain.empty(), state, palette, c, ops);
  // Shown on each frame until the picker is next opened, which is where it is cleared.
  if (state.refused) {
    parts::advance(4);
    parts::hint(*state.refused, c.warn);
    // Reads the rectangle of the hint just drawn, so no other item may come between.
    const ImVec2 at = ImGui::GetItemRectMin(), to = ImGui::GetItemRectMax();
    kit::marks::mark("shader-refused", ink::rect_of(at, to));
  }
  // Comes after add_row, so the picker appears or goes in the same frame as the click.
  if (state.adding) add_picker(mix, state, palette, c, ops);

  // Files dropped on the window.
  for (const auto& path : ctx.drops) {
    // Each remaining path queues its own shader, without passing through the picker or touching
    // its state.
    if (path.empty()) continue;
    ops.emplace_back(op::AddShader{std::string(mix), sh::dropped_text(path), true});
  }

  // The reload hint.
  if (!chain.empty()) {
    // With no card open, or the open one gone from the chain, the hint names the first shader's
    // file. The chain is known not to be empty here, so front() is valid.
    const auto shown =
        std::find_if(chain.begin(), chain.end(), [&](const auto& l) { return state.open == l.slot->name; });
    const auto& file = (shown != chain.end() ? *shown : chain.front()).slot->file;
    parts::advance(8);
    parts::hint(
        fmt::format("Saving {} reloads it; a compile error keeps the last good version running.", file),
        c.text_faint);
    kit::marks::mark("shader-reload", ink::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  }

  sh::poll(state, chain, ctx.now, ops);
  sh::learn_step(state, chain, ctx.controllers, ops);
  if (state.drive) drive_editor(mix, chain, ctx, anchor, state, palette, ops, outcome);
  // Checked after the editor has run: closing it, or switching it to another parameter, ends
  // learning in the same frame.
  if (state.learn && state.drive != state.learn) state.learn.reset();
}

}  // namespace zelmor::gui::inspector::shaders
