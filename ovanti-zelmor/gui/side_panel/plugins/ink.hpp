// The chain block's strokes and its names for the palette's
// colours (private to this folder).
#pragma once

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/strokes.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

namespace zelmor::gui::plugins::ink {

using kit::Rgba;
using namespace kit::strokes;  // NOLINT(google-build-using-namespace)

// The colours by the names the chain block and its bar use.
struct Ink {
  Rgba base, card, card_raised, track, line, text, text_soft, text_faint, accent, live, highlight_text, highlight,
      warn, warn_line;
  explicit Ink(const kit::Palette& p)
      : base(p.ground), card(p.faint), card_raised(p.surface), track(p.control_fill), line(p.hairline),
        text(p.ink_bright), text_soft(p.ink), text_faint(p.ink_muted), accent(p.accent), live(p.live_dot),
        highlight_text(p.gold), highlight(p.tag_fill), warn(p.danger), warn_line(p.danger_line) {}
};

}  // namespace zelmor::gui::plugins::ink
