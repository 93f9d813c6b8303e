/*
 * Draws the Shaders tab anew each frame and keeps its edit buffers in step with the view. `body`
 * first lets `follow` carry buffers over renames, then settles the chosen look through `open`,
 * draws the list with `chains`, and last fetches that look's buffer for the title, buttons,
 * banners and editor. All of them work on one ShadersTab, so the order of these calls matters: a
 * click in the list already decides what the right side shows in the same frame. Apply writes
 * nothing here. It queues an operation, `source` hands out the text to check, and `checked` passes
 * the answer to the buffer.
 */
#include "ovanti-zelmor/gui/video/shaders_tab/tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/side_panel/shaders/shaders.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/rename_field.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::shaders_tab {

namespace sh = zelmor_api::shaders;
using kit::detail::colour;
using kit::detail::vec;

namespace {

// Null when the chain reports nothing under this name, which callers must handle. The pointer
// leads into `view` and must not outlive it.
const sh::ShaderStatus* status_of(const view::View& view, const SlotKey& key) {
  for (const auto& chain : view.chain_status)
    if (chain.mix == key.mix)
      for (const auto& look : chain.shaders)
        if (look.name == key.slot) return &look;
  return nullptr;
}

// The first mix of that name decides, even if it has no such slot.
const sh::ShaderSlot* slot_of(const view::View& view, const SlotKey& key) {
  for (const auto& mix : view.video_mixes)
    if (mix.name == key.mix) return mix.slot(key.slot);
  return nullptr;
}

const sh::ShaderChainStatus* chain_of(const view::View& view, const std::string& mix) {
  for (const auto& chain : view.chain_status)
    if (chain.mix == mix) return &chain;
  return nullptr;
}

// Amounts below this count as off: 0.003 is off, 0.004 is not, since 1/256 is about 0.0039.
constexpr float kAudible = 1.0F / 256;

}  // namespace

// The tests run from the strongest statement to the weakest, and the first that fits wins. The
// live amount, when there is one, stands in for the set amount throughout.
Runs Runs::words(const view::View& view, const SlotKey& key) {
  const sh::ShaderSlot* slot = slot_of(view, key);
  if (!slot) return {"not running", Tone::muted};
  const float amount = slot->live_amount.value_or(slot->amount);
  const sh::ShaderStatus* status = status_of(view, key);
  // With no status the amount alone decides: 0.5 says "not running", 0 says "off".
  if (!status) return {amount >= kAudible ? "not running" : "off", Tone::muted};
  // Errors come before the test for off, so a broken look still shows its error at amount 0. The
  // words about the last good version need it both running and turned up.
  if (status->error) {
    if (status->running && amount >= kAudible) return {"error \u00b7 last good runs", Tone::error};
    return {"error", Tone::error};
  }
  if (amount < kAudible) return {"off", Tone::muted};
  if (status->skipped_by_own_amount()) return {"off \u00b7 amount 0", Tone::muted};
  if (!status->running) return {"not running", Tone::muted};
  // Capped at 1 and rounded to hundredths before it becomes words: 0.376 turns into 0.38, and 1.7
  // into 1.
  return {zelmor::gui::shaders::amount_words(std::round(std::min(amount, 1.0F) * 100) / 100), Tone::on};
}

std::vector<SlotKey> slot_keys(const view::View& view) {
  std::vector<SlotKey> keys;
  for (const auto& mix : view.video_mixes)
    for (const auto& look : mix.shaders) keys.push_back(SlotKey::make(mix.name, look.name));
  return keys;
}

// Recognises a rename by position: when [a, b] becomes [a, c] within one mix, b's buffer and its
// unsaved edits move to c. `keys` takes the new list even when nothing is carried over, so the
// next call compares with this one.
void ShadersTab::follow(const std::vector<SlotKey>& now) {
  std::vector<SlotKey> before = std::exchange(keys, now);
  // A look was added or removed, so positions no longer pair up and no rename is assumed.
  if (before.size() != now.size()) return;
  const auto has = [](const std::vector<SlotKey>& list, const SlotKey& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
  };
  for (std::size_t i = 0; i < now.size(); ++i) {
    const SlotKey& old_key = before[i];
    const SlotKey& new_key = now[i];
    if (old_key.mix != new_key.mix || old_key.slot == new_key.slot) continue;
    // Tells a reorder from a rename. When [a, b] becomes [b, a], b was there before and a still
    // is, so each buffer stays under its own name.
    if (has(before, new_key) || has(now, old_key)) continue;
    if (auto found = buffers.find(old_key); found != buffers.end()) {
      // Moved out before the erase, which destroys the map's element. A buffer left under the new
      // name by an earlier look is replaced.
      Buffer moved = std::move(found->second);
      buffers.erase(found);
      buffers.insert_or_assign(new_key, std::move(moved));
    }
    if (chosen == old_key) chosen = new_key;
  }
}

