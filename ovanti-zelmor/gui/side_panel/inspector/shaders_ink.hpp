// The shader block's colours by the names its cards and drive editor use,
// and the few shapes the card and the editor share.
#pragma once

#include <string_view>

#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

struct ImDrawList;

namespace zelmor::gui::inspector::shaders {

struct Ink {
  kit::Rgba base, inset, card, card_raised, track, line, trough, text, text_soft, text_faint, text_hint,
      accent, live, highlight_text, highlight, warn, warn_line;
  explicit Ink(const kit::Palette& p)
      : base(p.ground),
        inset(p.ground_raised),
        card(p.faint),
        card_raised(p.surface),
        track(p.control_fill),
        line(p.hairline),
        trough(p.groove),
        text(p.ink_bright),
        text_soft(p.ink),
        text_faint(p.ink_muted),
        text_hint(p.ink_muted),
        accent(p.accent),
        live(p.live_dot),
        highlight_text(p.gold),
        highlight(p.tag_fill),
        warn(p.danger),
        warn_line(p.danger_line) {}
};

// `r` under `id` at its place, whatever the cursor; the cursor stays.
parts::Sensed hit(std::string_view id, kit::Rect r, bool click);
void tip(const parts::Sensed& s, std::string_view text);
// A rounded pill with its text centred in the small role.
kit::Rect pill_text(ImDrawList* d, kit::Rect r, std::string_view text, kit::Rgba fill, bool filled,
                    kit::Rgba outline, kit::Rgba ink_colour, float radius);

}  // namespace zelmor::gui::inspector::shaders
