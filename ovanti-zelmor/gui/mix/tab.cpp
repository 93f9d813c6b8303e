#include "ovanti-zelmor/gui/mix/tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/chain/chain.hpp"
#include "ovanti-zelmor/gui/column/column.hpp"
#include "ovanti-zelmor/gui/inputs/inputs.hpp"
#include "ovanti-zelmor/gui/kit/icons.hpp"
#include "ovanti-zelmor/gui/kit/kit.hpp"
#include "ovanti-zelmor/gui/kit/paint.hpp"
#include "ovanti-zelmor/gui/kit/widgets.hpp"
#include "ovanti-zelmor/gui/mix/ink.hpp"
#include "ovanti-zelmor/gui/mix/routes.hpp"
#include "ovanti-zelmor/gui/mix/shapes.hpp"
#include "ovanti-zelmor/gui/mix/words.hpp"
#include "ovanti-zelmor/gui/view/words.hpp"
#include "zelmor-api/taper/taper.hpp"

namespace zelmor::gui::mix {

namespace {

using kit::Type;
namespace video = zelmor_api::video;

// One wheel notch of the toolkit is one row step.
constexpr float kWheelPoints = 40;

struct Source {
  std::string id;
  kit::Point at;
  std::uint8_t kind = 0;
  bool muted = false;
  bool failing = false;
};

// What one frame draws with, shared by the parts below.
struct Ctx {
  MixState& state;
  const frame::Frame& frame;
  const Around& around;
  Asked& asked;
  ImDrawList* d;
  const kit::Palette& p;
  const Routes& routes;
  std::vector<Source> sources;
  // Every wire target: the channel it takes and where.
  std::vector<std::pair<std::string, kit::Point>> targets;

