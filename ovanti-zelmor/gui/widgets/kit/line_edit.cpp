#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::kit {

namespace typing {

namespace {

constexpr char32_t kFirstStandIn = 0xE000;
constexpr char32_t kLastStandIn = 0xF8FF;
constexpr char32_t kReplacement = 0xFFFD;

// Stand-ins are given out for the run and shared by every field and
// context: a text read back from any field finds its characters again.
struct StandIns {
  std::map<char32_t, char32_t> of;   // a character → its stand-in
  std::map<char32_t, char32_t> for_;  // a stand-in → its character
};
StandIns& stand_ins() {
  static StandIns table;
  return table;
}

bool private_use(char32_t c) { return c >= kFirstStandIn && c <= kLastStandIn; }
// Characters the toolkit can't hold, or would take for a stand-in.
bool foreign(char32_t c) { return c > 0xFFFF || private_use(c); }

char32_t stand_in(char32_t c) {
  auto& table = stand_ins();
  if (auto found = table.of.find(c); found != table.of.end()) return found->second;
  const char32_t next = kFirstStandIn + static_cast<char32_t>(table.of.size());
  if (next > kLastStandIn) return kReplacement;
  table.of.emplace(c, next);
  table.for_.emplace(next, c);
  return next;
}

// The next character of `text` from `at` (advancing it); a byte that
// begins no valid character is one U+FFFD.
char32_t next(std::string_view text, std::size_t& at) {
  char32_t c = 0;
  const std::size_t length = ovanti_base::utf8::decode(text, at, c);
  at += length > 0 ? length : 1;
  return length > 0 ? c : kReplacement;
}

template <class Map>
std::string mapped(std::string_view text, Map&& map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const char32_t c = next(text, at);
    if (const std::optional<char32_t> to = map(c))
      ovanti_base::utf8::append(out, *to);
    else
      out.append(text.substr(from, at - from));
  }
  return out;
}

}  // namespace

void type(char32_t code) {
  if (code == 0) return;
  detail::here().typed.push_back(code);
}

void type(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) type(next(text, at));
}

// The characters the toolkit holds go to it at once; one it can't is
// inserted by the field with the keyboard after them, and those that follow
// it wait for the next frame, so that the order typed is kept.
void deliver(ImGuiIO& io) {
  auto& state = detail::here();
  state.inserting.reset();
  while (!state.typed.empty()) {
    const char32_t c = state.typed.front();
    state.typed.pop_front();
    if (!foreign(c)) {
      io.AddInputCharacter(static_cast<unsigned>(c));
      continue;
    }
    state.inserting = stand_in(c);
    break;
  }
}

std::string to_field(std::string_view text) {
  return mapped(text, [](char32_t c) -> std::optional<char32_t> {
    if (!foreign(c)) return std::nullopt;
    return stand_in(c);
  });
}

std::string from_field(std::string_view text) {
  const auto& table = stand_ins();
  std::string out = mapped(text, [&](char32_t c) -> std::optional<char32_t> {
    if (auto found = table.for_.find(c); found != table.for_.end()) return found->second;
    return std::nullopt;
  });
  // A NUL never leaves a field.
  if (const auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
  return out;
}

}  // namespace typing

namespace {

// Grows the field's string with what is typed, and puts in the character
// waiting for the field that has the keyboard.
int callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) return detail::grow(data);
  auto& state = detail::here();
  if (data->EventFlag != ImGuiInputTextFlags_CallbackAlways || !state.inserting) return 0;
  std::string piece;
  ovanti_base::utf8::append(piece, *std::exchange(state.inserting, std::nullopt));
  if (data->HasSelection()) {
    const int from = std::min(data->SelectionStart, data->SelectionEnd);
    data->DeleteChars(from, std::abs(data->SelectionEnd - data->SelectionStart));
    data->CursorPos = from;
  }
  data->InsertChars(data->CursorPos, piece.data(), piece.data() + piece.size());
  data->SelectionStart = data->SelectionEnd = data->CursorPos;
  return 0;
}

}  // namespace

Edited line_edit(const char* id, Rect rect, std::string& text, const LineEdit& how) {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(detail::vec(rect.min));
  ImGui::PushFont(typeface::imfont(how.type));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0F, (rect.height() - ImGui::GetFontSize()) / 2)));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, detail::colour(how.ink));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, detail::colour(how.hint_ink));
  ImGui::SetNextItemWidth(rect.width());
  if (how.focus) ImGui::SetKeyboardFocusHere();
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways |
                                    (how.select_all ? ImGuiInputTextFlags_AutoSelectAll : 0) |
                                    (how.enter_returns ? ImGuiInputTextFlags_EnterReturnsTrue : 0);
  std::string field = typing::to_field(text);
  const std::string typed = field;
  Edited edited;
  edited.enter = ImGui::InputTextWithHint(id, how.hint != nullptr ? how.hint : "", field.data(), field.capacity() + 1,
                                          flags, callback, &field) &&
                 how.enter_returns;
  if (how.escape_keeps && ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
    field = typed;
  text = typing::from_field(field.c_str());
  for (std::size_t at = 0; at < field.size() && field[at] != '\0';)
    detail::lacks(ImGui::GetFont(), typing::next(field, at));
  edited.active = ImGui::IsItemActive();
  edited.left = ImGui::IsItemDeactivated();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::SetCursorScreenPos(cursor);
  return edited;
}

}  // namespace zelmor::gui::kit
