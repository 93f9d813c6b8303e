/*
 * Holds a shader file's text while it is edited, and cuts that text into coloured pieces for the
 * editor. A `Buffer` keeps `text` as edited, `disk` as the file was last known, and `theirs` when
 * the file changed under unsaved edits. `look` notices such changes, `revert` and `keep_mine`
 * settle them, and `checked` writes the file once the shader compiled. For display, `spans` sorts
 * the text into tokens and `tinted` turns these into one-line pieces with a colour. `editable`
 * decides from the paths whether a file may be changed at all.
 */
#include "ovanti-zelmor/gui/video/shaders_tab/source.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

namespace zelmor::gui::shaders_tab {

namespace fs = std::filesystem;

namespace {

// A missing file and one whose size can't be read both give the failed stamp. If just the time
// can't be read, the stamp still counts, with the size alone.
Stamp examine(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return Stamp{true, std::nullopt, 0};
  Stamp stamp;
  const auto size = fs::file_size(path, error);
  if (error) return Stamp{true, std::nullopt, 0};
  stamp.size = size;
  const auto modified = fs::last_write_time(path, error);
  if (!error) stamp.modified = modified;
  return stamp;
}

// The file's text, or the system's reason.
std::variant<std::string, std::string> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Both alternatives are strings, so the index tells them apart: 0 is the text, 1 the reason.
  if (!in) return std::variant<std::string, std::string>(std::in_place_index<1>, std::strerror(errno));
  std::ostringstream out;
  // An empty file sets the fail bit on `out`, not on `in`, so it comes back as an empty text and
  // not as an error.
  out << in.rdbuf();
  if (in.bad()) return std::variant<std::string, std::string>(std::in_place_index<1>, std::strerror(errno));
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(out).str());
}

// Writes beside the file, then renames over it, so the file is whole or
// untouched; the system's reason when either step failed.
std::optional<std::string> write(const fs::path& path, std::string_view text) {
  std::string name = "shader";
  if (path.has_filename()) {
    const auto own = path.filename().u8string();
    name.assign(own.begin(), own.end());
  }
  // In the same folder, so the rename stays within one file system: "glow.frag" is written as
  // ".glow.frag.zelmor-edit" first.
  const fs::path edit = path.parent_path() / ("." + name + ".zelmor-edit");
  {
    std::ofstream out(edit, std::ios::binary | std::ios::trunc);
    if (!out) return std::strerror(errno);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Brings a write error, such as a full disk, to light before the rename can replace the good
    // file.
    out.flush();
    if (!out) {
      // Copied before the removal, which may change `errno`.
      const std::string why = std::strerror(errno);
      std::error_code ignored;
      fs::remove(edit, ignored);
      return why;
    }
  }
  std::error_code error;
  fs::rename(edit, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(edit, ignored);
    return error.message();
  }
  return std::nullopt;
}