  void place(std::string key, kit::Rect rect) {
    kit::marks::record(key, rect);
    state.places.push_back({std::move(key), rect});
  }
  Hit sensed(std::string key, kit::Rect rect) {
    const Hit h = sense(key, rect);
    state.places.push_back({std::move(key), rect});
    return h;
  }
  const reading::ChannelLive* entry(ChannelKey key) const {
    for (const auto& r : frame.readings)
      if (r.key == key) return &r;
    return nullptr;
  }
};

void tip(const Hit& hit, std::string_view text) {
  if (hit.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

bool camera_asks(const view::ChannelRow& row) {
  return row.video && row.video->source_kind == video::VideoSourceKind::camera &&
         row.video->state == video::VideoState::needs_permission;
}

// A click on an fx chip: with Alt the chain's bypass, else the row's chain.
void chip_clicked(Ctx& c, const Hit& hit, const chain::ChainPoint& point, const std::string& id) {
  if (!hit.clicked) return;
  if (hit.alt) {
    for (auto& op : chain::bypass_all(c.frame.view, point)) c.frame.pending.push_back(std::move(op));
    return;
  }
  c.asked.keep_input = id;
  c.state.chain_request = true;
}

std::optional<kit::Point> input_row(Ctx& c, kit::Rect rect, const view::ChannelRow& row) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  if (row.app) rect.min.x += 18;
  const float x0 = rect.min.x, x1 = rect.max.x, cy = rect.centre().y;
  const bool compact_row = rect.height() <= 28;
  const bool selected = c.around.selected_input == row.id;
  const reading::ChannelLive* entry = c.entry(row.key);
  Lines lines = input_lines(row, entry);
  // A source the view could not read still names its row.
  if (lines.title.empty()) lines.title = row.id;
  const bool audio = inputs::audio(row);
  const chain::ChainPoint point{row.id, std::nullopt, std::nullopt};
  std::optional<chain::Summary> summary;
  if (audio) {
    summary = chain::Summary::of(view, point);
    if (summary->count == 0) summary.reset();
  }
  std::string status = lines.status;
  bool trouble = lines.trouble;
  if (!trouble && summary)
    if (const auto words = summary->words()) {
      status = *words;
      trouble = !summary->missing.empty();
    }
  const auto icon = input_icon(row);
  const auto live = input_live(row, entry);
  const bool meter = audio && !row.replay && !row.disabled && !row.unplugged;
  const float level = meter && entry && !row.muted ? entry->meter.first : 0;
  const float peak = meter && entry && !row.muted ? entry->meter.second : 0;
  const bool clip = meter && entry && entry->clipped && !row.muted;
  std::optional<guide::Ask> ask;
  if (audio && row.heard_nothing && !row.app) ask = guide::Ask::system_audio_recording;
  if (camera_asks(row) && !row.app) ask = guide::Ask::camera;
  std::optional<std::string_view> button;
  if (row.replay) button = "Stop";
  else if (ask) button = "Show me how";
  const bool right_side = button || meter;
  const bool hovered = ImGui::IsMouseHoveringRect(vec(rect.min), vec(rect.max));
  const bool pressed = hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);

  std::optional<kit::Rect> button_rect;
  if (compact_row) {
    float chip_w = 0;
    if (summary) chip_w = chain::chip_size(*summary).x;
    Compact body{lines.title, status, button, meter, level, peak, trouble, selected, live, icon};
    button_rect = compact(c.d, rect, body, clip, hovered, summary ? chip_w + 8 : 0, pressed, p, c.frame.tips, row.source);
    if (summary) {
      const kit::Rect chip{{x1 - 10 - chip_w, cy - 10}, {x1 - 10, cy + 10}};
      const Hit hit = c.sensed("fx-chip:input:" + row.id, chip);
      chain::paint_chip(c.d, *summary, hit.hovered, p, x1 - 10, cy);
      tip(hit, chain::chip_tip(*summary));
      chip_clicked(c, hit, point, row.id);
    }
  } else {
    const float nw = std::min(std::max(kit::typeface::width(Type::Strong, lines.title) + 8, 56.0F), 120.0F);
    BoxFx box;
    if (audio) {
      const bool add = !row.apart && !row.replay && !inputs::app_gone(row) && !row.heard_nothing && !row.disabled &&
                       !row.unplugged && !camera_asks(row);
      const float available = rect.width() - 10 - 30 - 24 - (right_side ? 84 : 0) - nw;
      box = BoxFx::plan(view, point, add, available);
    }
    const Cut cut = cut_in_row(rect, lines.title, status, right_side);
    std::string shown_status = status;
    bool tipped = false;
    if (row.disabled || row.unplugged) {
      float r = x1 - 12;
      if (button) r -= kit::typeface::width(Type::Body, *button) + 20 + 10;
      else if (meter) r -= 74 + 10;
      if (box.width > 0) r -= box.width + 10;
      const std::string fitted = kit::paint::fit_away(status, std::max(r - (x0 + 52), 8.0F));
      if (fitted != status) {
        c.frame.tips.entries.emplace_back(rect, status);
        shown_status = fitted;
        tipped = true;
      }
    }
    if (!tipped && (cut.title || cut.status)) c.frame.tips.entries.emplace_back(rect, row.source);
    kit::row::RowContent content;
    content.name = lines.title;
    content.detail = shown_status;
    content.button = button;
    if (meter) content.level = std::pair{level, peak};
    content.problem = trouble;
    content.live = live;
    content.kind = icon;
    const std::string net = row.net ? view::net_line(*row.net) : std::string();
    if (!net.empty()) content.tag = net;
    const auto layout = kit::row::paint_keeping(c.d, rect, content, clip, hovered, selected, box.width, p);
    button_rect = layout.button;
    float x = layout.right - box.width + 6;
    const float by = layout.centre_y;
    if (box.summary) {
      const float w = chain::chip_size(*box.summary).x;
      const Hit hit = c.sensed("fx-chip:input:" + row.id, {{x, by - 10}, {x + w, by + 10}});
      chain::paint_chip(c.d, *box.summary, hit.hovered, p, x + w, by);
      tip(hit, chain::chip_tip(*box.summary));
      chip_clicked(c, hit, point, row.id);
      x += w + 6;
    }
    for (const auto& chip : box.chips) {
      const kit::Rect r{{x, by - 10}, {x + chip.width, by + 10}};
      const Hit hit = c.sensed(fmt::format("box-fx:{}:{}", row.id, chip.slot), r);
      const auto slots = chain::slots_at(view, point);
      const auto it = std::find_if(slots.begin(), slots.end(), [&](const auto* s) { return s->name == chip.slot; });
      box_chip(c.d, r, chip.label, it == slots.end() ? nullptr : *it, hit.hovered, p);
      tip(hit, fmt::format("{}: click for {}'s chain", chip.label, lines.title));
      if (hit.clicked) {
        c.asked.keep_input = row.id;
        c.state.chain_request = true;
      }
      x += chip.width + 6;
    }
    if (box.add) {
      const kit::Rect r{{x, by - 13}, {x + box.add_width, by + 13}};
      const Hit hit = c.sensed("box-add:" + row.id, r);
      kit::button::paint(c.d, r, kit::ButtonKind::Quiet, "+ effect", false, hit.hovered, hit.pressed, p);
      tip(hit, fmt::format("Add an effect to {} only", lines.title));
      if (hit.clicked) {
        c.asked.keep_input = row.id;
        c.state.picker_request = true;
      }
    }
    if (c.around.details) {
      const std::string reading = entry && entry->has_residual ? reading::words(entry->residual_ms) : "\u2014";
      const std::string delay = row.mesh ? reading : fmt::format("{} ms \u00B7 {}", row.offset_ms, reading);
      kit::typeface::text(c.d, {2, 1}, Type::Mono, delay, {x1 - 12, rect.max.y - 9}, p.ink_muted);
    }
  }
  if (button_rect) {
    if (row.replay) {
      const Hit hit = c.sensed(fmt::format("stop:{}", row.key.value), *button_rect);
      if (hit.clicked) c.frame.pending.emplace_back(op::ReplayStop{*row.replay});
    } else if (ask) {
      const Hit hit = c.sensed(fmt::format("guide:{}", row.key.value), *button_rect);
      if (hit.clicked) c.frame.pending.emplace_back(op::OpenGuide{*ask});
    }
  }
  if (row.disabled || row.unplugged) dim_box(c.d, rect, p);

  const Hit hit = c.sensed("input:" + row.id, rect);
  c.state.places.push_back({"input-row:" + std::to_string(row.key.value), rect});
  c.asked.movable.push_back({row.id, rect, hit.drag_started,
                             kit::Point{ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y}});
  if (hit.clicked && !hit.drag_started) c.asked.toggle_input = row.id;

  const bool slotted = std::any_of(c.routes.video_slots.begin(), c.routes.video_slots.end(),
                                   [&](const auto& s) { return std::get<0>(s) == row.id; });
  if ((row.video || row.apart || inputs::app_gone(row)) && !slotted) return std::nullopt;
  const kit::Point anchor{x1, cy};
  const kit::Rgba ink = row.muted ? p.ink_muted : inputs::control(row) ? p.gold : p.accent;
  if (row.video) {
    diamond(c.d, ink, false, p, anchor);
  } else {
    c.d->AddCircleFilled(vec(anchor), 3.5F, colour(p.ground));
    c.d->AddCircle(vec(anchor), 3.5F, colour(ink), 0, 1.4F);
  }
  return anchor;
}

void inputs_column(Ctx& c, const Columns& cols) {
  const auto& rows = c.around.rows;
  const float x0 = cols.inputs[0], x1 = cols.inputs[1];
  const std::size_t n = rows.size();
  if (n == 0) {
    c.state.inputs = {};
    c.state.inputs_shown_end = 0;
    // The page's first-run tiles stand here.
    return;
  }
  const float available = cols.rows_bottom - cols.rows_top - 30;
  const Paging page = paging(n, available, cols.row_height);
  const kit::Rect column{{x0, cols.rows_top}, {x1, cols.rows_bottom}};
  if (ImGui::IsMouseHoveringRect(vec(column.min), vec(column.max)))
    c.state.inputs.wheel(ImGui::GetIO().MouseWheel * kWheelPoints, n, page.shown);
  c.state.inputs.limit(n, page.shown);
  const std::size_t first = c.state.inputs.first;
  float y = cols.rows_top;
  for (std::size_t i = first; i < std::min(n, first + page.shown); ++i) {
    const view::ChannelRow& row = *rows[i];
    const kit::Rect rect{{x0, y}, {x1, y + page.row_height}};
    if (const auto anchor = input_row(c, rect, row)) {
      const std::uint8_t kind = row.video ? 2 : inputs::control(row) ? 1 : 0;
      c.sources.push_back({row.id, *anchor, kind, row.muted, inputs::failing(row)});
    }
    y += page.row_height + page.spacing;
  }
  const std::string more = c.state.inputs.more(n, page.shown);
  if (!more.empty()) {
    const kit::Rect line_rect{{x0, y}, {x1, y + 24}};
    kit::typeface::text(c.d, {0, 1}, Type::Small, more, {x0 + 10, line_rect.centre().y}, c.p.ink_muted);
    if (c.sensed("inputs-more", line_rect).clicked) c.state.inputs.more_clicked(n, page.shown);
  }
  c.state.inputs_shown_end = std::min(n, first + page.shown);
}

void header(Ctx& c, const Columns& cols) {
  const float y = c.frame.rect.min.y + 24;
  const auto title = [&](std::string_view text, float x) {
    kit::typeface::text(c.d, {0, 1}, Type::Caption, text, {x + 4, y}, c.p.ink_muted);
  };
  title("Inputs", cols.inputs[0]);
  const Plus in = plus(c.d, c.around.add_side == 0, "inputs", {cols.inputs[1] - 12 - 11, y}, c.p);
  c.state.places.push_back({"mix-plus:inputs", in.rect});
  if (in.clicked) c.asked.add = 0;
  title("Audio mixes", cols.mixes[0]);
  title("Outputs", cols.outputs[0]);
  const Plus out = plus(c.d, c.around.add_side == 1, "outputs", {cols.outputs[1] - 12 - 11, y}, c.p);
  c.state.places.push_back({"mix-plus:outputs", out.rect});
  if (out.clicked) c.asked.add = 1;

  // The "Details" switch at the right end of the Audio mixes title.
  const bool on = c.around.details;
  const kit::Rect track{{cols.mixes[1] - 3 - 26, y - 7}, {cols.mixes[1] - 3, y + 7}};
  c.d->AddRectFilled(vec(track.min), vec(track.max), colour(on ? c.p.accent : c.p.control_fill), 7);
  const kit::Point knob{on ? track.max.x - 2 - 5 : track.min.x + 2 + 5, y};
  c.d->AddCircleFilled(vec(knob), 5, colour(on ? c.p.ground : c.p.ink));
  const kit::Rect label = kit::typeface::text(c.d, {2, 1}, Type::Small, "Details", {track.min.x - 8, y}, c.p.ink);
  const kit::Rect area = kit::Rect{{std::min(label.min.x, track.min.x), std::min(label.min.y, track.min.y)},
                                   {std::max(label.max.x, track.max.x), std::max(label.max.y, track.max.y)}}
                             .grown(4, 4);
  if (c.sensed("mix-details", area).clicked) c.asked.toggle_details = true;
}

// The Main card at the top of the Audio mixes column; its bottom.
float main_card(Ctx& c, const Columns& cols, std::size_t input_rows) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  const float x0 = cols.mixes[0], x1 = cols.mixes[1];
  const float top = cols.rows_top;
  std::vector<const view::ChannelRow*> channels;
  for (const auto& id : c.routes.main_inputs) {
    const auto it = std::find_if(view.channels.begin(), view.channels.end(), [&](const auto& r) { return r.id == id; });
    if (it != view.channels.end()) channels.push_back(&*it);
  }
  const bool folded = c.state.folded;
  const float bottom = std::min(top + main_height(folded, channels.size()), cols.rows_bottom);
  const kit::Rect card{{x0, top}, {x1, bottom}};
  c.d->AddRectFilled(vec(card.min), vec(card.max), colour(p.faint), 10);
  c.d->AddRect(vec(card.min), vec(card.max), colour(c.around.main_focused ? p.accent : p.hairline), 10, 0, 1);
  c.place("main-card", card);
  const kit::Rect head{card.min, {x1, top + 52}};
  const float hy = head.centre().y;
  const auto gain_of = [&](const view::ChannelRow& row) {
    if (c.state.live_gain && c.state.live_gain->first == row.key) return c.state.live_gain->second;
    return row.main_gain.value_or(1.0F);
  };
  const auto soloed = [&](const view::ChannelRow& row) {
    return std::find(view.soloed.begin(), view.soloed.end(), row.id) != view.soloed.end();
  };

