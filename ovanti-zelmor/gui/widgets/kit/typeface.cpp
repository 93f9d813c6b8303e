/*
 * Measures, cuts, wraps and paints text one code point at a time. Layout works on the cased text
 * from `shown`, adding up glyph advances plus the role's letter spacing, so that measuring,
 * cutting and painting agree on widths. `wrap` hands its last permitted row to `fit`, and
 * `wrap_words` groups words into rows before `wrap` breaks what is still too wide. Without a
 * toolkit context `imfont` gives null, and widths then come from the spacing alone.
 */
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <imgui_internal.h>

#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::kit {

// The root locale keeps the result independent of the user's language. Capitals can differ in
// length from the input, so offsets into one do not hold in the other.
std::string upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace typeface {

namespace {

constexpr const char* kEllipsis = "…";

// The next code point of `text` from `at` (advancing it); a broken sequence
// gives U+FFFD.
unsigned next(std::string_view text, std::size_t& at) {
  unsigned c = 0;
  const int used = ImTextCharFromUtf8(&c, text.data() + at, text.data() + text.size());
  // Moves on by at least one byte, so the loops that call this come to an end.
  at += used > 0 ? static_cast<std::size_t>(used) : 1;
  return c;
}

// A character beyond the toolkit's 16 bits is drawn as one no face has.
constexpr unsigned kMissing = 0xFFFF;

float advance(const ImFont* font, unsigned c) {
  if (c > 0xFFFF) c = kMissing;
  const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
  return glyph != nullptr ? glyph->AdvanceX : 0;
}

// Spacing follows the last character too: three Caption characters take 3 × 1.4 = 4.2 points
// beyond their advances. Expects text already cased by `shown`.
float measure(Type type, std::string_view shown_text) {
  const ImFont* f = imfont(type);
  const float spacing = font(type).spacing;
  float w = 0;
  for (std::size_t at = 0; at < shown_text.size();) {
    const unsigned c = next(shown_text, at);
    w += (f != nullptr ? advance(f, c) : 0) + spacing;
  }
  return w;
}

}  // namespace

Font font(Type type) {
  switch (type) {
    case Type::Display: return {"fraunces-italic", 28, 0};
    case Type::Title: return {"fraunces-italic", 20, 0};
    case Type::Heading: return {"inter-semibold", 15, 0};
    case Type::Strong: return {"inter-medium", 14, 0};
    case Type::Body: return {"inter", 13, 0};
    case Type::Small: return {"inter", 12, 0};
    case Type::Caption: return {"inter-medium", 11, 1.4F};
    case Type::Figure: return {"mono-medium", 20, 0};
    case Type::Mono: return {"mono", 12, 0};
  }
  return {"inter", 13, 0};
}

ImFont* imfont(Type type) {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  ImFont* f = detail::here().fonts[static_cast<std::size_t>(type)];
  return f != nullptr ? f : ImGui::GetFont();
}

std::string shown(Type type, std::string_view text) {
  return type == Type::Caption ? upper(text) : std::string(text);
}

float width(Type type, std::string_view text) { return measure(type, shown(type, text)); }

float height(Type type) { return font(type).size; }

Rect text(ImDrawList* painter, Anchor anchor, Type type, std::string_view text, Point at, Rgba colour) {
  const std::string s = shown(type, text);
  const float w = measure(type, s);
  const float h = height(type);
  const Point o = anchored(anchor, at, w, h);
  const Rect r{o, {o.x + w, o.y + h}};
  const ImFont* f = imfont(type);
  // With a null painter, no font or empty text, the rectangle is still returned, but nothing is
  // painted or recorded.
  if (painter != nullptr && f != nullptr && !s.empty()) {
    const float spacing = font(type).spacing;
    const ImU32 col = detail::colour(colour);
    // The face's own size: each role is rasterised at its size.
    const float size = f->FontSize;
    const float y = o.y + (h - size) / 2;
    float x = o.x;
    for (std::size_t i = 0; i < s.size();) {
      unsigned c = next(s, i);
      if (c > 0xFFFF) c = kMissing;
      detail::lacks(f, c);
      f->RenderChar(painter, size, ImVec2(x, y), col, static_cast<ImWchar>(c));
      x += advance(f, c) + spacing;
    }
    detail::here().texts.push_back({s, r});
  }
  return r;
}

// Text exactly as wide as the limit stays whole. Otherwise characters are taken while they fit
// beside the ellipsis; where even that is too wide, `room` is negative and the result is "…"
// alone. The returned text is in the role's case, and `end` moves by whole code points, so no
// sequence is split.
Fitted fit(Type type, std::string_view text, float max_width) {
  const std::string s = shown(type, text);
  if (measure(type, s) <= max_width) return {s, false};
  const float room = max_width - measure(type, kEllipsis);
  std::size_t end = 0;
  float w = 0;
  const float spacing = font(type).spacing;
  const ImFont* f = imfont(type);
  for (std::size_t at = 0; at < s.size();) {
    std::size_t after = at;
    const unsigned c = next(s, after);
    const float step = (f != nullptr ? advance(f, c) : 0) + spacing;
    if (w + step > room) break;
    w += step;
    at = after;
    end = at;
  }
  return {s.substr(0, end) + kEllipsis, true};
}

std::vector<std::string> wrap(Type type, std::string_view text, float max_width, int rows) {
  std::vector<std::string> out;
  const std::string s = shown(type, text);
  const ImFont* f = imfont(type);
  const float spacing = font(type).spacing;
  std::size_t at = 0;
  while (at < s.size() && static_cast<int>(out.size()) < rows) {
    // The last permitted row takes the whole remainder through `fit`, which adds the "…" if it is
    // too long. With `rows` of 0 or less the loop does not start and the result is empty.
    if (static_cast<int>(out.size()) == rows - 1) {
      out.push_back(fit(type, s.substr(at), max_width).text);
      return out;
    }
    std::size_t end = at;
    float w = 0;
    while (end < s.size()) {
      std::size_t after = end;
      const unsigned c = next(s, after);
      const float step = (f != nullptr ? advance(f, c) : 0) + spacing;
      // `end > at` lets a row hold its first character even when that is too wide; otherwise `at`
      // would stand still and empty rows would pile up.
      if (w + step > max_width && end > at) break;
      w += step;
      end = after;
    }
    out.push_back(s.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> wrap_words(Type type, std::string_view text, float max_width) {
  std::vector<std::string> rows;
  std::string row;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    std::string tried = row.empty() ? std::string(word) : row + " " + std::string(word);
    // A row accepts its first word whatever the width, and `wrap` breaks it below. An empty row is
    // replaced rather than extended, so leading spaces vanish, while doubled spaces inside a row
    // are kept.
    if (row.empty() || width(type, tried) <= max_width) {
      row = std::move(tried);
    } else {
      rows.push_back(std::move(row));
      row = std::string(word);
    }
    at = end + 1;
  }
  if (!row.empty()) rows.push_back(std::move(row));
  std::vector<std::string> out;
  for (const auto& r : rows)
    for (auto& piece : wrap(type, r, max_width, std::numeric_limits<int>::max())) out.push_back(std::move(piece));
  return out;
}

std::vector<std::string> wrap_words(Type type, std::string_view text, float max_width, std::size_t rows) {
  std::vector<std::string> out = wrap_words(type, text, max_width);
  if (out.size() <= rows) return out;
  if (rows == 0) return {};
  std::string rest;
  // Joins the last kept row with what follows it, before `resize` drops them, so that `fit` has
  // the further text to cut. With five rows and `rows` = 2, the second to fifth become one.
  for (std::size_t i = rows - 1; i < out.size(); ++i) rest += (rest.empty() ? "" : " ") + out[i];
  out.resize(rows - 1);
  out.push_back(fit(type, rest, max_width).text);
  return out;
}

}  // namespace typeface
}  // namespace zelmor::gui::kit