// `u8string` gives `char8_t` units; they are copied one by one into a plain string.
std::string shown(const fs::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace

Buffer Buffer::open(fs::path path, bool read_only) {
  Buffer buffer;
  buffer.path = std::move(path);
  buffer.read_only = read_only;
  // Stamped before reading: if the file changes between the two, the next `look` sees another
  // stamp and reads again.
  buffer.stamp = examine(buffer.path);
  auto text = read(buffer.path);
  if (text.index() == 0) {
    buffer.disk = std::get<0>(text);
    buffer.text = buffer.disk;
  } else {
    buffer.error = fmt::format("can\u2019t read {}: {}", shown(buffer.path), std::get<1>(text));
    buffer.unreadable = true;
  }
  return buffer;
}

// True when there is something new to show: the text was reloaded, or `theirs` was set. An
// unchanged stamp returns early, without reading the file.
bool Buffer::look() {
  const Stamp now = examine(path);
  if (now.failed) {
    // A file that vanished leaves the buffer as it is.
    if (stamp.failed) return false;
    stamp = now;
  } else {
    if (now == stamp) return false;
    stamp = now;
  }
  auto read_now = read(path);
  if (read_now.index() != 0) return false;
  std::string fresh = std::move(std::get<0>(read_now));
  // The stamp changed but the content did not, as when the file was saved again unaltered.
  if (fresh == disk) return false;
  // This version is already waiting in `theirs`; it is not announced twice.
  if (theirs && *theirs == fresh) return false;
  if (!modified()) {
    disk = fresh;
    text = std::move(fresh);
    problem.reset();
    saved = false;
    clear_error();
    return true;
  }
  // There are unsaved edits, so the text stays and the file's new content waits for `revert` or
  // `keep_mine`.
  theirs = std::move(fresh);
  return true;
}

// Drops the edits for the newest known content of the file: `theirs` if there is one, else `disk`.
// The error of a file that could not be read stays.
void Buffer::revert() {
  if (theirs) {
    disk = std::move(*theirs);
    theirs.reset();
  }
  text = disk;
  problem.reset();
  saved = false;
  if (!unreadable) clear_error();
}

// Takes the other version as the new `disk` but leaves `text`, so the edits now stand against it
// and the next good check can write over it.
void Buffer::keep_mine() {
  if (!unreadable) clear_error();
  if (!theirs) return;
  disk = std::move(*theirs);
  theirs.reset();
}

// A string in the answer means there is no check result, and it becomes the problem without a
// line. The file is written after a check that is ok, not otherwise.
void Buffer::checked(const Answer& answer) {
  saved = false;
  if (const auto* message = std::get_if<std::string>(&answer)) {
    problem = Problem{*message, std::nullopt};
    return;
  }
  const auto& check = std::get<zelmor_api::shaders::ShaderCheck>(answer);
  if (!check.ok) {
    Problem p{"it does not compile", std::nullopt};
    if (check.error) {
      if (!check.error->message.empty()) p.message = check.error->message;
      p.line = check.error->line;
    }
    problem = std::move(p);
    return;
  }
  problem.reset();
  // Looks once more just before writing: if the file changed meanwhile under the edits, `theirs`
  // is set and nothing is written over it.
  look();
  if (theirs) return;
  if (auto failed = write(path, text)) {
    error = fmt::format("can\u2019t write {}: {}", shown(path), *failed);
    // The error now tells of writing, so `revert` and `keep_mine` may clear it. `disk` and `stamp`
    // are left as they were.
    unreadable = false;
    return;
  }
  disk = text;
  // Taken anew, so that the next `look` does not take this write for a change from outside.
  stamp = examine(path);
  saved = true;
  clear_error();
}

namespace {

// Whether `path` lies inside `folder`, part by part, as written.
bool inside(const fs::path& path, const fs::path& folder) {
  // Without this the loop would have no part to compare, and an empty folder would hold every
  // path.
  if (folder.empty()) return false;
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    // Whole parts are compared: "/a/lib/x" is inside "/a/lib", "/a/library/x" is not.
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

// Looks for a part that is exactly "..", so a name like "a..b" does not count.
bool climbs(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Only names and "." parts: no root, no "..".
bool plain_relative(const fs::path& path) { return !path.empty() && !path.has_root_path() && !climbs(path); }

}  // namespace

// Read-only folders come first and overrule the rest. Outside the library a file must be written
// as a plain relative path: "fx/glow.frag" passes, "/tmp/glow.frag" does not.
bool editable(std::string_view file, const fs::path& resolved, const view::View& view) {
  for (const auto& folder : view.read_only_shaders)
    if (inside(resolved, folder)) return false;
  const fs::path written(file);
  const auto& library = view.folders.shaders.path;
  // `inside` compares parts as written, so "/lib/../x" would pass for a file in "/lib"; a resolved
  // path with ".." therefore also needs a plain relative `file`.
  if (!library.empty() && inside(resolved, library))
    return !(climbs(resolved) && !plain_relative(written));
  return plain_relative(written);
}

namespace {

// GLSL and WGSL words in one list, matched whole and by case. The size goes with the list: more
// words than 56 do not compile, fewer leave empty entries.
constexpr std::array<std::string_view, 56> kKeywords = {
    "fn",       "let",      "var",     "const",     "return",  "if",      "else",     "for",     "while",
    "loop",     "break",    "continue", "struct",   "uniform", "in",      "out",      "inout",   "void",
    "float",    "int",      "uint",    "bool",      "true",    "false",   "vec2",     "vec3",    "vec4",
    "ivec2",    "ivec3",    "ivec4",   "mat2",      "mat3",    "mat4",    "sampler2D", "f32",    "i32",
    "u32",      "vec2f",    "vec3f",   "vec4f",     "vec2i",   "mat2x2f", "mat3x3f",  "mat4x4f", "texture_2d",
    "sampler",  "discard",  "switch",  "case",      "default", "precision", "highp",  "mediump", "lowp",
    "select",   "array"};

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The spans cover the text from start to end without gaps, which `tinted` needs to count lines.
// Bytes outside ASCII fall to the last branch as plain ones, and `put` joins them again.
std::vector<Span> spans(std::string_view text) {
  std::vector<Span> out;
  const auto put = [&](std::size_t start, std::size_t end, Token kind) {
    // Joins neighbours of one kind: "a b" is a single plain span from 0 to 3.
    if (!out.empty() && out.back().kind == kind && out.back().end == start) {
      out.back().end = end;
      return;
    }
    out.push_back({start, end, kind});
  };
  const auto line_end = [&](std::size_t from) {
    const auto at = text.find('\n', from);
    return at == std::string_view::npos ? text.size() : at;
  };
  // True while nothing but blanks has come since the newline, so "  #define" is a preprocessor
  // line and the "#" in "x #" is plain.
  bool line_start = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (text.substr(i, 2) == "/*") {
      const auto close = text.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
      put(i, end, Token::comment);
      i = end;
      line_start = false;
    } else if (text.substr(i, 2) == "//") {
      const std::size_t end = line_end(i);
      put(i, end, Token::comment);
      i = end;
      line_start = false;
    } else if (c == '#' && line_start) {
      const std::size_t end = line_end(i);
      put(i, end, Token::preprocessor);
      i = end;
      line_start = false;
    } else if (digit(c) || (c == '.' && i + 1 < text.size() && digit(text[i + 1]))) {
      // Letters and dots belong to it, so "0x1F" and "1.0f" stay whole; "1e-3" splits at the minus
      // into "1e", "-" and "3".
      std::size_t end = i + 1;
      while (end < text.size() && (digit(text[end]) || letter(text[end]) || text[end] == '.')) ++end;
      put(i, end, Token::number);
      i = end;
      line_start = false;
    } else if (letter(c) || c == '_') {
      std::size_t end = i + 1;
      while (end < text.size() && (letter(text[end]) || digit(text[end]) || text[end] == '_')) ++end;
      const auto word = text.substr(i, end - i);
      const bool keyword = std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
      put(i, end, keyword ? Token::keyword : Token::plain);
      i = end;
      line_start = false;
    } else {
      put(i, i + 1, Token::plain);
      if (c == '\n')
        line_start = true;
      else if (!blank(c))
        line_start = false;
      ++i;
    }
  }
  return out;
}

std::vector<Piece> tinted(std::string_view text, const std::vector<Span>& spans,
                          std::optional<std::uint32_t> problem_line, const kit::Palette& palette) {
  const auto colour = [&](Token kind) {
    switch (kind) {
      case Token::comment: return palette.ink_muted;
      case Token::number: return palette.gold;
      case Token::keyword: return palette.accent;
      case Token::preprocessor: return palette.ink;
      case Token::plain: break;
    }
    return palette.ink_bright;
  };
  // A quarter, rounded: 255 becomes 64. Alpha is divided along with the colours.
  const auto quarter = [](std::uint8_t x) { return static_cast<std::uint8_t>(x / 4.0F + 0.5F); };
  const kit::Rgba marked{quarter(palette.danger.r), quarter(palette.danger.g), quarter(palette.danger.b),
                         quarter(palette.danger.a)};
  std::vector<Piece> out;
  std::uint32_t line = 1;
  for (const auto& span : spans) {
    std::size_t at = span.start;
    while (at < span.end) {
      const auto nl = text.find('\n', at);
      const std::size_t end = nl == std::string_view::npos || nl >= span.end ? span.end : nl;
      // Empty at a blank line or right after a newline; no piece is made, but the line still
      // counts.
      if (end > at) {
        Piece piece{line, at, end, colour(span.kind), std::nullopt};
        if (problem_line && *problem_line == line) piece.background = marked;
        out.push_back(piece);
      }
      if (end < span.end) {
        ++line;  // the newline itself
        at = end + 1;
      } else {
        at = end;
      }
    }
  }
  return out;
}

// One more than the newlines: "" has 1 line and "a\n" has 2, which agrees with the editor's own
// walk over the lines.
std::uint32_t line_count(std::string_view text) {
  return static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::string gutter(std::string_view text) {
  const std::uint32_t n = line_count(text);
  const std::size_t width = std::to_string(n).size();
  std::string out;
  for (std::uint32_t i = 1; i <= n; ++i) {
    if (i > 1) out += '\n';
    // Padded on the left to the widest number: with 10 lines the first is " 1" and the last "10".
    // No newline follows the last, which would make the editor draw one row more.
    out += fmt::format("{:>{}}", i, width);
  }
  return out;
}

}  // namespace zelmor::gui::shaders_tab