  // Header: icon, title, subtitle, meter with the limiter's mark, chip, chevron.
  c.d->AddRectFilled(vec({x0 + 12, hy - 15}), vec({x0 + 42, hy + 15}), colour(p.wash), 8);
  kit::kind::icon(c.d, kind::Kind::Mix, p.ink, {x0 + 27, hy}, 18);
  const kit::Rect title = kit::typeface::text(c.d, {0, 2}, Type::Heading, "Main", {x0 + 54, hy - 1}, p.ink_bright);
  const chain::ChainPoint point{std::nullopt, "main", std::nullopt};
  const chain::Summary summary = chain::Summary::of(view, point);
  const auto words = summary.words();
  const bool problem = !summary.missing.empty();
  const float chip_w = summary.count > 0 ? chain::chip_size(summary).x : 0;
  float meter_w = 0;
  if (!channels.empty()) {
    const float room = (x1 - 40) - (title.max.x + 16) - (summary.count > 0 ? chip_w + 10 : 0);
    meter_w = std::min(100.0F, room);
    if (meter_w < 40) meter_w = 0;
  }
  if (meter_w > 0) {
    const kit::Rect meter{{x1 - 40 - meter_w, hy - 4}, {x1 - 40, hy + 4}};
    float level = 0, peak = 0;
    for (const auto* row : channels) {
      if (row->muted) continue;
      if (const auto* e = c.entry(row->key); e && e->meter.first >= level) {
        level = e->meter.first;
        peak = e->meter.second;
      }
    }
    kit::level::bar_only(c.d, meter, false, p, level, peak);
    const auto lim = std::find_if(c.around.levels.begin(), c.around.levels.end(), [](const auto& m) { return m.mix == "main"; });
    if (lim != c.around.levels.end())
      if (const float w = limiter_width(lim->reduction_db, meter_w); w > 0) {
        c.d->AddRectFilled(vec({meter.max.x - w, hy + 2}), vec({meter.max.x, hy + 4}), colour(p.ink), 1);
        c.place("main-limiter", {{meter.max.x - w, hy + 2}, {meter.max.x, hy + 4}});
      }
  }
  if (problem || !folded) {
    const std::string sub = words ? *words
                            : input_rows > 0 ? "the program \u00B7 every new input joins it"
                                             : "ready \u00B7 inputs join it when you add them";
    const float width = (x1 - 48) - (summary.count > 0 ? chip_w + 12 : 0) - (x0 + 54);
    line(c.d, Type::Small, sub, words && problem ? p.danger : p.ink_muted, x0 + 54, hy + 8, width);
  }
  if (summary.count > 0) {
    const float right = meter_w > 0 ? x1 - 40 - meter_w - 10 : x1 - 40;
    const Hit hit = c.sensed("fx-chip:main", {{right - chip_w, hy - 10}, {right, hy + 10}});
    chain::paint_chip(c.d, summary, hit.hovered, p, right, hy);
    tip(hit, chain::chip_tip(summary));
    if (hit.clicked) {
      if (hit.alt) {
        for (auto& op : chain::bypass_all(view, point)) c.frame.pending.push_back(std::move(op));
      } else {
        c.asked.keep_main = true;
        c.state.chain_request = true;
      }
    }
  }
  kit::paint::fold_chevron(c.d, !folded, {1.3F, p.ink_muted}, {x1 - 20, hy});
  if (c.sensed("main-fold", {{x1 - 32, hy - 12}, {x1 - 8, hy + 12}}).clicked) c.state.unfold_setting = folded ? 1 : 0;