// Falls back to the first look of the first mix that has any when the chosen one is gone from the
// view. It changes nothing itself; `body` stores the result.
std::optional<SlotKey> ShadersTab::open(const view::View& view) const {
  if (chosen && slot_of(view, *chosen)) return chosen;
  for (const auto& mix : view.video_mixes)
    if (!mix.shaders.empty()) return SlotKey::make(mix.name, mix.shaders.front().name);
  return std::nullopt;
}

// The pointer leads into the `buffers` map. Adding other keys leaves it valid, but erasing this
// key, as `follow` does on a rename, does not.
Buffer* ShadersTab::buffer(const view::View& view, const SlotKey& key) {
  const sh::ShaderSlot* slot = slot_of(view, key);
  if (!slot) return nullptr;
  const sh::ShaderStatus* status = status_of(view, key);
  // The path the hub reports is preferred. Until there is one, the file as the slot names it is
  // used, so the path can change once a status arrives.
  const std::filesystem::path resolved = status && !status->path.empty() ? status->path : slot->file;
  auto found = buffers.find(key);
  // Edits outweigh a changed path: a modified buffer is kept with its old path, and only a clean
  // one is opened again at the new place.
  if (found != buffers.end() && (found->second.path == resolved || found->second.modified())) return &found->second;
  Buffer fresh = Buffer::open(resolved, !editable(slot->file, resolved, view));
  return &buffers.insert_or_assign(key, std::move(fresh)).first->second;
}

// Only the chosen look's file is examined. Another buffer catches up when its look is chosen,
// because `body` calls `look` on the buffer it shows.
bool ShadersTab::look() {
  if (!chosen) return false;
  auto found = buffers.find(*chosen);
  return found != buffers.end() && found->second.look();
}

std::optional<std::string> ShadersTab::source(const SlotKey& key) const {
  auto found = buffers.find(key);
  if (found == buffers.end() || found->second.read_only) return std::nullopt;
  return found->second.text;
}

// An answer whose key has no buffer is dropped, for instance when the look was renamed while the
// check ran.
void ShadersTab::checked(const SlotKey& key, const Answer& answer) {
  if (auto found = buffers.find(key); found != buffers.end()) found->second.checked(answer);
}

// Unmodified text may be applied again while a problem stands, so the same source can be checked
// once more. An unreadable file blocks Apply because the buffer never held its contents, and
// saving would replace them unseen.
bool can_apply(const Buffer& buffer) {
  return !buffer.read_only && !buffer.unreadable && (buffer.modified() || buffer.problem);
}

namespace {

struct Hit {
  bool clicked = false;
  bool hovered = false;
  bool double_clicked = false;
};

// An invisible control over `rect`, marked under `id`.
Hit hit(const std::string& id, kit::Rect rect) {
  ImGui::SetCursorScreenPos(vec(rect.min));
  // ImGui asserts on an invisible button of zero size, so narrow layouts are held to at least one
  // pixel each way.
  ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(rect.width(), 1.0F), std::max(rect.height(), 1.0F)));
  kit::marks::mark(id, rect);
  Hit h;
  // True on the press, whereas the button result used in `act` comes on release over the item.
  h.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  h.hovered = ImGui::IsItemHovered();
  h.double_clicked = h.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  return h;
}

// A kit button at `rect`, dimmed and deaf when disabled; whether clicked.
bool act(ImDrawList* d, const std::string& id, kit::ButtonKind kind, std::string_view label, kit::Rect rect,
         bool enabled, const kit::Palette& p) {
  ImGui::SetCursorScreenPos(vec(rect.min));
  const bool pressed = ImGui::InvisibleButton(id.c_str(), ImVec2(rect.width(), rect.height()));
  kit::marks::mark(id, rect);
  // A disabled button is still submitted and still covers its area; only its hover, active and
  // pressed results are suppressed.
  const bool over = enabled && ImGui::IsItemHovered();
  kit::button::paint(d, rect, kind, label, false, over, enabled && ImGui::IsItemActive(), p);
  if (!enabled) {
    // Halves every channel, alpha included, rounding to nearest: 255 gives 128. The cover has to
    // be drawn after the button to dim it.
    const auto half = [](std::uint8_t x) { return static_cast<std::uint8_t>(x / 2.0F + 0.5F); };
    const kit::Rgba cover{half(p.ground.r), half(p.ground.g), half(p.ground.b), half(p.ground.a)};
    d->AddRectFilled(vec(rect.min), vec(rect.max), colour(cover), 8);
  }
  return enabled && pressed;
}

