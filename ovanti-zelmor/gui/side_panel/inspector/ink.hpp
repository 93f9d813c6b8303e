// The inspector's few direct strokes and its names for the palette's
// colours (private to the inspector).
#pragma once

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/strokes.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

namespace zelmor::gui::inspector::ink {

using kit::Point;
using kit::Rect;
using kit::Rgba;

using namespace kit::strokes;  // NOLINT(google-build-using-namespace)

// The colours by the names the inspector's blocks use.
struct Ink {
  Rgba ground, panel, card, raised_hover, veil, raised, line, track, text_strong, text, text_muted, focus,
      focus_light, alert, alert_dim;
  explicit Ink(const kit::Palette& p)
      : ground(p.ground), panel(p.ground_raised), card(p.faint), raised_hover(p.surface), veil(p.wash),
        raised(p.control_fill), line(p.hairline), track(p.groove), text_strong(p.ink_bright), text(p.ink),
        text_muted(p.ink_muted), focus(p.accent), focus_light(p.mist), alert(p.danger), alert_dim(p.danger_line) {}
};

}  // namespace zelmor::gui::inspector::ink
