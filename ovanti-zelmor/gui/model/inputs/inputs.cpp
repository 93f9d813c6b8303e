/*
 * Answers questions about one channel row from its kind, flags, video state and status text, and
 * turns a device's name into an input's name. The functions keep no state and change nothing in
 * the row. Parts of `failing` and `missing_file` match the exact wording of the status, so a
 * change to that wording changes their answers.
 */
#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"

#include "ovanti-base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace zelmor::gui::inputs {

namespace {

namespace video = zelmor_api::video;

// `substr` stops at the end of the text, so a status shorter than the word compares unequal.
bool starts(std::string_view text, std::string_view with) { return text.substr(0, with.size()) == with; }

bool alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool control(const view::ChannelRow& row) { return row.kind == view::RowKind::signals && !row.video; }

bool audio(const view::ChannelRow& row) { return row.kind == view::RowKind::audio && !row.video; }

bool app_gone(const view::ChannelRow& row) { return row.app && row.app->gone; }

std::optional<std::string> missing_file(const view::ChannelRow& row) {
  // The hub's words: "waiting for clip:<path> (not there now)", and what
  // its retries add after them.
  constexpr std::string_view kWaiting = "waiting for clip:", kGone = " (not there now)";
  // The state is checked before the words, so a clip that has moved on from waiting gives no path.
  if (row.disabled || !row.video || row.video->state != video::VideoState::waiting || !row.status ||
      !starts(*row.status, kWaiting))
    return std::nullopt;
  // Searched from the end, so a path that itself holds these words stays whole. "waiting for
  // clip:/a/b.mov (not there now), again" gives "/a/b.mov", and an empty path gives nothing.
  const std::size_t end = row.status->rfind(kGone);
  if (end == std::string::npos || end <= kWaiting.size()) return std::nullopt;
  return row.status->substr(kWaiting.size(), end - kWaiting.size());
}

// A picture is settled by its state alone, and its status text is never read.
bool failing(const view::ChannelRow& row) {
  if (row.disabled || row.unplugged) return false;
  if (row.video) {
    const auto state = row.video->state;
    return state == video::VideoState::needs_permission || state == video::VideoState::gone ||
           state == video::VideoState::failed;
  }
  if (row.replay || !row.status) return false;
  const std::string_view status = *row.status;
  constexpr std::array<std::string_view, 5> kFailed{"tap failed", "refused", "cannot listen", "not plugged in",
                                                    "failed"};
  for (const auto word : kFailed)
    if (starts(status, word)) return true;
  // Unlike the words above, this one counts anywhere in the status, as in "receiving; waiting for
  // the peer".
  return status.find("; waiting for") != std::string_view::npos;
}

std::string suggested_name(std::string_view name) {
  // Every run of anything but letters and digits (white space at the ends
  // among them) becomes one "-" between the pieces kept.
  std::string out;
  // Counts code points and dashes, not bytes, so the limit never cuts a multi-byte character in
  // half.
  std::size_t characters = 0;
  bool split = false;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(name.size());
  while (i < length && characters < 32) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(name.data(), i, length, c);
    if (c < 0 || !alphanumeric(c)) {
      // A run at the start sets nothing, and one at the end is never written out, since the dash
      // waits for the next kept character. Malformed UTF-8 reads as negative and counts as a
      // separator.
      split = !out.empty();
      continue;
    }
    if (split) {
      out += '-';
      split = false;
      if (++characters == 32) break;
    }
    if (c >= 'A' && c <= 'Z')
      out += ovanti_base::text::lower_ascii(static_cast<char>(c));
    else
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++characters;
  }
  return out;
}

}  // namespace zelmor::gui::inputs
