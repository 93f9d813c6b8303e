// The edit buffer behind the Shaders tab: a look's source as edited and as
// last seen on disk, the watch for changes made by others, the write that
// happens only once the hub has checked the text, and the tokens the code
// editor colours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "zelmor-api/shaders/library.hpp"

namespace zelmor::gui::shaders_tab {

// One look of one video mix; ordered by mix, then slot.
struct SlotKey {
  std::string mix;
  std::string slot;
  static SlotKey make(std::string_view mix, std::string_view slot) { return {std::string(mix), std::string(slot)}; }
  auto operator<=>(const SlotKey&) const = default;
  bool operator==(const SlotKey&) const = default;
};

// What a failed check said, with the user's line when it named one.
struct Problem {
  std::string message;
  std::optional<std::uint32_t> line;
  bool operator==(const Problem&) const = default;
};

// The file's modification time and size as last seen; `failed` when the
// file could not be examined.
struct Stamp {
  bool failed = false;
  std::optional<std::filesystem::file_time_type> modified;
  std::uintmax_t size = 0;
  bool operator==(const Stamp&) const = default;
};

enum class Token : std::uint8_t { plain, comment, preprocessor, number, keyword };
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  Token kind = Token::plain;
  bool operator==(const Span&) const = default;
};
// The text cut into coloured spans; neighbours of one kind are one span.
std::vector<Span> spans(std::string_view text);

// One piece of one line as the editor colours it; `line` counts from 1,
// offsets are into the whole text.
struct Piece {
  std::uint32_t line = 1;
  std::size_t start = 0;
  std::size_t end = 0;
  kit::Rgba colour;
  std::optional<kit::Rgba> background;
  bool operator==(const Piece&) const = default;
};
std::vector<Piece> tinted(std::string_view text, const std::vector<Span>& spans, std::optional<std::uint32_t> problem_line,
                          const kit::Palette& palette);

// A `check_shader` answer, or the message of the call that failed.
using Answer = std::variant<zelmor_api::shaders::ShaderCheck, std::string>;

struct Buffer {
  std::filesystem::path path;
  std::string disk;
  std::string text;
  std::optional<Problem> problem;
  std::optional<std::string> theirs;
  std::optional<std::string> error;
  // Whether `error` says the file could not be read (it stops Apply), not
  // that the last Apply could not write it.
  bool unreadable = false;
  Stamp stamp;
  bool read_only = false;
  bool saved = false;
  // The editor's colouring of `text`, kept until the text or the problem's
  // line changes.
  struct Colouring {
    std::string text;
    std::optional<std::uint32_t> line;
    std::vector<Piece> pieces;
    bool done = false;
  } colouring;

  // Never fails: an unreadable file opens empty with the reason in `error`.
  static Buffer open(std::filesystem::path path, bool read_only);
  bool modified() const { return text != disk; }
  // Looks at the file again; whether anything shown changed. A newer file
  // replaces clean text and waits in `theirs` beside unsaved edits.
  bool look();
  // Takes the newer disk text when one waits, then drops the edits; a
  // write error goes with them.
  void revert();
  // Keeps the edited text over the newer disk text, and lets a write error
  // go.
  void keep_mine();
  void clear_error() {
    error.reset();
    unreadable = false;
  }
  // Writes the text only when the hub said it compiles and nothing changed
  // on disk meanwhile.
  void checked(const Answer& answer);
};

// Whether a look's file may be edited here: `file` as the vibe names it,
// `resolved` where it lies.
bool editable(std::string_view file, const std::filesystem::path& resolved, const view::View& view);

// The gutter's numbers, right-aligned to the widest, one a line.
std::string gutter(std::string_view text);
std::uint32_t line_count(std::string_view text);

}  // namespace zelmor::gui::shaders_tab
