/*
 * Cuts the header bar's height off the top of a frame's rect.
 */
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"

namespace zelmor::gui::frame {

kit::Rect Frame::body(float header) const {
  kit::Rect r = rect;
  r.min.y += header;
  return r;
}

}  // namespace zelmor::gui::frame
