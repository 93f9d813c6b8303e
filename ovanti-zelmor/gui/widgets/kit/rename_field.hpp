// The inline rename field: a page's name turned into a one-line edit, its
// end one rename edit.
#pragma once

#include <optional>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/rename/renaming.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::rename {

// The edit that renames `target` to `to`.
op::Op op(const Target& target, std::string to);

// Draws the field in `rect` when the page's rename is for `target` at
// `place`; on the frame it loses the focus the rename ends, with the edit
// when the trimmed name is new and not empty.
std::optional<op::Op> field(kit::Rect rect, std::optional<Renaming>& renaming, const Target& target,
                            std::uint8_t place, kit::Type type, const kit::Palette& palette);

}  // namespace zelmor::gui::rename
