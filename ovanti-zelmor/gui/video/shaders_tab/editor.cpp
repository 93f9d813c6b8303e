// The code editor draws the coloured text itself over the toolkit's
// multi-line field, whose own text is transparent: the field keeps the
// cursor, the selection and the keys, and is made as large as the text so
// that it never scrolls inside; the one scroll area around both moves them
// together.
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/video/shaders_tab/tab.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::shaders_tab {

using kit::detail::colour;
using kit::detail::vec;

namespace {

constexpr float kCodeSize = 12.5F;

// Splitting and tinting run again only when the text or the problem's line differs from the last
// time. The pieces hold offsets into the copy in `c.text`, so draw them from that copy; the
// reference lives as long as the buffer's cache.
const std::vector<Piece>& colouring(Buffer& buffer, const kit::Palette& palette) {
  auto& c = buffer.colouring;
  const std::optional<std::uint32_t> line = buffer.problem ? buffer.problem->line : std::nullopt;
  if (!c.done || c.text != buffer.text || c.line != line) {
    c.text = buffer.text;
    c.line = line;
    c.pieces = tinted(c.text, spans(c.text), line, palette);
    c.done = true;
  }
  return c.pieces;
}

}  // namespace

// Draws the line numbers, then the invisible field, then the coloured text over it. Returns true
// when this frame's input changed the text of a buffer that is not read-only.
bool editor(Buffer& buffer, const SlotKey& key, const kit::Palette& palette, kit::Rect rect) {
  // The separator keeps keys apart that would otherwise join to the same text: mix "a1" with slot
  // 2 and mix "a" with slot 12.
  const std::string salt = fmt::format("{}\x1f{}", key.mix, key.slot);
  ImGui::PushID(salt.c_str());
  ImGui::SetCursorScreenPos(vec(rect.min));
  // Dear ImGui takes a size of 0 as "the room left" and a negative one as a distance from the
  // edge, hence at least 1.
  ImGui::BeginChild("shader-tab-editor", ImVec2(std::max(rect.width(), 1.0F), std::max(rect.height(), 1.0F)), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_HorizontalScrollbar);
  ImFont* font = kit::typeface::imfont(kit::Type::Mono);
  ImGui::PushFont(font);
  // The scale is relative to the size the font was loaded at: loaded at 25, it gets 0.5. The sizes
  // below are read after this, so they are the scaled ones.
  ImGui::SetWindowFontScale(kCodeSize / font->FontSize);
  const float size = ImGui::GetFontSize();
  const float line_h = ImGui::GetTextLineHeight();
  ImDrawList* d = ImGui::GetWindowDrawList();

  const std::uint32_t lines = line_count(buffer.text);
  const std::string numbers = gutter(buffer.text);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // As wide as the highest number's digits: 120 lines measure "000".
  const float gutter_w = ImGui::CalcTextSize(std::string(std::to_string(lines).size(), '0').c_str()).x;
  {
    // The numbers, one a line, on the field's lines.
    std::uint32_t n = 1;
    float y = origin.y + pad.y;
    std::size_t at = 0;
    const std::optional<std::uint32_t> problem = buffer.problem ? buffer.problem->line : std::nullopt;
    // `<=` lets a last line that is empty have its turn; the step past the end then stops the
    // loop.
    while (at <= numbers.size()) {
      auto end = numbers.find('\n', at);
      if (end == std::string::npos) end = numbers.size();
      d->AddText(font, size, ImVec2(origin.x, y), colour(problem == n ? palette.danger : palette.ink_muted),
                 numbers.data() + at, numbers.data() + end);
      y += line_h;
      ++n;
      at = end + 1;
    }
  }

  // The field: as tall as every line and as wide as the longest.
  float longest = 0;
  {
    std::size_t at = 0;
    // Same walk as for the numbers; an empty text is one empty line of width 0.
    while (at <= buffer.text.size()) {
      auto end = buffer.text.find('\n', at);
      if (end == std::string::npos) end = buffer.text.size();
      longest = std::max(longest, font->CalcTextSizeA(size, FLT_MAX, 0, buffer.text.data() + at,
                                                      buffer.text.data() + end).x);
      at = end + 1;
    }
  }
  const float field_x = origin.x + gutter_w + 8;
  const float room = std::max(rect.max.x - field_x - 14, 40.0F);
  const ImVec2 field_size(std::max(room, longest + 4 * size + pad.x * 2),
                          std::max(rect.height() - 14, static_cast<float>(lines + 1) * line_h + pad.y * 2));
  ImGui::SetCursorScreenPos(ImVec2(field_x, origin.y));
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, colour(kit::selection_fill(palette.accent)));
  // The resize callback gets the string itself, so that it can grow while the field edits it in
  // place. Without `NoHorizontalScroll` the field could shift its text away from the coloured one.
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_AllowTabInput |
                              ImGuiInputTextFlags_NoHorizontalScroll;
  if (buffer.read_only) flags |= ImGuiInputTextFlags_ReadOnly;
  // The field draws the cursor in the text colour: it is drawn again below.
  const bool changed = ImGui::InputTextMultiline("##shader-tab-text", buffer.text.data(), buffer.text.capacity() + 1,
                                                 field_size, flags, kit::detail::grow, &buffer.text) &&
                       !buffer.read_only;
  const ImVec2 field_min = ImGui::GetItemRectMin();
  kit::marks::mark("shader-tab-text", kit::detail::rect(field_min, ImGui::GetItemRectMax()));
  ImGui::PopStyleColor(3);

  // After the field, so that what was typed in this frame is coloured in this frame.
  const auto& pieces = colouring(buffer, palette);
  const ImVec2 clip_min = d->GetClipRectMin();
  const ImVec2 clip_max = d->GetClipRectMax();
  const float text_x = field_min.x + pad.x;
  const float text_y = field_min.y + pad.y;
  std::uint32_t line = 0;
  float x = 0;
  std::size_t line_start = 0;
  for (const auto& piece : pieces) {
    if (piece.line != line) {
      line = piece.line;
      // Looks back from the byte before the piece for the newline that ends the previous line. In
      // "ab\ncd" the piece at 3 finds the newline at 2, so its line starts at 3; with none found
      // the line starts at 0.
      line_start = buffer.colouring.text.rfind('\n', piece.start == 0 ? 0 : piece.start - 1);
      line_start = line_start == std::string::npos || piece.start == 0 ? 0 : line_start + 1;
      x = 0;
    }
    const float y = text_y + static_cast<float>(line - 1) * line_h;
    // Skips lines out of view. The line's start was already updated above, so later pieces still
    // find their place.
    if (y + line_h < clip_min.y || y > clip_max.y) continue;
    const char* text = buffer.colouring.text.data();
    // Measured from the line's start, not added up piece by piece.
    const float from = font->CalcTextSizeA(size, FLT_MAX, 0, text + line_start, text + piece.start).x;
    const float w = font->CalcTextSizeA(size, FLT_MAX, 0, text + piece.start, text + piece.end).x;
    x = from;
    if (piece.background)
      d->AddRectFilled(ImVec2(text_x + x, y), ImVec2(text_x + x + w, y + line_h), colour(*piece.background));
    d->AddText(font, size, ImVec2(text_x + x, y), colour(piece.colour), text + piece.start, text + piece.end);
  }
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopID();
  return changed;
}

}  // namespace zelmor::gui::shaders_tab