  if (folded) {
    float bx = x0 + 54;
    for (const auto* row : channels) {
      const kit::Rect bar{{bx, hy + 8}, {bx + 18, hy + 11}};
      c.d->AddRectFilled(vec(bar.min), vec(bar.max), colour(p.groove), 1);
      const float fill = 18 * zelmor_api::taper::gain_frac(gain_of(*row));
      if (fill > 0)
        c.d->AddRectFilled(vec(bar.min), vec({bar.min.x + fill, bar.max.y}), colour(row->muted ? p.ink_muted : p.accent), 1);
      bx += 23;
    }
    if (!channels.empty()) {
      c.d->AddCircleFilled(vec({x0, hy}), 4, colour(p.accent));
      for (const auto* row : channels) c.targets.emplace_back(row->id, kit::Point{x0, hy});
    }
  } else if (channels.empty()) {
    c.d->AddLine(vec({x0, head.max.y}), vec({x1, head.max.y}), colour(p.hairline), 1);
    kit::typeface::text(c.d, {1, 1}, Type::Small, "No channels yet", {(x0 + x1) / 2, (head.max.y + bottom) / 2},
                        p.ink_muted);
  } else {
    c.d->AddLine(vec({x0, head.max.y}), vec({x1, head.max.y}), colour(p.hairline), 1);
    const Strip s = strip(x0, x1);
    float ry = head.max.y + 4;
    for (const auto* row : channels) {
      if (ry + 40 > bottom - 38) break;
      const float cy = ry + 20;
      const std::string key = std::to_string(row->key.value);
      const kit::Rect row_rect{{x0, ry}, {x1, ry + 40}};
      c.place("main-row:" + key, row_rect);
      const kit::Rgba name_colour = row->muted ? p.ink_muted : p.ink;
      const auto name = kit::typeface::fit(Type::Body, before_dot(input_lines(*row, nullptr).title), s.name_width - 8);
      kit::typeface::text(c.d, {0, 1}, Type::Body, name.text, {s.name_x, cy}, name_colour);
      if (name.cut) c.frame.tips.entries.emplace_back(kit::Rect{{x0 + 10, ry}, {x0 + 10 + s.name_width, ry + 40}},
                                                      std::string(before_dot(row->source)));
      if (c.sensed("strip-name:" + key, {{x0 + 10, ry}, {x0 + 10 + s.name_width, ry + 40}}).clicked)
        c.asked.toggle_input = row->id;

      // The fader: one drag is one gesture; the dragged gain shows at once.
      float gain = gain_of(*row);
      ImGui::SetCursorScreenPos(vec({s.fader_x0, cy - 15}));
      const kit::Response fader = kit::fader::fader("fader:" + key, gain, std::nullopt, s.fader_x1 - s.fader_x0, 0);
      c.state.places.push_back({"fader:" + key, fader.rect});
      if (fader.pressed && fader.changed) c.state.live_gain = std::pair{row->key, gain};
      if (!fader.pressed && c.state.live_gain && c.state.live_gain->first == row->key) c.state.live_gain.reset();
      std::optional<op::Op> edit;
      if (fader.changed) edit = op::SetGain{row->id, gain};
      column::gestured({fader.drag_started, fader.drag_stopped}, {"gain {}", {row->id}}, std::move(edit),
                       c.frame.pending);
      kit::typeface::text(c.d, {2, 1}, Type::Mono, kit::fader::db_words(gain), {s.db_right, cy}, p.ink);

      const kit::Rect mute{{s.mute_x, cy - 10}, {s.mute_x + 20, cy + 10}};
      const Hit m = c.sensed("mute:" + key, mute);
      kit::button::paint(c.d, mute, kit::ButtonKind::Mute, "M", row->muted, m.hovered, m.pressed, p);
      const bool driven = row->live_mute_set;
      tip(m, row->muted ? (driven ? "Muted by a controller: click to hear it" : "Muted: click to hear it")
                        : (driven ? "Heard by a controller's say: click to mute it" : "Mute it"));
      if (m.clicked) {
        op::UpdateInput flip;
        flip.input = row->id;
        flip.mute = !row->muted;
        c.frame.pending.emplace_back(std::move(flip));
      }
      const kit::Rect solo{{s.solo_x, cy - 10}, {s.solo_x + 20, cy + 10}};
      const Hit so = c.sensed("solo:" + key, solo);
      kit::button::paint(c.d, solo, kit::ButtonKind::Solo, "S", soloed(*row), so.hovered, so.pressed, p);
      tip(so, "Solo marks this input; for now it doesn't change what anyone hears");
      if (so.clicked) c.frame.pending.emplace_back(op::SetSolo{row->id, !soloed(*row)});

      c.d->AddCircleFilled(vec({x0, cy}), 4, colour(row->muted ? p.ink_muted : p.accent));
      c.targets.emplace_back(row->id, kit::Point{x0, cy});
      ry += 40;
    }
    // The effects row: a chip per slot of Main's chain, then "+ effect".
    const float ey = bottom - 38;
    c.d->AddLine(vec({x0, ey}), vec({x1, ey}), colour(p.hairline), 1);
    const float band = ey + 19;
    float x = x0 + 14;
    const auto slots = chain::slots_at(view, point);
    for (const auto* slot : slots) {
      const std::string label = chain::label(*slot);
      const float w = kit::typeface::width(Type::Body, label) + 20;
      if (x + w >= x1 - 80) break;
      const kit::Rect r{{x, band - 11}, {x + w, band + 11}};
      const Hit hit = c.sensed("effect:" + slot->name, r);
      kit::button::paint(c.d, r, kit::ButtonKind::Pill, label, false, hit.hovered, hit.pressed, p);
      if (hit.clicked) c.asked.toggle_main = true;
      x += w + 6;
    }
    if (slots.empty()) kit::typeface::text(c.d, {0, 1}, Type::Small, "No effects", {x0 + 14, band}, p.ink_muted);
    const float aw = kit::typeface::width(Type::Body, "+ effect") + 20;
    const kit::Rect add{{x1 - 12 - aw, band - 13}, {x1 - 12, band + 13}};
    const Hit hit = c.sensed("add-effect", add);
    kit::button::paint(c.d, add, kit::ButtonKind::Quiet, "+ effect", false, hit.hovered, hit.pressed, p);
    tip(hit, "Add an effect to everything Main plays");
    if (hit.clicked) {
      c.asked.keep_main = true;
      c.state.picker_request = true;
    }
  }
  if (!c.routes.main_outputs.empty()) c.d->AddCircleFilled(vec({x1, hy}), 4, colour(p.accent));

