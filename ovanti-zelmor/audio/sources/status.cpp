/*
 * Answers for one channel from the health board first, and only when the board has no note for its
 * capture key from the live status of the module that matches the parsed key.
 */
#include "ovanti-zelmor/audio/sources/status.hpp"

#include <variant>

#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/audio/sources/clip_in.hpp"
#include "ovanti-zelmor/audio/sources/ndi_in.hpp"
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

namespace zelmor::sources {

std::optional<InputStatus> input_status(const shared_io::Health& health,
                                        const inputs::InputChannel& channel) {
  const std::optional<std::string> key = channel.capture_key();
  if (!key) return std::nullopt;
  // A note returns at once, so a live status cannot hide a recorded failure; paused comes only
  // from here.
  if (auto note = health.note(*key)) return InputStatus{note->text, note->paused};
  const inputs::Capture capture = inputs::parse_key(*key);
  std::optional<std::string> live;
  if (std::holds_alternative<inputs::RtpSpec>(capture)) {
    live = rtp_in::status(*key);
  } else if (std::holds_alternative<inputs::capture::Ndi>(capture)) {
    live = ndi_in::status(*key);
  } else if (std::holds_alternative<inputs::capture::Clip>(capture)) {
    live = clip::status(*key);
  } else if (std::holds_alternative<inputs::capture::AppTap>(capture)) {
    live = hub_app_taps().status(*key);
  }
  // Empty for a kind without a branch above as well as for a module with no words for this key.
  if (!live) return std::nullopt;
  return InputStatus{std::move(*live), false};
}

}  // namespace zelmor::sources
