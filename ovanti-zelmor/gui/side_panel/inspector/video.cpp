/*
 * Draws the side panel for one video input and queues what the user changes as ops on
 * `frame.pending`; the row itself is not written here. `show` runs the picture, clip, source, mix
 * and format pieces from top to bottom, and each claims its space at ImGui's cursor, so the order
 * of calls is the order on screen. What must outlast a frame, such as typed drafts, the open list
 * and the notice, lives in `Inspector`; the rest is read afresh from the frame and the row. The
 * pieces read `row.video` unchecked, so the row must carry a video.
 */
#include "ovanti-zelmor/gui/side_panel/inspector/video.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/states.hpp"
#include "ovanti-zelmor/gui/side_panel/video_inspector/words.hpp"
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"

namespace zelmor::gui::inspector::video {

namespace {

using kit::Type;
namespace tf = kit::typeface;
namespace vi = video_inspector;
namespace za = zelmor_api;
using K = RowState::Kind;

// Asked for at each use because ImGui hands out the list of whichever window is being built at
// that moment.
ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

// Black at alpha 150 of 255, so about two fifths of the picture still shows through the badges
// laid on it.
constexpr kit::Rgba kShade{0, 0, 0, 150};

// A one-line text field in a card-coloured box; whether it let the keyboard go this frame.
bool field(const char* id, float width, std::string& text, const char* hint, const kit::Palette& p) {
  const ink::Ink c(p);
  // This claims the 32-high box as layout space; the line edit below is then fitted inside it, 10
  // in from each side.
  const parts::Sensed s = parts::claim("", width, 32, false);
  kit::marks::mark(id, s.rect);
  ink::fill(painter(), s.rect, c.card, 8);
  kit::LineEdit how;
  how.type = Type::Body;
  how.ink = c.text_strong;
  how.hint = hint;
  how.hint_ink = c.text_muted;
  how.enter_returns = true;
  // ImGui hides everything from "##" on but still hashes it, so the field gets an id without a
  // visible label.
  const std::string label = fmt::format("##{}", id);
  const kit::Edited edited = kit::line_edit(label.c_str(), s.rect.grown(-10, 0), text, how);
  ink::outline(painter(), s.rect, edited.active ? c.focus : c.line, 8);
  // Said while it has the keyboard, so that what is typed is known to land.
  if (edited.active) kit::marks::mark(fmt::format("{}:editing", id), s.rect);
  // True on the one frame the field loses the keyboard. Callers take `text` as an edit then, and
  // not at every keystroke.
  return edited.left;
}

void picture(const frame::Frame& frame, const view::ChannelRow& row, const RowState& state, Lent lent,
             const kit::Palette& p) {
  const ink::Ink c(p);
  ImDrawList* d = painter();
  const kit::Rect rect = picture_area(p);
  bool shown = false;
  // Rows that need access or have failed skip the thumbnails, so an earlier picture cannot hide
  // the reason they show nothing.
  if (lent.thumbs != nullptr && state.kind != K::NeedsAccess && state.kind != K::Failed) {
    const kit::Rect drawn = lent.thumbs->paint(row.key, rect, c.line, c.card);
    if (drawn != rect && lent.thumbs->has_picture(row.key)) {
      kit::marks::mark("picture", drawn);
      shown = true;
    }
  }
  if (!shown) {
    if (state.kind == K::Waiting) {
      stand_in(d, rect, state.text, c.text_muted, p);
    } else if (state.kind == K::NeedsAccess || state.kind == K::Failed) {
      // Without words the text is empty, and `stand_in` then draws just its strokes.
      stand_in(d, rect, state.words().value_or(""), c.alert, p);
      if (state.kind == K::NeedsAccess && row.video && row.video->permission) {
        const auto& permission = *row.video->permission;
        // The button sits inside the picture, at a spot the layout has already passed. The cursor
        // is saved here and put back after it, so the next piece still starts below the picture.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        const kit::Rect button =
            kit::button::open_settings(fmt::format("video{}", row.id), {1, 1}, {rect.centre().x, rect.centre().y + 30},
                                       permission.pane, permission.url, p);
        kit::marks::mark(fmt::format("Open {} settings", permission.name), button);
        ImGui::SetCursorScreenPos(after);
      }
    } else {
      stand_in(d, rect, "live picture", c.text_muted, p);
    }
  }
  const bool live = state.kind == K::Live || state.kind == K::Recording;
  if (live) {
    // A 54 by 22 pill, 12 in from the top left: for a picture at (100, 50) it runs from (112, 62)
    // to (166, 84). The radius of 11 is half its height, which makes the ends round.
    const kit::Rect badge{{rect.min.x + 12, rect.min.y + 12}, {rect.min.x + 12 + 54, rect.min.y + 12 + 22}};
    ink::fill(d, badge, kShade, 11);
    const float cy = badge.centre().y;
    kit::live::dot(d, state.kind == K::Recording ? 3 : 0, std::nullopt, p, {badge.min.x + 11, cy}, 3.5f);
    tf::text(d, {0, 1}, Type::Small, state.kind == K::Recording ? "Rec" : "Live", {badge.min.x + 20, cy},
             c.text_strong);
  }
  corners(d, rect, p);
  // A format of zero width counts as not known yet and gets no badge; `formats` applies the same
  // test before printing one.
  if (live && row.video && row.video->format && row.video->format->width > 0) {
    const std::string words = vi::format_words(*row.video->format);
    // The text's width plus 8 on each side. The badge grows leftwards from the right edge: words
    // 84 wide give 100, so in a picture ending at x 500 it spans 388 to 488.
    const float w = tf::width(Type::Mono, words) + 16;
    const kit::Rect badge{{rect.max.x - 12 - w, rect.max.y - 12 - 22}, {rect.max.x - 12, rect.max.y - 12}};
    ink::fill(d, badge, kShade, 6);
    tf::text(d, {1, 1}, Type::Mono, words, badge.centre(), c.text_strong);
    kit::marks::mark("format-badge", badge);
  }
  (void)frame;
}

// Needs `row.video->clip` to be set, which `show` checks before calling.
void clip(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, const kit::Palette& p) {
  const ink::Ink c(p);
  const auto& v = *row.video;
  const auto& settings = *v.clip;
  // Has no value while the position cannot be told; the caption then says the clip is opening.
  const auto position = vi::clip_position(v, vi::clock_of(frame.view), frame.view.link.quantum, frame.now);
  const auto missing = inputs::missing_file(row);
  const kit::Rect cap =
      missing ? parts::caption("Clip", std::pair{std::string("file missing"), c.alert}, p)
              : parts::caption("Clip", std::pair{position.value_or("opening\u2026"), c.text_strong}, p);
  kit::marks::mark("clip:position", cap);
  parts::advance(6);
  if (missing) {
    // The hub opens it again on its own once the file is back.
    parts::hint(fmt::format("{} is not there. It plays once the file is back at that path; to play another, add "
                            "it with + \u203a Video \u203a Clip\u2026",
                            *missing),
                c.alert);
    parts::advance(6);
  }

  // The draft is rewritten when another row is shown or the stored tempo changes, and otherwise
  // left alone, or each frame would wipe out what is being typed. If 120 is stored and an edit
  // makes it 128, the key no longer matches and the text becomes the stored 128.
  if (!inspector.bpm_key || inspector.bpm_key->first != row.id || inspector.bpm_key->second != settings.bpm) {
    inspector.bpm_text = vi::plain(settings.bpm);
    inspector.bpm_key = {row.id, settings.bpm};
  }
  // The same scheme for the start beat. One that is not set gives an empty field, and two unset
  // values compare equal, so the draft is not reset each frame.
  if (!inspector.start_key || inspector.start_key->first != row.id ||
      inspector.start_key->second != settings.start_beat) {
    inspector.start_text = settings.start_beat ? vi::plain(*settings.start_beat) : "";
    inspector.start_key = {row.id, settings.start_beat};
  }
  // The label gets the room less 98, which is the 90-wide field and the 8 between them: in 300 of
  // room it takes 202. The floor of 1 keeps the width positive in a very narrow panel.
  const auto labelled = [&](std::string_view label, const char* id, std::string& text, const char* hint) {
    const parts::Sensed box = parts::claim("", std::max(parts::room() - 98, 1.0f), 32, false);
    tf::text(painter(), {0, 1}, Type::Body, label, {box.rect.min.x, box.rect.centre().y}, c.text);
    ImGui::SameLine(0, 8);
    return field(id, 90, text, hint, p);
  };
  // These stay empty unless their field was left on this frame, which is how `clip_edit` tells an
  // edit from an idle frame.
  std::optional<std::string> bpm, start;
  if (labelled(vi::bpm_label(settings), "clip-bpm", inspector.bpm_text, "bpm")) bpm = inspector.bpm_text;
  parts::advance(4);
  if (labelled("Starts on beat", "clip-start", inspector.start_text, "start")) start = inspector.start_text;
  const vi::ClipEdit edit = vi::clip_edit(settings, bpm, start);
  // The notice is kept in the inspector, so it stays on screen after this frame. Clearing comes
  // second and wins if both are asked for.
  if (edit.notice) inspector.notice = edit.notice;
  if (edit.clear) inspector.notice.reset();
  if (edit.clip) frame.pending.emplace_back(op::SetClip{row.id, *edit.clip});
  parts::advance(4);
  parts::hint("Its frames follow the beat: at another tempo it plays faster or slower. Its sound, when it has one, "
              "is a channel of its own on the same beat.",
              c.text_muted);
}

// The box shows the present source and toggles the list, which is drawn in the flow beneath it, so
// whatever follows moves down while it is open.
void source(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, Lent lent,
            const kit::Palette& p) {
  const ink::Ink c(p);
  ImDrawList* d = painter();
  const auto& v = *row.video;
  const std::string& shown = v.short_;
  const parts::Sensed box = parts::claim("video-source", parts::room(), 36, true);
  kit::marks::mark("source", box.rect);
  ink::fill(d, box.rect, c.card, 8);
  ink::outline(d, box.rect, inspector.list_open || box.hovered ? c.focus : c.line, 8);
  parts::cut(d, {0, 1}, Type::Body, v.label.value_or(shown), {box.rect.min.x + 14, box.rect.centre().y},
             box.rect.width() - 50, c.text_strong);
  kit::paint::dropdown_chevron(d, inspector.list_open, {1.3f, c.text}, {box.rect.max.x - 18, box.rect.centre().y});
  if (box.clicked) {
    // Opening asks for a fresh list of sources once, at the click; closing asks for nothing.
    inspector.list_open = !inspector.list_open;
    if (inspector.list_open) frame.pending.emplace_back(op::ListVideoSources{});
  }
  if (!inspector.list_open) return;
  parts::advance(4);
  // Stands in when no sources were lent, so a null pointer and an empty list both end at the hint
  // below the loop.
  static const za::video::VideoSources none;
  const auto& sources = lent.sources != nullptr ? *lent.sources : none;
  for (const auto& entry : sources.sources) {
    // A source in use by this very row still counts as free; without that, the current one would
    // be greyed out and labelled as taken.
    const bool free = !entry.used_by || *entry.used_by == row.id;
    const bool current = entry.source == shown;
    const std::string mark = fmt::format("source:{}", entry.source);
    const parts::Sensed s = parts::claim(mark, parts::room(), 34, true);
    kit::marks::mark(mark, s.rect);
    if (free && s.hovered) ink::fill(d, s.rect, c.card, 8);
    const float cy = s.rect.centre().y;
    parts::cut(d, {0, 1}, Type::Body, entry.name, {s.rect.min.x + 14, cy}, s.rect.width() - 130,
               free ? c.text_strong : c.text_muted);
    std::string right;
    if (!free) {
      const std::string_view by = *entry.used_by;
      // Cuts the user's id after its last `ID_DOT`, so "local", the dot and "cam" read as "in
      // cam". An id without the dot is shown whole.
      const auto dot = by.rfind(za::state::ID_DOT);
      right = fmt::format("in {}", dot == std::string_view::npos ? by : by.substr(dot + za::state::ID_DOT.size()));
    } else if (current) {
      right = "shown now";
    } else {
      right = entry.detail.value_or("");
    }
    if (!right.empty()) parts::cut(d, {2, 1}, Type::Small, right, {s.rect.max.x - 12, cy}, 110, c.text_muted);
    // A click on a taken source or on the current one does nothing, and the list stays open.
    if (s.clicked && free && !current) {
      op::UpdateInput edit;
      edit.input = row.id;
      edit.source = entry.source;
      frame.pending.emplace_back(std::move(edit));
      inspector.list_open = false;
    }
  }
  if (sources.sources.empty()) parts::hint("Looking for cameras, screens and NDI senders\u2026", c.text_muted);
  for (const auto& note : sources.notes) parts::hint(note, c.text_muted);
}

void mixes(const frame::Frame& frame, const view::ChannelRow& row, const kit::Palette& p) {
  const ink::Ink c(p);
  const auto& view = frame.view;
  parts::caption("Video mixes", std::nullopt, p);
  parts::advance(6);
  // The row's id must start with "local" and the dot; any other row gets the hint and no way to
  // join a mix.
  if (!row.id.starts_with("local" + std::string(za::state::ID_DOT))) {
    parts::hint("Another zelmor\u2019s picture: watch it here; a video mix reads this machine\u2019s inputs only.",
                c.text_muted);
    return;
  }
  if (view.video_mixes.empty()) {
    // The name is worked out against the existing mixes before the chip is drawn, so the chip
    // offers the same name that the op carries.
    const std::string name = ::zelmor::shaders::edit::free_mix_name(channel_name(row), view.video_mixes);
    if (parts::chip(fmt::format("+ New video mix {}", name), true, p))
      frame.pending.emplace_back(op::NewVideoMix{name, {row.id}, std::nullopt});
    parts::advance(6);
    parts::hint("A video mix holds inputs and their shaders; a video output shows one.", c.text_muted);
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  // `x1` is the right edge of the panel's room, measured before the first chip moves the cursor.
  Flow flow{ImGui::GetCursorScreenPos().x + parts::room(), 6};
  for (const auto& mix : view.video_mixes) {
    // Membership is read from the view, so a chip changes its look when the view's mix does and
    // not at the click itself.
    const bool on = std::any_of(mix.inputs.begin(), mix.inputs.end(), [&](const auto& s) { return s.channel == row.id; });
    const float w = tf::width(Type::Body, mix.name) + 24;
    flow.before(w);
    const std::string mark = fmt::format("video-mix:{}", mix.name);
    const parts::Sensed s = parts::claim(mark, w, 26, true);
    kit::marks::mark(mark, s.rect);
    ink::fill(painter(), s.rect, on ? c.focus : s.hovered ? c.raised_hover : c.raised, 13);
    tf::text(painter(), {1, 1}, on ? Type::Strong : Type::Body, mix.name, s.rect.centre(),
             on ? c.ground : s.hovered ? c.text_strong : c.text);
    if (s.clicked) {
      if (on) frame.pending.emplace_back(op::RemoveFromMix{mix.name, row.id});
      else frame.pending.emplace_back(op::AddToMix{mix.name, row.id});
    }
  }
  ImGui::PopStyleVar();
}

void formats(const frame::Frame& frame, const view::ChannelRow& row, Lent lent, const kit::Palette& p) {
  const auto& v = *row.video;
  // Stays empty when no sources were lent or none matches the row's own, and the choices are then
  // built from an empty list.
  std::vector<za::video::VideoFormat> listed;
  if (lent.sources != nullptr)
    for (const auto& entry : lent.sources->sources)
      if (entry.source == v.short_) listed = entry.formats;
  const auto choices = vi::format_choices(listed);
  // With fewer than two choices there is nothing to pick, so the format is stated as a plain line
  // instead.
  if (choices.size() < 2) {
    parts::line("Format", v.format && v.format->width > 0 ? vi::format_words(*v.format) : "its own", false, p);
    return;
  }
  parts::caption("Format", std::nullopt, p);
  parts::advance(4);
  std::vector<parts::Item<std::uint32_t>> items;
  // Each item carries its index in `choices`, which is what lets the picked value index straight
  // back into it below.
  for (std::uint32_t i = 0; i < choices.size(); ++i) items.push_back({i, choices[i].label});
  const auto chosen = vi::chosen_format(choices, v.want);
  // No segment is chosen for a want the choices do not hold.
  const auto current = chosen ? static_cast<std::uint32_t>(*chosen) : static_cast<std::uint32_t>(items.size());
  if (const auto picked = parts::segmented(items, "video-format", current, p)) {
    op::UpdateInput edit;
    edit.input = row.id;
    // A choice that has no format of its own sends a default `VideoWant`, with no size or rate
    // filled in.
    za::video::VideoWant want;
    if (const auto& f = choices[*picked].format) want = {f->width, f->height, f->fps};
    edit.video = want;
    frame.pending.emplace_back(std::move(edit));
  }
  parts::advance(6);
}

}  // namespace

// To be called once before each item, with that item's width. It steps beside the last item and
// breaks the line if the new one would pass `x1`. With `x1` 300, a gap of 6 and the last item
// ending at 200, the cursor is at 206: a width of 90 ends at 296 and stays, one of 100 would end
// at 306 and wraps. The first item is never wrapped, however wide.
void Flow::before(float width) {
  if (!first) {
    ImGui::SameLine(0, gap);
    if (ImGui::GetCursorScreenPos().x + width > x1) {
      ImGui::NewLine();
      parts::advance(gap);
    }
  }
  first = false;
}

kit::Rect picture_area(const kit::Palette& p) {
  const float w = parts::room();
  // Rounded to whole pixels: a width of 321 gives 180.56 and so a height of 181.
  const parts::Sensed s = parts::claim("", w, std::round(9 * w / 16), false);
  ink::fill(painter(), s.rect, p.faint, 12);
  return s.rect;
}

void stand_in(ImDrawList* d, kit::Rect rect, std::string_view words, kit::Rgba ink, const kit::Palette& p) {
  kit::Rgba stroke = p.surface;
  // Forced opaque, so the strokes look the same whatever alpha the palette gives its surface
  // colour.
  stroke.a = 255;
  // The last argument intersects this with the clip already in force, so strokes in a
  // half-scrolled picture stay inside the panel.
  d->PushClipRect(ink::v(rect.min), ink::v(rect.max), true);
  const float h = rect.height();
  // Each stroke climbs at 45 degrees, from the bottom edge at `x` to the top at `x + h`. Starting
  // `h` left of the picture covers its upper left corner, and the clip trims the overhang: at 320
  // by 180 that makes 23 strokes.
  for (float x = rect.min.x - h; x < rect.max.x; x += 22)
    ink::line(d, {x, rect.max.y}, {x + h, rect.min.y}, stroke, 8);
  d->PopClipRect();
  if (!words.empty()) tf::text(d, {1, 1}, Type::Mono, words, rect.centre(), ink);
}

void corners(ImDrawList* d, kit::Rect rect, const kit::Palette& p) {
  // The outline runs 6 outside the picture and is 12 thick, so its inner edge falls on the
  // picture's own edge. Its radius of 18 less half the thickness gives an inner radius of 12, the
  // one `picture_area` fills with; change these numbers together.
  const kit::Rect out = rect.grown(6, 6);
  d->AddRect(ink::v(out.min), ink::v(out.max), ink::col(p.ground), 18, 0, 12);
}

void show(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, Lent lent, Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  const ink::Ink c(p);
  const auto heard = inspector.heard.find(row.key.value);
  const RowState state = states::of_channel(row, heard != inspector.heard.end(), frame.view.recording.on, 0, 0);
  // A clip is named as such whatever its kind, and a row that is neither clip, network nor camera
  // keeps this first text.
  std::string subtitle = "Screen input";
  if (row.video->clip) subtitle = "Clip, on the beat";
  else if (kind_of(row) == kind::Kind::Network) subtitle = "NDI input";
  else if (kind_of(row) == kind::Kind::Camera) subtitle = "Camera input";
  auto& ops = frame.pending;
  // `body` and `foot` capture this function's locals by reference, so they are valid only while
  // `show` is running.
  const auto body = [&](kit::Rect) {
    // Scopes the widget ids to this input, so that ImGui does not carry a field's state over to
    // another one. It needs the matching pop at the end, so `body` must not return early.
    ImGui::PushID(row.id.c_str());
    std::optional<std::string> renamable;
    // Left empty for a row that cannot be renamed, which is how the header learns of it.
    if (!row.not_renamable) renamable = channel_name(row);
    parts::Rename rename{lent.renaming, ops, rename::target::Input{row.id}, renamable};
    if (parts::named_header(kind_of(row), state.dot(), channel_name(row), subtitle, rename, p, &inspector.close))
      outcome.close = true;
    if (switchable(row)) {
      parts::advance(8);
      if (auto on = parts::enabled(!row.disabled, p)) ops.emplace_back(op::SetEnabled{row.id, std::nullopt, *on});
    }
    parts::advance(18);
    picture(frame, row, state, lent, p);
    if (row.paused) {
      parts::advance(4);
      parts::retry(op::RetryKind::input, video_inspector::local_name(row.id), p, ops);
    }
    // A refused edit made here (a rename of its header) says why here.
    if (const auto& error = lent.error ? lent.error : inspector.notice) {
      // A lent error takes the place of the inspector's own notice. A notice that `clip` sets is
      // first seen on the next frame, because this is drawn before `clip` runs.
      parts::advance(4);
      parts::hint(*error, c.alert);
    }
    parts::advance(18);
    if (row.video->clip) {
      clip(frame, row, inspector, p);
      parts::advance(18);
    }
    parts::caption("Source", std::nullopt, p);
    parts::advance(6);
    source(frame, row, inspector, lent, p);
    parts::advance(18);
    mixes(frame, row, p);
    parts::advance(18);
    parts::more(inspector.more_open, "format, source id", p);
    if (inspector.more_open) {
      parts::advance(6);
      formats(frame, row, lent, p);
      // The row keeps the source's text form after its name.
      parts::line("Source id", row.video->short_, false, p);
      if (row.status) parts::line("Now", *row.status, false, p);
    }
    ImGui::PopID();
  };
  const auto foot = [&](kit::Rect) { return input_foot(row, p, &inspector.remove); };
  if (auto op = panel(frame.rect, body, foot)) ops.push_back(std::move(*op));
}

}  // namespace zelmor::gui::inspector::video