  // The rest of the header focuses the outputs panel on Main.
  if (c.sensed("main-head", head).clicked) c.asked.toggle_main = true;
  return bottom;
}

void fold_hint(Ctx& c, const Columns& cols, float y) {
  const float width = cols.middle - 8;
  const auto rows = kit::typeface::wrap(Type::Small, "The bars under a folded mix are its channels. Click to unfold.",
                                        width, 3);
  const float h = kit::typeface::height(Type::Small);
  if (y + h * static_cast<float>(rows.size()) > cols.rows_bottom) return;
  for (const auto& row : rows) {
    kit::typeface::text(c.d, {0, 0}, Type::Small, row, {cols.mixes[0] + 4, y}, c.p.ink_muted);
    y += h + 2;
  }
}

}  // namespace

Asked tab(MixState& state, const frame::Frame& frame, const Around& around) {
  const kit::Palette palette = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  state.places.clear();
  state.wires.clear();
  Asked asked;
  const Routes r = routes(frame.view);
  Ctx c{state, frame, around, asked, d, palette, r, {}, {}};

  // The wires go on a layer beneath the columns, drawn once they are known.
  d->ChannelsSplit(2);
  d->ChannelsSetCurrent(1);
  const Columns cols = columns(frame.rect, frame.rect.max.x);
  state.folded = folded(state.unfold_setting, frame.rect.width());
  header(c, cols);
  inputs_column(c, cols);
  const float below = main_card(c, cols, around.rows.size());
  if (state.folded && !around.rows.empty()) fold_hint(c, cols, below + 16);

  for (const auto& source : c.sources) {
    if (source.kind != 0) continue;
    for (const auto& [id, at] : c.targets)
      if (id == source.id) state.wires.push_back({source.id, "main", source.at, at, 0, source.failing, source.muted});
  }
  d->ChannelsSetCurrent(0);
  kit::marks::record("mix-wires", frame.rect);
  kit::Palette muted = palette;
  muted.gold = palette.ink_muted;
  for (const auto& w : state.wires) {
    if (w.muted && !w.failing)
      wire(d, 1, false, muted, w.a, w.b);
    else
      wire(d, w.kind, w.failing, palette, w.a, w.b);
  }
  d->ChannelsMerge();
  return asked;
}

}  // namespace zelmor::gui::mix
