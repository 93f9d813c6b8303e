/*
 * Gives settings that return to an earlier state the exact text written for them then, keying each
 * text by those settings rendered onto a fixed base.
 */
#include "ovanti-zelmor/control_plane/plane/store_files.hpp"

namespace zelmor::plane {

Written Written::read(std::string text) {
  Written w;
  w.base = text;
  w.last = std::move(text);
  return w;
}

void Written::remember(std::string rendering, std::string text) {
  // Erased before the size check, so a rendering met again becomes the newest without pushing
  // another out.
  std::erase_if(pairs, [&](const auto& p) { return p.first == rendering; });
  if (pairs.size() >= kKept) pairs.pop_front();
  last = text;
  pairs.emplace_back(std::move(rendering), std::move(text));
}

const std::string* Written::text_for(std::string_view rendering) const {
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
    if (it->first == rendering) return &it->second;
  return nullptr;
}

}  // namespace zelmor::plane

namespace zelmor::plane::parts {

std::expected<std::string, std::string> Files::save_text(std::size_t file, std::string_view text,
                                                         const Render& render) {
  Written& w = written_[file];
  // A text other than `last` restarts the record with it as base.
  if (!w.last || *w.last != text) w = Written::read(std::string(text));
  auto rendered = render(w.base);
  if (!rendered) {
    auto produced = render(text);
    // Without a key no pair is kept, but `last` must follow or the next save restarts the record.
    if (produced) w.last = *produced;
    return produced;
  }
  if (const std::string* before = w.text_for(*rendered)) {
    // Copied because `remember` erases the pair `before` points into.
    std::string answer = *before;
    w.remember(std::move(*rendered), answer);
    return answer;
  }
  auto produced = render(text);
  if (!produced) return produced;
  w.remember(std::move(*rendered), *produced);
  return produced;
}

}  // namespace zelmor::plane::parts
