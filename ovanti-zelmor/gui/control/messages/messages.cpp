/*
 * Folds drained OSC frames into two bounded stores and makes the words and widths the tab paints
 * from. Each frame updates or inserts one entry of `seen`, and the batch's last hundred also
 * become `recent` messages with their texts formatted at once. The texts of `seen` wait for
 * `write_texts`, so they lag behind until it runs after an ingest. The remaining functions hold no
 * state: they turn times, column specs, filters and long texts into what is shown.
 */
#include "ovanti-zelmor/gui/control/messages/messages.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::messages {

namespace {

void rebuild(Messages& m) {
  m.index.clear();
  for (std::size_t i = 0; i < m.seen.size(); ++i) m.index.emplace(m.seen[i].address, i);
}

// The entry heard least recently, the first by address among equals.
std::size_t stalest(const std::vector<Seen>& seen) {
  std::size_t at = 0;
  // An entry without a last time counts as 0 and so goes first. The caller asks only when `seen`
  // is full, so position 0 exists.
  for (std::size_t i = 1; i < seen.size(); ++i)
    if (seen[i].activity.last.value_or(0) < seen[at].activity.last.value_or(0)) at = i;
  return at;
}

bool holds(std::string_view hay, std::string_view needle) {
  return ovanti_base::text::contains_ignoring_ascii_case(hay, needle);
}

}  // namespace

void Messages::ingest(std::span<const OscFrame> frames) {
  // `seen` is sorted by address, so a batch finds its entries there and the
  // index is made again once, after it: rebuilding it for each new address
  // made a flood of new addresses cost a window frame per message.
  bool grew = false;
  for (const auto& f : frames) {
    newest = newest ? std::max(*newest, f.t_us) : f.t_us;
    auto at = std::ranges::lower_bound(seen, f.address, {}, &Seen::address);
    if (at != seen.end() && at->address == f.address) {
      at->value = f.value;
      at->source = f.key.value;
      at->activity.note(f.t_us);
      ++at->count;
      continue;
    }
    // The place is kept as an offset because `erase` invalidates `at`. Removing an entry before it
    // moves it down by one: place 5 with entry 2 gone becomes 4.
    if (seen.size() >= kSeen) {
      auto place = at - seen.begin();
      const auto gone = static_cast<std::ptrdiff_t>(stalest(seen));
      if (gone < place) --place;
      seen.erase(seen.begin() + gone);
      at = seen.begin() + place;
    }
    Seen fresh;
    fresh.address = f.address;
    fresh.activity.note(f.t_us);
    fresh.count = 1;
    fresh.value = f.value;
    fresh.source = f.key.value;
    seen.insert(at, std::move(fresh));
    grew = true;
  }
  // An eviction happens only on the way to an insert, so `grew` covers both; updates alone leave
  // every position as it was.
  if (grew) rebuild(*this);
  // Only what can still show is formatted; the front's buffers take the new
  // texts.
  for (const auto& f : frames.subspan(frames.size() - std::min(frames.size(), kRecent))) {
    Message m;
    if (recent.size() >= kRecent) {
      m = std::move(recent.front());
      recent.pop_front();
    }
    m.address.assign(f.address);
    m.time.clear();
    fmt::format_to(std::back_inserter(m.time), "{}", clock_words(f.t_us));
    m.value_text.clear();
    fmt::format_to(std::back_inserter(m.value_text), "{:.3f}", f.value);
    m.at = f.t_us;
    m.value = f.value;
    m.source = f.key.value;
    recent.push_back(std::move(m));
  }
}

void Messages::write_texts() {
  for (auto& s : seen) {
    // The count rises with each message, so it serves as the change mark, even when the value
    // repeats. A new entry has count 1 against 0 written and gets its first texts here.
    if (s.count == s.written) continue;
    s.value_text = fmt::format("{:.3f}", s.value);
    s.count_text = s.count < 10'000'000 ? fmt::format("{}", s.count)
                                        : fmt::format("{:.1f}M", static_cast<double>(s.count) / 1e6);
    s.written = s.count;
  }
}

std::string clock_words(std::uint64_t at) {
  const std::uint64_t ms = (at / 1000) % 1000;
  const std::uint64_t secs = at / 1'000'000;
  if (at < 3'600'000'000ULL) return fmt::format("{}:{:02}.{:03}", secs / 60, secs % 60, ms);
  return fmt::format("{}:{:02}:{:02}.{:03}", secs / 3600, (secs / 60) % 60, secs % 60, ms);
}

std::string ago(std::uint64_t age) {
  if (age < 1'000'000) return "now";
  if (age < 60'000'000) return fmt::format("{} s ago", age / 1'000'000);
  if (age < 3'600'000'000ULL) return fmt::format("{} min ago", age / 60'000'000);
  return fmt::format("{} h ago", age / 3'600'000'000ULL);
}

Cols Cols::make(std::span<const Spec> specs, float width) {
  float fixed = 0;
  for (const auto& s : specs) fixed += s.width < 1 ? width * s.width : s.width;
  // For 76, 0 and 0.25 in a width of 400, `fixed` is 76 + 100 and the rest 224. In a narrow list
  // the floor of 40 lets the columns run past the width.
  const float rest = std::max(width - fixed, 40.0F);
  Cols out;
  float x = 0;
  for (const auto& s : specs) {
    const float w = s.width == 0 ? rest : s.width < 1 ? width * s.width : s.width;
    out.cols.push_back({x, w, s.right});
    x += w;
  }
  return out;
}

std::string needle(std::string_view filter) {
  return ovanti_base::text::lower_ascii(ovanti_base::text::trim_white_space(filter));
}

bool matches(std::string_view needle, std::string_view address, std::string_view input) {
  return needle.empty() || holds(address, needle) || holds(input, needle);
}

std::string tail_text(std::string_view text, float width, kit::Type type) {
  if (kit::typeface::width(type, text) <= width) return std::string(text);
  // The starts of the characters, then one past the end ("…" alone).
  std::vector<std::size_t> starts;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut never falls inside one.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  const auto candidate = [&](std::size_t start) { return "…" + std::string(text.substr(start)); };
  // The search relies on the width shrinking as the start moves right. The last candidate, the
  // ellipsis alone, is never measured and comes back even when it is too wide.
  std::size_t lo = 0, hi = starts.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (kit::typeface::width(type, candidate(starts[mid])) <= width)
      hi = mid;
    else
      lo = mid + 1;
  }
  return candidate(starts[lo]);
}

}  // namespace zelmor::gui::messages