// Anchored at the top right, so a row of buttons is laid out from right to left, each starting
// from the left edge of the one before.
kit::Rect sized(kit::Point top_right, kit::ButtonKind kind, std::string_view label) {
  const kit::Point s = kit::button::size(kind, label);
  return {{top_right.x - s.x, top_right.y}, {top_right.x, top_right.y + s.y}};
}

kit::Rgba tone(Runs::Tone t, const kit::Palette& p) {
  switch (t) {
    case Runs::Tone::on: return p.gold;
    case Runs::Tone::error: return p.danger;
    case Runs::Tone::muted: break;
  }
  return p.ink_muted;
}

// Marks unsaved edits in shown names only. Renaming starts from the bare name, so the mark can't
// end up in it.
constexpr std::string_view kBullet = " \u2022";
// A chain time above this is drawn in the danger colour: 16.5 stays muted, 17 does not.
constexpr float kBudgetMs = 16.666666F;

void chains(ShadersTab& tab, const frame::Frame& f, kit::Rect panel, const kit::Palette& p) {
  ImDrawList* outer = ImGui::GetWindowDrawList();
  outer->AddRectFilled(vec(panel.min), vec(panel.max), colour(p.faint), 10);
  outer->AddRect(vec(panel.min), vec(panel.max), colour(p.hairline), 10, 0, 1);
  // Must add up to the same height as the steps of `y` below: 20 + 10 for each mix, 48 for each
  // look, and 6 above and below. Mixes with two looks and one look give 12 + 126 + 78 = 216. If
  // they drift apart, the last rows can't be scrolled to or empty space follows them.
  float content = 12;
  for (const auto& mix : f.view.video_mixes)
    if (!mix.shaders.empty()) content += 30 + 48 * static_cast<float>(mix.shaders.size());
  ImGui::SetCursorScreenPos(ImVec2(panel.min.x + 1, panel.min.y + 6));
  ImGui::BeginChild("shader-tab-chains", ImVec2(panel.width() - 2, std::max(panel.height() - 12, 1.0F)), false,
                    ImGuiWindowFlags_NoBackground);
  // Fetched after BeginChild so that the rows are clipped to the child. The outer list would draw
  // them past the panel's edge.
  ImDrawList* d = ImGui::GetWindowDrawList();
  // Moves with the scroll position, so everything placed relative to it scrolls too.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float left = origin.x;
  const float right = origin.x + ImGui::GetContentRegionAvail().x;
  float y = origin.y + 6;
  for (const auto& mix : f.view.video_mixes) {
    if (mix.shaders.empty()) continue;
    kit::typeface::text(d, {}, kit::Type::Caption, mix.name, {left + 11, y}, p.ink_muted);
    if (const auto* chain = chain_of(f.view, mix.name); chain && chain->time) {
      const auto words = chain->time->gpu ? fmt::format("{:.2f} ms", chain->time->ms)
                                          : fmt::format("{:.2f} ms CPU", chain->time->ms);
      kit::typeface::text(d, {2, 0}, kit::Type::Small, words, {right - 11, y},
                          chain->time->ms > kBudgetMs ? p.danger : p.ink_muted);
    }
    y += 20;
    for (const auto& look : mix.shaders) {
      const SlotKey key = SlotKey::make(mix.name, look.name);
      const kit::Rect row{{left + 5, y}, {right - 5, y + 44}};
      const std::string id = fmt::format("shader-tab-slot:{}:{}", key.mix, key.slot);
      const rename::Target target = rename::target::Shader{key.mix, key.slot};
      // While its name is edited in place the row senses after the field
      // over it, so that a click in the field stays in the field.
      const bool renaming = tab.renaming && tab.renaming->is(target, 0);
      Hit h = renaming ? Hit{} : hit(id, row);
      const bool chosen = tab.chosen == key;
      if (chosen || h.hovered)
        d->AddRectFilled(vec(row.min), vec(row.max), colour(chosen ? p.surface : p.ground_raised), 8);
      const Runs runs = Runs::words(f.view, key);
      // Drawn before the name because its left edge limits how far the name may reach.
      const kit::Rect status =
          kit::typeface::text(d, {2, 0}, kit::Type::Small, runs.text, {right - 11, y + 8}, tone(runs.tone, p));
      // Looks the buffer up directly instead of through `tab.buffer`, so drawing the list opens no
      // files.
      auto found = tab.buffers.find(key);
      const bool dirty = found != tab.buffers.end() && found->second.modified();
      const std::string name = dirty ? look.name + std::string(kBullet) : look.name;
      const float name_right = status.min.x - 8;
      if (renaming) {
        if (auto op = rename::field({{left + 11, y + 5}, {name_right, y + 23}}, tab.renaming, target, 0,
                                    kit::Type::Strong, p))
          f.pending.push_back(std::move(*op));
        h = hit(id, row);
      } else {
        f.tips.fit(d, {}, name, kit::Type::Strong, {left + 11, y + 7}, std::max(name_right - left - 11, 1.0F),
                   p.ink_bright);
      }
      f.tips.fit(d, {}, look.file, kit::Type::Small, {left + 11, y + 26}, std::max(row.width() - 12, 1.0F),
                 p.ink_muted);
      // Tested first because the second press of a double click also counts as a click. The first
      // press has already chosen the row.
      if (h.double_clicked && !renaming)
        tab.renaming = rename::Renaming::start(target, 0, look.name);
      else if (h.clicked)
        tab.chosen = key;
      y += 48;
    }
    y += 10;
  }
  // The rows were placed at absolute positions, so this item of the full height is what tells the
  // child how far it can scroll.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(1, content));
  ImGui::EndChild();
}

}  // namespace

