#include "zelmor-api/video/sources.hpp"

#include <cmath>

#include "ovanti-base/text.hpp"

namespace zelmor_api::video {

std::optional<std::string> VideoClip::check() const {
  // Written so that NaN fails too: it compares false with everything.
  if (!(bpm >= 20 && bpm <= 999)) return "a clip's bpm is 20..=999, not " + ovanti_base::text::number(bpm);
  if (bars && (*bars == 0 || *bars > 1024))
    return "a clip loops every 1..=1024 bars, not " + std::to_string(*bars);
  if (start_beat && !std::isfinite(*start_beat)) return std::string("a clip's start_beat is a number");
  return std::nullopt;
}

}  // namespace zelmor_api::video
