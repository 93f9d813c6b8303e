// The notice shown where NDI would serve and its runtime is missing: the
// hub's line, "Get NDI Tools" (the hub's download page) and "Check again".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor::gui::ndi {

struct Drawn {
  kit::Rect get;
  kit::Rect check;
  float bottom = 0;
};
// The NDI runtime's notice at `at`, `width` wide, its buttons marked under
// `salt`; "Check again" asks the hub again, then `then`.
Drawn notice(std::string_view salt, const zelmor_api::video::NdiRuntime& runtime, std::optional<op::Op> then,
             kit::Point at, float width, const kit::Palette& palette, std::vector<op::Op>& pending);

}  // namespace zelmor::gui::ndi