void body(ShadersTab& tab, const frame::Frame& f) {
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const kit::Rect r = f.rect;
  // Has to run before `open`: a renamed look would otherwise seem gone, and the choice would jump
  // to the first look.
  tab.follow(slot_keys(f.view));
  // Stores the fallback too, so `*tab.chosen` below holds a value once the empty case has
  // returned.
  if (auto key = tab.open(f.view)) tab.chosen = key;
  if (!tab.open(f.view)) {
    kit::typeface::text(d, {1, 1}, kit::Type::Body,
                        "No shader yet: add one to a video output\u2019s mix in its inspector (Mix tab, Outputs).",
                        r.centre(), p.ink_muted);
    return;
  }
  const kit::Rect panel{{r.min.x + 16, r.min.y + 16}, {r.min.x + 286, r.max.y - 16}};
  chains(tab, f, panel, p);

  // Read after `chains`, so a row clicked in this frame is shown at once.
  const SlotKey key = *tab.chosen;
  Buffer* buffer = tab.buffer(f.view, key);
  if (!buffer) return;
  // Runs before anything of the buffer is drawn, so the title, buttons and banners agree with the
  // file's latest state.
  buffer->look();
  const float left = panel.max.x + 16;
  const float right = r.max.x - 16;
  const float width = right - left;

  // The title, with its rename.
  const float top = r.min.y + 20;
  const std::string& look_name = key.slot;
  const std::string title = buffer->modified() ? look_name + std::string(kBullet) : look_name;
  const rename::Target target = rename::target::Shader{key.mix, key.slot};
  if (tab.renaming && tab.renaming->is(target, 1)) {
    if (auto op = rename::field({{left, top}, {left + std::max(width - 260, 120.0F), top + 20}}, tab.renaming, target,
                                1, kit::Type::Heading, p))
      f.pending.push_back(std::move(*op));
  } else {
    // The sensitive area follows the title but is at least 80 wide and leaves 260 for the buttons.
    // In a width of 700, a title of 30 gets 80 and one of 600 is cut to 440.
    const float w = std::min(std::max(kit::typeface::width(kit::Type::Heading, title), 80.0F), width - 260);
    const Hit h = hit("shader-tab-title", {{left, top}, {left + std::max(w, 1.0F), top + 20}});
    f.tips.fit(d, {}, title, kit::Type::Heading, {left, top}, std::max(w, 1.0F), p.ink_bright);
    if (h.double_clicked) tab.renaming = rename::Renaming::start(target, 1, look_name);
  }
  // In C++20 this is a string of char8_t, hence the copy by iterators into a plain string.
  const auto path_text = buffer->path.u8string();
  f.tips.fit(d, {}, std::string(path_text.begin(), path_text.end()), kit::Type::Small, {left, top + 22},
             std::max(width - 240, 1.0F), p.ink_muted);

  const bool apply_ok = can_apply(*buffer);
  bool apply = false;
  if (!buffer->read_only) {
    const kit::Rect apply_rect = sized({right, top}, kit::ButtonKind::Filled, "Apply Ctrl+S");
    apply = act(d, "shader-tab-apply", kit::ButtonKind::Filled, "Apply Ctrl+S", apply_rect, apply_ok, p);
    const bool revert_ok = buffer->modified() || buffer->problem;
    const kit::Rect revert_rect = sized({apply_rect.min.x - 8, top}, kit::ButtonKind::Outline, "Revert");
    // Takes effect at once, so the banners and the editor below already show the reverted buffer.
    if (act(d, "shader-tab-revert", kit::ButtonKind::Outline, "Revert", revert_rect, revert_ok, p)) buffer->revert();
    const ImGuiIO& io = ImGui::GetIO();
    // `false` turns key repeat off, so holding the keys down queues one Apply rather than one each
    // frame.
    if (apply_ok && io.KeyCtrl && ImGui::IsKeyPressed('S', false)) apply = true;
  }
  if (apply) f.pending.push_back(op::ApplyShader{key.mix, key.slot});

  // The banners.
  float y = top + 46;
  // Each banner moves `y` down by 36, its height of 30 and a gap of 6, so two banners put the
  // editor at top + 118. The text stops 220 short of the width, which leaves room for the
  // conflict's buttons.
  const auto banner = [&](std::string_view text, kit::Rgba fill, kit::Rgba ink) {
    const kit::Rect b{{left, y}, {right, y + 30}};
    d->AddRectFilled(vec(b.min), vec(b.max), colour(fill), 8);
    f.tips.fit(d, {0, 1}, text, kit::Type::Body, {left + 12, y + 15}, std::max(width - 220, 1.0F), ink);
    kit::marks::record("shader-tab-banner", b);
    y += 36;
    return b;
  };
  if (tab.error) banner(*tab.error, p.ground_raised, p.danger);
  if (buffer->read_only)
    banner("Read-only here: this file is in neither the vibe\u2019s folder nor your shader library (copy it into the "
           "vibe to edit it).",
           p.ground_raised, p.ink);
  if (buffer->error) banner(*buffer->error, p.ground_raised, p.danger);
  if (buffer->theirs) {
    const kit::Rect b = banner("The file changed on disk while you edited it.", p.surface, p.ink_bright);
    const kit::Point mine_size = kit::button::size(kit::ButtonKind::Outline, "Keep mine");
    const float cy = b.centre().y - mine_size.y / 2;
    const kit::Rect mine = sized({b.max.x - 4, cy}, kit::ButtonKind::Outline, "Keep mine");
    const kit::Rect theirs = sized({mine.min.x - 6, cy}, kit::ButtonKind::Outline, "Load theirs");
    if (act(d, "shader-tab-mine", kit::ButtonKind::Outline, "Keep mine", mine, true, p))
      buffer->keep_mine();
    else if (act(d, "shader-tab-theirs", kit::ButtonKind::Outline, "Load theirs", theirs, true, p))
      buffer->revert();
  }
  // A problem hides the saved message, so the two never appear together.
  if (buffer->problem) {
    const auto& problem = *buffer->problem;
    banner(problem.line ? fmt::format("Line {}: {} \u00b7 not saved, the running version stays", *problem.line,
                                      problem.message)
                        : fmt::format("{} \u00b7 not saved, the running version stays", problem.message),
           p.ground_raised, p.danger);
  } else if (buffer->saved) {
    banner("Saved: it compiled, and the hub swaps it in.", p.ground_raised, p.ink);
  }

  // The editor gets what height the banners leave, and is left out below 20.
  const kit::Rect frame_rect{{left, y}, {right, panel.max.y}};
  if (frame_rect.height() < 20) return;
  d->AddRectFilled(vec(frame_rect.min), vec(frame_rect.max), colour(p.faint), 10);
  d->AddRect(vec(frame_rect.min), vec(frame_rect.max), colour(p.hairline), 10, 0, 1);
  // The saved message lasts until the first edit after it.
  if (editor(*buffer, key, p, frame_rect.grown(-6, -6))) buffer->saved = false;
}

}  // namespace zelmor::gui::shaders_tab
